/*
 * Checks the translation client from both ends: the requests a fake chat service recorded, and the
 * text, partial text or error the caller got back. A test sets up the replies first (queued, as a
 * default or through a handler), then calls the client, then reads the request log. The log is
 * cleared between phases so that a count belongs to one phase. The client remembers which body
 * fields a model refused, so the order of calls inside a test matters. The last two tests leave
 * the fixture and use a raw TCP peer and a TLS service.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/context.h"
#include "internal/translate/client.h"
#include "tests/peers/chat/fake_chat_service.h"
#include "tests/peers/tcp/tcp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace quorlex::translate {
namespace {

using nlohmann::ordered_json;
using peers::ErrorReply;
using peers::FakeChatService;
using peers::Millis;
using peers::RawReply;
using peers::RecordedRequest;
using peers::Reply;
using peers::StreamReply;
using peers::WholeReply;

// ordered_json keeps keys in the order they were written, where plain nlohmann::json would sort
// them. Comparing this list therefore checks the order of the body's fields as well as their
// presence.
std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// parse throws if the body isn't JSON. Tests index the result with the non-const operator[], which
// inserts a null for a missing key, so take a key list before reading single fields.
ordered_json bodyOf(const RecordedRequest& r) { return ordered_json::parse(r.Body); }

// Names the model after the running test, so a refusal remembered for one test's model can't match
// another's. current_test_info() is null outside a running test, so call this only from inside
// one.
std::string uniqueModel() {
  return std::string("model-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Folds both outcomes into one string, so a single EXPECT_EQ covers them and a mismatch prints the
// actual text or error. Success gets the prefix "ok: ", which keeps a translation from being
// mistaken for an error message.
std::string errorText(const base::Result<std::string>& r) { return r ? "ok: " + *r : r.error().message(); }

// GoogleTest builds a new fixture for each TEST_F, so every test here starts with its own service,
// request log and client.
class ClientTest : public ::testing::Test {
 protected:
  // The API key is left empty, so no Authorization header is sent unless a test fills in APIKey.
  Profile profile() const { return Profile{svc_.BaseURL(), uniqueModel(), "", ""}; }

  // Streams a translation and collects what the callback saw.
  base::Result<std::string> stream(const Profile& p, std::string_view text, std::vector<std::string>* seen,
                                   std::span<const Turn> turns = {}) {
    // The callback receives the whole visible translation so far, not just the newest piece:
    // chunks "Bon" and "jour" leave {"Bon", "Bonjour"} in seen. Each view is copied into a string,
    // so seen doesn't depend on the client's buffer.
    return client_.TranslateStream(base::Context::Background(), p, text, "English", turns,
                                   [seen](std::string_view t) { seen->emplace_back(t); });
  }

  // Members are destroyed in reverse order, so the client goes away before the service it talks
  // to. Keep the service declared first.
  FakeChatService svc_;
  Client client_;
};

TEST_F(ClientTest, StreamedTranslationRequestShape) {
  std::vector<std::string> seen;
  const Turn turns[] = {{"Guten Morgen.", "Good morning."}};
  auto r = stream(profile(), "  Wie geht es?  ", &seen, turns);
  ASSERT_TRUE(r) << r.error().message();
  // Nothing was queued, so this is the fake service's default answer.
  EXPECT_EQ(*r, "ok");

  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.Path, "/v1/chat/completions");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("User-Agent"), "Quorlex/0.1");
  EXPECT_EQ(req.Header("Accept"), "text/event-stream");
  EXPECT_EQ(req.Header("Authorization"), std::nullopt);

  ordered_json body = bodyOf(req);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"model", "messages", "temperature", "max_tokens", "stream",
                                                    "reasoning_effort", "chat_template_kwargs"}));
  EXPECT_EQ(body["model"], uniqueModel());
  EXPECT_EQ(body["temperature"], 0.2);
  // The trimmed sentence has 12 characters. At four tokens each that would be 48, so the lower
  // bound of 128 applies.
  EXPECT_EQ(body["max_tokens"], 128);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["reasoning_effort"], "none");
  EXPECT_EQ(body["chat_template_kwargs"], (ordered_json{{"enable_thinking", false}}));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(keysOf(body["messages"][0]), (std::vector<std::string>{"role", "content"}));
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("You are the simultaneous interpreter"));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // The earlier turn becomes one "source => translation" line in the context block. The new text
  // loses its outer spaces before it is put between the line tags.
  EXPECT_EQ(body["messages"][1]["content"],
            "<context>\nGuten Morgen. => Good morning.\n</context>\n<line>Wie geht es?</line>");
}

TEST_F(ClientTest, AuthorizationOnlyWithAKey) {
  Profile p = profile();
  p.APIKey = "sk-test-key";
  ASSERT_TRUE(client_.Translate(base::Context::Background(), p, "Hallo", "English"));
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer sk-test-key");
  // A call that doesn't stream leaves Accept out, while the streamed one asks for
  // text/event-stream.
  EXPECT_EQ(reqs[0].Header("Accept"), std::nullopt);
  EXPECT_EQ(bodyOf(reqs[0])["stream"], false);
}

TEST_F(ClientTest, TokenLimitFollowsTheSentenceOnLoopback) {
  struct Case {
    size_t chars;
    int maxTokens;
  };
  // The limit is four tokens per character, held between 128 and 512: 31 characters give 124 and
  // are raised to 128, 33 give 132, 128 give exactly 512, and 200 would give 800 but are cut to
  // 512. The sizes sit on both sides of each bound.
  for (Case c : {Case{10, 128}, Case{31, 128}, Case{33, 132}, Case{100, 400}, Case{128, 512}, Case{200, 512}}) {
    SCOPED_TRACE(c.chars);
    svc_.ClearRequests();
    std::string text;
    // Counting bytes would show up here: 33 of these characters would be taken as 99 and get 396
    // instead of 132.
    for (size_t i = 0; i < c.chars; ++i) text += "词";  // one character, three bytes
    ASSERT_TRUE(client_.Translate(base::Context::Background(), profile(), text, "English"));
    auto reqs = svc_.ChatRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(bodyOf(reqs[0])["max_tokens"], c.maxTokens);
  }
}

TEST_F(ClientTest, StreamedThinkAndWrapperSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> seen;
    std::string final;
  };
  // A possible start of a tag is held back until later chunks settle it. In the first case "Hello
  // <th" shows "Hello", the second chunk adds nothing visible and triggers no callback, and the
  // third gives "Hello  world" with the spaces from both sides of the removed block. Tag names
  // match in either case, and a closing think tag with no opening one is dropped while the text
  // before it stays.
  const std::vector<Case> cases = {
      {"think tags split across chunks", {"Hello <th", "ink>plan</th", "ink> world"}, {"Hello", "Hello  world"},
       "Hello  world"},
      {"line tags split across chunks", {"<line>Bon", "jour</li", "ne>"}, {"Bon", "Bonjour"}, "Bonjour"},
      {"reasoning then answer", {"<THINK>", "step", "</Think>", "Ciao"}, {"Ciao"}, "Ciao"},
      {"closing think tag alone is a bare tag", {"a</think>", "b"}, {"a", "ab"}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Enqueue(StreamReply(c.pieces));
    std::vector<std::string> seen;
    auto r = stream(profile(), "text", &seen);
    EXPECT_EQ(errorText(r), "ok: " + c.final);
    EXPECT_EQ(seen, c.seen);
  }
}

// Text after an opening think tag stays hidden until the tag is closed. Here it never is, so the
// callback isn't called and the empty result is reported as an error.
TEST_F(ClientTest, UnclosedThinkBlockIsAnEmptyTranslation) {
  svc_.Enqueue(StreamReply({"<think>", "forever"}));
  std::vector<std::string> seen;
  EXPECT_EQ(errorText(stream(profile(), "text", &seen)), "服务返回了空译文");
  EXPECT_TRUE(seen.empty());
}

// A server may ignore the stream flag and send one JSON answer. The wrapper tags are still removed
// and the text is returned, but the callback isn't called, so callers must use the return value
// and not rely on the last partial text.
TEST_F(ClientTest, StreamedRequestAnsweredWhole) {
  svc_.Enqueue(WholeReply("<line>Entier</line>"));
  std::vector<std::string> seen;
  EXPECT_EQ(errorText(stream(profile(), "text", &seen)), "ok: Entier");
  EXPECT_TRUE(seen.empty());
}

TEST_F(ClientTest, StreamWithoutEventStreamHeaderButDataLines) {
  Reply r = StreamReply({"Bon", "jour"});
  // With this content type only the data lines in the body show that the reply is a stream, and
  // the partial texts must still arrive one by one.
  r.ContentType = "application/octet-stream";
  svc_.Enqueue(r);
  std::vector<std::string> seen;
  EXPECT_EQ(errorText(stream(profile(), "text", &seen)), "ok: Bonjour");
  EXPECT_EQ(seen, (std::vector<std::string>{"Bon", "Bonjour"}));
}

TEST_F(ClientTest, TemperatureRefusalIsRememberedPerModel) {
  // The handler judges each request by its body, so the call can succeed only if the client
  // resends without temperature. The capital T in the message shows that the client's search for
  // the word ignores case.
  svc_.SetHandler([](const RecordedRequest& req) {
    if (bodyOf(req).contains("temperature")) {
      return ErrorReply(400, "Unsupported parameter: 'Temperature' is not supported with this model.");
    }
    return WholeReply("fine");
  });
  Profile p = profile();
  EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), p, "one", "English")), "ok: fine");
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(bodyOf(reqs[0]).contains("temperature"));
  EXPECT_FALSE(bodyOf(reqs[1]).contains("temperature"));
  EXPECT_TRUE(bodyOf(reqs[1]).contains("reasoning_effort"));  // a temperature refusal keeps the extras

  svc_.ClearRequests();
  EXPECT_TRUE(client_.Translate(base::Context::Background(), p, "two", "English"));
  // Complete shares what Translate learned: with the same profile it leaves temperature out on its
  // first request.
  EXPECT_TRUE(client_.Complete(base::Context::Background(), p, std::vector<Message>{{"user", "x"}}));
  reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(bodyOf(reqs[0]).contains("temperature"));
  EXPECT_FALSE(bodyOf(reqs[1]).contains("temperature"));

  // Another model on the same service starts afresh.
  svc_.ClearRequests();
  Profile other = p;
  other.Model += "-other";
  EXPECT_TRUE(client_.Translate(base::Context::Background(), other, "three", "English"));
  // Two requests again, since the first one for this model still carries temperature and is
  // refused.
  EXPECT_EQ(svc_.ChatRequests().size(), 2u);
}

TEST_F(ClientTest, Bad400WithoutTemperatureIsNotResent) {
  svc_.SetDefault(ErrorReply(400, "messages must not be empty"));
  Profile p = profile();
  // Written with the host name instead of the numeric address. The dropped extras below show that
  // localhost counts as loopback too.
  p.BaseURL = "http://localhost:" + std::to_string(svc_.Port()) + "/v1";
  // A loopback 400 drops the extras once, but never "temperature".
  EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), p, "x", "English")),
            "HTTP 400: messages must not be empty");
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(bodyOf(reqs[1]).contains("temperature"));
  EXPECT_FALSE(bodyOf(reqs[1]).contains("reasoning_effort"));

  svc_.ClearRequests();
  EXPECT_EQ(errorText(client_.Chat(base::Context::Background(), p, "", "", {}, "q")),
            "HTTP 400: messages must not be empty");
  // Chat sends no reasoning_effort or chat_template_kwargs, so after a 400 there is nothing to
  // drop and no reason to send the request again.
  EXPECT_EQ(svc_.ChatRequests().size(), 1u);
}

TEST_F(ClientTest, Loopback422DropsTheExtras) {
  svc_.SetHandler([](const RecordedRequest& req) {
    if (bodyOf(req).contains("chat_template_kwargs")) return ErrorReply(422, "unknown field");
    return WholeReply("fine");
  });
  Profile p = profile();
  EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), p, "x", "English")), "ok: fine");
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  ordered_json second = bodyOf(reqs[1]);
  EXPECT_EQ(keysOf(second), (std::vector<std::string>{"model", "messages", "temperature", "max_tokens", "stream"}));
  // Puts the two extras back at the end of the second body and compares the dumps. Equal text
  // proves that the resend removed those two fields and changed nothing else, not even the order.
  ordered_json withExtras = second;
  withExtras["reasoning_effort"] = "none";
  withExtras["chat_template_kwargs"] = {{"enable_thinking", false}};
  EXPECT_EQ(bodyOf(reqs[0]).dump(), withExtras.dump());

  svc_.ClearRequests();
  EXPECT_TRUE(client_.Translate(base::Context::Background(), p, "y", "English"));
  reqs = svc_.ChatRequests();
  // One request is enough now, because the refusal of the extras was remembered from the call
  // before.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(bodyOf(reqs[0]).contains("reasoning_effort"));
}

// Each refusal removes one thing: the 400 takes temperature away, the first 422 takes the extras,
// and the second 422 finds nothing left to drop. The call then ends with the last error, so the
// resends are bounded at three requests in all.
TEST_F(ClientTest, BothRefusalsInOneCallSendThreeRequests) {
  svc_.SetHandler([](const RecordedRequest& req) {
    ordered_json b = bodyOf(req);
    if (b.contains("temperature")) return ErrorReply(400, "temperature unsupported");
    if (b.contains("reasoning_effort")) return ErrorReply(422, "no extras");
    return ErrorReply(422, "still no");
  });
  EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), profile(), "x", "English")),
            "HTTP 422: still no");
  EXPECT_EQ(svc_.ChatRequests().size(), 3u);
}

TEST_F(ClientTest, ServerErrorIsNotResent) {
  // The message mentions temperature on purpose. A resend depends on the status as well as the
  // text, so a 500 is reported after a single request.
  svc_.SetDefault(ErrorReply(500, "temperature overheated"));
  EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), profile(), "x", "English")),
            "HTTP 500: temperature overheated");
  EXPECT_EQ(svc_.ChatRequests().size(), 1u);
}

TEST_F(ClientTest, ErrorTexts) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;
  };
  std::string longBody(1000, 'z');
  // A message found in the JSON is used alone. A plain body is cut after 300 characters and gets
  // an ellipsis, and a body of only spaces leaves just the status. The last two replies have
  // status 200, so their errors come from the content.
  const std::vector<Case> cases = {
      {"401 with an error object", ErrorReply(401, "bad key"), "HTTP 401: bad key"},
      {"top-level message", RawReply(403, "application/json", R"({"message":"forbidden"})"), "HTTP 403: forbidden"},
      {"over-long plain body", RawReply(502, "text/html", longBody), "HTTP 502: " + std::string(300, 'z') + "…"},
      {"empty body", RawReply(503, "text/plain", "  "), "HTTP 503"},
      {"error inside a stream", peers::StreamErrorReply({"Bon"}, "context overflow"), "服务返回错误：context overflow"},
      {"no choices", RawReply(200, "application/json", R"({"choices":[]})"), "服务未返回任何结果"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.Enqueue(c.reply);
    std::vector<std::string> seen;
    auto r = stream(profile(), "x", &seen);
    EXPECT_EQ(errorText(r), c.want);
    // Errors found inside a 200 reply have no failing status to compare, so the APIError check is
    // limited to the other cases.
    if (!r && c.reply.Status != 200) {
      const APIError* api = base::As<APIError>(r.error());
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Status, c.reply.Status);
    }
  }
}

// Partial texts already handed out can't be taken back when the connection breaks, so callers must
// expect callbacks followed by a failure. The underlying error stays reachable through cause().
TEST_F(ClientTest, BrokenStreamKeepsWhatCameAndFails) {
  svc_.Enqueue(peers::StreamCutReply({"Bon", "jour"}));
  std::vector<std::string> seen;
  auto r = stream(profile(), "x", &seen);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("读取流式响应失败：")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"Bon", "Bonjour"}));
}

TEST_F(ClientTest, CancelledContextFailsAtOnceAsCancellation) {
  svc_.SetDefault([] {
    Reply r = StreamReply({"late"});
    r.Delay = Millis(5000);
    return r;
  }());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The thread keeps its own copy of cancel and fires it while the main thread is blocked waiting
  // for the delayed reply.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(Millis(100));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> seen;
  auto r = client_.TranslateStream(ctx, profile(), "x", "English", {},
                                   [&](std::string_view t) { seen.emplace_back(t); });
  // Join before the first ASSERT: a failing ASSERT returns from the test at once, and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("请求失败：")) << r.error().message();
  EXPECT_TRUE(base::IsCancelled(r.error()));
  // The reply is held back for 5 seconds and the cancel comes after 100 ms, so finishing within 3
  // seconds shows that the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // Cancelling during the stream too.
  svc_.SetDefault(StreamReply({"a", "b", "c", "d"}, Millis(300)));
  // With 300 ms between chunks the fourth can't arrive before about 900 ms, so a limit of 750 ms
  // ends the call in the middle of the stream, after at least one partial text.
  auto [ctx2, cancel2] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(750));
  seen.clear();
  r = client_.TranslateStream(ctx2, profile(), "x", "English", {}, [&](std::string_view t) { seen.emplace_back(t); });
  cancel2();
  ASSERT_FALSE(r);
  // An expired time limit must stay distinguishable from an explicit cancel, even through the
  // client's own error text.
  EXPECT_TRUE(base::Is(r.error(), base::kDeadlineExceeded)) << r.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back(), "abcd");
}

TEST_F(ClientTest, TheKeyNeverAppearsInErrors) {
  const std::string key = "sk-very-secret-0123456789";
  Profile p = profile();
  p.APIKey = key;
  // The key comes back by every route an error text can take here: a JSON error object, a plain
  // body long enough to be shortened, an error event inside a stream, and an error object in a 200
  // reply.
  const std::vector<Reply> replies = {
      ErrorReply(401, "Incorrect API key provided: " + key),
      RawReply(401, "text/plain", "key " + key + " " + std::string(400, 'x')),
      peers::StreamErrorReply({"a"}, "bad key " + key),
      RawReply(200, "application/json", R"({"error":{"message":"revoked )" + key + R"("}})"),
  };
  for (const auto& reply : replies) {
    svc_.Enqueue(reply);
    std::vector<std::string> seen;
    auto r = stream(p, "x", &seen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find(key), std::string::npos) << r.error().message();
    // The mask must be there too, otherwise an error that had simply lost its detail would pass.
    EXPECT_NE(r.error().message().find("***"), std::string::npos) << r.error().message();
  }
  svc_.SetModels(ErrorReply(401, "Incorrect API key provided: " + key));
  // The key is passed with spaces and a newline around it, but the reply quotes it bare. Masking
  // has to look for the trimmed key, since the padded form wouldn't match.
  auto models = client_.ListModels(base::Context::Background(), svc_.BaseURL(), "  " + key + "\n");
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().message(), "HTTP 401: Incorrect API key provided: ***");
}

TEST_F(ClientTest, EarlyFailuresSendNothing) {
  struct Case {
    Profile p;
    const char* text;
    const char* want;
  };
  // Each row spoils one input and keeps the others usable, so the expected text names the check
  // that stopped the call.
  const Case cases[] = {
      {Profile{svc_.BaseURL(), "m", "", ""}, "  \n ", "原文为空"},
      {Profile{svc_.BaseURL(), "  ", "", ""}, "x", "模型 ID 为空"},
      {Profile{"", "m", "", ""}, "x", "服务地址为空"},
      {Profile{"http://example.com/v1", "m", "", ""}, "x", "远程服务必须使用 HTTPS：http://example.com/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(errorText(client_.Translate(base::Context::Background(), c.p, c.text, "English")), c.want);
  }
  EXPECT_EQ(errorText(client_.Chat(base::Context::Background(), profile(), "", "", {}, "   ")), "问题为空");
  // Counts requests of every kind, not only chat ones, so this covers the whole test: none of the
  // five calls reached the service.
  EXPECT_EQ(svc_.RequestCount(), 0u);
}

TEST_F(ClientTest, ChatRequest) {
  // Think blocks are removed from a chat answer, but other markup such as the b tags belongs to
  // the answer and stays.
  svc_.Enqueue(WholeReply("<think>hm</think><b>Answer</b>"));
  Profile p = profile();
  p.Context = "Optics lecture";
  const std::vector<Message> history = {{"user", "What is a lens?"}, {"assistant", "A shaped glass."}};
  EXPECT_EQ(errorText(client_.Chat(base::Context::Background(), p, "English", "T1\nT2", history, "  And a prism? ")),
            "ok: <b>Answer</b>");
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  ordered_json body = bodyOf(reqs[0]);
  // Even on loopback, a chat request has neither a token limit nor the extras that translations
  // carry.
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"model", "messages", "temperature", "stream"}));
  EXPECT_EQ(body["stream"], false);
  // One system message, the two history entries in their order, and the new question last with its
  // outer spaces removed.
  ASSERT_EQ(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("=== Session background ===\nOptics lecture"),
            std::string::npos);
  EXPECT_EQ(body["messages"][1], (ordered_json{{"role", "user"}, {"content", "What is a lens?"}}));
  EXPECT_EQ(body["messages"][2], (ordered_json{{"role", "assistant"}, {"content", "A shaped glass."}}));
  EXPECT_EQ(body["messages"][3], (ordered_json{{"role", "user"}, {"content", "And a prism?"}}));
}

TEST_F(ClientTest, ListModels) {
  // IDs are trimmed before duplicates are dropped, so " a" and "a" become one entry. Blank and
  // missing IDs are skipped, and the order of first appearance is kept.
  svc_.SetModels(RawReply(200, "application/json",
                          R"({"object":"list","data":[{"id":" a"},{"id":"b"},{"id":"a"},{"id":""},{"object":"x"}]})"));
  // A base address that already ends in the chat path is turned into the models address, not
  // extended. The key is trimmed before it goes into the header.
  auto models = client_.ListModels(base::Context::Background(), svc_.BaseURL() + "/chat/completions", " key ");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_EQ(*models, (std::vector<std::string>{"a", "b"}));
  auto reqs = svc_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Path, "/v1/models");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer key");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Quorlex/0.1");

  struct Case {
    Reply reply;
    const char* want;
  };
  // A list whose only ID is blank counts as empty, and an error object is reported even though the
  // status is 200.
  const Case cases[] = {
      {RawReply(200, "application/json", R"({"data":[]})"), "服务未返回任何可用模型"},
      {RawReply(200, "application/json", R"({"data":[{"id":"  "}]})"), "服务未返回任何可用模型"},
      {RawReply(200, "application/json", R"({"error":{"message":"nope"}})"), "服务返回错误：nope"},
      {ErrorReply(404, "File Not Found"), "HTTP 404: File Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    svc_.SetModels(c.reply);
    svc_.ClearRequests();
    auto r = client_.ListModels(base::Context::Background(), svc_.BaseURL(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    ASSERT_EQ(svc_.Requests().size(), 1u);
    EXPECT_EQ(svc_.Requests()[0].Header("Authorization"), std::nullopt);
  }
  svc_.SetModels(RawReply(200, "application/json", "{not json"));
  auto bad = client_.ListModels(base::Context::Background(), svc_.BaseURL(), "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("无法解析服务响应：")) << bad.error().message();
}

TEST_F(ClientTest, WarmSendsOnlyAUserAgent) {
  Profile p = profile();
  p.APIKey = "sk-warm";
  // Warm gives back nothing that is checked here, so the request log is the only evidence. The
  // request must be recorded by the time the call returns.
  client_.Warm(base::Context::Background(), p);
  auto reqs = svc_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Quorlex/0.1");
  // The profile has a key, yet the warming request doesn't carry it.
  EXPECT_EQ(reqs[0].Header("Authorization"), std::nullopt);

  p.BaseURL = "";  // nothing to warm
  client_.Warm(base::Context::Background(), p);
  EXPECT_EQ(svc_.RequestCount(), 1u);
}

TEST_F(ClientTest, PreloadLocal) {
  svc_.SetHandler([](const RecordedRequest& req) {
    if (bodyOf(req).contains("reasoning_effort")) return ErrorReply(400, "unknown key");
    return WholeReply("h");
  });
  Profile p = profile();
  client_.PreloadLocal(base::Context::Background(), p);
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 2u);
  ordered_json first = bodyOf(reqs[0]);
  // A preload has no temperature field, but it does carry the extras, and it asks for a single
  // token because the answer itself isn't used.
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"model", "messages", "max_tokens", "stream", "reasoning_effort",
                                                     "chat_template_kwargs"}));
  EXPECT_EQ(first["messages"], (ordered_json::array({{{"role", "user"}, {"content", "hi"}}})));
  EXPECT_EQ(first["max_tokens"], 1);
  EXPECT_EQ(first["stream"], false);
  EXPECT_EQ(keysOf(bodyOf(reqs[1])), (std::vector<std::string>{"model", "messages", "max_tokens", "stream"}));

  // The refusal is remembered for translations too.
  svc_.ClearRequests();
  EXPECT_TRUE(client_.Translate(base::Context::Background(), p, "x", "English"));
  ASSERT_EQ(svc_.ChatRequests().size(), 1u);
  EXPECT_FALSE(bodyOf(svc_.ChatRequests()[0]).contains("reasoning_effort"));

  svc_.ClearRequests();
  // A blank model ID stops the preload before anything is sent.
  p.Model = " ";
  client_.PreloadLocal(base::Context::Background(), p);
  EXPECT_EQ(svc_.RequestCount(), 0u);
}

TEST_F(ClientTest, Check) {
  auto ok = client_.Check(base::Context::Background(), profile(), "日本語");
  EXPECT_TRUE(ok) << ok.error().message();
  auto reqs = svc_.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  ordered_json body = bodyOf(reqs[0]);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][1]["content"], "This is a connection test for Quorlex.");
  // The language name goes into the system prompt exactly as the caller gave it.
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("completely into 日本語."), std::string::npos);

  svc_.Enqueue(WholeReply("<line></line>"));
  // An answer that is empty once the line tags are gone fails with Check's own message, not with
  // the one Translate gives. HTTP errors, as in the next case, come through unchanged.
  auto blank = client_.Check(base::Context::Background(), profile(), "日本語");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "连接检查返回空译文");

  svc_.Enqueue(ErrorReply(401, "bad key"));
  auto denied = client_.Check(base::Context::Background(), profile(), "日本語");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "HTTP 401: bad key");
}

// The fake service cannot tell the order of headers; a raw peer can.
TEST(ClientHeaders, SentInTheirOrder) {
  // Guards heads, which the server's handler fills while the test runs and the test reads at the
  // end.
  std::mutex mu;
  std::vector<peers::HttpHead> heads;
  peers::TcpServer server([&](int fd) {
    std::string head, body;
    peers::HttpHead h;
    if (!peers::ReadHead(fd, &head, &body) || !peers::ParseHead(head, &h)) return;
    // ReadHead may already have put the first part of the body into body, so the loop below reads
    // only what is still missing.
    size_t length = h.Get("Content-Length").empty() ? 0 : std::stoul(h.Get("Content-Length"));
    char buf[4096];
    // Read the request to its end before answering: closing a socket with unread input can reset
    // the connection and lose the reply. The loop also stops when the peer closes or a read fails.
    while (body.size() < length) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lk(mu);
      heads.push_back(h);
    }
    const std::string reply = R"({"choices":[{"message":{"content":"ok"}}]})";
    peers::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
  });
  Client client;
  Profile p{"http://127.0.0.1:" + std::to_string(server.port()) + "/v1", "m", "sk-order", ""};
  std::vector<std::string> seen;
  // The peer answers this streamed request with plain JSON, which the client accepts. Only the
  // headers matter, so seen isn't checked.
  auto streamed = client.TranslateStream(base::Context::Background(), p, "x", "English", {},
                                         [&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_TRUE(streamed) << streamed.error().message();
  p.APIKey.clear();
  ASSERT_TRUE(client.Translate(base::Context::Background(), p, "x", "English"));
  server.Stop();

  // Keeps the four headers the client sets itself, in the order they came in, and skips the
  // others, such as Content-Length. Names are compared with exact case, so a change in spelling
  // fails as well.
  auto ours = [](const peers::HttpHead& h) {
    std::vector<std::string> names;
    for (const auto& [name, value] : h.headers) {
      for (const char* want : {"Content-Type", "Authorization", "User-Agent", "Accept"}) {
        if (name == want) names.push_back(name + ": " + value);
      }
    }
    return names;
  };
  std::lock_guard lk(mu);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].method, "POST");
  EXPECT_EQ(heads[0].target, "/v1/chat/completions");
  EXPECT_EQ(ours(heads[0]), (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer sk-order",
                                                      "User-Agent: Quorlex/0.1", "Accept: text/event-stream"}));
  // Without a key and without streaming two headers drop out, and the rest keep their relative
  // order.
  EXPECT_EQ(ours(heads[1]), (std::vector<std::string>{"Content-Type: application/json", "User-Agent: Quorlex/0.1"}));
}

// A remote service over TLS: no token limit and no local extras.
TEST(ClientRemote, NoTokenLimitAndNoExtras) {
  testing::TempDir dir;
  testing::TestCA ca(dir.path());
  auto cert = ca.Issue("api.test", {"DNS:api.test"});
  FakeChatService svc("/v1", 0, peers::TLSFiles{cert.cert, cert.key});
  Client client;
  auto transport = std::make_shared<platform::http::Transport>();
  transport->CAFile = ca.ca_file();
  // Maps the test host name and port to the loopback address. The URL still holds a name that
  // isn't loopback, so the client applies its rules for remote services although the traffic stays
  // on this machine.
  transport->Resolve = {"api.test:" + std::to_string(svc.Port()) + ":127.0.0.1"};
  client.HTTP.Transport = transport;

  // No scheme is given, so the client has to choose HTTPS by itself. The certificate was issued
  // for this host name by the test CA set in CAFile.
  Profile p{"api.test:" + std::to_string(svc.Port()) + "/v1", "remote-model", "sk-remote", ""};
  std::vector<std::string> seen;
  svc.Enqueue(StreamReply({"Hi", " there"}));
  // On loopback 100 characters would ask for 400 tokens, so the missing max_tokens below comes
  // from the service being remote.
  auto r = client.TranslateStream(base::Context::Background(), p, std::string(100, 'a'), "English", {},
                                  [&](std::string_view t) { seen.emplace_back(t); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Hi there");
  EXPECT_EQ(seen, (std::vector<std::string>{"Hi", "Hi there"}));
  auto reqs = svc.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(keysOf(bodyOf(reqs[0])), (std::vector<std::string>{"model", "messages", "temperature", "stream"}));
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer sk-remote");

  // A remote 422 is an ordinary failure.
  svc.Enqueue(ErrorReply(422, "unprocessable"));
  EXPECT_EQ(errorText(client.Translate(base::Context::Background(), p, "x", "English")), "HTTP 422: unprocessable");
  // The count rises from one to two, so the 422 was not followed by a resend.
  EXPECT_EQ(svc.ChatRequests().size(), 2u);

  // Preloading is for local servers only.
  client.PreloadLocal(base::Context::Background(), p);
  EXPECT_EQ(svc.ChatRequests().size(), 2u);
}

}  // namespace
}  // namespace quorlex::translate
