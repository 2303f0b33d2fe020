/*
 * Turns the Simplified Chinese error texts of other layers into banner text and sorts them by
 * kind, working on the message text alone. One table pairs message prefixes with catalogue keys;
 * localizeError scans it from the top, and isAudioDeviceError reuses its opening rows as the list
 * of device errors. pipelinePermissionKind rules those out first and then searches for telling
 * words. A message reworded at its source therefore stops matching without any compile error.
 */
#include "internal/appui/errors.h"

#include "internal/appui/catalog.h"
#include "internal/base/text.h"

namespace quorlex::appui {

// The size must equal the number of rows: with a larger one the spare rows get an empty prefix,
// which begins every text, so unknown messages would match there instead of passing through
// unchanged. The first three rows must stay the audio-device texts, because isAudioDeviceError
// addresses them by index. A prefix that extends another must stand before it, or the shorter one
// wins. Two prefixes may share a key.
const std::array<errorKeyRow, 72> errorKeyTable = {{
    {"未检测到可用的音频输出设备", "error.audio.noOutput", true},
    {"未检测到可用的麦克风输入设备", "error.audio.noInput", true},
    {"音频设备正被其他程序以独占模式占用", "error.audio.inUse", true},
    {"启动采集程序失败：", "error.audio.start", false},
    {"采集程序退出：", "error.audio.exited", false},
    {"采集程序不存在：", "error.audio.missing", false},
    {"QUORLEX_CAPTURE 指向的文件不存在：", "error.audio.missing", false},
    {"当前平台暂不支持系统声采集", "error.audio.unsupported", true},
    {"找不到 QuorlexCapture", "error.audio.notFound", true},
    {"配音程序退出：", "error.tts.exited", false},
    {"配音程序没有响应", "error.tts.timeout", true},
    {"配音音频输出失败：", "error.tts.audio", false},
    {"模型文件缺失：", "error.tts.modelMissing", false},
    {"模型加载失败：", "error.tts.modelLoad", false},
    {"模型尚未下载：", "error.tts.notDownloaded", false},
    {"找不到 QuorlexSpeak", "error.tts.notFound", true},
    {"启动配音程序失败：", "error.tts.start", false},
    {"当前平台暂不支持配音", "dubbing.unsupported", true},
    {"没有收到音频", "error.stt.noAudio", true},
    {"未选择本地模型", "error.stt.noModel", true},
    {"模型文件不可用：", "error.stt.modelMissing", false},
    {"找不到 whisper-server", "error.stt.noServer", true},
    {"whisper-server 不存在：", "error.stt.serverMissing", false},
    {"启动 whisper-server 失败：", "error.stt.serverStart", false},
    {"whisper-server 启动超时：", "error.stt.serverTimeout", false},
    {"whisper-server 提前退出：", "error.stt.serverExit", false},
    {"whisper 请求失败：", "error.stt.request", false},
    {"whisper 返回 ", "error.stt.http", false},
    {"whisper 响应无法解析：", "error.stt.badResponse", false},
    {"未选择 Cohere 识别模型", "error.cohere.noModel", true},
    {"音频编码器文件不可用：", "error.cohere.mmprojMissing", false},
    {"cohere 请求失败：", "error.cohere.request", false},
    {"cohere 返回 ", "error.cohere.http", false},
    {"cohere 响应无法解析：", "error.cohere.badResponse", false},
    {"Soniox API Key 未配置", "error.soniox.noKey", true},
    {"连接 Soniox 失败：", "error.soniox.connect", false},
    {"发送 Soniox 配置失败：", "error.soniox.sendConfig", false},
    {"发送音频到 Soniox 失败：", "error.soniox.sendAudio", false},
    {"Soniox 保活失败：", "error.soniox.keepalive", false},
    {"Soniox 连接中断：", "error.soniox.closed", false},
    {"Soniox 错误 ", "error.soniox.api", false},
    {"Soniox API Key 无效", "error.soniox.badKey", true},
    {"Soniox 返回 HTTP ", "error.soniox.http", false},
    {"已经在录音", "error.pipeline.busy", true},
    {"当前不在暂停状态", "error.pipeline.notPaused", true},
    {"翻译队列已满", "error.pipeline.queueFull", true},
    {"写入记录失败：", "error.pipeline.write", false},
    {"服务地址为空", "error.translate.emptyBase", true},
    {"服务地址无效：", "error.translate.invalidBase", false},
    {"远程服务必须使用 HTTPS：", "error.translate.https", false},
    {"不支持的服务协议：", "error.translate.scheme", false},
    {"模型 ID 为空", "error.translate.noModel", true},
    {"HTTP ", "error.translate.http", false},
    {"请求失败：", "error.translate.request", false},
    {"服务返回错误：", "error.translate.provider", false},
    {"无法解析服务响应：", "error.translate.badResponse", false},
    {"服务未返回任何结果", "error.translate.emptyResult", true},
    {"服务未返回任何可用模型", "error.translate.noModels", true},
    {"服务返回了空译文", "error.translate.emptyTranslation", true},
    {"原文为空", "error.translate.emptyText", true},
    {"问题为空", "error.translate.emptyQuestion", true},
    {"连接检查返回空译文", "error.translate.checkEmpty", true},
    {"未选择本地翻译模型", "error.localTranslate.noModel", true},
    {"本地翻译模型文件不可用：", "error.localTranslate.modelMissing", false},
    {"找不到内置 llama-server", "error.localTranslate.noBundledServer", true},
    {"找不到 llama-server", "error.localTranslate.noServer", true},
    {"llama-server 不存在：", "error.localTranslate.serverMissing", false},
    {"启动 llama-server 失败：", "error.localTranslate.serverStart", false},
    {"llama-server 启动超时：", "error.localTranslate.serverTimeout", false},
    {"llama-server 提前退出：", "error.localTranslate.serverExit", false},
    {"无法创建本地翻译 socket：", "error.localTranslate.socket", false},
    {"无法创建本地翻译 socket 路径", "error.localTranslate.socketPath", true},
}};

// A Whole row drops whatever follows its prefix; other rows hand the remainder, untranslated, to
// the catalogue text. For example, "whisper 返回 500" matches "whisper 返回 " and passes on "500".
std::string localizeError(std::string_view lang, const base::Error* err) {
  if (!err) return "";
  const std::string& text = err->message();
  if (lang == "zh-Hans") return text;
  for (const errorKeyRow& row : errorKeyTable) {
    if (!std::string_view(text).starts_with(row.Prefix)) continue;
    if (row.Whole) return trLang(lang, row.Key);
    // The prefix has just matched byte for byte, so cutting by its byte length cannot split a
    // UTF-8 character. A message that is only the prefix gives an empty rest, which is still
    // passed on.
    std::string rest = base::TrimSpace(std::string_view(text).substr(row.Prefix.size()));
    return trLang(lang, row.Key, rest);
  }
  return text;
}

bool isAudioDeviceError(const base::Error* err) {
  if (!err) return false;
  std::string_view text = err->message();
  // Rows 0 to 2 are no output device, no input device and a device held exclusively by another
  // program.
  for (size_t i = 0; i < 3; ++i) {
    if (text.starts_with(errorKeyTable[i].Prefix)) return true;
  }
  return false;
}

std::string_view pipelinePermissionKind(const base::Error& err) {
  // Must come before the word search: the text for a missing input device contains "麦克风" and would
  // otherwise count as a microphone permission error.
  if (isAudioDeviceError(&err)) return "";
  std::string text = base::ToLower(err.message());
  auto has = [&](std::string_view part) { return base::Contains(text, part); };
  // The search words are lower case because text is, so "TCC" is found as "tcc". A text with both
  // "microphone" and "declined" gives "mic", since this test comes first.
  if (has("microphone") || has("麦克风")) return "mic";
  if (has("tcc") || has("用户拒绝") || has("declined") || has("screen recording") || has("屏幕与系统音频")) {
    return "screen";
  }
  return "";
}

}  // namespace quorlex::appui
