#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/http/http.h"
#include "tests/platform_http/test_server.h"

namespace quorlex::platform::http {
namespace {

using testing::NoProxyVariables;
using testing::ScopedEnv;

struct Case {
  std::map<std::string, std::optional<std::string>> env;
  std::string url;
  std::optional<std::string> want;  // nullopt: direct
};

TEST(ProxyFromEnvironment, RuleTable) {
  const std::string p = "http://proxy.test:3128";
  const Case cases[] = {
      {{{"https_proxy", p}}, "https://api.example.com/v1", p},
      {{{"https_proxy", p}}, "http://api.example.com/v1", std::nullopt},
      {{{"http_proxy", p}}, "http://api.example.com/v1", p},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "https://a.test/", "http://upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "https://a.test/", "http://lower:2"},
      {{{"https_proxy", p}}, "wss://stt.example.com/ws", p},
      {{{"http_proxy", p}}, "ws://stt.example.com/ws", p},
      {{{"https_proxy", "proxy.test:3128"}}, "https://a.test/", "http://proxy.test:3128"},
      {{{"https_proxy", "socks5h://s.test:1080"}}, "https://a.test/", "socks5h://s.test:1080"},
      {{{"https_proxy", p}}, "ftp://files.test/x", std::nullopt},
      // Loopback is never proxied.
      {{{"https_proxy", p}, {"http_proxy", p}}, "https://localhost:8443/", std::nullopt},
      {{{"http_proxy", p}}, "http://127.0.0.2:8080/", std::nullopt},
      {{{"http_proxy", p}}, "http://[::1]:8080/", std::nullopt},
      // The bypass list.
      {{{"https_proxy", p}, {"no_proxy", "example.com"}}, "https://api.example.com/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "example.com"}}, "https://example.com/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "example.com"}}, "https://notexample.com/", p},
      {{{"https_proxy", p}, {"no_proxy", ".example.com"}}, "https://example.com/", p},
      {{{"https_proxy", p}, {"no_proxy", ".example.com"}}, "https://a.example.com/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "*.example.com"}}, "https://a.example.com/", std::nullopt},
      {{{"https_proxy", p}, {"NO_PROXY", " other.test , API.Example.com "}}, "https://api.example.com/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "example.com:8443"}}, "https://example.com:8443/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "example.com:8443"}}, "https://example.com/", p},
      {{{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, "https://10.1.2.3/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}}, "https://11.1.2.3/", p},
      {{{"https_proxy", p}, {"no_proxy", "192.168.1.5"}}, "https://192.168.1.5/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "[fd00::1]:443"}}, "https://[fd00::1]/", std::nullopt},
      {{{"https_proxy", p}, {"no_proxy", "*"}}, "https://anything.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env(NoProxyVariables());
    for (const auto& [k, v] : c.env) env.Set(k, v);
    auto got = ProxyFromEnvironment(Request{.URL = c.url});
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(ProxyFromEnvironment, MalformedVariableFailsWithoutShowingItsValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"https_proxy", "http://user:s3cret@[bad"},
      {"HTTPS_PROXY", "ftp://user:s3cret@proxy.test:21"},
  };
  for (const auto& [name, value] : cases) {
    ScopedEnv env(NoProxyVariables());
    env.Set(name, std::string(value));
    auto got = ProxyFromEnvironment(Request{.URL = "https://api.test/"});
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(base::Contains(got.error().message(), name)) << got.error().message();
    EXPECT_FALSE(base::Contains(got.error().message(), "s3cret")) << got.error().message();
  }
  // A host the bypass list covers never looks at the proxy value.
  ScopedEnv env(NoProxyVariables());
  env.Set("https_proxy", std::string("http://[bad"));
  env.Set("no_proxy", std::string("api.test"));
  auto got = ProxyFromEnvironment(Request{.URL = "https://api.test/"});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(DefaultTransport, StartsAsTheStandardOneAndSwapsOnlyFromTheExpected) {
  auto standard = StandardTransport();
  ASSERT_EQ(DefaultTransport(), standard);
  ASSERT_TRUE(standard->Proxy);
  auto mine = std::make_shared<Transport>(*standard);
  auto other = std::make_shared<Transport>(*standard);
  EXPECT_FALSE(ReplaceDefaultTransport(other, mine));
  EXPECT_EQ(DefaultTransport(), standard);
  EXPECT_TRUE(ReplaceDefaultTransport(standard, mine));
  EXPECT_EQ(DefaultTransport(), mine);
  EXPECT_TRUE(ReplaceDefaultTransport(mine, standard));
}

}  // namespace
}  // namespace quorlex::platform::http
