// Model downloads: resumable into the target's name plus ".part", from a
// list of sources, checked for size and SHA-256, then renamed into place.
//
// Sources: the base address through the process-wide proxy choice, then
// every mirror first directly and then through the proxy choice. A source
// that sends no data for DownloadTiming.Stall is abandoned with
// kDownloadStalled (not a cancellation) and the next one resumes from what
// the ".part" file holds. A body that runs past the expected size is cut off
// at once and counts as a checksum mismatch, which deletes the ".part" file.
//
// Threading: a download runs on the caller's task; progress is reported on
// that task, at most once per MiB plus once at the end. Cancelling the
// token ends it at once and leaves the ".part" file for a later resume. Two
// downloads of the same target must not run at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/stt/models.h"

namespace quorlex::stt {

inline constexpr base::ErrorKind kChecksumMismatch{"the downloaded model does not match its checksum"};
inline constexpr base::ErrorKind kDownloadStalled{"download stalled"};

// Bytes done and bytes expected.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

struct DownloadTimings {
  base::Duration Stall = std::chrono::seconds(25);
  base::Duration Dial = std::chrono::seconds(5);
  base::Duration KeepAlive = std::chrono::seconds(30);
  base::Duration TLSHandshake = std::chrono::seconds(6);
  base::Duration ResponseHeader = std::chrono::seconds(8);
};
// Shortened by tests only.
inline DownloadTimings DownloadTiming;

// One mirror: the same path on the public hub's mirror when base lies on
// the public hub; otherwise none.
base::Result<void> DownloadFile(const base::Context& ctx, std::string_view base, std::string_view file,
                                const std::string& target, int64_t size, std::string_view sha256,
                                const ProgressFunc& progress);

// Nothing to do when the target already has exactly `size` bytes (its
// content is not checked).
base::Result<void> DownloadFileWithMirrors(const base::Context& ctx, std::string_view base,
                                           const std::vector<std::string>& mirrors, std::string_view file,
                                           const std::string& target, int64_t size, std::string_view sha256,
                                           const ProgressFunc& progress);

// A whisper catalogue model into ModelsDir; returns its path.
base::Result<std::string> Download(const base::Context& ctx, const Downloadable& model, const ProgressFunc& progress);

// A Cohere pair into its folder, one progress bar over both files; returns
// the model path and the encoder path.
base::Result<std::pair<std::string, std::string>> DownloadCohere(const base::Context& ctx,
                                                                 const CohereDownloadable& model,
                                                                 const ProgressFunc& progress);

}  // namespace quorlex::stt
