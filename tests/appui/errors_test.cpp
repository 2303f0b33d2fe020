/*
 * Pins how error texts, many of them Chinese, are turned into messages in the UI language and
 * sorted into classes. localizeError matches the start of a text against errorKeyTable and carries
 * the detail after it into a catalogue text. Two tests walk that table, so a new row is checked
 * without editing them; the others pin chosen texts, including ones that must stay as they are.
 */
#include "internal/appui/errors.h"

#include <gtest/gtest.h>

#include "internal/appui/catalog.h"
#include "internal/base/text.h"

namespace quorlex::appui {
namespace {

bool hasHan(std::string_view s) {
  for (char32_t c : base::ToRunes(s)) {
    if (base::IsHan(c)) return true;
  }
  return false;
}

// Japanese uses Han characters too, so kana is what tells a translation from Chinese left in
// place. A Japanese message written in kanji alone would fail this test.
bool hasKana(std::string_view s) {
  for (char32_t c : base::ToRunes(s)) {
    if (base::IsHiragana(c) || base::IsKatakana(c)) return true;
  }
  return false;
}

TEST(ErrorKeyTableTest, EveryRowNamesACatalogueTextThatTakesItsArgument) {
  for (const auto& row : errorKeyTable) {
    EXPECT_FALSE(catalog().text("en", row.Key).empty()) << row.Key;
    // A Whole row's message stands alone and takes no argument. Other rows need exactly one %s,
    // which receives the detail.
    EXPECT_EQ(placeholderVerbs(catalog().text("en", row.Key)), row.Whole ? "" : "s") << row.Key;
  }
}

TEST(LocalizeErrorTest, EveryPrefixMapsInEnglishAndJapanese) {
  const std::string detail = "/models/ggml-small.bin";
  for (const auto& row : errorKeyTable) {
    // The detail is plain ASCII, so any Han character found in the English result must come from
    // the message itself.
    const std::string text = std::string(row.Prefix) + (row.Whole ? "" : " " + detail + " ");
    const base::Error err(text);
    const std::string en = localizeError("en", &err);
    const std::string ja = localizeError("ja", &err);
    for (const auto& [lang, shown] : {std::pair{"en", en}, std::pair{"ja", ja}}) {
      EXPECT_NE(shown, text) << lang << ": " << row.Prefix;
      // "%!" is the mark formatText leaves when arguments and placeholders don't fit.
      EXPECT_EQ(shown.find("%!"), std::string::npos) << lang << ": " << shown;
      if (!row.Whole) {
        EXPECT_NE(shown.find(detail), std::string::npos) << lang << ": " << shown;
      }
    }
    EXPECT_FALSE(hasHan(en)) << "Chinese left in English: " << en;
    EXPECT_TRUE(hasKana(ja)) << "not Japanese: " << ja;
  }
}

TEST(LocalizeErrorTest, MapsByPrefixAndLeavesOtherTextsAlone) {
  // The rows cover detail that is trimmed, dropped (the bracketed note on the output device) or
  // kept with its prefix, as in "HTTP 401", where the status would otherwise be lost. For zh-Hans
  // a text comes back untouched even when a row matches it, while zh-Hant gets a translation.
  struct Case {
    const char* lang;
    const char* text;
    const char* want;
  } cases[] = {
      {"en", "模型文件不可用：  /m/ggml-base.bin \n", "The model file isn't available: /m/ggml-base.bin"},
      {"en", "whisper 返回 503", "whisper returned an error: 503"},
      {"en", "whisper返回 503", "whisper返回 503"},  // no space: no row
      {"en", "QUORLEX_CAPTURE 指向的文件不存在：/opt/cap", "The audio capture helper is missing: /opt/cap"},
      {"en", "whisper 请求失败：timeout", "whisper request failed: timeout"},  // before the generic row
      {"en", "请求失败：timeout", "Request failed: timeout"},
      {"en", "HTTP 401: invalid key", "Request failed: HTTP 401: invalid key"},
      {"en", "未检测到可用的音频输出设备（设备已移除）",
       "No audio output device detected. Connect headphones or speakers, or enable a playback device in Sound "
       "settings, then try again."},
      {"en", "parse /c/config.json: unexpected end", "parse /c/config.json: unexpected end"},
      {"ja", "No local model selected. Open Settings → Recognition.", "No local model selected. Open Settings → Recognition."},
      {"zh-Hant", "已经在录音", "已經在錄音。"},
      {"zh-Hans", "模型文件不可用：/m/x.bin", "模型文件不可用：/m/x.bin"},
      {"zh-Hans", "whisper 返回 503", "whisper 返回 503"},
  };
  for (const auto& c : cases) {
    const base::Error err(c.text);
    EXPECT_EQ(localizeError(c.lang, &err), c.want) << c.lang << ": " << c.text;
  }
  // A null error means nothing to show, not a fault.
  EXPECT_EQ(localizeError("en", nullptr), "");
}

TEST(ErrorClassesTest, AudioDevicesAndPermissions) {
  // permission is "mic", "screen" or empty for neither. Device faults come out empty even when
  // they name the microphone, and letter case doesn't matter, as "MICROPHONE blocked" shows.
  struct Case {
    const char* text;
    bool audio;
    const char* permission;
  } cases[] = {
      {"未检测到可用的音频输出设备", true, ""},
      {"未检测到可用的麦克风输入设备", true, ""},  // names the microphone, but it is a device fault
      {"音频设备正被其他程序以独占模式占用：0x88890004", true, ""},
      {"pa_stream_connect_record: Microphone access denied", false, "mic"},
      {"MICROPHONE blocked", false, "mic"},
      {"麦克风权限被拒绝", false, "mic"},
      {"The user declined TCCs for application", false, "screen"},
      {"Screen Recording is not permitted", false, "screen"},
      {"用户拒绝了访问", false, "screen"},
      {"需要屏幕与系统音频录制权限", false, "screen"},
      {"microphone declined", false, "mic"},  // the microphone test comes first
      {"connection refused", false, ""},
      {"采集程序退出：exit status 1", false, ""},
  };
  for (const auto& c : cases) {
    const base::Error err(c.text);
    EXPECT_EQ(isAudioDeviceError(&err), c.audio) << c.text;
    EXPECT_EQ(pipelinePermissionKind(err), c.permission) << c.text;
  }
  EXPECT_FALSE(isAudioDeviceError(nullptr));
}

}  // namespace
}  // namespace quorlex::appui
