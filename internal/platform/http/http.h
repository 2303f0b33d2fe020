// HTTP client: the process-wide transport, over one libcurl multi handle.
//
// Capabilities: HTTP/1.1, and HTTP/2 over TLS when the server offers h2 (one
// connection shared by concurrent requests); request bodies from memory or as
// multipart/form-data; streamed response bodies; redirects followed (at most
// 10, the proxy chosen again for every hop); a per-request proxy chosen by
// the transport's Proxy hook. libcurl never reads proxy variables itself:
// every request sets its proxy explicitly, empty meaning direct.
//
// Ownership: Request, Transport and Client are plain values. Do returns a
// Response that owns its transfer: read the body, then Close it or drop it.
// Closing before the end stops the transfer. A Response may outlive the
// Client that made it.
//
// Threading: one worker thread owns the CURLM handle and every easy handle;
// no other thread calls into libcurl for a transfer. Do may be called from
// any thread, any number of times at once. One thread at a time reads a
// Response; Close may come from any thread.
//
// Cancellation: the Context given to Do covers the whole exchange, reading
// the body included. When it ends, the worker is woken (curl_multi_wakeup)
// and drops the transfer at once; a blocked Do or Read returns straight
// away with the context's error (kCancelled or kDeadlineExceeded) inside,
// as in `Get "https://host/x": context canceled`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/lines.h"

namespace quorlex::platform::http {

inline constexpr base::ErrorKind kResponseHeaderTimeout{"timeout awaiting response headers"};
inline constexpr base::ErrorKind kTooManyRedirects{"stopped after 10 redirects"};
inline constexpr base::ErrorKind kBodyClosed{"read on closed response body"};

// The libcurl result behind a transport failure.
struct CurlDetail : base::ErrorDetail {
  explicit CurlDetail(int c) : code(c) {}
  int code;
};

struct Header {
  std::string Name;
  std::string Value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of a header, names compared without case; empty when absent.
std::string HeaderValue(const Headers& headers, std::string_view name);

// One part of a multipart/form-data body: a plain field, or a file part when
// FileName is set.
struct FormPart {
  std::string Name;
  std::string Value;        // the field's text or the file's bytes
  std::string FileName;
  std::string ContentType;  // of a file part; empty: application/octet-stream
};

struct MultipartForm {
  std::vector<FormPart> Parts;  // sent in this order

  MultipartForm& AddFile(std::string name, std::string file_name, std::string data,
                         std::string content_type = "application/octet-stream");
  MultipartForm& AddField(std::string name, std::string value);
};

struct Request {
  std::string Method = "GET";
  std::string URL;
  http::Headers Header;  // sent in this order, after Host
  std::string Body;      // sent as it is; Content-Type only when Header names one
  // Sent instead of Body, with "Content-Type: multipart/form-data; boundary=...".
  std::optional<MultipartForm> Form;
};

// The proxy for a request: a URL ("http://user:pass@host:port",
// "socks5h://host:port"), nullopt for a direct connection, or an error that
// fails the request.
using ProxyFunc = std::function<base::Result<std::optional<std::string>>(const Request&)>;

struct Transport {
  ProxyFunc Proxy;  // empty: always direct
  base::Duration DialTimeout = std::chrono::seconds(30);
  // libcurl times the TCP connect and the TLS handshake as one step, so the
  // connect limit is DialTimeout + TLSHandshakeTimeout.
  base::Duration TLSHandshakeTimeout = std::chrono::seconds(10);
  // Counted from the moment the request is sent; zero: no limit.
  base::Duration ResponseHeaderTimeout{};
  base::Duration KeepAlive = std::chrono::seconds(30);  // TCP keep-alive probes; zero: off
  base::Duration IdleConnTimeout = std::chrono::seconds(90);
  // Replaces the system's trusted certificates (tests use their own CA).
  std::string CAFile;
  // "host:port:address" entries that pin a name to an address (tests).
  std::vector<std::string> Resolve;
};

// The transport that the program starts with: Proxy = ProxyFromEnvironment.
std::shared_ptr<const Transport> StandardTransport();
// The process-wide default transport (initially the standard one).
std::shared_ptr<const Transport> DefaultTransport();
// Puts `replacement` in place when the default is still `expected`.
bool ReplaceDefaultTransport(const std::shared_ptr<const Transport>& expected,
                             std::shared_ptr<const Transport> replacement);

// The usual environment rule: HTTPS_PROXY for https and wss addresses,
// HTTP_PROXY for http and ws, each also in lower case (the upper-case name
// wins when both are set); NO_PROXY (comma separated: "*", host names that
// also cover their subdomains, ".domain", "*.domain", IP addresses, CIDR
// ranges, each optionally with ":port"); never a proxy for localhost or a
// loopback address. A malformed proxy variable is an error naming the
// variable (not its value, which may hold a password).
base::Result<std::optional<std::string>> ProxyFromEnvironment(const Request& req);

// The proxy the transport picks for a request (for connections made outside
// Do, such as WebSocket handshakes).
base::Result<std::optional<std::string>> ProxyFor(const Transport& t, const Request& req);

namespace detail {
struct Transfer;
}

class Response : public base::Reader {
 public:
  Response() = default;
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response() override;

  int StatusCode = 0;
  std::string Status;  // "404 Not Found"
  int ProtoMajor = 1;  // 2 for HTTP/2
  http::Headers Header;
  std::string URL;  // after redirects

  std::string Get(std::string_view name) const { return HeaderValue(Header, name); }

  // Up to n bytes of the body, 0 at its end.
  base::Result<size_t> Read(char* buf, size_t n) override;
  // The rest of the body, at most limit bytes (the remainder is not read).
  base::Result<std::string> ReadAll(size_t limit);
  // Ends the transfer; later reads fail with kBodyClosed.
  void Close();

 private:
  friend struct ResponseAccess;
  std::shared_ptr<detail::Transfer> transfer_;
  base::DoneRegistration on_done_;
  base::CancelFunc timeout_cancel_;
};

struct Client {
  std::shared_ptr<const http::Transport> Transport;  // null: DefaultTransport() at each request
  base::Duration Timeout{};  // the whole exchange, body included; zero: none

  // Sends the request and returns once the response headers are in. Any
  // status is a Response; transport failures are errors
  // (`Post "https://host/x": <reason>`).
  base::Result<Response> Do(const base::Context& ctx, const Request& req) const;
};

// Do on a client with the default transport and no overall timeout.
base::Result<Response> Do(const base::Context& ctx, const Request& req);

// "OK", "Not Found"...; empty for codes it does not know.
std::string_view StatusText(int code);

}  // namespace quorlex::platform::http
