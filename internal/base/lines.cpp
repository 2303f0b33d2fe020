/*
 * Reads byte streams whole up to a limit, or line by line. ReadLine searches the buffer for "\n"
 * from scan_ on and calls Fill for more bytes when there is none. Fill records a failure in err_
 * and the end in eof_, and ReadLine acts on them in its next round. SkipLine only swaps a too-long
 * error for skipping_; the following ReadLine does the dropping.
 */
#include "internal/base/lines.h"

#include <algorithm>
#include <cstring>

namespace quorlex::base {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

Result<std::string> ReadAll(const ReadFunc& read, size_t limit) {
  std::string out;
  while (out.size() < limit) {
    size_t want = std::min(kReadChunk, limit - out.size());
    size_t old = out.size();
    // Room for the full request is made first, then cut back to the bytes that came.
    out.resize(old + want);
    auto n = read(out.data() + old, want);
    if (!n) return Fail(n.error());
    out.resize(old + *n);
    if (*n == 0) break;
  }
  return out;
}

Result<std::string> ReadAll(Reader& r, size_t limit) {
  return ReadAll([&r](char* buf, size_t n) { return r.Read(buf, n); }, limit);
}

LineReader::LineReader(ReadFunc read, size_t max_line) : read_(std::move(read)), max_line_(max_line) {}

LineReader::LineReader(Reader& r, size_t max_line)
    : LineReader([&r](char* buf, size_t n) { return r.Read(buf, n); }, max_line) {}

void LineReader::SkipLine() {
  if (err_ && Is(*err_, kLineTooLong)) {
    err_.reset();
    skipping_ = true;
  }
}

void LineReader::Fill() {
  // Consumed bytes are dropped and both offsets shift with them: start_ 100 and scan_ 130 become 0
  // and 30.
  if (start_ > 0) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  auto n = read_(buf_.data() + old, kReadChunk);
  buf_.resize(old + (n ? *n : 0));
  if (!n) {
    err_ = n.error();
  } else if (*n == 0) {
    eof_ = true;
  }
}

Result<std::optional<std::string>> LineReader::ReadLine() {
  for (;;) {
    if (err_) return Fail(*err_);
    if (skipping_) {
      const char* from = buf_.data() + start_;
      if (const void* nl = std::memchr(from, '\n', buf_.size() - start_)) {
        start_ = scan_ = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        skipping_ = false;
      } else if (eof_) {
        start_ = scan_ = buf_.size();
        skipping_ = false;
      } else {
        // Everything buffered belongs to the over-long line. Marking it consumed lets Fill erase
        // it, so the buffer does not grow with the line.
        start_ = scan_ = buf_.size();
        Fill();
      }
      continue;
    }
    const char* base = buf_.data();
    if (const void* nl = std::memchr(base + scan_, '\n', buf_.size() - scan_)) {
      size_t end = static_cast<const char*>(nl) - base;
      size_t next = end + 1;
      if (end > start_ && buf_[end - 1] == '\r') --end;
      if (end - start_ > max_line_) {
        err_ = Error(kLineTooLong);
        continue;
      }
      std::string line = buf_.substr(start_, end - start_);
      start_ = scan_ = next;
      return line;
    }
    scan_ = buf_.size();
    // With max_line_ 5, a pending "hello\r" waits for more bytes, while "hellos" fails at once.
    size_t pending = buf_.size() - start_;
    // One byte of slack for a "\r" whose "\n" has not arrived yet.
    if (pending > max_line_ + 1 || (pending == max_line_ + 1 && buf_.back() != '\r')) {
      err_ = Error(kLineTooLong);
      continue;
    }
    if (eof_) {
      // Nothing pending means no further line: "a\n" gives one line, not a second empty one.
      if (pending == 0) return std::optional<std::string>();
      if (buf_.back() == '\r') --pending;
      if (pending > max_line_) {
        err_ = Error(kLineTooLong);
        continue;
      }
      std::string line = buf_.substr(start_, pending);
      start_ = scan_ = buf_.size();
      return line;
    }
    Fill();
  }
}

}  // namespace quorlex::base
