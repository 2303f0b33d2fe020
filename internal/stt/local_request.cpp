/*
 * Uploads one utterance as a form and reduces the server's JSON reply to its text, handing
 * failures back as error results.
 */
#include "internal/stt/local_request.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace quorlex::stt {

base::Result<std::string> transcribe(const base::Context& ctx, const std::string& url,
                                     platform::http::MultipartForm form, base::Duration limit, std::string_view name) {
  auto [rctx, cancel] = base::WithTimeout(ctx, limit);
  platform::http::Request req{.Method = "POST", .URL = url, .Form = std::move(form)};
  auto resp = platform::http::Do(rctx, req);
  if (!resp) {
    cancel();
    return base::Fail(base::WithCause(fmt::format("{} 请求失败：{}", name, resp.error().message()), resp.error()));
  }
  auto body = resp->ReadAll(kMaxReplyBytes);
  resp->Close();
  // The token also governs reading the body, so it is released only now and `limit` bounds the
  // whole exchange.
  cancel();
  if (!body) return base::Fail(body.error());
  if (resp->StatusCode != 200) {
    return base::Fail(fmt::format("{} 返回 HTTP {}: {}", name, resp->StatusCode, base::TrimSpace(*body)));
  }
  try {
    auto reply = nlohmann::json::parse(*body);
    // Thrown here so that a non-object reply takes the same error path as malformed JSON.
    if (!reply.is_object()) throw nlohmann::json::type_error::create(302, "the reply is not an object", nullptr);
    auto text = reply.find("text");
    // A missing or null text means nothing was recognised: {"text":null} gives an empty success,
    // while {"text":5} throws in get and becomes an error.
    if (text == reply.end() || text->is_null()) return std::string();
    return text->get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    base::Error cause(e.what());
    return base::Fail(base::WithCause(fmt::format("{} 响应无法解析：{}", name, cause.message()), cause));
  }
}

}  // namespace quorlex::stt
