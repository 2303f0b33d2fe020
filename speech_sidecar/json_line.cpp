/*
 * Parses one flat object into a map of tagged values and, in the other direction, builds and
 * prints event lines. parseJsonObject walks the text with a single position, which the string and
 * number readers advance past what they consume. The typed getters hide absence and type mismatch
 * behind a default, so callers need hasMember to tell a missing member from a zero one. For
 * output, jsonMember renders a value to text, buildJsonObject joins the members and writeEvent
 * prints the line.
 */
#include "speech_sidecar/json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace quorlex::speak {
namespace {

std::mutex outputMu;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipSpace(std::string_view s, size_t& pos) {
  while (pos < s.size() && isJsonSpace(s[pos])) ++pos;
}

bool startsWithAt(std::string_view s, size_t pos, std::string_view word) {
  return s.substr(pos, word.size()) == word;
}

// The value of the leading hexadecimal digits of four characters.
uint32_t leadingHex(std::string_view four) {
  uint32_t v = 0;
  // Stops at the first character that is not a hex digit, so "12G4" gives 0x12 and no digits at
  // all give 0.
  for (char c : four) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

bool isIntegerLiteral(std::string_view lit) {
  size_t i = (!lit.empty() && lit[0] == '-') ? 1 : 0;
  if (i == lit.size()) return false;
  for (; i < lit.size(); ++i) {
    if (lit[i] < '0' || lit[i] > '9') return false;
  }
  return true;
}

bool parseNumber(std::string_view line, size_t& pos, JsonValue& v) {
  // strtod would skip white space that skipSpace does not, such as a vertical tab, so refuse it
  // first.
  if (std::isspace(static_cast<unsigned char>(line[pos]))) return false;
  // strtod needs a terminated string; the literal cannot be longer than the rest.
  std::string rest(line.substr(pos));
  char* end = nullptr;
  double d = std::strtod(rest.c_str(), &end);
  size_t used = static_cast<size_t>(end - rest.c_str());
  if (used == 0) return false;
  v.kind = kJsonNumber;
  v.number = d;
  std::string_view lit(rest.data(), used);
  // Above 2^53 a double skips integers, so 9007199254740993 would come back as 9007199254740992;
  // plain digit literals are therefore parsed a second time as int64.
  if (isIntegerLiteral(lit)) {
    int64_t exact = 0;
    auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), exact);
    // A literal beyond 64 bits fails here and keeps just the double, which integerField then
    // saturates.
    if (ec == std::errc() && p == lit.data() + lit.size()) {
      v.integer = exact;
      v.hasInteger = true;
    }
  }
  pos += used;
  return true;
}

const JsonValue* find(const JsonObject& obj, std::string_view name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &it->second;
}

}  // namespace

// Picks one to four bytes by the size of cp and puts six bits in each continuation byte: 0xE9
// becomes C3 A9.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// pos must be at the opening quote and ends just past the closing one; on failure both pos and out
// may be left part way.
bool parseJsonString(std::string_view line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return false;
    char e = line[pos++];
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (line.size() - pos < 4) return false;
        uint32_t cp = leadingHex(line.substr(pos, 4));
        pos += 4;
        // Characters beyond 0xFFFF arrive as two escapes: D83D then DE00 gives 0x3D * 0x400 +
        // 0x200 + 0x10000 = 0x1F600. When the second is not a low surrogate, pos stays put and the
        // loop decodes it by itself.
        if (cp >= 0xD800 && cp <= 0xDBFF && line.size() - pos >= 6 && line[pos] == '\\' &&
            line[pos + 1] == 'u') {
          uint32_t low = leadingHex(line.substr(pos + 2, 4));
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = (cp - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
            pos += 6;
          }
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Members read before an error stay in out, so its contents count only when this returns true.
bool parseJsonObject(std::string_view line, JsonObject& out) {
  size_t pos = 0;
  skipSpace(line, pos);
  if (pos >= line.size() || line[pos] != '{') return false;
  ++pos;
  for (;;) {
    skipSpace(line, pos);
    if (pos < line.size() && line[pos] == '}') return true;
    std::string name;
    if (!parseJsonString(line, pos, name)) return false;
    skipSpace(line, pos);
    if (pos >= line.size() || line[pos] != ':') return false;
    ++pos;
    skipSpace(line, pos);
    if (pos >= line.size()) return false;

    JsonValue v;
    if (line[pos] == '"') {
      v.kind = kJsonString;
      if (!parseJsonString(line, pos, v.text)) return false;
    } else if (startsWithAt(line, pos, "true")) {
      v.kind = kJsonBool;
      v.flag = true;
      pos += 4;
    } else if (startsWithAt(line, pos, "false")) {
      v.kind = kJsonBool;
      pos += 5;
    } else if (startsWithAt(line, pos, "null")) {
      // kind stays at its default of null, so the member exists for hasMember while the typed
      // getters return their defaults.
      pos += 4;
    } else if (!parseNumber(line, pos, v)) {
      return false;
    }
    out[std::move(name)] = std::move(v);

    skipSpace(line, pos);
    if (pos >= line.size()) return false;
    if (line[pos] == '}') return true;
    if (line[pos] != ',') return false;
    ++pos;
  }
}

bool hasMember(const JsonObject& obj, std::string_view name) { return find(obj, name) != nullptr; }

std::string stringField(const JsonObject& obj, std::string_view name) {
  const JsonValue* v = find(obj, name);
  return v && v->kind == kJsonString ? v->text : std::string();
}

double numberField(const JsonObject& obj, std::string_view name) {
  const JsonValue* v = find(obj, name);
  return v && v->kind == kJsonNumber ? v->number : 0;
}

int64_t integerField(const JsonObject& obj, std::string_view name) {
  const JsonValue* v = find(obj, name);
  if (!v || v->kind != kJsonNumber) return 0;
  return v->hasInteger ? v->integer : saturateToInt64(v->number);
}

bool boolField(const JsonObject& obj, std::string_view name) {
  const JsonValue* v = find(obj, name);
  return v && v->kind == kJsonBool && v->flag;
}

std::string quoteJson(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall into the
    // control-character branch below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

JsonMember jsonMember(std::string name, std::string_view value) {
  return {std::move(name), quoteJson(value)};
}

JsonMember jsonMember(std::string name, int64_t value) {
  return {std::move(name), std::to_string(value)};
}

std::string buildJsonObject(const std::vector<JsonMember>& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    out += quoteJson(members[i].first);
    out += ':';
    // Already JSON text; quoting it again would turn numbers into strings.
    out += members[i].second;
  }
  out += '}';
  return out;
}

void writeEvent(const std::string& objectText) {
  // Joined before locking and written in one call under the lock, so events from two threads
  // cannot interleave; the flush passes the line on at once even when stdout is a pipe.
  std::string line = objectText + '\n';
  std::lock_guard lock(outputMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int64_t saturateToInt64(double v) {
  // NaN compares false with both limits, so it has to be caught before them.
  if (std::isnan(v)) return 0;
  // 2^63 is exact in double; anything at or beyond it does not fit.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Casting an out-of-range double to an integer is undefined behaviour, so both limits are tested
  // before the cast.
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int32_t saturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

float saturateToFloat(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Infinity and oversized values such as 1e300 become the largest finite float.
  if (v >= kMax) return std::numeric_limits<float>::max();
  if (v <= -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

}  // namespace quorlex::speak
