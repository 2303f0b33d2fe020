/*
 * Builds errors as chains of shared nodes that are not changed once built, so wrapping or adding a
 * detail makes a new node, and a kind is found by walking the causes.
 */
#include "internal/base/error.h"

#include <cerrno>
#include <cstring>

namespace quorlex::base {

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  Error copy = *this;
  // Other copies may share the node, so the detail goes into a fresh one. It replaces a detail
  // already there, while text, kind and cause carry over.
  auto node = std::make_shared<Node>(*node_);
  node->detail = std::move(detail);
  copy.node_ = std::move(node);
  return copy;
}

Error Error::Caused(std::string text, const Error& cause) {
  Error e(std::move(text));
  // The new node has no kind of its own; Is finds one by going on to the cause.
  auto node = std::make_shared<Node>(*e.node_);
  node->cause = std::make_shared<const Error>(cause);
  e.node_ = std::move(node);
  return e;
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.message().size());
  text.append(context).append(": ").append(cause.message());
  return Error::Caused(std::move(text), cause);
}

bool Is(const Error& err, const ErrorKind& kind) {
  for (const Error* e = &err; e; e = e->cause()) {
    if (e->kind() == &kind) return true;
  }
  return false;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // "No such file" becomes "no such file", but text opening with two capitals, such as "RPC struct
  // is bad", stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error OSError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(ErrnoText(errnum));
  Error e = errnum == ENOENT ? Error(std::move(text), kNotExist)
            : errnum == EEXIST ? Error(std::move(text), kExist)
                               : Error(std::move(text));
  return e.WithDetail(std::make_shared<ErrnoDetail>(errnum));
}

std::string Describe(const Error* err) { return err ? err->message() : std::string("<nil>"); }

}  // namespace quorlex::base
