/*
 * Checks how a proxy is chosen for a request and that the transport then really uses it. The
 * choice goes through loopback, then the environment, then the system settings, and stops at the
 * first that decides; no value means a direct connection. Scripted environment variables and an
 * in-memory registry source stand in for the machine's own, and the source's read count shows
 * whether the settings were consulted. The last group sends real requests through a local proxy
 * peer and inspects what it saw.
 */
#include <gtest/gtest.h>

#include "internal/netproxy/detail/rules.h"
#include "internal/netproxy/netproxy.h"
#include "internal/platform/registry/registry.h"
#include "tests/peers/proxy/proxy_peer.h"
#include "tests/platform_http/test_server.h"

namespace quorlex::netproxy {
namespace {

namespace http = platform::http;
namespace registry = platform::registry;
using registry::kInternetSettings;
using registry::StringValue;
using testing::NoProxyVariables;
using testing::ScopedEnv;

// Scripted Internet Settings for one test, the GSettings source put back after.
class SystemProxy {
 public:
  // The source is set for the whole process, so two live objects do not add up: the one built last
  // is the one being read.
  SystemProxy() : source_(std::make_shared<registry::MemorySource>()) { registry::SetSource(source_); }
  ~SystemProxy() { registry::SetSource(nullptr); }
  // An empty bypass leaves ProxyOverride untouched instead of storing an empty string, so a value
  // from an earlier call would stay.
  SystemProxy& On(const std::string& server, const std::string& bypass = "") {
    source_->Set(kInternetSettings, "ProxyEnable", registry::DwordValue(1));
    source_->Set(kInternetSettings, "ProxyServer", StringValue(server));
    if (!bypass.empty()) source_->Set(kInternetSettings, "ProxyOverride", StringValue(bypass));
    return *this;
  }
  registry::MemorySource& source() { return *source_; }

 private:
  // Held jointly with the registry code, so values set later through source() and its read count
  // concern the very object that lookups use.
  std::shared_ptr<registry::MemorySource> source_;
};

// No value means direct. A failed lookup also returns no value, but it is recorded as a test
// failure first, so it cannot pass for a direct connection.
std::optional<std::string> Choose(const std::string& url) {
  auto got = ProxyFunc(http::Request{.URL = url});
  EXPECT_TRUE(got) << url << ": " << got.error().message();
  return got ? *got : std::nullopt;
}

TEST(ProxyFunc, LoopbackIsAlwaysDirect) {
  ScopedEnv env(NoProxyVariables());
  // Both variables and the system proxy are set, so a direct result can come only from the
  // loopback rule.
  env.Set("HTTPS_PROXY", std::string("http://env.proxy:1"));
  env.Set("HTTP_PROXY", std::string("http://env.proxy:1"));
  SystemProxy sys;
  sys.On("sys.proxy:2");
  for (const char* url : {"http://127.0.0.1:8080/v1", "https://[::1]:9/x", "http://localhost:1234/", "ws://LOCALHOST/"}) {
    EXPECT_EQ(Choose(url), std::nullopt) << url;
  }
  // Loopback is decided before the settings are read, so these requests cost no registry access.
  EXPECT_EQ(sys.source().Reads(), 0);
  EXPECT_EQ(Choose(""), std::nullopt);
}

TEST(ProxyFunc, EnvironmentFirstAndTheSettingIsNotRead) {
  ScopedEnv env(NoProxyVariables());
  env.Set("HTTPS_PROXY", std::string("http://env.proxy:3128"));
  SystemProxy sys;
  sys.On("sys.proxy:8080");
  EXPECT_EQ(Choose("https://api.test/v1/chat/completions"), "http://env.proxy:3128");
  EXPECT_EQ(sys.source().Reads(), 0);
  // No http variable: the system proxy serves plain requests.
  EXPECT_EQ(Choose("http://api.test/"), "http://sys.proxy:8080");
  // The whole lookup counts as one read, although On stored two values.
  EXPECT_EQ(sys.source().Reads(), 1);
}

TEST(ProxyFunc, AHostTheEnvironmentExcludesStillUsesTheSystemProxy) {
  ScopedEnv env(NoProxyVariables());
  env.Set("https_proxy", std::string("http://env.proxy:3128"));
  // Both hosts below are excluded here, the second as a subdomain of corp.example. Exclusion only
  // skips the environment's proxy: api.test goes on to the system's https entry, and
  // x.corp.example is direct because the system bypass matches it too.
  env.Set("no_proxy", std::string("api.test,corp.example"));
  SystemProxy sys;
  sys.On("http=web.corp:80;https=secure.corp:443", "*.corp.example");
  EXPECT_EQ(Choose("https://api.test/"), "http://secure.corp:443");
  EXPECT_EQ(Choose("https://x.corp.example/"), std::nullopt);
}

TEST(ProxyFunc, MalformedEnvironmentProxyFailsTheRequest) {
  ScopedEnv env(NoProxyVariables());
  // The bracket is never closed, so the address cannot be parsed. The lookup must fail and not
  // fall back to the system proxy, which is set and would otherwise answer.
  env.Set("HTTPS_PROXY", std::string("http://[broken"));
  SystemProxy sys;
  sys.On("sys.proxy:8080");
  auto got = ProxyFunc(http::Request{.URL = "https://api.test/"});
  ASSERT_FALSE(got);
  EXPECT_EQ(sys.source().Reads(), 0);
}

TEST(ReadSystemProxy, OnlyTheRightTypesCount) {
  // An absent optional leaves that registry value unset, which lets a row tell a missing value
  // from an empty one or one of the wrong type.
  struct Case {
    const char* name;
    std::optional<registry::Value> enable, server, bypass;
    bool on;
    std::string want_server, want_bypass;
  };
  using registry::DwordValue;
  using registry::Value;
  using registry::ValueType;
  // Two bytes where a DWORD has four: the type is right but the size is not, so the proxy counts
  // as off.
  Value short_dword{ValueType::kDword, {1, 0}};
  // The explicit length keeps the text after the zero: 8 characters of address, the zero and 4 of
  // junk make 13. Without it the string would end at the zero and the cut would go untested.
  Value with_zero = StringValue(std::string("a.corp:1\0junk", 13));
  Value odd = StringValue("p:1");
  odd.Data.pop_back();  // 7 bytes: the size is rounded up, the last unit comes out zero
  const Case cases[] = {
      {"on", DwordValue(1), StringValue("p.corp:1"), StringValue("<local>"), true, "p.corp:1", "<local>"},
      {"no override", DwordValue(7), StringValue("p.corp:1"), std::nullopt, true, "p.corp:1", ""},
      {"disabled", DwordValue(0), StringValue("p.corp:1"), std::nullopt, false, "", ""},
      {"enable missing", std::nullopt, StringValue("p.corp:1"), std::nullopt, false, "", ""},
      {"enable as text", StringValue("1"), StringValue("p.corp:1"), std::nullopt, false, "", ""},
      {"enable too short", short_dword, StringValue("p.corp:1"), std::nullopt, false, "", ""},
      {"server empty", DwordValue(1), StringValue(""), std::nullopt, false, "", ""},
      {"server expandable", DwordValue(1), StringValue("p.corp:1", ValueType::kExpandString), std::nullopt, false, "", ""},
      {"server missing", DwordValue(1), std::nullopt, std::nullopt, false, "", ""},
      {"override expandable", DwordValue(1), StringValue("p:1"), StringValue("<local>", ValueType::kExpandString), true,
       "p:1", ""},
      {"cut at zero", DwordValue(1), with_zero, std::nullopt, true, "a.corp:1", ""},
      {"odd size", DwordValue(1), odd, std::nullopt, true, "p:1", ""},
  };
  for (const auto& c : cases) {
    // A fresh source for each row, so that no value from the row before is left behind.
    SystemProxy sys;
    if (c.enable) sys.source().Set(kInternetSettings, "ProxyEnable", *c.enable);
    if (c.server) sys.source().Set(kInternetSettings, "ProxyServer", *c.server);
    if (c.bypass) sys.source().Set(kInternetSettings, "ProxyOverride", *c.bypass);
    auto got = detail::readSystemProxy();
    EXPECT_EQ(got.on, c.on) << c.name;
    EXPECT_EQ(got.server, c.want_server) << c.name;
    EXPECT_EQ(got.bypass, c.want_bypass) << c.name;
  }
  SystemProxy none;  // no key at all
  EXPECT_FALSE(detail::readSystemProxy().on);
}

TEST(ProxyFunc, SystemProxyOfSpacesOrDisabledIsDirect) {
  ScopedEnv env(NoProxyVariables());
  SystemProxy spaces;
  // The text is not empty, so the setting counts as on; only parsing the endpoint finds nothing in
  // it.
  spaces.On("   ");
  EXPECT_EQ(Choose("https://api.test/"), std::nullopt);
  SystemProxy off;
  off.On("p.corp:1");
  // Replaces the 1 that On wrote while the server stays in place, so the flag alone must turn the
  // proxy off.
  off.source().Set(kInternetSettings, "ProxyEnable", registry::DwordValue(0));
  EXPECT_EQ(Choose("https://api.test/"), std::nullopt);
}

TEST(Install, ReplacesTheStandardTransportOnce) {
  auto standard = http::StandardTransport();
  // The test needs the untouched default to start from, so a test that installed another transport
  // and left it there would stop it here.
  ASSERT_EQ(http::DefaultTransport(), standard);
  Install();
  auto installed = http::DefaultTransport();
  EXPECT_NE(installed, standard);
  ASSERT_TRUE(installed->Proxy);
  // The second call must keep the same object, or anyone holding the first one would be left with
  // a transport no longer in use.
  Install();
  EXPECT_EQ(http::DefaultTransport(), installed);

  ScopedEnv env(NoProxyVariables());
  env.Set("HTTPS_PROXY", std::string("http://env.proxy:3128"));
  SystemProxy sys;
  auto chosen = installed->Proxy(http::Request{.URL = "https://api.test/"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "http://env.proxy:3128");
  EXPECT_EQ(*installed->Proxy(http::Request{.URL = "https://127.0.0.1:1/"}), std::nullopt);
  // Put the standard one back for the other tests of this process.
  EXPECT_TRUE(http::ReplaceDefaultTransport(installed, standard));
}

// Requests through the transport with ProxyFunc, against the proxy peer.
class ThroughPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    origin_.Start();
    // The proxy looks up the target name itself, so it needs its own mapping besides the client's
    // Resolve entry.
    proxy_.MapHost("api.quorlex.test", "127.0.0.1");
    // Works on a copy, so that Proxy and Resolve are not changed on the standard transport shared
    // by the process.
    auto t = std::make_shared<http::Transport>(*http::StandardTransport());
    t->Proxy = ProxyFunc;
    // Host, port and address in one entry: the name leads to the local origin, yet it is not a
    // loopback name, so the proxy rules still apply to it.
    t->Resolve = {"api.quorlex.test:" + std::to_string(origin_.port()) + ":127.0.0.1"};
    client_.Transport = t;
  }
  std::string Named(const std::string& scheme) {
    return scheme + "://api.quorlex.test:" + std::to_string(origin_.port()) + "/x";
  }
  testing::LoopbackServer origin_;
  peers::ProxyPeer proxy_;
  http::Client client_;
  ScopedEnv env_{NoProxyVariables()};
  SystemProxy sys_;
};

TEST_F(ThroughPeer, PlainHTTPInAbsoluteFormFromTheEnvironment) {
  env_.Set("http_proxy", proxy_.URL());
  auto resp = client_.Do(base::Context(), http::Request{.URL = Named("http")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(*resp->ReadAll(10), "hi");
  auto seen = proxy_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // A plain request to a proxy carries the full URL in its request line, where an origin would get
  // only /x.
  EXPECT_EQ(seen[0].target, Named("http"));
}

TEST_F(ThroughPeer, SecureRequestsAsCONNECTFromTheSystemSetting) {
  // The http entry points to another port, so a request seen by the peer proves that the https
  // entry was picked.
  sys_.On("http=127.0.0.1:1;https=127.0.0.1:" + std::to_string(proxy_.port()));
  auto resp = client_.Do(base::Context(), http::Request{.URL = Named("https")});
  EXPECT_FALSE(resp);  // the origin speaks no TLS; the tunnel is what counts
  auto seen = proxy_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  // The tunnel request names only host and port; scheme and path stay out of it.
  EXPECT_EQ(seen[0].target, "api.quorlex.test:" + std::to_string(origin_.port()));
}

TEST_F(ThroughPeer, LoopbackNeverPassesThrough) {
  env_.Set("http_proxy", proxy_.URL());
  // Both sources name the peer, so an empty request list shows that the loopback rule outranks
  // each of them.
  sys_.On("127.0.0.1:" + std::to_string(proxy_.port()));
  auto resp = client_.Do(base::Context(), http::Request{.URL = origin_.URL("/x")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(*resp->ReadAll(10), "hi");
  EXPECT_TRUE(proxy_.Requests().empty());
}

}  // namespace
}  // namespace quorlex::netproxy
