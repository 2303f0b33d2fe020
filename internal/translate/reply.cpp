/*
 * Decodes the JSON that chat-completion services send back: a whole reply, a model list, a
 * streamed reply and the body of a failed request. The small helpers check member types first, so
 * the later reads cannot meet a wrong type and throw. parseReply and parseModelList turn an
 * undecodable body into an error, while readStream skips an undecodable chunk and reads on. A
 * service's own error message takes precedence over other content, and reasoning text is filtered
 * out before a translation is tested for being empty.
 */
#include "internal/translate/detail/reply.h"

#include "internal/base/text.h"
#include "internal/translate/detail/filters.h"

namespace quorlex::translate::detail {
namespace {

using nlohmann::json;

// Field types as a strict record decoder sees them: a member that is present
// with the wrong type makes the whole record undecodable; null is absent.
bool isA(const json& j, const char* key, json::value_t want) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() || it->type() == want;
}

bool stringOrAbsent(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() || it->is_string();
}

// Gives an empty string for a missing, null or wrongly typed member, so callers that must tell
// these apart check with stringOrAbsent first.
std::string stringAt(const json& j, const char* key) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The "error" member: true when it decodes; message is its text.
bool errorMember(const json& j, std::string& message) {
  if (!isA(j, "error", json::value_t::object)) return false;
  auto it = j.find("error");
  // No error reported still counts as decoded; message stays empty, and callers test that to see
  // whether the service complained.
  if (it == j.end() || it->is_null()) return true;
  if (!stringOrAbsent(*it, "message")) return false;
  message = stringAt(*it, "message");
  return true;
}

// The first element of "choices", or null when there is none; false when
// the member does not decode.
bool firstChoice(const json& j, const char* inner, json& choice) {
  if (!isA(j, "choices", json::value_t::array)) return false;
  auto it = j.find("choices");
  if (it == j.end() || it->is_null()) return true;
  // Every element is checked although only the first is used, so one malformed later choice
  // rejects the record.
  for (const json& c : *it) {
    if (!c.is_object() && !c.is_null()) return false;
    if (c.is_object() && !isA(c, inner, json::value_t::object)) return false;
    // Only whole replies are checked for "text", since parseReply falls back to it and readStream
    // does not.
    if (c.is_object() && std::string_view(inner) == "message" && !stringOrAbsent(c, "text")) return false;
  }
  // A null first element becomes an empty object, because callers read a null choice as "no
  // choices at all".
  if (!it->empty()) choice = it->front().is_null() ? json::object() : it->front();
  return true;
}

std::string innerContent(const json& choice, const char* inner) {
  auto it = choice.find(inner);
  if (it == choice.end() || !it->is_object()) return "";
  auto c = it->find("content");
  return c == it->end() ? std::string() : messageContent(*c);
}

base::Error unparsable(const std::string& why) {
  return base::WithCause("无法解析服务响应：" + why, base::Error(why));
}

base::Result<json> parseJSON(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return base::Fail(unparsable(e.what()));
  }
}

}  // namespace

// Content may be a plain string or an array of parts, whose "text" strings are joined without a
// separator: parts "Hel" and "lo" give "Hello". Parts without such a string are skipped, and other
// kinds of content give an empty string.
std::string messageContent(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return "";
  std::string out;
  for (const json& part : content) {
    if (!part.is_object()) continue;
    auto t = part.find("text");
    if (t != part.end() && t->is_string()) out += t->get_ref<const std::string&>();
  }
  return out;
}

std::string errorSnippet(std::string_view body) {
  // With exceptions off, a body that is not JSON gives a discarded value, which is not an object,
  // so the code falls through to the raw text.
  json j = json::parse(body, nullptr, false);
  if (j.is_object() && stringOrAbsent(j, "message")) {
    std::string inner;
    if (errorMember(j, inner)) {
      // The nested error message is preferred, then a top-level "message"; if both are empty the
      // body itself is shown.
      if (!inner.empty()) return inner;
      if (std::string top = stringAt(j, "message"); !top.empty()) return top;
    }
  }
  std::string text = base::TrimSpace(body);
  if (text.size() <= kErrorSnippetBytes) return text;
  // The cut keeps whole characters, and the ellipsis comes on top of the byte limit.
  return std::string(base::CutBytesAtBoundary(text, kErrorSnippetBytes)) + "…";
}

base::Result<std::string> parseReply(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed) return base::Fail(parsed.error());
  const json& j = *parsed;
  std::string errMessage;
  json choice;
  if (!j.is_object() || !errorMember(j, errMessage) || !firstChoice(j, "message", choice)) {
    return base::Fail(unparsable("reply is not a chat completion"));
  }
  if (!errMessage.empty()) return base::Fail("服务返回错误：" + errMessage);
  if (choice.is_null()) return base::Fail("服务未返回任何结果");
  std::string text = innerContent(choice, "message");
  // Some services answer in the older completion form, with the text directly in the choice.
  if (text.empty()) text = stringAt(choice, "text");
  text = stripThinkTags(text);
  // Tested after the think tags are removed, so a reply holding nothing but reasoning is an error
  // too.
  if (text.empty()) return base::Fail("服务返回了空译文");
  return text;
}

base::Result<std::vector<std::string>> parseModelList(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed) return base::Fail(parsed.error());
  const json& j = *parsed;
  std::string errMessage;
  bool decodes = j.is_object() && errorMember(j, errMessage) && isA(j, "data", json::value_t::array);
  std::vector<std::string> ids;
  // A reply without "data" is accepted and gives an empty list.
  if (decodes && j.contains("data") && j["data"].is_array()) {
    for (const json& m : j["data"]) {
      if (m.is_null()) continue;
      if (!m.is_object() || !stringOrAbsent(m, "id")) {
        decodes = false;
        break;
      }
      ids.push_back(stringAt(m, "id"));
    }
  }
  if (!decodes) return base::Fail(unparsable("reply is not a model list"));
  if (!errMessage.empty()) return base::Fail("服务返回错误：" + errMessage);
  return ids;
}

// Reads server-sent events line by line and passes each delta through one thinkFilter, which lives
// for the whole stream because a tag may be split across chunks. onText gets the filter's
// accumulated text, not the single piece.
base::Result<std::string> readStream(const base::ReadFunc& body, const StreamFunc& onText) {
  base::LineReader lines(body, kMaxStreamLine);
  thinkFilter filter;
  for (;;) {
    auto line = lines.ReadLine();
    if (!line) return base::Fail(base::WithCause("读取流式响应失败：" + line.error().message(), line.error()));
    // An empty optional is the end of the body, as opposed to a read error above; it ends the loop
    // just as "[DONE]" does.
    if (!*line) break;
    std::string trimmed = base::TrimSpace(**line);
    // Blank separator lines, comments and other event fields carry no text.
    if (!trimmed.starts_with("data:")) continue;
    std::string payload = base::TrimSpace(std::string_view(trimmed).substr(5));
    if (payload == "[DONE]") break;
    json chunk = json::parse(payload, nullptr, false);
    std::string errMessage;
    json choice;
    if (!chunk.is_object() || !errorMember(chunk, errMessage) || !firstChoice(chunk, "delta", choice)) continue;
    if (!errMessage.empty()) return base::Fail("服务返回错误：" + errMessage);
    // A chunk may decode and still hold no choice, for instance one that reports only usage.
    if (choice.is_null()) continue;
    std::string piece = innerContent(choice, "delta");
    if (piece.empty()) continue;
    FilterUpdate u = filter.Write(piece);
    if (u.changed && onText) onText(u.text);
  }
  std::string text = filter.Finish();
  if (text.empty()) return base::Fail("服务返回了空译文");
  return text;
}

}  // namespace quorlex::translate::detail
