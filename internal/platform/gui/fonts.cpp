/*
 * Bakes the glyphs in use into one ImGui atlas and replaces that atlas as new characters turn up.
 * Require adds missing characters to wanted_, MakeBuild copies those sets into a self-contained
 * Build, and Install makes the finished Build current for the attached contexts. Rebuild does this
 * on the calling thread, whereas StartRebuild leaves the slow step to a worker and SwapIfReady
 * collects the result. worker_mu_ guards only ready_, worker_running_ and on_built_, the state
 * both threads touch.
 */
#include "internal/platform/gui/fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "internal/base/text.h"
#include "stb_truetype.h"

namespace quorlex::platform::gui {

namespace detail {
// A font file mapped read-only, shared by every atlas of the process.
struct MappedFile {
  std::string path;
  void* data = nullptr;
  size_t size = 0;
  // Runs when the last atlas or build sharing the file lets go of it.
  ~MappedFile() {
    if (data) munmap(data, size);
  }
};
}  // namespace detail

using detail::MappedFile;

// One atlas under construction with the glyph sets it was asked for.
struct FontAtlas::Build {
  std::unique_ptr<ImFontAtlas> atlas = std::make_unique<ImFontAtlas>();
  // ImGui keeps bare pointers into these lists, so they must live as long as the atlas may read
  // them.
  std::vector<std::vector<ImWchar>> ranges;
  std::vector<GlyphSet> glyphs;
  std::vector<std::shared_ptr<MappedFile>> files;  // alive while the atlas reads them
  // Value of wants_ when a worker build started; it becomes failed_wants_ if that build fails.
  uint64_t wants = 0;
  bool ok = false;
};

namespace {

base::Result<std::shared_ptr<MappedFile>> MapFile(const std::string& path);

// Glyphs every variant carries: the fallbacks.
constexpr char32_t kAlways[] = {' ', '?', 0xFFFD};

// Turns the set into ImGui's format of inclusive start and end pairs closed by a zero. A set of
// space, A, B and C gives 0x20, 0x20, 0x41, 0x43, 0. Code point 0 is skipped because it would read
// as the terminator.
std::vector<ImWchar> RangesOf(const std::bitset<0x10000>& set) {
  std::vector<ImWchar> r;
  for (uint32_t c = 1; c < 0x10000; ++c) {
    if (!set.test(c)) continue;
    uint32_t start = c;
    while (c + 1 < 0x10000 && set.test(c + 1)) ++c;
    r.push_back(static_cast<ImWchar>(start));
    r.push_back(static_cast<ImWchar>(c));
  }
  r.push_back(0);
  return r;
}

base::Result<float> PixelsPerEm(const void* data, int face, const std::string& path) {
  auto* bytes = static_cast<const unsigned char*>(data);
  int offset = stbtt_GetFontOffsetForIndex(bytes, face);
  stbtt_fontinfo info;
  if (offset < 0 || !stbtt_InitFont(&info, bytes, offset)) {
    return base::Fail(fmt::format("{}: no font face {}", path, face));
  }
  // ImGui sizes a font by ascent minus descent, while the options give em sizes; this ratio
  // converts between them. With 1000 units per em, ascent 900 and descent -300 it is 1.2, so a 16
  // pixel em needs a SizePixels of 19.2.
  float em = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  float height = stbtt_ScaleForPixelHeight(&info, 1.0f);
  if (em <= 0 || height <= 0) return base::Fail(fmt::format("{}: face {} has no usable metrics", path, face));
  return em / height;
}

}  // namespace

namespace {

std::mutex g_mapped_mu;
std::map<std::string, std::weak_ptr<MappedFile>>& MappedFiles() {
  // The map is never destroyed, so it stays usable during process exit. Its weak pointers don't
  // keep any file mapped.
  static auto* files = new std::map<std::string, std::weak_ptr<MappedFile>>;
  return *files;
}

base::Result<std::shared_ptr<MappedFile>> MapFile(const std::string& path) {
  // Held through the whole mapping, so two callers asking for the same path can't map it twice.
  std::lock_guard lock(g_mapped_mu);
  auto& files = MappedFiles();
  if (auto it = files.find(path); it != files.end()) {
    if (auto m = it->second.lock()) return m;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::OSError("open", path, errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    int e = errno;
    close(fd);
    return base::Fail(base::OSError("stat", path, e));
  }
  if (st.st_size <= 0) {
    close(fd);
    return base::Fail(fmt::format("{}: empty font file", path));
  }
  void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  int e = errno;
  // The mapping remains valid after its descriptor is closed.
  close(fd);
  if (data == MAP_FAILED) return base::Fail(base::OSError("mmap", path, e));
  auto m = std::make_shared<MappedFile>();
  m->path = path;
  m->data = data;
  m->size = static_cast<size_t>(st.st_size);
  files[path] = m;
  return m;
}

}  // namespace

int CJKFaceForLanguage(std::string_view lang) {
  if (lang.starts_with("ja")) return 0;
  if (lang.starts_with("ko")) return 1;
  if (lang == "zh-Hant" || lang.starts_with("zh-TW") || lang.starts_with("zh-HK") || lang.starts_with("zh-MO")) {
    return 3;
  }
  // Every other code, such as "en" or "zh-CN", gets Simplified Chinese.
  return 2;
}

base::Result<std::shared_ptr<FontAtlas>> FontAtlas::Open(const FontOptions& options) {
  if (options.Sizes.empty()) return base::Fail("fonts: Sizes: no size given");
  for (size_t i = 0; i < options.Sizes.size(); ++i) {
    // Written as a negated comparison so that NaN is rejected too. Variant relies on the strictly
    // ascending order.
    if (!(options.Sizes[i] > 0) || (i > 0 && options.Sizes[i] <= options.Sizes[i - 1])) {
      return base::Fail("fonts: Sizes: sizes must be positive and ascending");
    }
  }
  // Each size has a regular and a bold variant, and variant numbers must fit in uint8_t.
  if (options.Sizes.size() * 2 > 255) return base::Fail("fonts: Sizes: too many sizes");
  if (options.CJKFace < 0) return base::Fail("fonts: CJKFace: must not be negative");
  if (options.TextureWidth < 256 || (options.TextureWidth & (options.TextureWidth - 1)) != 0) {
    return base::Fail("fonts: TextureWidth: must be a power of two of at least 256");
  }
  std::shared_ptr<FontAtlas> fa(new FontAtlas(options));
  // This order fixes the indexes of files_ and px_per_em_: bold is odd and CJK starts at 2.
  // MakeBuild and SetCJKFace depend on it.
  const std::pair<const char*, const std::string*> files[] = {
      {"Latin", &options.Latin}, {"LatinBold", &options.LatinBold}, {"CJK", &options.CJK}, {"CJKBold", &options.CJKBold}};
  for (size_t i = 0; i < 4; ++i) {
    auto m = MapFile(*files[i].second);
    if (!m) return base::Fail(base::Wrap(fmt::format("fonts: {}", files[i].first), m.error()));
    int face = i < 2 ? 0 : options.CJKFace;
    auto ppe = PixelsPerEm((*m)->data, face, (*m)->path);
    if (!ppe) return base::Fail(base::Wrap(fmt::format("fonts: {}", files[i].first), ppe.error()));
    fa->files_.push_back(*m);
    fa->px_per_em_.push_back(*ppe);
  }
  // The first build holds just the fallback glyphs, and it ensures that atlas_ is set before a
  // caller sees the object.
  if (auto r = fa->Rebuild(); !r) return base::Fail(r.error());
  return fa;
}

FontAtlas::FontAtlas(FontOptions options) : options_(std::move(options)) {
  size_t n = options_.Sizes.size() * 2;
  wanted_.resize(n);
  present_.resize(n);
  for (auto& set : wanted_) {
    for (char32_t c : kAlways) set.set(c);
  }
  digit_width_.assign(n, 0);
}

FontAtlas::~FontAtlas() {
  // The worker uses this object's members, and destroying a joinable std::thread would terminate
  // the process.
  if (worker_.joinable()) worker_.join();
}

// Picks the smallest baked size not below the request, or the largest one if none is big enough;
// bold variants follow the regular ones. With the default five sizes, 14 at weight 400 gives 1, 14
// at weight 700 gives 6, and 60 at weight 400 gives 4.
uint8_t FontAtlas::Variant(float size, int weight) const {
  size_t n = options_.Sizes.size();
  size_t i = 0;
  while (i + 1 < n && options_.Sizes[i] < size) ++i;
  return static_cast<uint8_t>((weight >= 600 ? n : 0) + i);
}

bool FontAtlas::Require(uint8_t variant, std::string_view text) {
  GlyphSet& present = present_[variant];
  bool all = true;
  for (size_t i = 0, n; i < text.size(); i += n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else {
      c = base::DecodeRune(text, i, &n);
    }
    // Control characters and code points above 0xFFFF don't fit the scheme and are never reported
    // missing, so they can't trigger a rebuild.
    if (c < 0x20 || c >= 0x10000 || present.test(c)) continue;
    // A glyph already wanted doesn't raise wants_ again, but the text still counts as incomplete
    // until that glyph is installed.
    if (!wanted_[variant].test(c)) {
      wanted_[variant].set(c);
      pending_ = true;
      ++wants_;
    }
    all = false;
  }
  return all;
}

// Copies the glyph sets and shares the file mappings, so the worker can bake the result while
// Require goes on changing wanted_.
std::unique_ptr<FontAtlas::Build> FontAtlas::MakeBuild() const {
  auto b = std::make_unique<Build>();
  b->files = files_;
  b->glyphs = wanted_;
  ImFontAtlas& atlas = *b->atlas;
  atlas.TexDesiredWidth = options_.TextureWidth;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  if (options_.FreeType) atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  size_t n = options_.Sizes.size();
  b->ranges.reserve(n * 2);
  for (size_t v = 0; v < n * 2; ++v) {
    bool bold = v >= n;
    float em = options_.Sizes[v % n];
    b->ranges.push_back(RangesOf(b->glyphs[v]));
    for (int part = 0; part < 2; ++part) {
      size_t file = (part == 0 ? 0 : 2) + (bold ? 1 : 0);
      ImFontConfig cfg;
      cfg.FontData = files_[file]->data;
      cfg.FontDataSize = static_cast<int>(files_[file]->size);
      cfg.FontDataOwnedByAtlas = true;  // no copy; cleared below so the mapping is never freed
      cfg.FontNo = part == 0 ? 0 : options_.CJKFace;
      cfg.SizePixels = em * px_per_em_[file];
      cfg.OversampleH = 1;
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      // The CJK part merges into the Latin font added just before it. That leaves one ImFont per
      // variant, so a variant number indexes Fonts directly.
      cfg.MergeMode = part == 1;
      cfg.GlyphRanges = b->ranges.back().data();
      atlas.AddFont(&cfg);
    }
  }
  for (ImFontConfig& cfg : atlas.ConfigData) cfg.FontDataOwnedByAtlas = false;
  return b;
}

void FontAtlas::Install(std::unique_ptr<Build> build) {
  size_t n = options_.Sizes.size() * 2;
  for (size_t v = 0; v < n; ++v) {
    ImFont* f = build->atlas->Fonts[static_cast<int>(v)];
    float w = 0;
    // The widest digit becomes the common cell width for tabular numbers.
    for (ImWchar d = '0'; d <= '9'; ++d) w = std::max(w, f->GetCharAdvance(d));
    digit_width_[v] = w;
  }
  // These are the requested glyphs, not those the fonts really contain. A character that no font
  // has therefore counts as present and isn't requested forever.
  present_ = build->glyphs;
  // The old atlas lives until this method returns, after the contexts have been pointed at the new
  // one.
  std::unique_ptr<ImFontAtlas> old = std::move(atlas_);
  atlas_ = std::move(build->atlas);
  built_ = std::move(build);
  ++generation_;
  for (ImGuiContext* ctx : contexts_) {
    ctx->IO.Fonts = atlas_.get();
    // A default font set earlier would belong to the old atlas and dangle.
    ctx->IO.FontDefault = nullptr;
  }
  pending_ = false;
  // Characters first wanted while the worker was baking aren't in this build, so they keep
  // pending_ set.
  for (size_t v = 0; v < n && !pending_; ++v) pending_ = (wanted_[v] & ~present_[v]).any();
}

base::Result<void> FontAtlas::Rebuild() {
  // Joined before taking worker_mu_, which the worker needs to publish its result. That result is
  // then dropped, since the new build covers everything wanted so far.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(worker_mu_);
    ready_.reset();
    worker_running_ = false;
  }
  if (failed_wants_ == wants_) return base::Fail("fonts: the font atlas could not be built");
  auto b = MakeBuild();
  if (!b->atlas->Build()) {
    failed_wants_ = wants_;
    return base::Fail("fonts: the font atlas could not be built");
  }
  Install(std::move(b));
  return {};
}

void FontAtlas::StartRebuild() {
  if (failed_wants_ == wants_) return;
  {
    std::lock_guard lock(worker_mu_);
    // A finished build not yet swapped in also blocks a new start.
    if (worker_running_ || ready_) return;
    worker_running_ = true;
  }
  if (worker_.joinable()) worker_.join();
  auto job = MakeBuild();
  job->wants = wants_;
  worker_ = std::thread([this, job = std::move(job)]() mutable {
    job->ok = job->atlas->Build();
    std::function<void()> notify;
    {
      std::lock_guard lock(worker_mu_);
      ready_ = std::move(job);
      worker_running_ = false;
      // Copied under the lock but called outside it, so the callback may use Building or
      // SetOnBuilt. It must not call SwapIfReady, which would make the worker join itself.
      notify = on_built_;
    }
    if (notify) notify();
  });
}

bool FontAtlas::SwapIfReady() {
  std::unique_ptr<Build> done;
  {
    std::lock_guard lock(worker_mu_);
    if (!ready_) return false;
    done = std::move(ready_);
  }
  // The worker may still be inside the callback here, so that callback must not wait for the UI
  // thread.
  if (worker_.joinable()) worker_.join();
  if (!done->ok) {
    // Stores the count from the build's start, not the current one. If a build begun at 7 fails
    // and wants_ is now 8, StartRebuild may try again.
    failed_wants_ = done->wants;
    return false;
  }
  Install(std::move(done));
  return true;
}

void FontAtlas::SetOnBuilt(std::function<void()> fn) {
  std::lock_guard lock(worker_mu_);
  on_built_ = std::move(fn);
}

bool FontAtlas::Building() const {
  std::lock_guard lock(worker_mu_);
  return worker_running_ || ready_ != nullptr;
}

base::Result<void> FontAtlas::SetCJKFace(int face) {
  if (face == options_.CJKFace) return {};
  for (size_t i = 2; i < 4; ++i) {
    // The em ratio can differ between faces of a collection, so both CJK files are measured again.
    auto ppe = PixelsPerEm(files_[i]->data, face, files_[i]->path);
    if (!ppe) return base::Fail(base::Wrap("fonts: CJKFace", ppe.error()));
    px_per_em_[i] = *ppe;
  }
  options_.CJKFace = face;
  return Rebuild();
}

ImFont* FontAtlas::Font(uint8_t variant) const { return atlas_->Fonts[variant]; }

float FontAtlas::Scale(uint8_t variant, float size) const {
  // Regular and bold variants share sizes through the modulo: size 14 in variant 1 or 6 is 14 / 16
  // = 0.875.
  return size / options_.Sizes[variant % options_.Sizes.size()];
}

float FontAtlas::PixelSize(uint8_t variant, float size) const { return Font(variant)->FontSize * Scale(variant, size); }

detail::GlyphAdvances FontAtlas::Advances(uint8_t variant, float size, bool tabular) const {
  const ImFont* f = Font(variant);
  detail::GlyphAdvances a;
  // Points into the font's own table, so the result must not be used after another atlas is
  // installed.
  a.Table = f->IndexAdvanceX.Data;
  a.TableSize = static_cast<size_t>(f->IndexAdvanceX.Size);
  a.Fallback = f->FallbackAdvanceX;
  a.Scale = Scale(variant, size);
  a.DigitWidth = digit_width_[variant];
  a.Tabular = tabular;
  return a;
}

// The pointer is kept and written to by each Install, so a context must be detached before it is
// destroyed.
void FontAtlas::Attach(ImGuiContext* ctx) {
  contexts_.push_back(ctx);
  ctx->IO.Fonts = atlas_.get();
}

void FontAtlas::Detach(ImGuiContext* ctx) { std::erase(contexts_, ctx); }

// A character baked in several variants is counted once for each.
size_t FontAtlas::GlyphCount() const {
  size_t n = 0;
  for (const ImFont* f : atlas_->Fonts) n += static_cast<size_t>(f->Glyphs.Size);
  return n;
}

}  // namespace quorlex::platform::gui
