// What a view pays per catalogue text, and what start-up pays for the
// catalogue and the icons.
#include <benchmark/benchmark.h>

#include "internal/appui/catalog.h"
#include "internal/appui/embedded.h"
#include "internal/appui/errors.h"
#include "internal/appui/icons.h"

namespace quorlex::appui {
namespace {

// Times text lookups, error wording, catalogue building and icon parsing, each as a separate
// benchmark. The lookup benchmarks call catalog() once before their loop, so that work done on its
// first use is not charged to the iterations. Results go through DoNotOptimize, which keeps the
// compiler from dropping a call whose value is otherwise unused.
void BM_TrPlain(benchmark::State& state) {
  (void)catalog();
  for (auto _ : state) benchmark::DoNotOptimize(trLang("ja", "settings.translateProfile"));
}
BENCHMARK(BM_TrPlain);

void BM_TrFallbackToEnglishWording(benchmark::State& state) {
  (void)catalog();
  for (auto _ : state) benchmark::DoNotOptimize(trLang("fr", "action.reveal"));
}
BENCHMARK(BM_TrFallbackToEnglishWording);

void BM_TrFormatted(benchmark::State& state) {
  (void)catalog();
  // Built once outside the loop, so the figure covers the lookup and the formatting but not the
  // making of the argument.
  const std::string size = "1.6 GB";
  for (auto _ : state) benchmark::DoNotOptimize(trLang("zh-Hant", "localTranslate.note.qwen3-4b", size));
}
BENCHMARK(BM_TrFormatted);

void BM_LocalizeErrorNoRow(benchmark::State& state) {
  (void)catalog();
  // One error object serves every iteration, which keeps its construction out of the figure.
  const base::Error err("parse /home/user/.config/Quorlex/config.json: unexpected end of input");
  for (auto _ : state) benchmark::DoNotOptimize(localizeError("en", &err));
}
BENCHMARK(BM_LocalizeErrorNoRow);

void BM_BuildCatalog(benchmark::State& state) {
  const Catalog::Table messages[] = {
      {"main", embedded::kCatalogMain},         {"presets", embedded::kCatalogPresets},
      {"dubbing", embedded::kCatalogDubbing},   {"subtitles", embedded::kCatalogSubtitles},
      {"local models", embedded::kCatalogLocalModels},
  };
  const Catalog::OSTable wordings[] = {{"windows", {"windows", embedded::kCatalogWindows}},
                                       {"linux", {"linux", embedded::kCatalogLinux}}};
  // The input arrays stand outside the loop; each iteration builds a whole new catalogue from
  // them.
  for (auto _ : state) benchmark::DoNotOptimize(Catalog::Build(messages, wordings));
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond);

void BM_ParseIcons(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseIcons(builtinIconSources()));
}
BENCHMARK(BM_ParseIcons)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlex::appui
