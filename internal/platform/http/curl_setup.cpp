/*
 * Turns a transport's settings into libcurl options for proxy, timeouts, keep-alive, certificates
 * and fixed host addresses. The object owns the address list that the handle points to, so it must
 * outlive the handle's transfers.
 */
#include "internal/platform/http/curl_setup.h"

#include <chrono>

namespace quorlex::platform::http {
namespace {

long Millis(base::Duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Drops fractions but never goes below 1, so a short positive duration does not turn into 0: 200
// ms gives 1 and 2.7 s gives 2.
long Seconds(base::Duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return static_cast<long>(s < 1 ? 1 : s);
}

}  // namespace

CurlConnectionOptions::~CurlConnectionOptions() {
  if (resolve_) curl_slist_free_all(resolve_);
}

base::Result<void> CurlConnectionOptions::Apply(CURL* easy, const Transport& t, const std::string& proxy) {
  bool ok = true;
  // One failed option marks the whole setup as failed; the remaining ones are still tried.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()));
  // An empty bypass list: libcurl would otherwise consult no_proxy itself.
  set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // libcurl's connect timeout spans both dialling and the TLS handshake, hence the sum: 30 s and
  // 10 s give 40000. A sum of 0 leaves libcurl's own default in place.
  long connect = Millis(t.DialTimeout + t.TLSHandshakeTimeout);
  if (connect > 0) set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect));
  if (t.KeepAlive > base::Duration::zero()) {
    set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, Seconds(t.KeepAlive)));
    set(curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, Seconds(t.KeepAlive)));
  }
  if (t.IdleConnTimeout > base::Duration::zero()) {
    set(curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, Seconds(t.IdleConnTimeout)));
  }
  if (!t.CAFile.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, t.CAFile.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, t.CAFile.c_str()));
  }
  if (resolve_) {
    curl_slist_free_all(resolve_);
    resolve_ = nullptr;
  }
  for (const auto& r : t.Resolve) resolve_ = curl_slist_append(resolve_, r.c_str());
  if (resolve_) set(curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_));
  if (!ok) return base::Fail("cannot set up the connection options");
  return {};
}

}  // namespace quorlex::platform::http
