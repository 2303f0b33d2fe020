/*
 * Runs speech recognition over one WebSocket, and probes the API key over REST. Start dials, sends
 * the text of startMessage, then loops in a select over the keep-alive timer, the audio chunks,
 * the reader's result and the caller's context. A thread running readLoop decodes the replies,
 * gathers their tokens and calls onEvent. Two channels lead back to Start: done tells that a
 * finalize was answered, readerResult carries how the reader ended. The thread uses locals of
 * Start by reference, so Start closes the connection and joins it before returning.
 */
#include "internal/stt/soniox.h"

#include <cmath>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/chan.h"
#include "internal/base/select.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/platform/http/http.h"
#include "internal/platform/websocket/websocket.h"
#include "internal/stt/clean_text.h"
#include "internal/stt/terms.h"

namespace quorlex::stt {
namespace ws = platform::websocket;
using json = nlohmann::ordered_json;

namespace {

constexpr int64_t kMaxReplyBytes = 4 * 1024 * 1024;
// The select loop takes no audio while a write is under way, hence a tighter limit here than for
// the audio itself.
constexpr auto kKeepaliveWriteLimit = std::chrono::seconds(5);
constexpr auto kAudioWriteLimit = std::chrono::seconds(10);

struct sonioxToken {
  std::string Text;
  bool IsFinal = false;
};

struct sonioxResponse {
  std::vector<sonioxToken> Tokens;
  // Kept as raw JSON because any type is accepted here: 429 and "429" both reach the error text.
  json ErrorCode;  // any JSON value; null when absent
  std::string ErrorMessage;
};

// Reads a reply the way a typed decoder would: a field of the wrong type
// makes the whole message unreadable; null and absent fields stay empty.
std::optional<sonioxResponse> decodeResponse(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value instead of a throw.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto fieldIs = [](const json& obj, const char* key, auto check) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() || check(*it);
  };
  auto isString = [](const json& v) { return v.is_string(); };
  // A value written as 12.0 parses as a float and fails this check, which drops the whole message.
  auto isInt = [](const json& v) { return v.is_number_integer() || v.is_number_unsigned(); };
  auto isBool = [](const json& v) { return v.is_boolean(); };
  // The two audio_proc_ms fields and error_type are checked for type but not stored.
  if (!fieldIs(j, "tokens", [](const json& v) { return v.is_array(); }) ||
      !fieldIs(j, "final_audio_proc_ms", isInt) || !fieldIs(j, "total_audio_proc_ms", isInt) ||
      !fieldIs(j, "error_type", isString) || !fieldIs(j, "error_message", isString)) {
    return std::nullopt;
  }
  sonioxResponse r;
  if (auto it = j.find("tokens"); it != j.end() && it->is_array()) {
    for (const auto& t : *it) {
      // A null element becomes an empty token that is not final, so it adds nothing to the text in
      // readLoop.
      if (t.is_null()) {
        r.Tokens.push_back({});
        continue;
      }
      if (!t.is_object() || !fieldIs(t, "text", isString) || !fieldIs(t, "is_final", isBool) ||
          !fieldIs(t, "language", isString) || !fieldIs(t, "start_ms", isInt) || !fieldIs(t, "end_ms", isInt)) {
        return std::nullopt;
      }
      sonioxToken tok;
      if (auto v = t.find("text"); v != t.end() && v->is_string()) tok.Text = v->get<std::string>();
      if (auto v = t.find("is_final"); v != t.end() && v->is_boolean()) tok.IsFinal = v->get<bool>();
      r.Tokens.push_back(std::move(tok));
    }
  }
  if (auto it = j.find("error_code"); it != j.end()) r.ErrorCode = *it;
  if (auto it = j.find("error_message"); it != j.end() && it->is_string()) r.ErrorMessage = it->get<std::string>();
  return r;
}

// "%v" of a decoded JSON value.
std::string plainValue(const json& v) {
  // dump() would put quotes around a string.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A whole number prints without a fraction, 429.0 as 429. The 1e15 limit keeps the cast well
    // inside the range of int64_t.
    if (std::floor(d) == d && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  return v.dump();
}

// Returns JSON null for a blank context, which startMessage takes as the sign to leave the field
// out.
json buildSonioxContext(std::string_view contextText) {
  std::string text = base::TrimSpace(contextText);
  if (text.empty()) return nullptr;
  json context = {{"text", text}};
  std::vector<std::string> terms, seen;
  for (auto& term : extractASCIITerms(text)) {
    std::string lower = base::ToLower(term);
    // Duplicates are matched without regard to case and the first spelling wins: "GPU, gpu, Cuda"
    // gives GPU and Cuda.
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(lower);
    terms.push_back(std::move(term));
  }
  if (!terms.empty()) context["terms"] = terms;
  return context;
}

// Searches from the end for a mark followed by a space and returns the index of that space, so the
// mark stays with the sentence. "Hi. Yes" gives 3: the first 3 bytes are "Hi." and " Yes" remains.
// A mark at the very end is no break yet, as more digits or dots may follow; texts under 2 bytes
// give npos.
size_t lastSentenceBreak(std::string_view text) {
  for (size_t i = text.size(); i >= 2; --i) {
    char mark = text[i - 2];
    if ((mark == '.' || mark == '!' || mark == '?') && text[i - 1] == ' ') return i - 1;
  }
  return std::string_view::npos;
}

// The default transport, or a copy of it that trusts the given certificates.
std::shared_ptr<const platform::http::Transport> transportTrusting(const std::string& caFile) {
  auto standard = platform::http::DefaultTransport();
  if (caFile.empty()) return standard;
  // The default transport is shared, so the certificate file goes into a copy.
  auto copy = std::make_shared<platform::http::Transport>(*standard);
  copy->CAFile = caFile;
  return copy;
}

// Calls onEvent directly on the calling thread, so a slow handler holds up the reader.
void emit(const EventFunc& onEvent, Kind kind, std::string text, std::optional<base::Error> err = std::nullopt) {
  onEvent(Event{kind, std::move(text), base::WallNow(), {}, std::move(err)});
}

// The reader: the only task that emits events once the connection is up.
base::Result<void> readLoop(const base::Context& connCtx, ws::Conn& conn, const EventFunc& onEvent,
                            base::Chan<bool>& done) {
  // Final tokens not yet sent as a KindFinal event. They carry over from one message to the next.
  std::string finalText;  // F
  // The last partial sent, kept to suppress repeats.
  std::string shown;      // P
  for (;;) {
    auto msg = conn.Read(connCtx);
    if (!msg) {
      // Once connCtx is cancelled, a failed read is the planned end of the session and not an
      // error.
      if (connCtx.IsDone()) return {};
      return base::Fail(base::WithCause("Soniox 连接中断：" + msg.error().message(), msg.error()));
    }
    if (msg->Type != ws::MessageType::kText) continue;
    auto reply = decodeResponse(msg->Data);
    // An unreadable message is skipped and the session goes on.
    if (!reply) continue;
    // Null, absent and "" mean no error. Any other value counts as one, the number 0 included.
    bool hasCode = !reply->ErrorCode.is_null() && !(reply->ErrorCode.is_string() && reply->ErrorCode.get<std::string>().empty());
    if (hasCode || !reply->ErrorMessage.empty()) {
      base::Error err(fmt::format("Soniox 错误 {}: {}", reply->ErrorCode.is_null() ? "<nil>" : plainValue(reply->ErrorCode),
                                  reply->ErrorMessage));
      // The error goes out as an event and also becomes the reader's result.
      emit(onEvent, KindError, "", err);
      return base::Fail(err);
    }
    // Rebuilt for each message: tokens that are not final are provisional, and the next reply
    // replaces them.
    std::string pending;  // N
    bool endpoint = false, finished = false;
    for (const auto& t : reply->Tokens) {
      // The final tokens "<end>" and "<fin>" are marks from the service and are kept out of the
      // text. The first closes an utterance, the second answers a finalize.
      if (t.IsFinal && t.Text == "<end>") {
        endpoint = true;
      } else if (t.IsFinal && t.Text == "<fin>") {
        finished = true;
      } else if (t.IsFinal) {
        finalText += t.Text;
      } else {
        pending += t.Text;
      }
    }
    // Either mark flushes all of finalText, even without a sentence end.
    if (endpoint || finished) {
      std::string text = CleanText(finalText);
      finalText.clear();
      if (!text.empty()) emit(onEvent, KindFinal, text);
      // The last final event is emitted before done is signalled, so finalize in Start cannot
      // cancel the connection ahead of it. TrySend does not block if nobody is waiting.
      if (finished) {
        (void)done.TrySend(true);
        return {};
      }
      // Without this, a new utterance that starts with the same words as the last partial would
      // not be shown.
      shown.clear();
      continue;
    }
    // Finished sentences go out without waiting for an endpoint. The cut is at the last break, so
    // "A b. C d. E" sends "A b. C d." as one event and keeps " E".
    if (size_t cut = lastSentenceBreak(finalText); cut != std::string::npos) {
      std::string text = CleanText(std::string_view(finalText).substr(0, cut));
      if (!text.empty()) emit(onEvent, KindFinal, text);
      finalText.erase(0, cut);
    }
    // The partial joins the settled rest of the sentence with the provisional tokens.
    std::string live = CleanText(finalText) + pending;
    if (!live.empty() && live != shown) {
      emit(onEvent, KindPartial, live);
      shown = live;
    }
  }
}

}  // namespace

// Fills in the defaults, which the constructor does not do. Zero and empty count as unset, so an
// explicit 0 for the delay becomes 1500.
std::shared_ptr<Soniox> NewSoniox(SonioxConfig cfg) {
  if (cfg.Endpoint.empty()) cfg.Endpoint = config::SonioxEndpoint("us");
  if (cfg.Model.empty()) cfg.Model = "stt-rt-v6";
  if (cfg.MaxEndpointDelayMS == 0) cfg.MaxEndpointDelayMS = 1500;
  if (cfg.SampleRate == 0) cfg.SampleRate = 16000;
  // A zero interval would leave the timer in Start due on every pass of its loop.
  if (cfg.keepalive == base::Duration{}) cfg.keepalive = std::chrono::seconds(8);
  return std::make_shared<Soniox>(std::move(cfg));
}

base::Result<std::string> Soniox::startMessage() const {
  // JSON has no form for NaN or infinity and the library would write null, so the value is
  // rejected before the message is built.
  if (!std::isfinite(cfg_.EndpointSensitivity)) {
    return base::Fail(fmt::format("json: unsupported value: {}", cfg_.EndpointSensitivity));
  }
  json msg = {
      {"model", cfg_.Model},
      {"audio_format", "pcm_s16le"},
      {"sample_rate", cfg_.SampleRate},
      {"num_channels", 1},
      {"enable_endpoint_detection", !cfg_.DisableEndpointDetection},
      {"max_endpoint_delay_ms", cfg_.MaxEndpointDelayMS},
      {"client_reference_id", "quorlex"},
  };
  if (json context = buildSonioxContext(cfg_.ContextText); !context.is_null()) msg["context"] = context;
  if (!cfg_.LanguageHints.empty()) msg["language_hints"] = cfg_.LanguageHints;
  // Zero leaves the field out, and the service then applies its own default.
  if (cfg_.EndpointSensitivity != 0) msg["endpoint_sensitivity"] = cfg_.EndpointSensitivity;
  if (cfg_.EndpointLatencyAdjustment > 0) msg["endpoint_latency_adjustment_level"] = cfg_.EndpointLatencyAdjustment;
  // Compact output. Invalid UTF-8, for instance in the context text, becomes U+FFFD; the library's
  // default handler would throw.
  return msg.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Blocks for the whole session. A closed chunk channel ends it with success, a cancelled ctx with
// that context's error, and a failed write or a reader that stops by itself with their own result.
base::Result<void> Soniox::Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) {
  if (base::IsBlank(cfg_.APIKey)) return base::Fail("Soniox API Key 未配置：请在设置里填写");
  emit(onEvent, KindStatus, "正在连接 Soniox…");

  // Independent of Start's token, so that a stop can still finalize.
  auto [connCtx, connCancel] = base::WithCancel(base::Context::Background());
  ws::DialOptions options{.Headers = {{"Authorization", "Bearer " + cfg_.APIKey}},
                          .Transport = transportTrusting(cfg_.caFile),
                          .CloseTimeout = cfg_.closeWait};
  auto dialed = ws::Conn::Dial(connCtx, cfg_.Endpoint, std::move(options));
  if (!dialed) {
    connCancel();
    // A refused handshake carries an HTTP status, which is put into the message; other dial
    // failures have none.
    if (auto* status = base::As<ws::HandshakeStatus>(dialed.error())) {
      return base::Fail(base::WithCause(
          fmt::format("连接 Soniox 失败：HTTP {}: {}", status->status, dialed.error().message()), dialed.error()));
    }
    return base::Fail(base::WithCause("连接 Soniox 失败：" + dialed.error().message(), dialed.error()));
  }
  std::shared_ptr<ws::Conn> conn = *dialed;
  conn->SetReadLimit(kMaxReplyBytes);

  // 1000 is the WebSocket code for a normal closure. The cancel afterwards marks a read that then
  // fails as planned.
  auto closeAll = [&] {
    (void)conn->Close(1000, "");
    connCancel();
  };
  // A message that cannot be built and one that cannot be sent both end up as an error in first.
  // It has to go out before any audio, since it tells the service the format.
  auto first = startMessage();
  if (first) {
    if (auto sent = conn->Write(ctx, ws::MessageType::kText, *first); !sent) first = base::Fail(sent.error());
  }
  if (!first) {
    closeAll();
    return base::Fail(base::WithCause("发送 Soniox 配置失败：" + first.error().message(), first.error()));
  }
  base::Log(cfg_.Log, fmt::format("Soniox 已连接，模型 {}", cfg_.Model));
  // Emitted before the reader thread exists, so onEvent is not called from two threads at once.
  emit(onEvent, KindStatus, "Soniox 已连接");

  base::Chan<bool> done(1);
  // Room for one value lets the reader leave its result and exit even when Start is not receiving.
  base::Chan<base::Result<void>> readerResult(1);
  // The thread holds its own copy of connCtx; conn, onEvent and the channels are references to
  // locals and last until the join.
  std::thread reader([&, connCtx = connCtx] {
    (void)readerResult.Send(readLoop(connCtx, *conn, onEvent, done));
  });

  // Asks the service to settle what it has heard, then waits for "<fin>" for at most finalizeWait.
  // The cancel ends a reader still blocked in Read, so waitReader can follow without hanging.
  auto finalize = [&] {
    (void)conn->Write(connCtx, ws::MessageType::kText, R"({"type":"finalize"})");
    (void)done.RecvFor(cfg_.finalizeWait);
    connCancel();
  };
  // The reader sends one result in its life, so a second call would wait forever; readerDone keeps
  // count of that.
  auto waitReader = [&] { return readerResult.Recv().value_or(base::Result<void>{}); };

  base::Result<void> result;
  bool running = true, readerDone = false;
  auto nextKeepalive = base::Now() + cfg_.keepalive;
  // Sets the result and stops the loop; readerDone stays false, so the reader is collected after
  // closeAll.
  auto writeFailed = [&](const char* what, const base::Error& err) {
    result = base::Fail(base::WithCause(what + err.message(), err));
    running = false;
  };
  while (running) {
    // An overdue keep-alive would give a negative wait, which is raised to zero.
    base::Select()
        .After(std::max<base::Duration>(nextKeepalive - base::Now(), {}),
               [&] {
                 // Counts from the previous due time and not from now, so delays do not add up:
                 // with 8 s the times stay 8, 16, 24.
                 nextKeepalive += cfg_.keepalive;
                 // Derived from connCtx, so that a cancelled ctx does not cut short a write that
                 // finalize still has to follow.
                 auto [wctx, stop] = base::WithTimeout(connCtx, kKeepaliveWriteLimit);
                 if (auto sent = conn->Write(wctx, ws::MessageType::kText, R"({"type":"keepalive"})"); !sent) {
                   writeFailed("Soniox 保活失败：", sent.error());
                 }
               })
        .Recv<Chunk>(chunks,
                     [&](std::optional<Chunk> chunk) {
                       // A closed channel means the audio is over. The reader's outcome is dropped
                       // and the session counts as a success.
                       if (!chunk) {
                         finalize();
                         (void)waitReader();
                         result = {};
                         readerDone = true;
                         running = false;
                         return;
                       }
                       auto [wctx, stop] = base::WithTimeout(connCtx, kAudioWriteLimit);
                       // A view of the chunk without a copy; the chunk lives until Write has
                       // returned.
                       std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
                       if (auto sent = conn->Write(wctx, ws::MessageType::kBinary, bytes); !sent) {
                         writeFailed("发送音频到 Soniox 失败：", sent.error());
                       }
                     })
        .Recv<base::Result<void>>(readerResult,
                                  [&](std::optional<base::Result<void>> r) {
                                    // The reader ended by itself, through an error, a lost
                                    // connection or a "<fin>".
                                    result = r.value_or(base::Result<void>{});
                                    readerDone = true;
                                    running = false;
                                  })
        .Done(ctx,
              [&] {
                // A stop also finalizes first, so words already spoken can still arrive as final
                // events before the error is returned.
                finalize();
                (void)waitReader();
                result = base::Fail(*ctx.Err());
                readerDone = true;
                running = false;
              })
        .Wait();
  }
  // The order matters: closing and cancelling release a reader blocked in Read, and only then can
  // its result be awaited and the thread joined.
  closeAll();
  if (!readerDone) (void)waitReader();
  reader.join();
  return result;
}

// Trailing slashes are removed first, so a base ending in "v1//" still gives "v1/models". Any 2xx
// status accepts the key, and the list itself is not read.
base::Result<void> CheckSoniox(const base::Context& ctx, std::string_view restBase, std::string_view apiKey) {
  std::string_view base = restBase;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  platform::http::Request req{.Method = "GET",
                              .URL = std::string(base) + "/models",
                              .Header = {{"Authorization", "Bearer " + std::string(apiKey)}}};
  auto resp = platform::http::Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  int status = resp->StatusCode;
  if (status >= 200 && status <= 299) {
    resp->Close();
    return {};
  }
  if (status == 401 || status == 403) {
    resp->Close();
    return base::Fail("Soniox API Key 无效，或与所选区域不匹配");
  }
  // At most 400 bytes of the body go into the error text. If they are blank or cannot be read, the
  // status text stands in.
  auto body = resp->ReadAll(400);
  resp->Close();
  std::string text = body ? base::TrimSpace(*body) : std::string();
  if (text.empty()) text = resp->Status;
  return base::Fail(fmt::format("Soniox 返回 HTTP {}: {}", status, text));
}

}  // namespace quorlex::stt
