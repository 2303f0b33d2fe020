/*
 * Feeds canned service replies, whole and streamed, to the reply parser and compares the
 * translation or the exact error text that comes out. Whole bodies go straight to parseReply,
 * while streamed ones are built with chunk and pass through runStream, which lets stringBody deal
 * them out in small pieces to readStream. The texts passed to the stream callback are recorded
 * next to the final result, so a test can check what a user would have seen before a failure.
 * Wrapped errors are also checked for their cause.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal/base/lines.h"
#include "internal/translate/detail/reply.h"

namespace quorlex::translate::detail {
namespace {

using nlohmann::json;

// Hands out the text a few bytes at a time, like a socket would.
base::ReadFunc stringBody(std::string text, size_t step = 7) {
  // The lambda is not mutable, so the offset lives behind a shared_ptr; copies of the reader then
  // also advance one common position.
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), pos, step](char* buf, size_t n) -> base::Result<size_t> {
    // A 20-byte text with step 7 arrives as 7, 7, 6 and then 0 bytes, and 0 marks the end of the
    // body. Small steps make lines, and multi-byte characters, straddle reads.
    size_t k = std::min({n, step, text.size() - *pos});
    std::memcpy(buf, text.data() + *pos, k);
    *pos += k;
    return k;
  };
}

std::string chunk(const std::string& content) {
  // The extra pair of braces turns the delta object into a one-element array: chunk("a") gives
  // data: {"choices":[{"delta":{"content":"a"}}]} and a blank line.
  return "data: " + json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n\n";
}

struct StreamRun {
  base::Result<std::string> result;
  std::vector<std::string> seen;
};

StreamRun runStream(const std::string& body, size_t step = 7) {
  StreamRun r{base::Fail("not run"), {}};
  // Stores copies, because a string_view does not own the text it points to.
  r.result = readStream(stringBody(body, step), [&](std::string_view t) { r.seen.emplace_back(t); });
  return r;
}

TEST(MessageContent, Forms) {
  EXPECT_EQ(messageContent(json("plain")), "plain");
  EXPECT_EQ(messageContent(json::parse(R"([{"text":"Hel"},{"type":"image"},{"text":"lo"}])")), "Hello");
  // Array items that are not objects, and a text that is not a string, are passed over without
  // failing the whole message.
  EXPECT_EQ(messageContent(json::parse(R"(["x", 3, {"text": 4}, {"text":"ok", "type":"text"}])")), "ok");
  EXPECT_EQ(messageContent(json()), "");
  EXPECT_EQ(messageContent(json(12)), "");
  EXPECT_EQ(messageContent(json::parse(R"({"text":"no"})")), "");
}

TEST(ErrorSnippet, MessagesAndCutBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  std::string cjk;  // 100 three-byte characters: 300 bytes exactly
  for (int i = 0; i < 100; ++i) cjk += "错";
  // The limit is 300 bytes, and a cut falls back to the start of a character. In 299 letters plus
  // "中文" byte 300 would split "中", so 299 bytes stay. In "a" plus 100 characters, 1 + 99 * 3 = 298
  // bytes stay, since the next character would end at 301. The ellipsis comes on top of the limit.
  const Case cases[] = {
      {"error message", R"({"error":{"message":"bad key","type":"auth"}})", "bad key"},
      {"top-level message", R"({"message":"top"})", "top"},
      {"empty error message falls back", R"({"error":{"message":""},"message":"top"})", "top"},
      {"both empty gives the body", R"({"error":{}})", R"({"error":{}})"},
      {"error as a string is no error body", R"({"error":"plain"})", R"({"error":"plain"})"},
      {"plain text trimmed", "  Bad Gateway \n", "Bad Gateway"},
      {"exactly 300 bytes", std::string(300, 'x'), std::string(300, 'x')},
      {"1000 bytes", std::string(1000, 'x'), std::string(300, 'x') + "…"},
      {"cut before a split character", std::string(299, 'a') + "中文", std::string(299, 'a') + "…"},
      {"300 bytes of CJK kept whole", cjk, cjk},
      {"CJK cut on a boundary", cjk + "x", cjk + "…"},
      {"CJK over the limit", "a" + cjk, "a" + cjk.substr(0, 297) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorSnippet(c.body), c.want);
  }
}

TEST(ParseReply, WholeReplies) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;  // text, or error text
  };
  // A non-empty error message wins over choices that are present; an empty one is ignored. An
  // unclosed think block swallows the rest of the text, which then counts as an empty translation
  // and so as a failure.
  const Case cases[] = {
      {"content", R"({"choices":[{"message":{"content":" Bonjour "}}]})", "Bonjour"},
      {"parts", R"({"choices":[{"message":{"content":[{"text":"Bon"},{"text":"jour"}]}}]})", "Bonjour"},
      {"older text form", R"({"choices":[{"message":{"content":null},"text":"legacy"}]})", "legacy"},
      {"only the first choice", R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})",
       "one"},
      {"think block removed", R"({"choices":[{"message":{"content":"<think>hm</think>\nHi"}}]})", "Hi"},
      {"wrapper tags stay", R"({"choices":[{"message":{"content":"<b>x</b>"}}]})", "<b>x</b>"},
      {"nothing left", R"({"choices":[{"message":{"content":"<think>only"}}]})", "服务返回了空译文"},
      {"no choices", R"({"choices":[]})", "服务未返回任何结果"},
      {"choices absent", R"({"id":"x"})", "服务未返回任何结果"},
      {"error object", R"({"error":{"message":"quota"},"choices":[{"message":{"content":"x"}}]})",
       "服务返回错误：quota"},
      {"empty error message ignored", R"({"error":{"message":""},"choices":[{"message":{"content":"x"}}]})", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseReply(c.body);
    // Text and error text share the want column, so a case that expects text fails on an
    // unexpected error by the differing message.
    EXPECT_EQ(r ? *r : r.error().message(), c.want);
  }
}

TEST(ParseReply, UndecodableBodiesKeepTheCause) {
  // Valid JSON of the wrong shape is treated like broken JSON. An error given as a plain string
  // belongs here too, as it has no message to report.
  for (const char* body : {"not json", R"({"choices":"x"})", R"({"choices":[{"message":"x"}]})", "[1]",
                           R"({"error":"x"})"}) {
    SCOPED_TRACE(body);
    auto r = parseReply(body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("无法解析服务响应：")) << r.error().message();
    // Must stop the test on null, because the next check dereferences the cause.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().message(), "无法解析服务响应：" + r.error().cause()->message());
  }
}

TEST(ReadStream, LlamaServerShape) {
  std::string body =
      R"(data: {"choices":[{"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}}]})"
      "\n\n" +
      chunk("Bon") + chunk("jour") + chunk(" le monde") +
      R"(data: {"choices":[{"finish_reason":"stop","index":0,"delta":{}}],"timings":{"predicted_n":3}})"
      "\n\ndata: [DONE]\n\n";
  auto r = runStream(body);
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(*r.result, "Bonjour le monde");
  // The callback receives the text so far, not the new piece. The null content at the start and
  // the empty delta at the end cause no call, so five data events before the end mark give three
  // entries.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"Bon", "Bonjour", "Bonjour le monde"}));
}

TEST(ReadStream, LinesThatAreNotData) {
  // Comments, other fields, broken JSON and wrongly typed choices are skipped without ending the
  // stream. Spaces around the payload and CRLF endings are tolerated, and the end mark works
  // without a space after the colon; the chunk behind it is not read.
  std::string body = ": ping\r\nevent: message\r\nid: 7\r\n" + chunk("a") + "data: not json\n\n" +
                     "data: {\"choices\":\"wrong\"}\n" + "  data:   " +
                     json{{"choices", {{{"delta", {{"content", "b"}}}}}}}.dump() + "   \r\n" +
                     "data:[DONE]\n" + chunk("after done");
  auto r = runStream(body);
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(*r.result, "ab");
  EXPECT_EQ(r.seen, (std::vector<std::string>{"a", "ab"}));
}

TEST(ReadStream, ThinkBlocksAcrossChunks) {
  auto r = runStream(chunk("<think>") + chunk("reasoning") + chunk("</think>") + chunk("answer") +
                     "data: [DONE]\n");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, "answer");
  // The tags arrive in separate chunks, so stripping has to work on the accumulated text. While
  // nothing remains after stripping, the callback stays silent.
  EXPECT_EQ(r.seen, std::vector<std::string>{"answer"});

  auto unclosed = runStream(chunk("<think>") + chunk("never done") + "data: [DONE]\n");
  ASSERT_FALSE(unclosed.result);
  EXPECT_EQ(unclosed.result.error().message(), "服务返回了空译文");
  EXPECT_TRUE(unclosed.seen.empty());
}

TEST(ReadStream, Failures) {
  auto err = runStream(chunk("partial") + R"(data: {"error":{"code":500,"message":"boom","type":"server_error"}})" +
                       "\n\n");
  ASSERT_FALSE(err.result);
  EXPECT_EQ(err.result.error().message(), "服务返回错误：boom");
  // Text already shown does not rescue the result once an error event arrives.
  EXPECT_EQ(err.seen, std::vector<std::string>{"partial"});

  auto empty = runStream("");
  ASSERT_FALSE(empty.result);
  EXPECT_EQ(empty.result.error().message(), "服务返回了空译文");

  // A body that ends without the end mark is accepted as long as it brought some text.
  auto noDone = runStream(chunk("tail"));
  ASSERT_TRUE(noDone.result);
  EXPECT_EQ(*noDone.result, "tail");

  std::string longLine = "data: " + std::string(kMaxStreamLine + 10, 'x') + "\n";
  // The large step keeps this from taking a huge number of 7-byte reads.
  auto tooLong = runStream(chunk("a") + longLine, 65536);
  ASSERT_FALSE(tooLong.result);
  EXPECT_TRUE(tooLong.result.error().message().starts_with("读取流式响应失败：")) << tooLong.result.error().message();
  EXPECT_TRUE(base::Is(tooLong.result.error(), base::kLineTooLong));

  // A line just under the limit still works.
  std::string bigPiece(kMaxStreamLine - 200, 'y');
  auto big = runStream(chunk(bigPiece) + "data: [DONE]\n", 65536);
  ASSERT_TRUE(big.result) << big.result.error().message();
  EXPECT_EQ(big.result->size(), bigPiece.size());
}

TEST(ReadStream, ReadErrorKeepsTheCause) {
  static constexpr base::ErrorKind kBroken{"connection reset"};
  std::string first = chunk("Hi");
  bool sent = false;
  base::ReadFunc body = [&](char* buf, size_t n) -> base::Result<size_t> {
    // Fails on the second read, after one complete event has been delivered, to show that earlier
    // text still reaches the callback.
    if (sent) return base::Fail(base::Error("recv failure: connection reset", kBroken));
    sent = true;
    std::memcpy(buf, first.data(), first.size());
    return first.size();
  };
  std::vector<std::string> seen;
  auto r = readStream(body, [&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取流式响应失败：recv failure: connection reset");
  // The added prefix changes the message but must not hide the kind of the wrapped error.
  EXPECT_TRUE(base::Is(r.error(), kBroken));
  EXPECT_EQ(seen, std::vector<std::string>{"Hi"});
}

}  // namespace
}  // namespace quorlex::translate::detail
