#include "internal/platform/keychain/keychain.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/services.h"

namespace quorlex::platform::keychain {
namespace {

// A key of its own per run, so parallel tests and earlier runs never meet.
std::string FreshKey(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "test." + name + "." + std::to_string(rng());
}

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORLEX_REQUIRE_KEYRING(); }
};

TEST_F(KeychainTest, RoundTripOfBytesUnderAService) {
  std::string key = FreshKey("bytes");
  std::string value = std::string("sk-") + "\x01\xff\xfe" + "鍵 with spaces ";
  ASSERT_TRUE(Set("quorlex.test", key, value));
  auto got = Get("quorlex.test", key);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, value);
  ASSERT_TRUE(Set("quorlex.test", key, "second"));
  EXPECT_EQ(Get("quorlex.test", key).value_or(""), "second");
  ASSERT_TRUE(Delete("quorlex.test", key));
  auto gone = Get("quorlex.test", key);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), kNotFound));
  EXPECT_TRUE(Delete("quorlex.test", key)) << "deleting a missing entry is no error";
}

TEST_F(KeychainTest, ServicesAreSeparateAndEmptyMeansTheApplication) {
  std::string key = FreshKey("svc");
  ASSERT_TRUE(Set("", key, "app"));
  ASSERT_TRUE(Set("other.service", key, "other"));
  EXPECT_EQ(Get(kApplicationID, key).value_or(""), "app");
  EXPECT_EQ(Get("", key).value_or(""), "app");
  EXPECT_EQ(Get("other.service", key).value_or(""), "other");
  ASSERT_TRUE(Delete("", key));
  EXPECT_EQ(Get("other.service", key).value_or(""), "other");
  ASSERT_TRUE(Delete("other.service", key));
}

TEST_F(KeychainTest, SizeLimitsAreRefusedBeforeTheStore) {
  std::string at_limit = FreshKey("max");
  at_limit.resize(kMaxKeyBytes, 'k');
  ASSERT_TRUE(Set("quorlex.test", at_limit, std::string(kMaxValueBytes, 'v')));
  EXPECT_EQ(Get("quorlex.test", at_limit).value_or("").size(), kMaxValueBytes);
  ASSERT_TRUE(Delete("quorlex.test", at_limit));

  EXPECT_FALSE(Set("quorlex.test", FreshKey("big"), std::string(kMaxValueBytes + 1, 'v')));
  EXPECT_FALSE(Set("quorlex.test", std::string(kMaxKeyBytes + 1, 'k'), "v"));
  EXPECT_FALSE(Get("quorlex.test", std::string("a\0b", 3)));
  EXPECT_FALSE(Delete("quorlex.test", std::string("a\0b", 3)));
}

}  // namespace
}  // namespace quorlex::platform::keychain
