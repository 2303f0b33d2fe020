/*
 * Turns JSON tables into maps from key to one text slot per language, and answers lookups from
 * them. Build sends each table through merge, which stops at the first bad entry; catalog() does
 * this once for the embedded data. Lookups go through pick, where an empty text counts as absent,
 * and that is what moves find on to its next fallback. trForOSArgs sits on top and fills in the
 * arguments.
 */
#include "internal/appui/catalog.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/appui/embedded.h"

namespace quorlex::appui {

std::optional<size_t> langIndex(std::string_view lang) {
  for (size_t i = 0; i < kCatalogLangs.size(); ++i) {
    if (kCatalogLangs[i] == lang) return i;
  }
  return std::nullopt;
}

// Writes straight into the map, so a failure part way leaves the earlier entries in place; Build
// then drops the whole catalogue. Languages that a key does not mention keep what an earlier table
// gave them, or stay empty.
base::Result<void> Catalog::merge(Map& into, const Table& table) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(table.json);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(fmt::format("catalog {}: {}", table.name, e.what()));
  }
  if (!doc.is_object()) return base::Fail(fmt::format("catalog {}: not an object of keys", table.name));
  for (const auto& [key, texts] : doc.items()) {
    if (!texts.is_object()) {
      return base::Fail(fmt::format("catalog {}: key \"{}\": not an object of languages", table.name, key));
    }
    Texts& slot = into[key];
    for (const auto& [lang, text] : texts.items()) {
      auto index = langIndex(lang);
      if (!index) {
        return base::Fail(fmt::format("catalog {}: key \"{}\": \"{}\" is not a UI language", table.name, key, lang));
      }
      if (!text.is_string()) {
        return base::Fail(fmt::format("catalog {}: key \"{}\": the {} text is not a string", table.name, key, lang));
      }
      slot[*index] = text.get<std::string>();
    }
  }
  return {};
}

base::Result<Catalog> Catalog::Build(std::span<const Table> messages, std::span<const OSTable> wordings) {
  Catalog c;
  for (const Table& t : messages) {
    if (auto r = merge(c.messages_, t); !r) return base::Fail(r.error());
  }
  for (const OSTable& w : wordings) {
    auto it = std::find_if(c.wordings_.begin(), c.wordings_.end(), [&](const auto& p) { return p.first == w.os; });
    // Tables for the same system share one map. The iterator comes from insert because growing the
    // vector invalidates older ones.
    if (it == c.wordings_.end()) it = c.wordings_.insert(c.wordings_.end(), {std::string(w.os), Map{}});
    if (auto r = merge(it->second, w.table); !r) return base::Fail(r.error());
  }
  return c;
}

// The result points into the map's own string, so it is valid only while the catalogue lives
// unchanged.
std::string_view Catalog::pick(const Map& map, std::string_view key, std::optional<size_t> lang) {
  if (!lang) return {};
  auto it = map.find(key);
  return it == map.end() ? std::string_view{} : std::string_view(it->second[*lang]);
}

// An unknown language gives no index, so its steps yield nothing and English is tried next. For
// "ko" on "linux", an English Linux wording wins over a Korean text in the general messages.
std::optional<std::string_view> Catalog::find(std::string_view lang, std::string_view os,
                                              std::string_view key) const {
  static const size_t kEn = *langIndex("en");
  static const size_t kZhHans = *langIndex("zh-Hans");
  const auto want = langIndex(lang);
  for (const auto& [name, map] : wordings_) {
    if (name != os) continue;
    if (auto t = pick(map, key, want); !t.empty()) return t;
    if (auto t = pick(map, key, kEn); !t.empty()) return t;
  }
  for (auto l : {want, std::optional<size_t>(kEn), std::optional<size_t>(kZhHans)}) {
    if (auto t = pick(messages_, key, l); !t.empty()) return t;
  }
  return std::nullopt;
}

std::vector<std::string> Catalog::keys() const {
  std::vector<std::string> out;
  // Hash map order is unspecified, so the list is sorted to be stable.
  for (const auto& [k, _] : messages_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view Catalog::text(std::string_view lang, std::string_view key) const {
  return pick(messages_, key, langIndex(lang));
}

std::vector<std::string> Catalog::wordingKeys(std::string_view os) const {
  std::vector<std::string> out;
  for (const auto& [name, map] : wordings_) {
    if (name != os) continue;
    for (const auto& [k, _] : map) out.push_back(k);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view Catalog::wording(std::string_view os, std::string_view lang, std::string_view key) const {
  for (const auto& [name, map] : wordings_) {
    if (name == os) return pick(map, key, langIndex(lang));
  }
  return {};
}

const Catalog& catalog() {
  // A function-local static is initialised once, even when several threads arrive together.
  // failBuiltin does not return, so the result is dereferenced only on success.
  static const Catalog built = [] {
    const Catalog::Table messages[] = {
        {"main", embedded::kCatalogMain},
        {"presets", embedded::kCatalogPresets},
        {"dubbing", embedded::kCatalogDubbing},
        {"subtitles", embedded::kCatalogSubtitles},
        {"local models", embedded::kCatalogLocalModels},
    };
    const Catalog::OSTable wordings[] = {
        {"windows", {"windows", embedded::kCatalogWindows}},
        {"linux", {"linux", embedded::kCatalogLinux}},
    };
    auto c = Catalog::Build(messages, wordings);
    if (!c) failBuiltin("message catalogue", c.error());
    return std::move(*c);
  }();
  return built;
}

std::string trForOSArgs(std::string_view lang, std::string_view os, std::string_view key,
                        std::span<const TextArg> args) {
  auto text = catalog().find(lang, os, key).value_or(key);
  // Without arguments "100%%" keeps both percent signs; with any argument it goes through
  // formatText and becomes "100%".
  if (args.empty()) return std::string(text);
  return formatText(text, args);
}

}  // namespace quorlex::appui
