/*
 * Fetches model files over HTTP with resume, checksum and fallback between sources. The public
 * functions build a list of sources that ends up in downloadWithSources, which tries them in turn
 * through downloadFromSource on one shared ".part" file. There the bytes already on disk are
 * hashed, the rest is requested and written through progressWriter, and size and digest decide
 * whether the file may be renamed to its target. A StallWatchdog beside each request cancels it
 * when data stops coming.
 */
#include "internal/stt/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/platform/http/http.h"
#include "internal/stt/detail/download.h"

namespace quorlex::stt {

namespace http = platform::http;
using detail::downloadSource;
using detail::sha256State;

namespace {

constexpr int64_t kProgressStep = 1 << 20;
constexpr size_t kCopyBuffer = 256 * 1024;
constexpr size_t kHashBuffer = 1 << 20;
constexpr char kUserAgent[] = "Quorlex/1.0";

// Cancels the request when no data has come for the limit. The timer fires
// at most once per limit; writes only stamp the time.
class StallWatchdog {
 public:
  StallWatchdog(base::Duration limit, base::CancelFunc cancel)
      : s_(std::make_shared<State>(limit, std::move(cancel))) {
    // Must come before Schedule: last starts at 0, and a timer that saw this value would take the
    // whole clock reading for silence.
    Rearm();
    Schedule(s_, limit);
  }
  ~StallWatchdog() {
    std::lock_guard lock(s_->mu);
    // Set under the lock, so a callback that is running right now finds it in Schedule and starts
    // no new timer.
    s_->stopped = true;
    s_->timer.Stop();
  }
  // Relaxed order is enough, since the stamp stands alone and no other data is read on the
  // strength of it.
  void Rearm() { s_->last.store(base::Now().time_since_epoch().count(), std::memory_order_relaxed); }
  bool Fired() const { return s_->fired.load(); }

 private:
  // Lives apart from the watchdog because a callback may still run while the watchdog goes away.
  // The timer holds only a weak pointer, so it does not keep the state alive.
  struct State {
    State(base::Duration l, base::CancelFunc c) : limit(l), cancel(std::move(c)) {}
    base::Duration limit;
    base::CancelFunc cancel;
    std::atomic<base::Duration::rep> last{0};
    std::atomic<bool> fired{false};
    std::mutex mu;
    bool stopped = false;
    base::Timer timer;
  };

  static void Schedule(const std::shared_ptr<State>& s, base::Duration after) {
    std::lock_guard lock(s->mu);
    if (s->stopped) return;
    s->timer = base::AfterFunc(after, [weak = std::weak_ptr<State>(s)] {
      auto s = weak.lock();
      if (!s) return;
      base::TimePoint last{base::Duration(s->last.load(std::memory_order_relaxed))};
      base::Duration quiet = base::Now() - last;
      if (quiet >= s->limit) {
        // Set before the cancel, so that whoever sees the request fail already finds Fired true
        // and reports a stall.
        s->fired = true;
        s->cancel();
      } else {
        // Waits only for the rest of the limit. With a limit of 30 s and the last data at 20 s,
        // the timer at 30 s sees 10 s of quiet and is set for 20 s more, to 50 s.
        Schedule(s, s->limit - quiet);
      }
    });
  }

  std::shared_ptr<State> s_;
};

base::Error StallError() {
  auto secs = std::chrono::duration_cast<std::chrono::duration<double>>(DownloadTiming.Stall).count();
  return base::Error(fmt::format("download stalled: no data for {:g} s", secs), kDownloadStalled);
}

http::Client newDownloadClient(bool direct) {
  // A copy, so the timeouts and the missing proxy do not reach other users of the default
  // transport.
  auto t = std::make_shared<http::Transport>(*http::DefaultTransport());
  if (direct) t->Proxy = nullptr;
  t->DialTimeout = DownloadTiming.Dial;
  t->KeepAlive = DownloadTiming.KeepAlive;
  t->TLSHandshakeTimeout = DownloadTiming.TLSHandshake;
  t->ResponseHeaderTimeout = DownloadTiming.ResponseHeader;
  return http::Client{std::move(t), base::Duration::zero()};
}

// The sink of one download's body.
struct progressWriter {
  // The reference members belong to downloadFromSource, so the writer must not outlive that call.
  // done and last both start at the resume offset, which makes progress count the bytes already on
  // disk.
  const base::Context& ctx;
  int fd;
  const std::string& path;
  sha256State& sum;
  int64_t done;
  int64_t total;
  int64_t last;
  const ProgressFunc& progress;
  std::function<void()> onWrite;

  base::Result<size_t> Write(const char* p, size_t n) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    // Stamped when data arrives, before the disk write.
    if (n > 0 && onWrite) onWrite();
    size_t written = 0;
    // A write may take only part of the buffer, so the loop goes on from the first byte not yet
    // written.
    while (written < n) {
      ssize_t k = ::write(fd, p + written, n - written);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        // Saved first, because the digest and the progress callback in Account may change errno.
        int e = errno;
        // The part that did reach the file still has to enter the digest and the count, or they
        // would no longer describe the file.
        Account(p, written);
        return base::Fail(base::OSError("write", path, e));
      }
      written += static_cast<size_t>(k);
    }
    Account(p, written);
    if (auto err = ctx.Err()) return base::Fail(*err);
    return written;
  }

 private:
  void Account(const char* p, size_t n) {
    if (n == 0) return;
    sum.Update(p, n);
    done += static_cast<int64_t>(n);
    // Reports at most once per 1 MiB, which is four full 256 KiB buffers, and once more when the
    // last byte is in.
    if (done - last >= kProgressStep || done == total) {
      last = done;
      if (progress) progress(done, total);
    }
  }
};

// The request's failure as the caller sees it: the caller's cancellation,
// the watchdog's stall, or the failure itself.
base::Error AttemptError(const base::Context& ctx, const StallWatchdog& watchdog, const base::Error& err) {
  // The order matters: the request's context derives from the caller's, so a cancellation by the
  // caller must be told apart before the stall and the plain failure are considered.
  if (auto e = ctx.Err()) return *e;
  if (watchdog.Fired()) return StallError();
  return err;
}

base::Result<void> downloadFromSource(const base::Context& ctx, const downloadSource& src, std::string_view file,
                                      const std::string& tmp, int64_t size, std::string_view sha256,
                                      const ProgressFunc& progress) {
  // Opened for reading as well, since the old content is hashed first, and without O_TRUNC, which
  // would throw away what an earlier attempt left.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::OSError("open", tmp, errno));
  base::File f(fd, tmp);  // closes on every way out

  sha256State sum;
  auto have = detail::hashFile(fd, tmp, sum);
  if (!have) return base::Fail(have.error());
  // With size 100, a partial file of 40 bytes resumes at 40; one of 130 cannot be a beginning of
  // the file and starts again at 0.
  int64_t r = *have > size ? 0 : *have;

  auto [req_ctx, cancel_req] = base::WithCancel(ctx);
  StallWatchdog watchdog(DownloadTiming.Stall, cancel_req);
  // Cancels the request's context on each way out, early error returns included.
  struct CancelOnExit {
    base::CancelFunc c;
    ~CancelOnExit() { c(); }
  } cancel_on_exit{cancel_req};

  http::Request req{.URL = src.base + std::string(file), .Header = {{"User-Agent", kUserAgent}}};
  if (r > 0) req.Header.push_back({"Range", fmt::format("bytes={}-", r)});
  auto resp = newDownloadClient(src.direct).Do(req_ctx, req);
  if (!resp) return base::Fail(AttemptError(ctx, watchdog, resp.error()));

  // The wait for the response header used up part of the limit; the body gets a full one.
  watchdog.Rearm();
  switch (resp->StatusCode) {
    case 200:
      // The server sends the whole file, whether or not a range was asked for, so the hash of the
      // old bytes is dropped and writing starts at 0.
      sum.Reset();
      r = 0;
      break;
    case 206:
      break;
    case 416:
      // A complete partial file asks for a range beginning at its end, which a server answers with
      // 416. That is success if the length fits; otherwise it falls through to the error.
      if (r == size) break;
      [[fallthrough]];
    default:
      return base::Fail(fmt::format("download: HTTP {}", resp->StatusCode));
  }
  if (resp->StatusCode == 416) resp->Close();  // nothing more to read

  // Cuts off old bytes beyond the resume point. The seek is needed as well, because hashFile left
  // the position at the end of the old content.
  if (::ftruncate(fd, r) != 0) return base::Fail(base::OSError("truncate", tmp, errno));
  if (::lseek(fd, r, SEEK_SET) < 0) return base::Fail(base::OSError("seek", tmp, errno));

  int64_t count = r;
  bool overlong = false;
  // A file that is already complete skips the body and goes straight to the digest check.
  if (r < size) {
    progressWriter w{ctx, fd, tmp, sum, r, size, r, progress, [&watchdog] { watchdog.Rearm(); }};
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      auto n = resp->Read(buf.data(), buf.size());
      if (!n) return base::Fail(AttemptError(ctx, watchdog, n.error()));
      if (*n == 0) break;
      // Tested before writing: with size 100 and 90 bytes done, a block of 20 is dropped whole.
      if (w.done + static_cast<int64_t>(*n) > size) {
        // Past the expected size: a bad source; stop before it fills the disk.
        overlong = true;
        break;
      }
      auto wr = w.Write(buf.data(), *n);
      if (!wr) return base::Fail(AttemptError(ctx, watchdog, wr.error()));
    }
    resp->Close();
    count = w.done;
  }
  // Returns before the removal below, so a cancelled download keeps its partial file for the next
  // attempt.
  if (auto err = ctx.Err()) return base::Fail(*err);

  // Too long, too short or a wrong digest all end in removal, since resuming from such bytes would
  // fail again. The read and write errors above keep the file, so the next source can continue it.
  if (!overlong && count == size && sum.Hex() == sha256) return f.Close();
  (void)f.Close();
  (void)base::Remove(tmp);
  return base::Fail(kChecksumMismatch);
}

base::Result<void> downloadWithSources(const base::Context& ctx, const std::vector<downloadSource>& sources,
                                       std::string_view file, const std::string& target, int64_t size,
                                       std::string_view sha256, const ProgressFunc& progress) {
  std::string tmp = target + ".part";
  std::optional<base::Error> last;
  for (const auto& src : sources) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto r = downloadFromSource(ctx, src, file, tmp, size, sha256, progress);
    // The target name appears only through this rename, after the check has passed. A failed
    // rename is returned at once; no other source is tried.
    if (r) return base::Rename(tmp, target);
    last = r.error();
  }
  // A cancellation during the last source is reported as such, not as that source's error.
  if (auto err = ctx.Err()) return base::Fail(*err);
  if (!last) return base::Fail("no source to download from");
  return base::Fail(*last);
}

bool HasSize(const std::string& path, int64_t size) {
  auto info = base::Stat(path);
  return info && info->is_regular && info->size == size;
}

}  // namespace

namespace detail {

std::vector<downloadSource> sourcesFor(std::string_view base, const std::vector<std::string>& mirrors) {
  // For base B and one mirror M the order is B with the default proxy setting, M without a proxy,
  // then M with the default setting.
  std::vector<downloadSource> out{{std::string(base), false}};
  for (const auto& m : mirrors) {
    if (m.empty()) continue;
    out.push_back({m, true});
    out.push_back({m, false});
  }
  return out;
}

std::vector<std::string> hubMirrors(std::string_view base) {
  if (!base.starts_with(kModelHubURL)) return {};
  // Swaps only the prefix: the hub address followed by "/a/b" becomes the mirror address followed
  // by "/a/b".
  return {std::string(kModelHubMirrorURL) + std::string(base.substr(kModelHubURL.size()))};
}

std::vector<std::string> activeSources() {
  // Mirrors that have been set win. The hub's mirror is used only while the base address is the
  // default; a changed base gets none.
  if (!ModelMirrors.empty()) return ModelMirrors;
  if (ModelBaseURL == DefaultModelBaseURL()) return hubMirrors(ModelBaseURL);
  return {};
}

sha256State::sha256State() : ctx_(EVP_MD_CTX_new()) { Reset(); }
sha256State::~sha256State() { EVP_MD_CTX_free(ctx_); }
void sha256State::Reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
void sha256State::Update(const void* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }

std::string sha256State::Hex() const {
  // Finishing a digest ends its context, so a copy is finished and the running one can take
  // further data.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, ctx_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  std::string out;
  out.reserve(len * 2);
  // Two digits per byte with a leading zero, so 10 gives "0a" and the 32 bytes of SHA-256 give 64
  // characters.
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

base::Result<int64_t> hashFile(int fd, const std::string& path, sha256State& sum) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return base::Fail(base::OSError("seek", path, errno));
  std::vector<char> buf(kHashBuffer);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal may interrupt the read before any data came; the same read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OSError("read", path, errno));
    if (n == 0) return total;
    sum.Update(buf.data(), static_cast<size_t>(n));
    total += n;
  }
}

}  // namespace detail

base::Result<void> DownloadFileWithMirrors(const base::Context& ctx, std::string_view base,
                                           const std::vector<std::string>& mirrors, std::string_view file,
                                           const std::string& target, int64_t size, std::string_view sha256,
                                           const ProgressFunc& progress) {
  // The size alone decides here; the digest is not computed for a file already under its final
  // name.
  if (HasSize(target, size)) return {};
  if (auto r = base::MkdirAll(base::Dir(target), 0755); !r) return r;
  return downloadWithSources(ctx, detail::sourcesFor(base, mirrors), file, target, size, sha256, progress);
}

base::Result<void> DownloadFile(const base::Context& ctx, std::string_view base, std::string_view file,
                                const std::string& target, int64_t size, std::string_view sha256,
                                const ProgressFunc& progress) {
  return DownloadFileWithMirrors(ctx, base, detail::hubMirrors(base), file, target, size, sha256, progress);
}

base::Result<std::string> Download(const base::Context& ctx, const Downloadable& model, const ProgressFunc& progress) {
  if (ModelsDir.empty()) return base::Fail(kNoModelsFolder);
  // An installed model is returned before any folder is made or source contacted.
  if (auto path = model.Installed(); !path.empty()) return path;
  if (auto r = base::MkdirAll(ModelsDir, 0755); !r) return base::Fail(r.error());
  std::string target = base::JoinPath(ModelsDir, model.File);
  auto r = downloadWithSources(ctx, detail::sourcesFor(ModelBaseURL, detail::activeSources()), model.File, target,
                               model.Size, model.SHA256, progress);
  if (!r) return base::Fail(r.error());
  return target;
}

base::Result<std::pair<std::string, std::string>> DownloadCohere(const base::Context& ctx,
                                                                 const CohereDownloadable& model,
                                                                 const ProgressFunc& progress) {
  std::string dir = model.dir();
  if (dir.empty()) return base::Fail(kNoModelsFolder);
  if (auto both = model.Installed(); !both.first.empty()) return both;
  int64_t total = model.TotalSize();
  std::string model_path = base::JoinPath(dir, model.Model.File);
  std::string mmproj_path = base::JoinPath(dir, model.Mmproj.File);
  ProgressFunc first, second;
  if (progress) {
    // Both files report against one total. With a first file of 800 bytes, 50 bytes of the second
    // are reported as 850. The callbacks capture local names by reference and are used only during
    // this call; without a progress function they stay empty, which Account checks.
    first = [&](int64_t done, int64_t) { progress(done, total); };
    second = [&](int64_t done, int64_t) { progress(model.Model.Size + done, total); };
  }
  if (auto r = DownloadFileWithMirrors(ctx, model.BaseURL, model.Mirrors, model.Model.File, model_path,
                                       model.Model.Size, model.Model.SHA256, first);
      !r) {
    return base::Fail(r.error());
  }
  // If this one fails, the first file stays under its final name, and a later call passes over it
  // by its size.
  if (auto r = DownloadFileWithMirrors(ctx, model.BaseURL, model.Mirrors, model.Mmproj.File, mmproj_path,
                                       model.Mmproj.Size, model.Mmproj.SHA256, second);
      !r) {
    return base::Fail(r.error());
  }
  return std::pair{model_path, mmproj_path};
}

}  // namespace quorlex::stt
