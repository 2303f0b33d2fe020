/*
 * Checks a JSON line reader and writer by feeding them literal text and comparing the results. The
 * parser tests turn a line into a JsonObject and read it back through typed accessors, where
 * missing or mistyped members become defaults. String decoding, UTF-8 encoding and the writer are
 * tested directly, and a round trip then joins writer and parser. The last test covers the
 * saturating number conversions, whose limits also appear in the integer accessor's results.
 */
#include "speech_sidecar/json_line.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorlex::speak {
namespace {

// The table fixes where the parser is lenient and where it is strict. Text after the closing
// brace, a trailing comma, a plus sign and hex numbers pass; nested values, unquoted keys and
// cut-off input fail. {"a":1,} passes but {,} fails, so a comma needs a member before it.
TEST(ParseJsonObject, AcceptsAndRejectsByShape) {
  struct Case {
    std::string line;
    bool ok;
  };
  const Case cases[] = {
      {R"({"cmd":"speak"})", true},
      {" \t{\"cmd\":\"flush\"}", true},
      {R"({"cmd":"quit"} trailing text)", true},
      {R"({"a":1} {"b":2})", true},
      {"{}", true},
      {"{ }", true},
      {R"({"a":1,})", true},
      {"{,}", false},
      {R"(["speak"])", false},
      {"", false},
      {"   ", false},
      {R"({"a":true})", true},
      {R"({"a":truex})", false},
      {R"({"a":true,"b":false,"c":null})", true},
      {R"({"a":{"b":1}})", false},
      {R"({"a":[1]})", false},
      {R"({"a":1)", false},
      {R"({"a" 1})", false},
      {R"({"a":})", false},
      {R"({"a":)", false},
      {R"({a:1})", false},
      {R"({"a":"unterminated})", false},
      {R"({"a":"bad \x escape"})", false},
      {R"({"a":"\u12"})", false},
      {R"({"a":-1.5e3})", true},
      {R"({"a":+7})", true},
      {R"({"a":0x10})", true},
      {R"({"a":abc})", false},
  };
  for (const auto& c : cases) {
    JsonObject obj;
    EXPECT_EQ(parseJsonObject(c.line, obj), c.ok) << c.line;
  }
}

TEST(ParseJsonObject, ReadsOnlyTheFirstObjectAndLastDuplicateWins) {
  JsonObject obj;
  ASSERT_TRUE(parseJsonObject(R"({"a":1} {"b":2})", obj));
  EXPECT_TRUE(hasMember(obj, "a"));
  EXPECT_FALSE(hasMember(obj, "b"));

  // Cleared between parses so that a member left over from the previous line cannot satisfy the
  // checks below.
  obj.clear();
  ASSERT_TRUE(parseJsonObject(R"({"x":"text","x":5})", obj));
  EXPECT_EQ(obj.at("x").kind, kJsonNumber);
  // The later duplicate replaces the whole value: the text is empty again, not "text" left beside
  // the number 5.
  EXPECT_EQ(obj.at("x").text, "");
  EXPECT_EQ(integerField(obj, "x"), 5);
  EXPECT_EQ(stringField(obj, "x"), "");

  obj.clear();
  ASSERT_TRUE(parseJsonObject(R"({"x":5,"x":"text"})", obj));
  EXPECT_EQ(obj.at("x").kind, kJsonString);
  EXPECT_FALSE(obj.at("x").hasInteger);
  EXPECT_EQ(numberField(obj, "x"), 0);
  EXPECT_EQ(stringField(obj, "x"), "text");
}

TEST(ParseJsonObject, NumbersKeepExactIntegers) {
  JsonObject obj;
  ASSERT_TRUE(parseJsonObject(
      R"({"big":9007199254740993,"max":9223372036854775807,"over":9223372036854775808,)"
      R"("neg":-12,"frac":-2.5e1,"float":7.9,"plus":+7,"hex":0x10,"inf":inf,"nan":nan,"huge":1e300})",
      obj));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The exact integer therefore has to
  // be kept beside the double, which ends in 992.
  EXPECT_TRUE(obj.at("big").hasInteger);
  EXPECT_EQ(integerField(obj, "big"), 9007199254740993LL);
  EXPECT_EQ(obj.at("big").number, 9007199254740992.0);  // rounded as a double
  EXPECT_EQ(integerField(obj, "max"), std::numeric_limits<int64_t>::max());
  // This is one more than the int64 maximum, so there is no exact integer and the accessor clamps
  // instead of wrapping to a negative value.
  EXPECT_FALSE(obj.at("over").hasInteger);
  EXPECT_EQ(integerField(obj, "over"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integerField(obj, "neg"), -12);
  // Spelling decides, not value: -2.5e1 is the whole number -25 and +7 is 7, yet neither is
  // flagged as an exact integer. integerField must still return 7 for the latter.
  EXPECT_FALSE(obj.at("frac").hasInteger);
  EXPECT_EQ(numberField(obj, "frac"), -25.0);
  EXPECT_EQ(integerField(obj, "float"), 7);
  EXPECT_FALSE(obj.at("plus").hasInteger);
  EXPECT_EQ(integerField(obj, "plus"), 7);
  EXPECT_EQ(numberField(obj, "hex"), 16.0);
  EXPECT_TRUE(std::isinf(numberField(obj, "inf")));
  EXPECT_EQ(integerField(obj, "inf"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integerField(obj, "nan"), 0);
  EXPECT_EQ(integerField(obj, "huge"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integerField(obj, "absent"), 0);
}

TEST(ParseJsonObject, AccessorsDefaultByKind) {
  JsonObject obj;
  ASSERT_TRUE(parseJsonObject(R"({"s":"x","n":3,"b":true,"z":null})", obj));
  // A null member is present, which is how a caller tells it from an absent one. The accessors do
  // not convert between kinds: 3 does not become "3", and true does not become 1.
  EXPECT_TRUE(hasMember(obj, "z"));
  EXPECT_EQ(obj.at("z").kind, kJsonNull);
  EXPECT_TRUE(boolField(obj, "b"));
  EXPECT_FALSE(boolField(obj, "s"));
  EXPECT_FALSE(boolField(obj, "absent"));
  EXPECT_EQ(stringField(obj, "n"), "");
  EXPECT_EQ(numberField(obj, "b"), 0);
  EXPECT_EQ(integerField(obj, "s"), 0);
}

TEST(ParseJsonString, DecodesEscapes) {
  struct Case {
    std::string literal;
    std::string want;
  };
  const Case cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u003c")", "<"},
      {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
      {R"("\ud83d")", "\xED\xA0\xBD"},                 // lone high surrogate
      {R"("\ud83d\u0041")", "\xED\xA0\xBD" "A"},      // not a low surrogate: read on its own
      {R"("\ude00")", "\xED\xB8\x80"},                 // lone low surrogate
      {R"("\u00zz")", std::string(1, '\0')},           // leading hex digits only
      {"\"raw \x01 and \xE5\x90\x88\"", "raw \x01 and \xE5\x90\x88"},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    std::string out;
    ASSERT_TRUE(parseJsonString(c.literal, pos, out)) << c.literal;
    EXPECT_EQ(out, c.want) << c.literal;
    // The position must end just past the closing quote, so that a caller can go on reading from
    // there.
    EXPECT_EQ(pos, c.literal.size()) << c.literal;
  }
}

TEST(AppendUtf8, EncodesByRange) {
  struct Case {
    uint32_t cp;
    std::string want;
  };
  // The values sit on the edges where the length changes: 0x7FF is the last code point in two
  // bytes, 0x800 the first in three, 0x10000 the first in four, and 0x10FFFF the highest in
  // Unicode.
  const Case cases[] = {{0x41, "A"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
                        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    std::string s;
    appendUtf8(s, c.cp);
    EXPECT_EQ(s, c.want) << c.cp;
  }
}

TEST(BuildJsonObject, WritesCompactMembersInOrder) {
  EXPECT_EQ(buildJsonObject({jsonMember("ev", "done"), jsonMember("ms", 0)}), R"({"ev":"done","ms":0})");
  EXPECT_EQ(buildJsonObject({}), "{}");
  // The minimum has no positive counterpart in int64, so a writer that negated it before printing
  // digits would overflow.
  EXPECT_EQ(buildJsonObject({jsonMember("id", std::numeric_limits<int64_t>::min())}),
            R"({"id":-9223372036854775808})");
  EXPECT_EQ(quoteJson("a\tb\"c\\d\x01"), R"("a\tb\"c\\d\u0001")");
  EXPECT_EQ(quoteJson("\b\f\n\r\x1f/\x7f"), "\"\\u0008\\u000c\\n\\r\\u001f/\x7f\"");
  EXPECT_EQ(quoteJson("合成失败"), "\"合成失败\"");
  EXPECT_EQ(buildJsonObject({jsonMember("a\"b", "x")}), R"({"a\"b":"x"})");
}

TEST(BuildJsonObject, RoundTripsThroughTheParser) {
  std::string text = std::string("tab\tquote\"slash\\ctl\x02 中文 \xF0\x9F\x98\x80");
  // The id lies far above 2^53, so a detour through double on either side would change its last
  // digits.
  std::string line = buildJsonObject({jsonMember("text", text), jsonMember("id", 1234567890123456789LL)});
  JsonObject obj;
  ASSERT_TRUE(parseJsonObject(line, obj));
  EXPECT_EQ(stringField(obj, "text"), text);
  EXPECT_EQ(integerField(obj, "id"), 1234567890123456789LL);
}

TEST(Saturate, ConvertsWithoutUndefinedBehaviour) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Casting NaN or an out-of-range double to an integer is undefined in C++, so these inputs need
  // defined results: zero for NaN, the nearest limit otherwise. Fractions are cut toward zero,
  // -7.9 giving -7.
  EXPECT_EQ(saturateToInt64(nan), 0);
  EXPECT_EQ(saturateToInt64(-inf), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturateToInt64(-7.9), -7);
  EXPECT_EQ(saturateToInt32(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturateToInt32(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturateToInt32(2.99), 2);
  EXPECT_EQ(saturateToInt32(nan), 0);
  // Out-of-range values, infinity included, become the largest finite float of the same sign, so
  // the result stays finite.
  EXPECT_EQ(saturateToFloat(1e300), std::numeric_limits<float>::max());
  EXPECT_EQ(saturateToFloat(-inf), -std::numeric_limits<float>::max());
  EXPECT_EQ(saturateToFloat(nan), 0.0f);
  EXPECT_EQ(saturateToFloat(1.25), 1.25f);
}

}  // namespace
}  // namespace quorlex::speak
