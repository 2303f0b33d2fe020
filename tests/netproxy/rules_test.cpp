/*
 * Tables for the pure rules behind the proxy choice: text goes in, a decision comes out, with no
 * environment or registry involved. The small rules are checked first, namely what counts as
 * loopback, how one proxy entry becomes a URL, and how bypass patterns match. The last table runs
 * them together through resolveProxyConfig, where no value means a direct connection.
 */
#include <gtest/gtest.h>

#include "internal/netproxy/detail/rules.h"

namespace quorlex::netproxy::detail {
namespace {

// Blank hosts count as loopback, and so does the whole 127 range, also when written as a mapped
// IPv6 address. The name is trimmed and compared without case but must match in full:
// localhost.example.com is not loopback.
TEST(IsLoopbackHost, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"  ", true},          {"localhost", true},  {" LocalHost ", true}, {"127.0.0.1", true},
      {"127.8.9.10", true}, {"::1", true},         {"::ffff:127.0.0.1", true},
      {"localhost.example.com", false}, {"128.0.0.1", false}, {"10.0.0.1", false}, {"::2", false},
      {"example.com", false},
  };
  // The quotes in the message make the blank hosts visible.
  for (const auto& [host, want] : cases) EXPECT_EQ(isLoopbackHost(host), want) << "'" << host << "'";
}

TEST(ParseProxyEndpoint, Table) {
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"  proxy.corp:8080  ", "http", "http://proxy.corp:8080"},
      {"proxy.corp:1080", "socks5h", "socks5h://proxy.corp:1080"},
      {"https://secure.corp:443", "http", "https://secure.corp:443"},
      {"socks://S.Corp:1080", "http", "socks5h://S.Corp:1080"},
      {"SOCKS://s.corp:1080", "http", "socks5h://s.corp:1080"},
      {"   ", "http", std::nullopt},
      {"http://", "http", std::nullopt},
      {"proxy.corp:port", "http", std::nullopt},
  };
  for (const auto& [entry, scheme, want] : cases) {
    EXPECT_EQ(parseProxyEndpoint(entry, scheme), want) << entry;
  }
}

// A pattern may match the bare host or the host with its port: svc.test:8080 excludes only that
// port, SVC.TEST excludes the host whatever its case. The <local> entry covers names without a
// dot, but not IPv6 addresses, which have none either.
TEST(MatchesBypass, Table) {
  struct Case {
    const char* host;
    const char* host_port;
    const char* bypass;
    bool want;
  };
  const Case cases[] = {
      {"intranet", "intranet", "*.corp.example;<local>", true},
      {"a.corp.example", "a.corp.example", "*.corp.example;<local>", true},
      {"a.b.corp.example", "a.b.corp.example:8443", "*.corp.example;<local>", true},
      {"corp.example", "corp.example", "*.corp.example;<local>", false},
      {"www.other.test", "www.other.test", "*.corp.example;<local>", false},
      {"10.1.2.3", "10.1.2.3", "*.corp.example;<local>", false},
      {"fd00::1", "[fd00::1]", "<local>", false},
      {"svc.test", "svc.test:8080", "svc.test:8080", true},
      {"svc.test", "svc.test:9090", "svc.test:8080", false},
      {"svc.test", "svc.test", "SVC.TEST", true},
      {"Svc.Test", "Svc.Test", " ; svc.test ; ", true},
      {"10.1.2.3", "10.1.2.3", "10.1.*", true},
      {"host7", "host7", "host[0-9]", true},
      {"hostx", "hostx", "host[^0-9]", true},
      {"host7", "host7", "host[^0-9]", false},
      {"host7", "host7", "host?", true},
      {"host", "host", "host?", false},
      {"a[b", "a[b", "a[b", false},  // malformed class: matches nothing
      {"anything", "anything", "   ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesBypass(c.host, c.host_port, c.bypass), c.want) << c.host << " / " << c.bypass;
  }
}

TEST(GlobMatch, EscapesAndStars) {
  // The pattern is a\*b once C++ has read the literal: the backslash makes the star an ordinary
  // character, so axb fails.
  EXPECT_TRUE(globMatch("a\\*b", "a*b"));
  EXPECT_FALSE(globMatch("a\\*b", "axb"));
  EXPECT_TRUE(globMatch("*", ""));
  EXPECT_TRUE(globMatch("**.x", "a.b.x"));
  // A backslash at the end has nothing to escape, which makes the pattern malformed; it matches
  // nothing instead of standing for itself.
  EXPECT_FALSE(globMatch("a\\", "a"));
  EXPECT_FALSE(globMatch("[]", "]"));
  // A closing bracket right after the opening one is not taken as a member, so this class is
  // malformed. It has to be escaped, as in the next check.
  EXPECT_FALSE(globMatch("[]a]", "]"));
  EXPECT_TRUE(globMatch("[\\]a]", "]"));
  // The question mark takes one whole character, not one byte: the second character here is three
  // bytes long in UTF-8.
  EXPECT_TRUE(globMatch("例?", "例子"));
}

// In a list, wss follows the https entry and ws the http one. An https address without an entry of
// its own takes http, then socks. An empty entry counts as missing, so https=;http=web.corp:80
// gives web.corp, and of two entries for one scheme the later wins. Unknown schemes and parts
// without an equals sign are skipped.
TEST(ResolveProxyConfig, Table) {
  struct Case {
    const char* address;
    // Either a single endpoint for all schemes or a list of scheme=endpoint parts separated by
    // semicolons.
    const char* server;
    const char* bypass;
    std::optional<std::string> want;
  };
  const char* list = "http=web.corp:80;https=secure.corp:443";
  const Case cases[] = {
      // One proxy for every scheme, WebSocket included.
      {"https://api.test/v1", "proxy.corp:3128", "", "http://proxy.corp:3128"},
      {"http://api.test/v1", "proxy.corp:3128", "", "http://proxy.corp:3128"},
      {"wss://stt.test/ws", "proxy.corp:3128", "", "http://proxy.corp:3128"},
      // A list by scheme.
      {"https://api.test/", list, "", "http://secure.corp:443"},
      {"wss://stt.test/", list, "", "http://secure.corp:443"},
      {"http://api.test/", list, "", "http://web.corp:80"},
      {"ws://stt.test/", list, "", "http://web.corp:80"},
      {"https://api.test/", "http=web.corp:80;socks=s.corp:1080", "", "http://web.corp:80"},
      {"https://api.test/", "socks=s.corp:1080", "", "socks5h://s.corp:1080"},
      {"http://api.test/", "socks=s.corp:1080", "", "socks5h://s.corp:1080"},
      {"https://api.test/", "https=socks://s.corp:1080", "", "socks5h://s.corp:1080"},
      {"https://api.test/", " HTTPS = secure.corp:443 ; https=later.corp:1 ", "", "http://later.corp:1"},
      {"https://api.test/", "https=;http=", "", std::nullopt},
      {"https://api.test/", "https=;http=web.corp:80", "", "http://web.corp:80"},
      {"https://api.test/", "ftp=f.corp:21", "", std::nullopt},
      {"https://api.test/", "junk;https=secure.corp:443", "", "http://secure.corp:443"},
      {"https://api.test/", "https=secure.corp:bad", "", std::nullopt},
      // Bypass and loopback.
      {"https://a.corp.example/", "proxy.corp:3128", "*.corp.example;<local>", std::nullopt},
      {"https://intranet/", "proxy.corp:3128", "*.corp.example;<local>", std::nullopt},
      {"https://www.other.test/", "proxy.corp:3128", "*.corp.example;<local>", "http://proxy.corp:3128"},
      {"https://10.1.2.3/", "proxy.corp:3128", "*.corp.example;<local>", "http://proxy.corp:3128"},
      {"https://svc.test:8443/", "proxy.corp:3128", "svc.test:8443", std::nullopt},
      {"https://svc.test/", "proxy.corp:3128", "svc.test:8443", "http://proxy.corp:3128"},
      {"http://127.0.0.1:8080/", "proxy.corp:3128", "", std::nullopt},
      {"http://[::1]:8080/", "proxy.corp:3128", "", std::nullopt},
      {"https://api.test/", "   ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveProxyConfig(c.address, c.server, c.bypass), c.want) << c.address << " / " << c.server;
  }
}

}  // namespace
}  // namespace quorlex::netproxy::detail
