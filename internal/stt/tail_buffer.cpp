/*
 * A locked string that loses bytes from its front as new output arrives, so its size stays
 * bounded.
 */
#include "internal/stt/tail_buffer.h"

#include "internal/base/text.h"

namespace quorlex::stt {

size_t tailBuffer::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  if (p.size() >= max_) {
    buf_.assign(p.substr(p.size() - max_));
  } else {
    buf_.append(p);
    // With max_ 4, "abc" followed by "de" becomes "abcde" and is cut to "bcde".
    if (buf_.size() > max_) buf_.erase(0, buf_.size() - max_);
  }
  return p.size();
}

std::string tailBuffer::String() const {
  std::lock_guard lock(mu_);
  return base::TrimSpace(buf_);
}

}  // namespace quorlex::stt
