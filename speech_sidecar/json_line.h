// The sidecar's own JSON-lines codec: one flat object per line, members that
// are strings, numbers, booleans or null. Nested objects and arrays are
// neither read nor written.
//
// Threading: the parser and builders are pure; writeEvent serialises whole
// lines on standard output under one process-wide lock, which is always the
// innermost lock of the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlex::speak {

enum JsonKind : int { kJsonNull = 0, kJsonString = 1, kJsonNumber = 2, kJsonBool = 3 };

struct JsonValue {
  int kind = kJsonNull;
  std::string text;
  double number = 0;
  int64_t integer = 0;
  bool hasInteger = false;  // the literal was an integer that fits 64 bits
  bool flag = false;
};

// Ordered by name, compared bytewise; the last duplicate of a name wins.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// {name, value text}; the value text is already valid JSON.
using JsonMember = std::pair<std::string, std::string>;

bool parseJsonObject(std::string_view line, JsonObject& out);
bool parseJsonString(std::string_view line, size_t& pos, std::string& out);
void appendUtf8(std::string& s, uint32_t codePoint);

bool hasMember(const JsonObject& obj, std::string_view name);
std::string stringField(const JsonObject& obj, std::string_view name);
double numberField(const JsonObject& obj, std::string_view name);
// The exact integer when the literal had one, else the number truncated toward
// zero; NaN gives 0 and values beyond the range saturate.
int64_t integerField(const JsonObject& obj, std::string_view name);
bool boolField(const JsonObject& obj, std::string_view name);

std::string quoteJson(std::string_view s);
JsonMember jsonMember(std::string name, std::string_view value);
JsonMember jsonMember(std::string name, int64_t value);
std::string buildJsonObject(const std::vector<JsonMember>& members);

// Writes the object text and a line feed to standard output and flushes it.
void writeEvent(const std::string& objectText);

// Saturating conversions of numbers read from commands.
int64_t saturateToInt64(double v);
int32_t saturateToInt32(double v);
float saturateToFloat(double v);

}  // namespace quorlex::speak
