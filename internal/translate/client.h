// The program's one client of the OpenAI-compatible chat-completions
// protocol: translations (streamed or whole), chat answers, connection
// checks, warm-up and preload requests, and model lists.
//
// Ownership: a Client is a plain value; the HTTP client it holds decides the
// transport (its default is the process-wide one, with the proxy choice).
// Threading: any number of threads may use one Client at once. The only
// shared state is the process-wide memory of services that refused
// "temperature" or the local extras, which only grows.
// Cancellation: every operation takes a Context; a cancelled or expired
// request fails with "请求失败：" and the cause, which tests as cancellation
// (or deadline).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/http/http.h"
#include "internal/translate/types.h"

namespace quorlex::translate {

// A reply whose HTTP status is not 2xx. Found on an error with
// base::As<APIError>; the error's text is Text().
struct APIError : base::ErrorDetail {
  APIError(int status, std::string body) : Status(status), Body(std::move(body)) {}
  int Status = 0;
  std::string Body;  // the error snippet

  // "HTTP 401: bad key", or "HTTP 502" when Body is empty.
  std::string Text() const;
  base::Error AsError() const;
};

class Client {
 public:
  // The HTTP client for every request; by default the process-wide one.
  platform::http::Client HTTP;

  // Deadlines the client sets itself.
  base::Duration WarmTimeout = std::chrono::seconds(10);
  base::Duration PreloadTimeout = std::chrono::seconds(30);
  base::Duration CheckTimeout = std::chrono::seconds(60);

  // The model IDs the service lists, trimmed, without blanks or repeats.
  base::Result<std::vector<std::string>> ListModels(const base::Context& ctx, std::string_view baseURL,
                                                    std::string_view apiKey) const;

  // One plain request: not streamed, no local extras, no token limit.
  base::Result<std::string> Complete(const base::Context& ctx, const Profile& profile,
                                     std::span<const Message> messages) const;

  // Translates one sentence with the earlier ones as context. onText, when
  // given, receives the whole filtered translation so far each time it
  // changes, on the thread that reads the reply.
  base::Result<std::string> TranslateStream(const base::Context& ctx, const Profile& profile, std::string_view text,
                                            std::string_view targetLanguage, std::span<const Turn> turns,
                                            const StreamFunc& onText) const;
  base::Result<std::string> Translate(const base::Context& ctx, const Profile& profile, std::string_view text,
                                      std::string_view targetLanguage, std::span<const Turn> turns = {}) const;

  // Answers a question about the transcript; markup in the answer is kept.
  base::Result<std::string> Chat(const base::Context& ctx, const Profile& profile, std::string_view answerLanguage,
                                 std::string_view transcript, std::span<const Message> history,
                                 std::string_view question) const;

  // Opens a connection before the first translation; reports nothing.
  void Warm(const base::Context& ctx, const Profile& profile) const;
  // Makes a local model server load its model; reports nothing.
  void PreloadLocal(const base::Context& ctx, const Profile& profile) const;
  // The settings window's connection test: one short translation.
  base::Result<void> Check(const base::Context& ctx, const Profile& profile, std::string_view targetLanguage) const;

 private:
  base::Result<std::string> complete(const base::Context& ctx, const Profile& profile,
                                     std::span<const Message> messages, bool allowLocalExtras, int maxTokens,
                                     const StreamFunc& onText) const;
  base::Result<std::string> send(const base::Context& ctx, const std::string& url, std::span<const Message> messages,
                                 bool temperature, const Profile& profile, bool localExtras, int maxTokens,
                                 const StreamFunc& onText) const;
};

}  // namespace quorlex::translate
