/*
 * Handles one proxied request per connection: it checks the credentials, dials the upstream and
 * hands both sockets to Relay. Serve records the request and copies the host map under mu_, so
 * dialling and relaying run without the lock and MapHost affects later requests only. A refused
 * request is recorded too, but nothing is dialled for it.
 */
#include "tests/peers/proxy/proxy_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <strings.h>

namespace quorlex::peers {
namespace {

std::string Base64(const std::string& s) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, plus a NUL. For 5 bytes
  // the buffer is 4 * 2 + 1 = 9, and the returned count of 8 trims the NUL.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(n);
  return out;
}

bool SplitHostPort(const std::string& hp, std::string* host, int* port) {
  auto colon = hp.rfind(':');
  if (colon == std::string::npos) return false;
  *host = hp.substr(0, colon);
  *port = std::atoi(hp.c_str() + colon + 1);
  // atoi gives 0 for a port that is missing or not a number, so that counts as failure; by then
  // both outputs have been overwritten.
  return *port > 0;
}

}  // namespace

ProxyPeer::ProxyPeer() : server_(std::make_unique<TcpServer>([this](int fd) { Serve(fd); })) {}

ProxyPeer::~ProxyPeer() { server_->Stop(); }

void ProxyPeer::RequireAuth(std::string user, std::string password) {
  std::lock_guard lock(mu_);
  expected_auth_ = "Basic " + Base64(user + ":" + password);
}

void ProxyPeer::MapHost(std::string host, std::string address) {
  std::lock_guard lock(mu_);
  hosts_[std::move(host)] = std::move(address);
}

std::string ProxyPeer::URL() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

std::vector<ProxyPeer::Seen> ProxyPeer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void ProxyPeer::Serve(int fd) {
  std::string head, rest;
  if (!ReadHead(fd, &head, &rest)) return;
  HttpHead h;
  if (!ParseHead(head, &h)) return;
  Seen seen{h.method, h.target, h.Get("Proxy-Authorization")};
  std::map<std::string, std::string> hosts;
  {
    std::lock_guard lock(mu_);
    hosts = hosts_;
    seen.refused = expected_auth_ && seen.proxy_authorization != *expected_auth_;
    seen_.push_back(seen);
  }
  if (seen.refused) {
    WriteAll(fd,
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"peer\"\r\n"
             "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (h.method == "CONNECT") {
    std::string host;
    int port = 0;
    bool ok = SplitHostPort(h.target, &host, &port);
    if (hosts.count(host)) host = hosts[host];
    int up = ok ? Dial(host, port) : -1;
    if (up < 0) {
      WriteAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes the client sent right behind its CONNECT head are already in rest and no longer on the
    // socket, so they must go upstream before the relay starts.
    if (!rest.empty()) WriteAll(up, rest);
    Relay(fd, up);
    ::close(up);
    return;
  }
  // Absolute form: http://host:port/path
  const std::string scheme = "http://";
  if (h.target.rfind(scheme, 0) != 0) {
    WriteAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string after = h.target.substr(scheme.size());
  auto slash = after.find('/');
  std::string hostport = after.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : after.substr(slash);
  std::string host;
  int port = 80;
  // Sets both values again because a failed split may have changed them. A plain "example" goes to
  // port 80.
  if (!SplitHostPort(hostport, &host, &port)) host = hostport, port = 80;
  if (hosts.count(host)) host = hosts[host];
  int up = Dial(host, port);
  if (up < 0) {
    WriteAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string out = h.method + " " + path + " " + h.version + "\r\n";
  for (const auto& [k, v] : h.headers) {
    // These headers concern the client's link to the proxy and are dropped. The Connection: close
    // added below asks the upstream to end after one reply.
    if (strcasecmp(k.c_str(), "Proxy-Authorization") == 0 || strcasecmp(k.c_str(), "Proxy-Connection") == 0 ||
        strcasecmp(k.c_str(), "Connection") == 0) {
      continue;
    }
    out += k + ": " + v + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  WriteAll(up, out + rest);
  Relay(fd, up);
  ::close(up);
}

}  // namespace quorlex::peers
