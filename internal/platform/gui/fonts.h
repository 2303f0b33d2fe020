// The shared font atlas with a dynamic glyph set.
//
// One atlas serves every window (every ImGui context of the process). It
// holds a Latin face merged with a Noto Sans CJK face, regular and bold, at a
// few baked sizes; a text of another size is drawn from the nearest larger
// baked size, scaled. Only glyphs in use are baked: texts are checked against
// the glyphs present (Require), and the atlas is rebuilt when new code points
// appear, either at once (Rebuild) or on a worker thread whose result is
// swapped in between passes (StartRebuild + SwapIfReady). Until then missing
// glyphs show the fallback glyph. Every font file is mapped into memory once
// per process and never copied.
//
// Threading: UI thread only, except that the worker build runs on its own
// thread over copies of the glyph sets.
#pragma once

#include <bitset>
#include <functional>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/gui/detail/text_layout.h"

struct ImFont;
struct ImFontAtlas;
struct ImGuiContext;

namespace quorlex::platform::gui {
namespace detail {
struct MappedFile;
}

struct FontOptions {
  std::string Latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string LatinBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  std::string CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  std::string CJKBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
  // Face of the CJK collections, which decides the Han forms:
  // 0 Japanese, 1 Korean, 2 Simplified Chinese, 3 Traditional Chinese.
  int CJKFace = 2;
  // Baked sizes, ascending.
  std::vector<float> Sizes = {12, 16, 22, 32, 48};
  bool FreeType = true;  // faster builds than stb_truetype on large sets
  int TextureWidth = 4096;
};

// The CJK face for a UI language code ("ja", "ko", "zh-Hant", else Simplified).
int CJKFaceForLanguage(std::string_view lang);

class FontAtlas {
 public:
  // Opens and maps the font files; fails naming the option that is wrong.
  static base::Result<std::shared_ptr<FontAtlas>> Open(const FontOptions& options);
  ~FontAtlas();
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  // The baked font for a size and weight.
  uint8_t Variant(float size, int weight) const;
  // Notes the glyphs of text that the variant lacks; true when none is missing.
  bool Require(uint8_t variant, std::string_view text);
  bool HasPending() const { return pending_; }

  // Rebuilds now with every glyph required so far.
  base::Result<void> Rebuild();
  // Starts a rebuild on a worker unless one runs; SwapIfReady installs a
  // finished one and returns true then.
  void StartRebuild();
  bool SwapIfReady();
  bool Building() const;
  // Called on the worker when a build is ready to swap in (to wake the loop).
  void SetOnBuilt(std::function<void()> fn);

  // Changes the CJK face (the Han forms) and rebuilds.
  base::Result<void> SetCJKFace(int face);

  ImFontAtlas* Atlas() const { return atlas_.get(); }
  ImFont* Font(uint8_t variant) const;
  // Scale from the baked size to size.
  float Scale(uint8_t variant, float size) const;
  // Pixel height of ImGui's font box at size (what ImDrawList::AddText takes).
  float PixelSize(uint8_t variant, float size) const;
  detail::GlyphAdvances Advances(uint8_t variant, float size, bool tabular) const;
  // Increments whenever a new atlas is installed (its texture must be uploaded).
  uint64_t Generation() const { return generation_; }

  // Contexts whose io.Fonts follow the installed atlas.
  void Attach(ImGuiContext* ctx);
  void Detach(ImGuiContext* ctx);

  size_t GlyphCount() const;

 private:
  struct Build;
  using GlyphSet = std::bitset<0x10000>;

  explicit FontAtlas(FontOptions options);
  std::unique_ptr<Build> MakeBuild() const;
  void Install(std::unique_ptr<Build> build);

  FontOptions options_;
  std::vector<std::shared_ptr<detail::MappedFile>> files_;  // latin, latin bold, cjk, cjk bold
  std::vector<float> px_per_em_;                 // per file
  std::vector<GlyphSet> wanted_;                 // per variant
  std::vector<GlyphSet> present_;
  bool pending_ = false;
  // Bumped whenever a glyph is first wanted; a build that failed is not
  // tried again for the same wants (it would fail on every pass).
  uint64_t wants_ = 0;
  uint64_t failed_wants_ = std::numeric_limits<uint64_t>::max();
  std::unique_ptr<ImFontAtlas> atlas_;
  std::unique_ptr<Build> built_;  // keeps the glyph ranges alive
  std::vector<float> digit_width_;
  uint64_t generation_ = 0;
  std::vector<ImGuiContext*> contexts_;

  mutable std::mutex worker_mu_;
  std::thread worker_;
  std::unique_ptr<Build> ready_;
  bool worker_running_ = false;
  std::function<void()> on_built_;
};

}  // namespace quorlex::platform::gui
