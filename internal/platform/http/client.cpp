// Do: one request per hop, redirects followed with the proxy chosen anew.
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/platform/http/detail/transfer.h"
#include "internal/platform/http/url.h"

namespace quorlex::platform::http {
namespace {

// Do counts hops from 0, so up to eleven requests go out: the first and ten redirects. A redirect
// in the eleventh response is an error.
constexpr int kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;

// Accepts the token characters of HTTP, used for methods and header names. "X-Trace" passes; "X
// Trace", "X:Y" and an empty name do not.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A line break would end the header and let the rest of the value be sent as another one; a NUL
// would cut the line short at c_str().
bool ValidHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// `Get "https://host/x"`, as the start of every error of the request.
std::string OpText(const Request& req) {
  std::string m = req.Method.empty() ? "Get" : base::ToLower(req.Method);
  if (!m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
  return fmt::format("{} \"{}\"", m, req.URL);
}

bool HasHeader(const Headers& h, std::string_view name) {
  for (const auto& x : h) {
    if (base::EqualFold(x.Name, name)) return true;
  }
  return false;
}

// A form takes precedence over Body. libcurl implies a method from the kind of body, so
// CUSTOMREQUEST is set only where the wanted method differs from the implied one.
base::Result<void> SetMethodAndBody(detail::Transfer& t, const Request& req) {
  CURL* e = t.easy;
  std::string method = req.Method.empty() ? "GET" : req.Method;
  if (!IsToken(method)) return base::Fail(fmt::format("invalid method \"{}\"", method));
  if (req.Form) {
    t.mime = curl_mime_init(e);
    for (const auto& p : req.Form->Parts) {
      curl_mimepart* part = curl_mime_addpart(t.mime);
      curl_mime_name(part, p.Name.c_str());
      curl_mime_data(part, p.Value.data(), p.Value.size());
      if (!p.FileName.empty()) {
        curl_mime_filename(part, p.FileName.c_str());
        curl_mime_type(part, p.ContentType.empty() ? "application/octet-stream" : p.ContentType.c_str());
      }
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    return {};
  }
  // CURLOPT_POSTFIELDS keeps a pointer and does not copy, so the body is held in the transfer,
  // which outlives this call.
  t.body = req.Body;
  if (method == "GET" && t.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // NOBODY rather than a custom method name: libcurl would otherwise wait for the body that a
    // HEAD response announces but does not send.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // A POST takes this path even when empty, so that it is sent with a length of 0. The explicit
    // size also lets a body contain NUL bytes. A DELETE without a body sets only its method name.
    if (method == "POST" || !t.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return {};
}

base::Result<void> SetHeaders(detail::Transfer& t, const Request& req) {
  for (const auto& h : req.Header) {
    if (!IsToken(h.Name)) return base::Fail(fmt::format("invalid header field name \"{}\"", h.Name));
    if (!ValidHeaderValue(h.Value)) return base::Fail(fmt::format("invalid header field value for \"{}\"", h.Name));
    if (req.Form && base::EqualFold(h.Name, "Content-Type")) continue;  // the form's own, with its boundary
    // In libcurl's header syntax "X-Empty;" sends the header with no value, whereas "X-Empty:"
    // would remove it. The removal form is what the defaults below use.
    std::string line = h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  // Only what the caller asked for: no default Accept, no Expect: 100-continue
  // pause before bodies, no form-urlencoded label on raw bodies.
  if (!HasHeader(req.Header, "Accept")) t.header_list = curl_slist_append(t.header_list, "Accept:");
  if (!HasHeader(req.Header, "Expect")) t.header_list = curl_slist_append(t.header_list, "Expect:");
  if (!req.Form && !HasHeader(req.Header, "Content-Type")) {
    t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  }
  // libcurl does not copy this list, so it belongs to the transfer and must stay until the
  // transfer has ended.
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list);
  return {};
}

bool IsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Credentials go only to the first host and its subdomains.
bool KeepsCredentials(const std::string& first_url, const std::string& next_url) {
  auto a = ParseURL(first_url), b = ParseURL(next_url);
  if (!a || !b) return false;
  std::string ih = base::ToLower(a->Host), dh = base::ToLower(b->Host);
  // The added dot keeps the match on a label boundary: from example.com, api.example.com matches
  // but notexample.com does not. The reverse, from api.example.com up to example.com, does not
  // match either.
  return dh == ih || dh.ends_with("." + ih);
}

// Builds the next request from the previous one, not from the original, so a credential header
// dropped at one hop stays dropped even if a later hop leads back to the first host.
Request Redirected(const Request& prev, const std::string& first_url, std::string next_url, int code) {
  Request next = prev;
  next.URL = std::move(next_url);
  // 301 and 302 turn only POST into GET, 303 turns everything but HEAD into GET, and 307 and 308
  // repeat method and body. A PUT answered with 302 stays a PUT; answered with 303 it becomes a
  // GET.
  bool to_get = (code == 301 || code == 302) ? prev.Method == "POST" : (code == 303 && prev.Method != "HEAD");
  if (to_get) {
    next.Method = "GET";
    next.Body.clear();
    next.Form.reset();
  }
  bool keep_credentials = KeepsCredentials(first_url, next.URL);
  std::erase_if(next.Header, [&](const Header& h) {
    if (to_get && (base::EqualFold(h.Name, "Content-Type") || base::EqualFold(h.Name, "Content-Length"))) return true;
    if (keep_credentials) return false;
    for (const char* s : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
      if (base::EqualFold(h.Name, s)) return true;
    }
    return false;
  });
  return next;
}

}  // namespace

struct ResponseAccess {
  // Runs a single hop: checks the URL, sets up a transfer, hands it to the worker and blocks until
  // the headers are in or the transfer has ended. The body may still be arriving when this
  // returns.
  static base::Result<Response> Start(const base::Context& ctx, const Transport& transport, const Request& req,
                                      const std::string& op) {
    auto fail = [&op](const base::Error& e) { return base::Fail(detail::OpError(op, e)); };
    auto url = ParseURL(req.URL);
    if (!url) return fail(url.error());
    if (url->Scheme != "http" && url->Scheme != "https") {
      return fail(base::Error(fmt::format("unsupported protocol scheme \"{}\"", url->Scheme)));
    }
    auto proxy = ProxyFor(transport, req);
    if (!proxy) return fail(proxy.error());

    auto t = std::make_shared<detail::Transfer>();
    t->op = op;
    t->ctx = ctx;
    t->header_timeout = transport.ResponseHeaderTimeout;
    t->easy = curl_easy_init();
    if (!t->easy) return fail(base::Error("out of memory"));
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, the header lines of a proxy's CONNECT reply would be delivered like those of
    // the server.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (auto r = t->connection.Apply(e, transport, proxy->value_or("")); !r) return fail(r.error());
    if (auto r = SetMethodAndBody(*t, req); !r) return fail(r.error());
    if (auto r = SetHeaders(*t, req); !r) return fail(r.error());

    // A context that has already ended starts no transfer.
    if (auto err = ctx.Err()) return fail(*err);
    // All options must be set before this hand-over; afterwards this function reads the transfer's
    // results only under its mutex.
    detail::Worker::Get().Add(t);
    Response resp;
    resp.transfer_ = t;
    // The weak pointer keeps the callback from prolonging the transfer's life; once the transfer
    // is gone, the callback does nothing.
    resp.on_done_ = ctx.OnDone([weak = std::weak_ptr<detail::Transfer>(t)] {
      if (auto t = weak.lock()) detail::Worker::Get().Cancel(t, t->ctx.Err());
    });
    std::unique_lock lock(t->mu);
    t->cv.wait(lock, [&] { return t->headers_done || t->finished; });
    // Headers decide, not the final result: a transfer that fails after its headers still yields a
    // response here.
    if (!t->headers_done) {
      base::Error err = t->err ? *t->err : base::Error("the transfer ended without a response");
      lock.unlock();
      return fail(err);
    }
    resp.StatusCode = t->status;
    resp.ProtoMajor = t->proto;
    resp.Header = t->headers;
    // HTTP/2 sends no reason phrase, so the standard text fills in, as in "404 Not Found"; a code
    // without one gives just the number.
    std::string_view text = t->status_line.empty() ? StatusText(t->status) : std::string_view(t->status_line);
    resp.Status = text.empty() ? std::to_string(t->status) : fmt::format("{} {}", t->status, text);
    resp.URL = req.URL;
    return resp;
  }

  static void KeepUntilClosed(Response& r, base::CancelFunc cancel) { r.timeout_cancel_ = std::move(cancel); }
};

base::Result<Response> Client::Do(const base::Context& ctx, const Request& original) const {
  auto transport = Transport ? Transport : DefaultTransport();
  base::Context c = ctx;
  base::CancelFunc cancel;
  // Made once, outside the loop, so the timeout covers all hops together rather than each one.
  if (Timeout > base::Duration::zero()) std::tie(c, cancel) = base::WithTimeout(ctx, Timeout);

  Request req = original;
  if (req.Method.empty()) req.Method = "GET";
  for (int hop = 0;; ++hop) {
    // Made anew for each hop, so an error names the URL that failed and not the one first asked
    // for.
    std::string op = OpText(req);
    auto resp = ResponseAccess::Start(c, *transport, req, op);
    if (!resp) {
      cancel();
      return resp;
    }
    std::string location = resp->Get("Location");
    if (!IsRedirect(resp->StatusCode) || location.empty()) {
      // The body is still to be read under the timeout's context, so cancelling here would cut it
      // off; the response takes over the cancel function instead.
      ResponseAccess::KeepUntilClosed(*resp, cancel);
      return resp;
    }
    resp->Close();
    if (hop == kMaxRedirects) {
      cancel();
      return base::Fail(detail::OpError(op, base::Error(kTooManyRedirects)));
    }
    auto next = ResolveReference(req.URL, location);
    if (!next) {
      cancel();
      return base::Fail(detail::OpError(op, base::Wrap("bad Location header", next.error())));
    }
    req = Redirected(req, original.URL, *next, resp->StatusCode);
  }
}

base::Result<Response> Do(const base::Context& ctx, const Request& req) { return Client{}.Do(ctx, req); }

MultipartForm& MultipartForm::AddFile(std::string name, std::string file_name, std::string data,
                                      std::string content_type) {
  // The part takes the data before the file name, unlike the parameters. SetMethodAndBody uses the
  // content type only when the file name is not empty.
  Parts.push_back({std::move(name), std::move(data), std::move(file_name), std::move(content_type)});
  return *this;
}

MultipartForm& MultipartForm::AddField(std::string name, std::string value) {
  Parts.push_back({std::move(name), std::move(value), "", ""});
  return *this;
}

// The first match wins, whatever the case of its name, so a repeated header such as Set-Cookie
// gives only its first value.
std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (base::EqualFold(h.Name, name)) return h.Value;
  }
  return "";
}

}  // namespace quorlex::platform::http
