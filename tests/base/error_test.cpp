/*
 * Checks that errors can gain context without losing their identity. Each wrap adds text in front
 * and keeps the inner error as its cause, so kinds and typed details are found by walking that
 * chain and not by comparing messages. System errors join in through a kind and an errno detail.
 */
#include "internal/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quorlex::base {
namespace {

// An error made from a kind alone takes this text as its message.
inline constexpr ErrorKind kMissing{"secret not found"};

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  int status;
};

TEST(Error, WrapPrintsContextAndKeepsKindThroughDepth) {
  Error e = Wrap("open transcript", Wrap("read", Error(kMissing)));
  EXPECT_EQ(e.message(), "open transcript: read: secret not found");
  EXPECT_TRUE(Is(e, kMissing));
  EXPECT_FALSE(Is(e, kCancelled));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "read: secret not found");
}

TEST(Error, WithCauseKeepsExactTextAndChain) {
  Error cancelled(kCancelled);
  // Unlike Wrap, the text is used as given, with no separator or cause text added.
  Error e = WithCause("识别出错：" + cancelled.message(), cancelled);
  EXPECT_EQ(e.message(), "识别出错：context canceled");
  EXPECT_TRUE(IsCancelled(e));
}

TEST(Error, AsFindsDetailAnywhereInChain) {
  Error api = Error("HTTP 401: bad key").WithDetail(std::make_shared<StatusDetail>(401));
  Error e = Wrap("translate", api);
  const StatusDetail* d = As<StatusDetail>(e);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->status, 401);
  EXPECT_EQ(As<StatusDetail>(Error("plain")), nullptr);
  EXPECT_EQ(e.message(), "translate: HTTP 401: bad key");
}

TEST(Error, OSErrorTextAndKinds) {
  Error missing = OSError("open", "/x/y", ENOENT);
  EXPECT_EQ(missing.message(), "open /x/y: no such file or directory");
  EXPECT_TRUE(Is(missing, kNotExist));
  EXPECT_TRUE(Is(OSError("open", "/x", EEXIST), kExist));
  // The detail belongs to the temporary error, so err is read within the same expression.
  EXPECT_EQ(As<ErrnoDetail>(Wrap("ctx", OSError("rename", "a b", EISDIR)))->err, EISDIR);
  // An empty path is left out together with its space.
  EXPECT_EQ(OSError("mkdir", "", ENOTDIR).message(), "mkdir: not a directory");
}

TEST(Error, DescribeNil) {
  EXPECT_EQ(Describe(nullptr), "<nil>");
  Error e("boom");
  EXPECT_EQ(Describe(&e), "boom");
}

}  // namespace
}  // namespace quorlex::base
