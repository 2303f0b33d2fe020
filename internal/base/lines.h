// Reading byte streams: a one-method reader seam, a bounded read-all and a
// line reader with a settable maximum line length.
//
// Threading: a LineReader is used by one thread at a time; it calls its
// source only from ReadLine.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"

namespace quorlex::base {

inline constexpr ErrorKind kLineTooLong{"line too long"};

// A source of bytes: Read returns up to n bytes, 0 only at the end of the stream.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

using ReadFunc = std::function<Result<size_t>(char* buf, size_t n)>;

// Reads until the end of the stream or until limit bytes have come; what lies
// beyond the limit is left unread.
Result<std::string> ReadAll(Reader& r, size_t limit);
Result<std::string> ReadAll(const ReadFunc& read, size_t limit);

// Splits a stream into lines ended by "\n" or "\r\n" (the ending is not part
// of the line); a last line without an ending counts too. A line longer than
// max_line bytes fails with kLineTooLong. After the end or an error, every
// later call gives the same answer.
class LineReader {
 public:
  LineReader(ReadFunc read, size_t max_line);
  LineReader(Reader& r, size_t max_line);

  // The next line, or nullopt at the end of the stream.
  Result<std::optional<std::string>> ReadLine();

  // After a kLineTooLong failure: drops that line up to its ending, so the
  // next ReadLine goes on with the line after it. Does nothing otherwise.
  void SkipLine();

 private:
  ReadFunc read_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;  // first byte of the pending line
  size_t scan_ = 0;   // bytes before this hold no "\n"
  bool eof_ = false;
  bool skipping_ = false;  // dropping the rest of an over-long line
  std::optional<Error> err_;

  void Fill();
};

}  // namespace quorlex::base
