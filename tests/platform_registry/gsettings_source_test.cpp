/*
 * Writes desktop proxy settings into GSettings and checks what the GSettings registry source makes
 * of them when the Internet Settings key is read. SetUp puts the proxy keys back to their schema
 * defaults, a test changes a few through proxy_ or Endpoint, and Read turns the resulting registry
 * values into plain strings to compare. The resets matter because the in-memory backend is shared
 * by the whole process, so values would otherwise leak from one test into the next. The last test
 * uses no fixture and looks at a process that cannot find the schema.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/base/text.h"
#include "internal/platform/registry/registry.h"

namespace quorlex::platform::registry {
namespace {

// GSettings keeps what the test writes in memory; nothing reaches dconf.
class GSettingsProxy : public ::testing::Test {
 protected:
  // GIO picks its default backend once per process, so the variable has to be set before the first
  // GSettings object exists.
  static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }
  void SetUp() override {
    proxy_ = g_settings_new("org.gnome.system.proxy");
    for (const char* child : {"http", "https", "socks", "ftp"}) {
      GSettings* c = g_settings_get_child(proxy_, child);
      g_settings_reset(c, "host");
      g_settings_reset(c, "port");
      // Only the http child has the authentication keys in the GNOME schema. GSettings aborts the
      // process on a key the schema lacks, so the other children must not be asked for them.
      if (std::string(child) == "http") {
        for (const char* k : {"use-authentication", "authentication-user", "authentication-password"}) {
          g_settings_reset(c, k);
        }
      }
      // g_settings_get_child returns a new reference, which the caller has to drop.
      g_object_unref(c);
    }
    for (const char* k : {"mode", "use-same-proxy", "ignore-hosts"}) g_settings_reset(proxy_, k);
  }
  void TearDown() override { g_object_unref(proxy_); }

  // Sets one child's host and port together. An empty host or a zero port is passed through as it
  // is, which OnlyManualModeEnables relies on.
  void Endpoint(const char* child, const char* host, int port) {
    GSettings* c = g_settings_get_child(proxy_, child);
    g_settings_set_string(c, "host", host);
    g_settings_set_int(c, "port", port);
    g_object_unref(c);
  }

  // The key as a string table: DWORDs as numbers, strings as UTF-8.
  std::map<std::string, std::string> Read() {
    auto values = GSettingsSource()->ReadKey(kInternetSettings);
    EXPECT_TRUE(values.has_value());
    std::map<std::string, std::string> out;
    if (!values) return out;
    for (const auto& [name, v] : *values) {
      if (v.Type == ValueType::kDword) {
        // The bytes are little-endian: 1, 0, 0, 0 prints as "1".
        out[name] = std::to_string(v.Data[0] | v.Data[1] << 8 | v.Data[2] << 16 | v.Data[3] << 24);
      } else {
        EXPECT_EQ(v.Type, ValueType::kString) << name;
        std::u16string units;
        // Joins byte pairs, low byte first, so 0x68 0x00 becomes u'h'. A lone last byte would be
        // skipped.
        for (size_t i = 0; i + 1 < v.Data.size(); i += 2) units.push_back(static_cast<char16_t>(v.Data[i] | v.Data[i + 1] << 8));
        // The stored string includes its terminator, which is checked and then removed so that
        // expectations can be written without it.
        EXPECT_EQ(units.back(), u'\0');
        units.pop_back();
        out[name] = base::FromUTF16(units);
      }
    }
    return out;
  }

  GSettings* proxy_ = nullptr;
};

TEST_F(GSettingsProxy, DefaultsReadAsDisabledWithTheDefaultBypassList) {
  auto key = Read();
  EXPECT_EQ(key["ProxyEnable"], "0");
  // Uses count because operator[] would insert an empty string and hide the difference between an
  // absent value and an empty one.
  EXPECT_EQ(key.count("ProxyServer"), 0u);
  EXPECT_EQ(key["ProxyOverride"], "localhost;127.0.0.0/8;::1");
}

TEST_F(GSettingsProxy, ManualModeWithOneProxyPerScheme) {
  g_settings_set_string(proxy_, "mode", "manual");
  g_settings_set_boolean(proxy_, "use-same-proxy", FALSE);
  Endpoint("http", "web.corp", 8080);
  Endpoint("https", "secure.corp", 8443);
  Endpoint("socks", "s.corp", 1080);
  Endpoint("ftp", "f.corp", 21);
  const char* hosts[] = {"*.corp.example", "intranet", nullptr};
  g_settings_set_strv(proxy_, "ignore-hosts", hosts);
  auto key = Read();
  EXPECT_EQ(key["ProxyEnable"], "1");
  // The ftp endpoint is set as well but must not show up in the list.
  EXPECT_EQ(key["ProxyServer"], "http=web.corp:8080;https=secure.corp:8443;socks=s.corp:1080");
  EXPECT_EQ(key["ProxyOverride"], "*.corp.example;intranet");
}

TEST_F(GSettingsProxy, SameProxyForAllAndCredentials) {
  g_settings_set_string(proxy_, "mode", "manual");
  g_settings_set_boolean(proxy_, "use-same-proxy", TRUE);
  Endpoint("http", "web.corp", 3128);
  Endpoint("https", "ignored.corp", 1);
  GSettings* http = g_settings_get_child(proxy_, "http");
  g_settings_set_boolean(http, "use-authentication", TRUE);
  g_settings_set_string(http, "authentication-user", "me");
  g_settings_set_string(http, "authentication-password", "p@ss:w");
  g_object_unref(http);
  auto key = Read();
  // With one proxy for all, the http endpoint stands alone without a scheme prefix and the https
  // one is ignored. '@' and ':' in the password become %40 and %3A, so they cannot be taken for
  // the separators around them.
  EXPECT_EQ(key["ProxyServer"], "me:p%40ss%3Aw@web.corp:3128");
}

TEST_F(GSettingsProxy, OnlyManualModeEnables) {
  Endpoint("http", "web.corp", 3128);
  for (const auto& [mode, want] : {std::pair{"none", "0"}, {"auto", "0"}, {"manual", "1"}}) {
    g_settings_set_string(proxy_, "mode", mode);
    EXPECT_EQ(Read()["ProxyEnable"], want) << mode;
  }
  Endpoint("http", "", 3128);  // a host without a port, or a port without a host, is no proxy
  Endpoint("socks", "s.corp", 0);
  // The mode is still "manual" from the last round of the loop. Turning the shared proxy off makes
  // both endpoints count, and as each is incomplete, no ProxyServer value is left.
  g_settings_set_boolean(proxy_, "use-same-proxy", FALSE);
  EXPECT_EQ(Read().count("ProxyServer"), 0u);
}

TEST_F(GSettingsProxy, OtherKeysDoNotExist) {
  EXPECT_FALSE(GSettingsSource()->ReadKey("Software\\Something\\Else").has_value());
  auto key = Key::OpenCurrentUser("Software\\Something\\Else");
  ASSERT_FALSE(key);
  EXPECT_TRUE(base::Is(key.error(), kNotFound));
}

TEST(GSettingsSchema, AMachineWithoutTheSchemaHasNoSystemProxy) {
  // A fresh process (not a fork of this one, whose schema list is already
  // loaded) whose schema search finds nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the key is absent. A fixture would not do here, since its SetUp
  // opens the schema before this block can change the search path.
  EXPECT_EXIT(
      {
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("XDG_DATA_DIRS", "/nonexistent-quorlex-test", 1);
        ::setenv("XDG_DATA_HOME", "/nonexistent-quorlex-test", 1);
        ::unsetenv("GSETTINGS_SCHEMA_DIR");
        auto values = GSettingsSource()->ReadKey(kInternetSettings);
        std::exit(values.has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorlex::platform::registry
