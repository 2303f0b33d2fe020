/*
 * Talks to a chat completion service over HTTP. Completions and the preload go through send, which
 * makes one POST and reads the answer as an event stream or as one JSON body. complete wraps send
 * in a loop that drops optional fields the service rejects and records the refusal, so that later
 * calls start without them. A bad HTTP status travels as an APIError inside base::Error, and the
 * retry logic takes it out again with base::As.
 */
#include "internal/translate/client.h"

#include <fmt/format.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/translate/detail/adapt.h"
#include "internal/translate/detail/reply.h"
#include "internal/translate/endpoint.h"

namespace quorlex::translate {
namespace {

namespace http = platform::http;
using nlohmann::ordered_json;

constexpr std::string_view kUserAgent = "Quorlex/0.1";
constexpr size_t kBodyBuffer = 4096;
constexpr size_t kWarmBodyBytes = 64 * 1024;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

base::Error requestFailed(const base::Error& cause) { return base::WithCause("请求失败：" + cause.message(), cause); }

// A service may echo what it was sent; its texts never carry the key on.
base::Error withoutKey(const base::Error& err, std::string_view key) {
  // An empty key would be found in any text, so it is ruled out before the search.
  if (key.empty() || !base::Contains(err.message(), key)) return err;
  std::string text = base::ReplaceAll(err.message(), key, "***");
  return err.cause() ? base::Error::Caused(std::move(text), *err.cause()) : base::Error(std::move(text));
}

// Optional fields are left out of the body when off, since a service may reject a field merely for
// being there. A maxTokens of 0 sends no limit.
std::string requestBody(const std::string& model, std::span<const Message> messages, bool temperature,
                        int maxTokens, bool stream, bool localExtras) {
  ordered_json body;
  body["model"] = model;
  ordered_json list = ordered_json::array();
  for (const Message& m : messages) list.push_back({{"role", m.Role}, {"content", m.Content}});
  body["messages"] = std::move(list);
  if (temperature) body["temperature"] = 0.2;
  if (maxTokens > 0) body["max_tokens"] = maxTokens;
  body["stream"] = stream;
  if (localExtras) {
    body["reasoning_effort"] = "none";
    body["chat_template_kwargs"] = {{"enable_thinking", false}};
  }
  // Invalid UTF-8 becomes U+FFFD rather than failing the request.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The response body behind a small buffer that can look ahead.
class bufferedBody {
 public:
  explicit bufferedBody(http::Response& resp) : resp_(resp) {}

  // Up to n bytes from the start, without consuming them.
  std::string_view Peek(size_t n) {
    while (buf_.size() - off_ < n && !eof_ && !err_) fill();
    // Shorter than n if the body ends or fails first. The view points into buf_ and is valid only
    // until the next fill.
    return std::string_view(buf_).substr(off_, std::min(n, buf_.size() - off_));
  }

  base::Result<size_t> Read(char* out, size_t n) {
    if (off_ == buf_.size() && !eof_ && !err_) fill();
    // Bytes already buffered are handed out before a stored error is reported. A result of 0 means
    // the end of the body, so callers must pass an n above 0.
    if (off_ == buf_.size()) {
      if (err_) return base::Fail(*err_);
      return size_t{0};
    }
    size_t k = std::min(n, buf_.size() - off_);
    std::memcpy(out, buf_.data() + off_, k);
    off_ += k;
    return k;
  }

  base::ReadFunc Func() {
    // The returned function holds this, so the bufferedBody must outlive it.
    return [this](char* out, size_t n) { return Read(out, n); };
  }

 private:
  void fill() {
    // Space is reclaimed only when everything has been consumed; bytes that were peeked but not
    // read stay in place.
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    char chunk[kBodyBuffer];
    auto r = resp_.Read(chunk, sizeof chunk);
    if (!r) {
      err_ = r.error();
    } else if (*r == 0) {
      eof_ = true;
    } else {
      buf_.append(chunk, *r);
    }
  }

  http::Response& resp_;
  std::string buf_;
  size_t off_ = 0;
  bool eof_ = false;
  std::optional<base::Error> err_;
};

}  // namespace

std::string APIError::Text() const {
  return Body.empty() ? fmt::format("HTTP {}", Status) : fmt::format("HTTP {}: {}", Status, Body);
}

base::Error APIError::AsError() const {
  // The typed error rides along as the detail, which is how complete gets at the status and body.
  return base::Error(Text()).WithDetail(std::make_shared<APIError>(Status, Body));
}

base::Result<std::string> Client::send(const base::Context& ctx, const std::string& url,
                                       std::span<const Message> messages, bool temperature, const Profile& profile,
                                       bool localExtras, int maxTokens, const StreamFunc& onText) const {
  // The presence of a callback alone decides whether a stream is requested.
  const bool streaming = static_cast<bool>(onText);
  http::Request req;
  req.Method = "POST";
  req.URL = url;
  req.Body = requestBody(profile.Model, messages, temperature, maxTokens, streaming, localExtras);
  req.Header.push_back({"Content-Type", "application/json"});
  if (!profile.APIKey.empty()) req.Header.push_back({"Authorization", "Bearer " + profile.APIKey});
  req.Header.push_back({"User-Agent", std::string(kUserAgent)});
  if (streaming) req.Header.push_back({"Accept", "text/event-stream"});

  auto resp = HTTP.Do(ctx, req);
  if (!resp) return base::Fail(withoutKey(requestFailed(resp.error()), profile.APIKey));
  bufferedBody body(*resp);

  if (streaming && isSuccess(resp->StatusCode)) {
    // A stream is recognised by its content type or, failing that, by its first five bytes.
    // Otherwise the service answered in one piece despite the request; the text is then read below
    // and send does not call onText.
    std::string_view head = body.Peek(5);
    if (resp->Get("Content-Type").starts_with("text/event-stream") || head.starts_with("data:")) {
      auto text = detail::readStream(body.Func(), onText);
      if (!text) return base::Fail(withoutKey(text.error(), profile.APIKey));
      return text;
    }
  }
  // Has to go through body and not resp, because bytes that were peeked have already left resp.
  auto whole = base::ReadAll(body.Func(), detail::kMaxBodyBytes);
  if (!whole) return base::Fail(whole.error());
  if (!isSuccess(resp->StatusCode)) {
    std::string snippet = detail::errorSnippet(*whole);
    // The key is masked before the snippet enters the APIError, as this path does not pass through
    // withoutKey.
    if (!profile.APIKey.empty()) snippet = base::ReplaceAll(snippet, profile.APIKey, "***");
    return base::Fail(APIError(resp->StatusCode, std::move(snippet)).AsError());
  }
  auto text = detail::parseReply(*whole);
  if (!text) return base::Fail(withoutKey(text.error(), profile.APIKey));
  return text;
}

base::Result<std::string> Client::complete(const base::Context& ctx, const Profile& profile,
                                           std::span<const Message> messages, bool allowLocalExtras, int maxTokens,
                                           const StreamFunc& onText) const {
  auto url = Endpoint(profile.BaseURL);
  if (!url) return base::Fail(url.error());
  if (base::IsBlank(profile.Model)) return base::Fail("模型 ID 为空");

  const std::string key = detail::adaptationKey(*url, profile.Model);
  bool temperature = !detail::isRefused(detail::refusal::temperature, key);
  // The extra fields need the caller's consent, a local endpoint and no earlier refusal for this
  // endpoint and model.
  bool localExtras =
      allowLocalExtras && IsLocalEndpoint(profile.BaseURL) && !detail::isRefused(detail::refusal::localExtras, key);

  // Each retry turns one of the two flags off for good, so there are at most three requests. For
  // example, a 400 naming "temperature" drops that field, a following 422 drops the local extras,
  // and the third answer is returned whatever it is.
  for (;;) {
    auto text = send(ctx, *url, messages, temperature, profile, localExtras, maxTokens, onText);
    if (text) return text;
    const APIError* api = base::As<APIError>(text.error());
    // Failures without an HTTP status, such as a lost connection or an unreadable reply, are not
    // retried.
    if (!api) return text;
    // Tested before the extras, so a 400 that names temperature does not cost the extras as well.
    if (temperature && api->Status == 400 && base::Contains(base::ToLower(api->Body), "temperature")) {
      detail::rememberRefused(detail::refusal::temperature, key);
      temperature = false;
      continue;
    }
    // The body is not examined here: any 400 or 422 is blamed on the extras while they are on.
    if (localExtras && (api->Status == 400 || api->Status == 422)) {
      detail::rememberRefused(detail::refusal::localExtras, key);
      localExtras = false;
      continue;
    }
    return text;
  }
}

base::Result<std::vector<std::string>> Client::ListModels(const base::Context& ctx, std::string_view baseURL,
                                                          std::string_view apiKey) const {
  auto url = ModelsEndpoint(baseURL);
  if (!url) return base::Fail(url.error());
  const std::string key = base::TrimSpace(apiKey);
  http::Request req;
  req.URL = *url;
  if (!key.empty()) req.Header.push_back({"Authorization", "Bearer " + key});
  req.Header.push_back({"User-Agent", std::string(kUserAgent)});

  auto resp = HTTP.Do(ctx, req);
  if (!resp) return base::Fail(withoutKey(requestFailed(resp.error()), key));
  auto body = resp->ReadAll(detail::kMaxBodyBytes);
  if (!body) return base::Fail(body.error());
  if (!isSuccess(resp->StatusCode)) {
    std::string snippet = detail::errorSnippet(*body);
    if (!key.empty()) snippet = base::ReplaceAll(snippet, key, "***");
    return base::Fail(APIError(resp->StatusCode, std::move(snippet)).AsError());
  }

  auto list = detail::parseModelList(*body);
  if (!list) return base::Fail(withoutKey(list.error(), key));
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : *list) {
    std::string id = base::TrimSpace(raw);
    // insert reports false for an id already seen; the rest keep the order of the service.
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(std::move(id));
  }
  if (ids.empty()) return base::Fail("服务未返回任何可用模型");
  return ids;
}

base::Result<std::string> Client::Complete(const base::Context& ctx, const Profile& profile,
                                           std::span<const Message> messages) const {
  // No local extras, no token limit and no streaming.
  return complete(ctx, profile, messages, false, 0, nullptr);
}

// Makes a request just to have contacted the service before the first real one. It sends neither
// key nor messages, and the reply is read up to 64 KiB and discarded whatever its status.
void Client::Warm(const base::Context& ctx, const Profile& profile) const {
  auto url = Endpoint(profile.BaseURL);
  if (!url) return;
  auto [warmCtx, cancel] = base::WithTimeout(ctx, WarmTimeout);
  http::Request req;
  req.URL = *url;
  req.Header.push_back({"User-Agent", std::string(kUserAgent)});
  if (auto resp = HTTP.Do(warmCtx, req)) (void)resp->ReadAll(kWarmBodyBytes);
  cancel();
}

void Client::PreloadLocal(const base::Context& ctx, const Profile& profile) const {
  if (!IsLocalEndpoint(profile.BaseURL) || base::IsBlank(profile.Model)) return;
  auto url = Endpoint(profile.BaseURL);
  if (!url) return;
  auto [preloadCtx, cancel] = base::WithTimeout(ctx, PreloadTimeout);
  const std::string key = detail::adaptationKey(*url, profile.Model);
  // The smallest useful request: one word in, one token out. Temperature is left off, so only the
  // extras can need a retry.
  const Message hi[] = {{"user", "hi"}};
  bool extras = !detail::isRefused(detail::refusal::localExtras, key);
  auto r = send(preloadCtx, *url, hi, false, profile, extras, 1, nullptr);
  if (!r && extras) {
    const APIError* api = base::As<APIError>(r.error());
    if (api && (api->Status == 400 || api->Status == 422)) {
      // Recording the refusal also spares the first real request this detour. The second attempt
      // shares the time limit of the first, and its result is ignored.
      detail::rememberRefused(detail::refusal::localExtras, key);
      (void)send(preloadCtx, *url, hi, false, profile, false, 1, nullptr);
    }
  }
  cancel();
}

// Runs a real translation, so the address, the key and the model are all put to the test.
base::Result<void> Client::Check(const base::Context& ctx, const Profile& profile,
                                 std::string_view targetLanguage) const {
  auto [checkCtx, cancel] = base::WithTimeout(ctx, CheckTimeout);
  auto text = TranslateStream(checkCtx, profile, "This is a connection test for Quorlex.", targetLanguage, {}, nullptr);
  cancel();
  if (!text) return base::Fail(text.error());
  // A reply that parses but holds only white space still fails the check.
  if (base::IsBlank(*text)) return base::Fail("连接检查返回空译文");
  return {};
}

}  // namespace quorlex::translate
