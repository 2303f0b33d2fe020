/*
 * Turns a libcurl handle into a connected byte stream that carries raw sends and receives.
 * ConnectCurl sets up the handle, lets curl_easy_perform do the connecting, then hands handle and
 * options to a CurlTransport, which frees them. While connecting, a cancel reaches curl through
 * the shared Connecting state: the context's callback sets a flag that Progress reads, and shuts
 * down the socket that OpenSocket recorded. Until a CurlTransport owns the handle, the failure
 * paths clean it up themselves.
 */
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "internal/platform/http/curl_setup.h"
#include "internal/platform/websocket/transport.h"

namespace quorlex::platform::websocket::detail {
namespace {

// State the curl callbacks see while connecting.
struct Connecting {
  std::atomic<int> socket{-1};
  std::atomic<bool> cancelled{false};
};

curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* addr) {
  auto* c = static_cast<Connecting*>(clientp);
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd >= 0) c->socket.store(fd);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// A non-zero return makes curl abort the transfer. This covers a cancel that comes while socket is
// still -1 and there is nothing to shut down.
int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Connecting*>(clientp)->cancelled.load() ? 1 : 0;
}

class CurlTransport : public Transport {
 public:
  CurlTransport(CURL* h, int sock, std::unique_ptr<http::CurlConnectionOptions> options)
      : h_(h), sock_(sock), options_(std::move(options)) {}
  // The destructor body runs before the members are destroyed, so options_ is still alive while
  // curl cleans up.
  ~CurlTransport() override { curl_easy_cleanup(h_); }

  int Socket() const override { return sock_; }

  base::Result<size_t> Send(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    size_t sent = 0;
    CURLcode rc = curl_easy_send(h_, bytes.data(), bytes.size(), &sent);
    // No room in the socket is not an error here: the 0 tells the caller to poll and try again.
    if (rc == CURLE_AGAIN) return size_t{0};
    if (rc != CURLE_OK) return base::Fail(fmt::format("write: {}", curl_easy_strerror(rc)));
    return sent;
  }

  base::Result<size_t> Recv(char* buf, size_t n) override {
    std::lock_guard lock(mu_);
    size_t got = 0;
    CURLcode rc = curl_easy_recv(h_, buf, n, &got);
    if (rc == CURLE_AGAIN) return size_t{0};
    if (rc != CURLE_OK) return base::Fail(fmt::format("read: {}", curl_easy_strerror(rc)));
    // CURLE_OK with no bytes means the peer closed. It must not come out as 0, which callers take
    // for "nothing yet".
    if (got == 0) return base::Fail(base::Error(base::kEOF));
    return got;
  }

 private:
  std::mutex mu_;  // curl and TLS state are not safe for two threads at once
  CURL* h_;
  int sock_;
  std::unique_ptr<http::CurlConnectionOptions> options_;  // libcurl points into it
};

}  // namespace

base::Result<std::unique_ptr<Transport>> ConnectCurl(const base::Context& ctx, const ConnectOptions& o) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return base::Fail("curl: cannot make a handle");
  Connecting state;
  char errbuf[CURL_ERROR_SIZE] = {};
  auto options = std::make_unique<http::CurlConnectionOptions>();
  // Applied first, so the settings below win where both set the same option.
  if (auto applied = options->Apply(h, *o.transport, o.proxy); !applied) {
    curl_easy_cleanup(h);
    return base::Fail(applied.error());
  }
  curl_easy_setopt(h, CURLOPT_URL, o.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);  // else ALPN may choose h2
  // Perform returns once the connection is up, and curl_easy_send and curl_easy_recv may then be
  // used on the handle.
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);  // ws:// too goes through CONNECT
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
  // Without this curl does not call the progress function.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc;
  {
    // A cancel shuts the socket down, so a blocked connect or TLS handshake ends at once.
    auto reg = ctx.OnDone([&state] {
      state.cancelled.store(true);
      int fd = state.socket.load();
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    });
    rc = curl_easy_perform(h);
  }
  // Checked before rc, because a cancel also shows up as some curl error and the caller should get
  // the context's own.
  if (auto err = ctx.Err()) {
    curl_easy_cleanup(h);
    return base::Fail(*err);
  }
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    curl_easy_cleanup(h);
    return base::Fail(text);
  }
  // The handle outlives this call but errbuf and state do not, so curl must drop its pointers to
  // them.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &sock);
  if (sock == CURL_SOCKET_BAD) {
    curl_easy_cleanup(h);
    return base::Fail("curl: no connection");
  }
  return std::unique_ptr<Transport>(new CurlTransport(h, static_cast<int>(sock), std::move(options)));
}

}  // namespace quorlex::platform::websocket::detail
