#include "internal/platform/http/url.h"

#include <gtest/gtest.h>

namespace quorlex::platform::http {
namespace {

TEST(ParseURL, SplitsTheParts) {
  struct Case {
    std::string text, scheme, user, host, port, path, query, fragment;
  };
  const Case cases[] = {
      {"HTTPS://HOST.Example.com:8443/a/b?x=1#top", "https", "", "HOST.Example.com", "8443", "/a/b", "x=1", "top"},
      {"http://u:p%40w@proxy.test:3128", "http", "u:p%40w", "proxy.test", "3128", "/", "", ""},
      {"wss://[::1]:9000/ws", "wss", "", "::1", "9000", "/ws", "", ""},
      {"socks5h://127.0.0.1:1080", "socks5h", "", "127.0.0.1", "1080", "/", "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme) << c.text;
    EXPECT_EQ(u->User, c.user) << c.text;
    EXPECT_EQ(u->Host, c.host) << c.text;
    EXPECT_EQ(u->Port, c.port) << c.text;
    EXPECT_EQ(u->Path, c.path) << c.text;
    EXPECT_EQ(u->Query, c.query) << c.text;
    EXPECT_EQ(u->Fragment, c.fragment) << c.text;
  }
  auto v6 = ParseURL("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->HostPort(), "[::1]:8080");
  EXPECT_EQ(ParseURL("https://api.test/x")->PortOrDefault(), "443");
  EXPECT_EQ(ParseURL("ws://api.test/x")->PortOrDefault(), "80");
}

TEST(ParseURL, RefusesWhatIsNoAbsoluteURLWithAHost) {
  for (const char* text : {"", "https://", "https://:8080/v1", "/relative/path", "http://host:port/", "http://a b/",
                           "http://host/\r\nX: y"}) {
    EXPECT_FALSE(ParseURL(text)) << text;
  }
}

TEST(ResolveReference, FollowsLocationForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"/other?q=1", "http://h:1/other?q=1"},
      {"next", "http://h:1/dir/next"},
      {"https://cdn.test/file.bin", "https://cdn.test/file.bin"},
      {"//mirror.test/x", "http://mirror.test/x"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = ResolveReference("http://h:1/dir/file", ref);
    ASSERT_TRUE(got) << ref;
    EXPECT_EQ(*got, want) << ref;
  }
}

TEST(IPAddress, LoopbackAndNetworks) {
  const std::pair<const char*, bool> loopback[] = {
      {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true},        {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false}, {"::2", false},        {"10.0.0.1", false},
  };
  for (const auto& [text, want] : loopback) {
    auto ip = ParseIP(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(ip->IsLoopback(), want) << text;
  }
  EXPECT_FALSE(ParseIP("localhost"));
  EXPECT_FALSE(ParseIP("1.2.3"));

  auto net = ParseCIDR("10.0.0.0/8");
  ASSERT_TRUE(net);
  EXPECT_TRUE(net->Contains(*ParseIP("10.200.1.1")));
  EXPECT_FALSE(net->Contains(*ParseIP("11.0.0.1")));
  EXPECT_FALSE(net->Contains(*ParseIP("::a00:1")));
  auto v6 = ParseCIDR("fd00::/8");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->Contains(*ParseIP("fd12::1")));
  EXPECT_FALSE(v6->Contains(*ParseIP("fe80::1")));
  auto odd = ParseCIDR("192.168.1.0/23");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->Contains(*ParseIP("192.168.0.7")));
  EXPECT_FALSE(odd->Contains(*ParseIP("192.168.2.1")));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/x", "host/8", "10.0.0.0/"}) {
    EXPECT_FALSE(ParseCIDR(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorlex::platform::http
