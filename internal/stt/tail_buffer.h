// The last bytes a server program wrote, for error texts.
//
// Package-internal. Written by the output copier of the child process and
// read by the engine; both take the lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace quorlex::stt {

class tailBuffer {
 public:
  explicit tailBuffer(size_t max) : max_(max) {}
  // Appends and keeps only the last max bytes; always takes all of p.
  size_t Write(std::string_view p);
  // The content with white space trimmed from both ends.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  size_t max_;
  std::string buf_;
};

}  // namespace quorlex::stt
