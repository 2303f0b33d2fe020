/*
 * Turns a Config into indented JSON text and reads such text back over an existing Config. Both
 * directions rest on the fields overloads, which hand a callback the key and a reference to the
 * member for one section. Encoder appends to a single output string and recurses through sections
 * and lists, with depth setting the indentation. Decoder walks a parsed JSON tree instead, looks
 * up the matching member for a key and recurses with a dotted path used in error messages. The
 * first mismatch stops decoding, and fields set before it stay changed.
 */
#include "internal/config/codec.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace quorlex::config {

namespace {

// Ordered, so keys are applied in file order (the last spelling of a key wins).
using Json = nlohmann::ordered_json;

// Every section lists its fields once, in file order; encoding and decoding
// both walk these lists, so they cannot disagree.
template <typename F>
void fields(LocalSTT& s, F&& f) {
  // The string is the key stored in the file. If it is renamed, values saved under the former key
  // count as unknown and are skipped on load.
  f("serverPath", s.ServerPath);
  f("modelPath", s.ModelPath);
  f("threads", s.Threads);
  f("language", s.Language);
}
template <typename F>
void fields(CohereSTT& s, F&& f) {
  f("serverPath", s.ServerPath);
  f("modelPath", s.ModelPath);
  f("mmprojPath", s.MmprojPath);
  f("threads", s.Threads);
}
template <typename F>
void fields(Soniox& s, F&& f) {
  f("region", s.Region);
  f("endpoint", s.Endpoint);
  f("model", s.Model);
  f("languageHints", s.LanguageHints);
  f("endpointDetection", s.EndpointDetection);
  f("maxEndpointDelayMS", s.MaxEndpointDelayMS);
  f("endpointSensitivity", s.EndpointSensitivity);
  f("endpointLatencyAdjustment", s.EndpointLatencyAdjustment);
}
template <typename F>
void fields(LocalTranslate& s, F&& f) {
  f("serverPath", s.ServerPath);
  f("modelPath", s.ModelPath);
  f("threads", s.Threads);
}
template <typename F>
void fields(Profile& s, F&& f) {
  f("id", s.ID);
  f("name", s.Name);
  f("baseURL", s.BaseURL);
  f("model", s.Model);
}
template <typename F>
void fields(ContextPreset& s, F&& f) {
  f("id", s.ID);
  f("name", s.Name);
  f("text", s.Text);
}
template <typename F>
void fields(Translate& s, F&& f) {
  f("mode", s.Mode);
  f("local", s.Local);
  f("profiles", s.Profiles);
  f("activeID", s.ActiveID);
  f("targetLanguage", s.TargetLanguage);
  f("skip", s.Skip);
  f("contexts", s.Contexts);
  f("activeContextID", s.ActiveContextID);
}
template <typename F>
void fields(Chat& s, F&& f) {
  f("profileID", s.ProfileID);
  f("systemPrompt", s.SystemPrompt);
}
template <typename F>
void fields(Appearance& s, F&& f) {
  f("theme", s.Theme);
  f("darkTheme", s.DarkTheme);
  f("followSystem", s.FollowSystem);
  f("translucent", s.Translucent);
}
template <typename F>
void fields(Dubbing& s, F&& f) {
  f("enabled", s.Enabled);
  f("model", s.Model);
  f("speaker", s.Speaker);
  f("speed", s.Speed);
  f("maxSpeed", s.MaxSpeed);
  f("volume", s.Volume);
}
template <typename F>
void fields(Subtitles& s, F&& f) {
  f("content", s.Content);
  f("fontSize", s.FontSize);
  f("opacity", s.Opacity);
  f("lines", s.Lines);
}
template <typename F>
void fields(AutoStop& s, F&& f) {
  f("onSourceEnd", s.OnSourceEnd);
}
template <typename F>
void fields(Config& c, F&& f) {
  // The order of these calls is the order of keys in the written file. A member that isn't listed
  // here is neither saved nor loaded.
  f("recognition", c.Recognition);
  f("local", c.Local);
  f("cohere", c.Cohere);
  f("soniox", c.Soniox);
  f("translate", c.Translate);
  f("chat", c.Chat);
  f("defaultSource", c.DefaultSource);
  f("sourceLanguage", c.SourceLanguage);
  f("uiLanguage", c.UILanguage);
  f("languagePair", c.LanguagePair);
  f("recordsDir", c.RecordsDir);
  f("lastSessionPath", c.LastSessionPath);
  f("pinMain", c.PinMain);
  f("showFloater", c.ShowFloater);
  f("fontScale", c.FontScale);
  f("appearance", c.Appearance);
  f("dubbing", c.Dubbing);
  f("subtitles", c.Subtitles);
  f("autoStop", c.AutoStop);
}

// Selects the section overloads of Encoder::value and Decoder::decode for types that have a field
// list. The lists sit in an unnamed namespace, which argument-dependent lookup doesn't search, so
// a new section's list has to be declared above this point.
template <typename T>
concept Section = requires(T& t) { fields(t, [](const char*, auto&) {}); };

// ---- encoding -----------------------------------------------------------

// Strings as the classic JSON writer escapes them: <, > and & as \u
// escapes (so the file is safe to embed), U+2028/U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD.
void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0, n; i < s.size(); i += n) {
    char32_t c = base::DecodeRune(s, i, &n);
    // Characters with a short escape finish here: continue goes on with the outer loop, which
    // still advances by n.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (c == base::kReplacementChar && n == 1) {
      // Length 1 means an undecodable byte. A real U+FFFD has length 3 and is copied through the
      // last branch.
      out += "\ufffd";
    } else {
      out.append(s.substr(i, n));
    }
  }
  out.push_back('"');
}

// Shortest text that reads back as the same double; plain notation unless
// the magnitude is tiny or huge.
void writeDouble(std::string& out, double f) {
  if (!std::isfinite(f)) f = 0;  // JSON has no NaN or infinity
  char buf[64];
  double a = std::fabs(f);
  // Zero is excluded because it is below 1e-6 but should print as plain 0. With fixed notation
  // kept to this range, the digits fit easily in buf.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Without a precision argument, to_chars gives the shortest digits that round-trip. A whole
  // number gets no decimal point, so 1.0 is written as 1.
  auto r = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // "1e-07" -> "1e-7": a two-digit exponent with a leading zero loses it.
    auto e = s.find('e');
    // For "1e-07" the e is at index 1 and the size is 5, so the zero at index 3 goes. "1e+21" has
    // no leading zero, and three-digit exponents fail the size test.
    if (e != std::string::npos && s.size() == e + 4 && s[e + 2] == '0') s.erase(e + 2, 1);
  }
  out += s;
}

struct Encoder {
  std::string out;
  int depth = 0;

  void indent() {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void value(const std::string& s) { writeString(out, s); }
  void value(int64_t v) { out += std::to_string(v); }
  void value(double v) { writeDouble(out, v); }
  void value(bool v) { out += v ? "true" : "false"; }

  template <typename T>
  void value(const std::vector<T>& list) {
    // An empty list stays on one line; the general path would put its closing bracket on a line of
    // its own.
    if (list.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    ++depth;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out.push_back(',');
      indent();
      value(list[i]);
    }
    // Lowered before the last indent, so that the closing bracket lines up with the line that
    // opened the list.
    --depth;
    indent();
    out.push_back(']');
  }

  template <Section T>
  void value(const T& section) {
    out.push_back('{');
    ++depth;
    bool first = true;
    // The field lists take a mutable reference because the decoder writes through them. Here the
    // callback only reads, so casting const away changes nothing.
    fields(const_cast<T&>(section), [&](const char* key, auto& field) {
      // The comma is written before each field but the first, which avoids a trailing comma that
      // JSON doesn't allow.
      if (!first) out.push_back(',');
      first = false;
      indent();
      writeString(out, key);
      out += ": ";
      value(field);
    });
    --depth;
    indent();
    out.push_back('}');
  }
};

// ---- decoding -----------------------------------------------------------

std::string jsonKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    // Numbers carry their own text, so the error shows which value was refused.
    case Json::value_t::number_float: return "number " + j.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number " + j.dump();
    default: return "value";
  }
}

// path is the dotted key path. A string given for threads in the local section reads "json: cannot
// unmarshal string into field local.threads of type int64".
base::Error mismatch(const Json& j, const std::string& path, const char* type) {
  return base::Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonKind(j), path, type));
}

struct Decoder {
  // null leaves a scalar or section as it is and empties a list, as the
  // classic mapping does.
  base::Result<void> decode(const Json& j, std::string& v, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_string()) return base::Fail(mismatch(j, path, "string"));
    v = j.get<std::string>();
    return {};
  }
  base::Result<void> decode(const Json& j, int64_t& v, const std::string& path) {
    if (j.is_null()) return {};
    // The parser's number type decides, not the value: 2.0 is parsed as a float and is refused
    // although it is whole.
    if (j.is_number_integer()) {
      v = j.get<int64_t>();
      return {};
    }
    if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      v = static_cast<int64_t>(j.get<uint64_t>());
      return {};
    }
    return base::Fail(mismatch(j, path, "int64"));
  }
  base::Result<void> decode(const Json& j, double& v, const std::string& path) {
    if (j.is_null()) return {};
    // Integers are accepted too, which is needed because writeDouble prints whole values without a
    // decimal point.
    if (!j.is_number()) return base::Fail(mismatch(j, path, "float64"));
    v = j.get<double>();
    return {};
  }
  base::Result<void> decode(const Json& j, bool& v, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return base::Fail(mismatch(j, path, "bool"));
    v = j.get<bool>();
    return {};
  }
  template <typename T>
  base::Result<void> decode(const Json& j, std::vector<T>& v, const std::string& path) {
    if (j.is_null()) {
      v.clear();
      return {};
    }
    if (!j.is_array()) return base::Fail(mismatch(j, path, "array"));
    // Elements are decoded into a fresh list, so old entries are replaced rather than merged, and
    // an element that fails leaves the existing list untouched. Keys absent from an element keep
    // that type's initial values.
    std::vector<T> out(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      // The path has no index, so an error in any profile names translate.profiles and the key,
      // not the position.
      if (auto r = decode(j[i], out[i], path); !r) return r;
    }
    v = std::move(out);
    return {};
  }
  template <Section T>
  base::Result<void> decode(const Json& j, T& section, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_object()) return base::Fail(mismatch(j, path, "object"));
    // Runs in file order, so "Model" followed by "model" sets the same field twice and the later
    // value stays.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      // An exact name wins over a case-insensitive one.
      const char* match = nullptr;
      fields(section, [&](const char* name, auto&) {
        if (key == name) match = name;
      });
      if (!match) {
        fields(section, [&](const char* name, auto&) {
          // Reached when no exact name fits. The first listed field that matches is taken.
          if (!match && base::EqualFold(key, name)) match = name;
        });
      }
      // Unknown keys are skipped without an error, so their values are not checked either.
      if (!match) continue;
      base::Result<void> r;
      fields(section, [&](const char* name, auto& field) {
        if (name == match) r = decode(it.value(), field, path.empty() ? name : path + "." + name);
      });
      if (!r) return r;
    }
    return {};
  }
};

}  // namespace

std::string encodeConfig(const Config& c) {
  Encoder e;
  e.value(c);
  e.out.push_back('\n');
  // out is a member, not a local variable, so it would be copied without the explicit move.
  return std::move(e.out);
}

base::Result<void> decodeConfig(std::string_view data, Config& c) {
  Json j;
  try {
    // Duplicate keys: the last one wins, as the decoder applies them in order.
    j = Json::parse(data.begin(), data.end());
  } catch (const Json::exception& e) {
    return base::Fail(e.what());
  }
  // The path starts empty, so top-level keys appear without a leading dot. A document that is just
  // null succeeds and leaves c unchanged.
  return Decoder{}.decode(j, c, "");
}

}  // namespace quorlex::config
