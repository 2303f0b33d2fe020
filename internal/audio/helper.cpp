// The external capture program of QUORLEX_CAPTURE: raw 16 kHz mono s16le on
// its standard output, diagnostic lines on its standard error, exit status 0
// when it ended cleanly. It runs bound to the capture's context.
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "internal/audio/detail/convert.h"
#include "internal/audio/detail/front.h"
#include "internal/base/lines.h"
#include "internal/base/text.h"
#include "internal/platform/process/process.h"

namespace quorlex::audio::detail {

namespace process = platform::process;

namespace {

constexpr size_t kMaxErrorLine = 64 * 1024;

}  // namespace

// Drops from the front, so the newest max_ lines remain in order.
void lineTail::add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  if (lines_.size() > max_) lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(max_));
}

std::string lineTail::String() {
  std::lock_guard lock(mu_);
  return base::Join(lines_, " | ");
}

// Exclusions apply to "system" only, and all positive pids are passed on: {120, 0, 450} gives
// "--exclude-pid 120,450". With none left the option is omitted.
std::vector<std::string> helperArgs(const std::string& source, const std::vector<int>& pids) {
  std::vector<std::string> args{"--source", source};
  if (source != "system") return args;
  std::vector<std::string> ids;
  for (int p : pids) {
    if (p > 0) ids.push_back(std::to_string(p));
  }
  if (!ids.empty()) {
    args.push_back("--exclude-pid");
    args.push_back(base::Join(ids, ","));
  }
  return args;
}

base::Result<void> runHelper(const base::Context& ctx, const Capture& c, const std::string& program,
                             const std::string& source, stt::ChunkChan& out, const std::function<void(double)>& level) {
  std::vector<int> pids = c.ExcludePIDs ? c.ExcludePIDs() : std::vector<int>{};
  process::Options opts;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(program, ec);
  // The error_code overload reports failure through ec, and the path is then used as given.
  opts.Path = ec ? program : absolute.string();
  opts.Args = helperArgs(source, pids);
  opts.Stdout = process::Stdio::kPipe;
  opts.Stderr = process::Stdio::kPipe;
  auto started = process::Process::Start(std::move(opts));
  if (!started) return base::Fail(base::WithCause("启动采集程序失败：" + started.error().message(), started.error()));
  std::shared_ptr<process::Process> proc = std::move(*started);
  // The callback shares ownership of proc, so the process object is still there if ctx ends late.
  base::DoneRegistration killOnCancel = ctx.OnDone([proc] { proc->Kill(); });

  lineTail tail(20);
  // Standard error needs its own thread: read in turn with standard output, either pipe could fill
  // up and block the program.
  std::thread errors([&] {
    auto pipe = proc->Stderr();
    base::LineReader lines([&](char* buf, size_t n) { return pipe->Read(buf, n); }, kMaxErrorLine);
    for (;;) {
      auto line = lines.ReadLine();
      if (!line && base::Is(line.error(), base::kLineTooLong)) {
        // Keep reading, or the program would block on a full pipe.
        lines.SkipLine();
        continue;
      }
      if (!line || !*line) return;
      std::string text = base::TrimSpace(**line);
      if (text.empty()) continue;
      tail.add(text);
      if (c.Log) c.Log(text);
    }
  });
  // Joining is required on each way out, because destroying a joinable thread ends the process. It
  // also completes tail before its text is used.
  auto finish = [&] {
    process::ExitStatus status = proc->Wait();
    errors.join();
    return status;
  };

  auto stdoutPipe = proc->Stdout();
  for (;;) {
    stt::Chunk chunk(kChunkBytes);
    auto n = stdoutPipe->ReadFull(reinterpret_cast<char*>(chunk.data()), chunk.size());
    if (!n || *n == 0) break;
    chunk.resize(*n);
    // Taken from the count, since the chunk is moved away below. A short read means the output
    // ended; that remainder is sent without padding.
    bool last = *n < kChunkBytes;
    if (auto sent = sendChunk(ctx, out, std::move(chunk), level); !sent) {
      // Kill before waiting: nobody reads standard output any more, so a program blocked on
      // writing might not exit.
      proc->Kill();
      finish();
      return sent;
    }
    if (last) break;
  }
  process::ExitStatus status = finish();
  // Cancelling kills the program, and its exit status would then look like a failure; so the
  // context is asked first.
  if (ctx.IsDone()) return base::Fail(contextError(ctx));
  if (status.Success()) return {};
  return base::Fail("采集程序退出：" + tail.String());
}

}  // namespace quorlex::audio::detail
