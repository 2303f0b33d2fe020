#include <cstring>

#include "internal/platform/http/detail/transfer.h"

namespace quorlex::platform::http {

Response::Response(Response&& o) noexcept
    : StatusCode(o.StatusCode),
      Status(std::move(o.Status)),
      ProtoMajor(o.ProtoMajor),
      Header(std::move(o.Header)),
      URL(std::move(o.URL)),
      transfer_(std::move(o.transfer_)),
      on_done_(std::move(o.on_done_)),
      timeout_cancel_(std::move(o.timeout_cancel_)) {}

Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    Close();
    StatusCode = o.StatusCode;
    Status = std::move(o.Status);
    ProtoMajor = o.ProtoMajor;
    Header = std::move(o.Header);
    URL = std::move(o.URL);
    transfer_ = std::move(o.transfer_);
    on_done_ = std::move(o.on_done_);
    timeout_cancel_ = std::move(o.timeout_cancel_);
  }
  return *this;
}

Response::~Response() { Close(); }

void Response::Close() {
  auto t = std::move(transfer_);
  if (!t) return;
  bool running;
  {
    std::lock_guard lock(t->mu);
    running = !t->finished && !t->closed;
    t->closed = true;
    t->buf.clear();
    t->buf_off = 0;
  }
  if (running) detail::Worker::Get().Cancel(t, std::nullopt);
  on_done_.Stop();
  timeout_cancel_();
}

base::Result<size_t> Response::Read(char* buf, size_t n) {
  auto& t = transfer_;
  if (!t) return base::Fail(kBodyClosed);
  if (n == 0) return 0;
  bool unpause = false;
  size_t k = 0;
  {
    std::unique_lock lock(t->mu);
    t->cv.wait(lock, [&] { return t->Buffered() > 0 || t->finished; });
    if (t->Buffered() == 0) {
      if (t->err) return base::Fail(*t->err);
      return 0;
    }
    k = std::min(n, t->Buffered());
    std::memcpy(buf, t->buf.data() + t->buf_off, k);
    t->buf_off += k;
    if (t->buf_off == t->buf.size()) {
      t->buf.clear();
      t->buf_off = 0;
    } else if (t->buf_off >= detail::kBodyHighWater) {
      t->buf.erase(0, t->buf_off);
      t->buf_off = 0;
    }
    if (t->paused && !t->unpause_sent && t->Buffered() < detail::kBodyHighWater / 2) {
      t->unpause_sent = true;
      unpause = true;
    }
  }
  if (unpause) detail::Worker::Get().Unpause(t);
  return k;
}

base::Result<std::string> Response::ReadAll(size_t limit) { return base::ReadAll(*this, limit); }

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace quorlex::platform::http
