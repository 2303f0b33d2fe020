#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "internal/platform/keychain/keychain.h"
#include "internal/secret/secret.h"

namespace quorlex {
namespace {

// Runs in a fresh process (libsecret keeps its bus connection for good)
// whose session bus address leads nowhere.
void WithoutABus(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorlex-test-bus", 1);
        ::unsetenv("DISPLAY");
        body();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void Require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
}

TEST(NoBus, EveryCallSaysTheStoreIsUnreachable) {
  WithoutABus([] {
    namespace keychain = platform::keychain;
    auto got = keychain::Get("", "soniox.apiKey");
    Require(!got && base::Is(got.error(), keychain::kUnavailable), got ? "got a value" : got.error().message());
    auto set = keychain::Set("", "soniox.apiKey", "v");
    Require(!set && base::Is(set.error(), keychain::kUnavailable), set ? "stored" : set.error().message());
    auto del = keychain::Delete("", "soniox.apiKey");
    Require(!del && base::Is(del.error(), keychain::kUnavailable), del ? "deleted" : del.error().message());
  });
}

TEST(NoBus, TheStoreReportsItInItsOwnWords) {
  WithoutABus([] {
    secret::Keychain k;
    auto set = k.Set("soniox.apiKey", " key ");
    Require(!set && set.error().message().starts_with("系统钥匙串不可用：no Secret Service is reachable"),
            set ? "stored" : set.error().message());
    auto got = k.Get("soniox.apiKey");
    Require(!got && got.error().message().starts_with("读取钥匙串失败：") && !base::Is(got.error(), secret::kNotFound),
            got ? "got a value" : got.error().message());
    auto del = k.Delete("soniox.apiKey");
    Require(!del && del.error().message().starts_with("删除钥匙串条目失败："), del ? "deleted" : del.error().message());
    // A blank value deletes, so it fails the way Delete does.
    auto blank = k.Set("soniox.apiKey", "   ");
    Require(!blank && blank.error().message().starts_with("删除钥匙串条目失败："),
            blank ? "blank stored" : blank.error().message());
  });
}

}  // namespace
}  // namespace quorlex
