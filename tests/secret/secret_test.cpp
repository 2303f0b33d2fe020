/*
 * Checks how API keys are named and kept in the system keychain. Each fixture test works on the
 * real store under a random entry name, which TearDown deletes again.
 */
#include "internal/secret/secret.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/platform/keychain/keychain.h"
#include "tests/support/services.h"

namespace quorlex::secret {
namespace {

// The profile id goes in unchanged: spaces stay and an empty id is accepted.
TEST(KeyNames, FollowTheProfileID) {
  EXPECT_EQ(kSonioxKey, "soniox.apiKey");
  EXPECT_EQ(TranslateKey("default"), "translate.default.apiKey");
  EXPECT_EQ(TranslateKey(" My Profile "), "translate. My Profile .apiKey");
  EXPECT_EQ(TranslateKey(""), "translate..apiKey");
}

class KeychainStore : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORLEX_REQUIRE_KEYRING();
    // Shared by the tests of one run and seeded at random, so entries do not clash with each other
    // or with those of another run.
    static std::mt19937_64 rng{std::random_device{}()};
    key_ = TranslateKey("test-" + std::to_string(rng()));
  }
  void TearDown() override {
    // The key is still empty when SetUp ended before choosing one. The result is ignored because
    // many tests have already deleted the entry.
    if (!key_.empty()) (void)store_.Delete(key_);
  }
  Keychain store_;  // the application's own service, as the program makes it
  std::string key_;
};

TEST_F(KeychainStore, StoresTrimmedAndReadsBack) {
  ASSERT_TRUE(store_.Set(key_, "  sk-abc123\t\n"));
  auto got = store_.Get(key_);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "sk-abc123");
  // It lives under the application's identifier, where a later run finds it.
  EXPECT_EQ(platform::keychain::Get(platform::keychain::kApplicationID, key_).value_or(""), "sk-abc123");
}

TEST_F(KeychainStore, BlankValueDeletesAndMissingIsSecretNotFound) {
  ASSERT_TRUE(store_.Set(key_, "value"));
  // Trimming leaves nothing, which counts as a delete of the value stored just before.
  ASSERT_TRUE(store_.Set(key_, "   "));
  auto got = store_.Get(key_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "secret not found");
  EXPECT_TRUE(base::Is(got.error(), kNotFound));
  EXPECT_EQ(got.error().cause(), nullptr) << "the not-found error is not wrapped";
}

TEST_F(KeychainStore, DeletingWhatWasNeverStoredSucceeds) {
  EXPECT_TRUE(store_.Set(key_, ""));
  EXPECT_TRUE(store_.Delete(key_));
  EXPECT_TRUE(store_.Delete(key_));
}

TEST_F(KeychainStore, RefusedValueIsAWriteFailureWithItsCause) {
  // One byte over the limit, which is therefore 2560.
  auto r = store_.Set(key_, std::string(platform::keychain::kMaxValueBytes + 1, 'x'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("写入钥匙串失败：credential value is 2561 bytes long"))
      << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  // Searches for a run of 20, as the message itself may contain a single x.
  EXPECT_EQ(r.error().message().find(std::string(20, 'x')), std::string::npos) << "the value leaked into the text";
}

TEST_F(KeychainStore, OtherServicesAreNotSeen) {
  Keychain other("quorlex.other-service");
  ASSERT_TRUE(other.Set(key_, "theirs"));
  auto mine = store_.Get(key_);
  ASSERT_FALSE(mine);
  EXPECT_TRUE(base::Is(mine.error(), kNotFound));
  EXPECT_EQ(other.Get(key_).value_or(""), "theirs");
  // TearDown cleans only the store_ service, so this entry has to go here.
  ASSERT_TRUE(other.Delete(key_));
}

}  // namespace
}  // namespace quorlex::secret
