// Errors as values: a text, an optional cause and an optional kind.
//
// Wrapping keeps the cause attached, so a caller can still ask whether an
// error is, anywhere down its chain, a cancellation, a deadline or one of the
// named kinds a package exports ("secret not found", a checksum mismatch...).
// Errors are cheap to copy: the chain is shared and immutable.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorlex::base {

// A named kind. Kinds compare by address, so each is defined once:
//   inline constexpr base::ErrorKind kSecretNotFound{"secret not found"};
struct ErrorKind {
  const char* text;
};

inline constexpr ErrorKind kCancelled{"context canceled"};
inline constexpr ErrorKind kDeadlineExceeded{"context deadline exceeded"};
inline constexpr ErrorKind kNotExist{"file does not exist"};
inline constexpr ErrorKind kExist{"file already exists"};
inline constexpr ErrorKind kEOF{"EOF"};

// Typed details an error may carry (an HTTP status, an errno). Find them
// anywhere in the chain with As<T>.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text)})) {}
  // An error of a kind whose text is the kind's own ("context canceled").
  Error(const ErrorKind& kind)  // NOLINT: a kind converts to its error
      : node_(std::make_shared<Node>(Node{kind.text, &kind})) {}
  Error(std::string text, const ErrorKind& kind)
      : node_(std::make_shared<Node>(Node{std::move(text), &kind})) {}

  // The whole text, causes included ("parse /x/config.json: unexpected end").
  const std::string& message() const { return node_->text; }
  const ErrorKind* kind() const { return node_->kind; }
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }
  const ErrorDetail* detail() const { return node_->detail.get(); }

  // A copy of this error carrying a detail.
  Error WithDetail(std::shared_ptr<const ErrorDetail> detail) const;

  // Text `text`, with `cause` attached (the text usually contains the cause's).
  static Error Caused(std::string text, const Error& cause);

 private:
  struct Node {
    std::string text;
    const ErrorKind* kind = nullptr;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// "context: cause", the cause kept.
Error Wrap(std::string_view context, const Error& cause);
// An exact text with the cause kept, for formats where the cause is not
// simply appended after ": " (for example "识别出错：" + cause).
inline Error WithCause(std::string text, const Error& cause) { return Error::Caused(std::move(text), cause); }

// Whether the error or any cause is of the kind.
bool Is(const Error& err, const ErrorKind& kind);
inline bool IsCancelled(const Error& err) { return Is(err, kCancelled); }

template <typename T>
const T* As(const Error& err) {
  for (const Error* e = &err; e; e = e->cause()) {
    if (auto* d = dynamic_cast<const T*>(e->detail())) return d;
  }
  return nullptr;
}

// The errno behind an OS error, if any.
struct ErrnoDetail : ErrorDetail {
  explicit ErrnoDetail(int e) : err(e) {}
  int err;
};

// "op path: reason" from an errno, with kNotExist / kExist for ENOENT /
// EEXIST. An empty path gives "op: reason".
Error OSError(std::string_view op, std::string_view path, int errnum);
// The short lower-case reason for an errno ("no such file or directory").
std::string ErrnoText(int errnum);

// "%v" of an optional error: its text, or "<nil>".
std::string Describe(const Error* err);

}  // namespace quorlex::base
