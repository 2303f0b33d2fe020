// The pieces of the capture front that tests reach: mixing two blocks, the
// external program's arguments and error tail, and the "both" mixer over
// any two sub-captures.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/audio/capture.h"

namespace quorlex::audio::detail {

// The average of two s16le blocks over the shorter one; a copy of the
// other when one is empty.
stt::Chunk mix(const stt::Chunk& a, const stt::Chunk& b);

std::vector<std::string> helperArgs(const std::string& source, const std::vector<int>& pids);

// The last lines of a program's error output.
class lineTail {
 public:
  explicit lineTail(size_t max = 20) : max_(max) {}
  void add(std::string line);
  std::string String();

 private:
  std::mutex mu_;
  size_t max_;
  std::vector<std::string> lines_;
};

// One sub-capture: runs a source into a queue until ctx ends.
using subCapture = std::function<base::Result<void>(const base::Context& ctx, const std::string& source,
                                                    stt::ChunkChan& out)>;

// Sends a chunk with its level; the context's error when ctx ends first.
base::Result<void> sendChunk(const base::Context& ctx, stt::ChunkChan& out, stt::Chunk chunk,
                             const std::function<void(double)>& level);
base::Error contextError(const base::Context& ctx);

// The external capture program at program, with Log and ExcludePIDs of c.
base::Result<void> runHelper(const base::Context& ctx, const Capture& c, const std::string& program,
                             const std::string& source, stt::ChunkChan& out, const std::function<void(double)>& level);

// "both": runs "system" and "mic" with run and mixes them into out.
base::Result<void> mixBoth(const base::Context& ctx, const CaptureOptions& options, const subCapture& run,
                           stt::ChunkChan& out, const std::function<void(double)>& level);

}  // namespace quorlex::audio::detail
