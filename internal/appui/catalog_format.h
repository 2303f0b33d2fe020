// Placeholders in catalogue texts.
//
// Catalogue texts are data, written by translators, so a text and the
// arguments a caller passes may disagree. The formatter checks each
// placeholder against the type of its argument and prints a visible marker on
// a mismatch (in the style of Go's fmt: "%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA int=3)") instead of reading the wrong thing. The format is always
// a catalogue text; outside text only ever arrives as an argument.
//
// Placeholders: "%s" a text, "%d" a whole number, "%%" a percent sign.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorlex::appui {

// One argument: a text or a whole number. Anything else does not compile.
// A text argument refers to the caller's string, which outlives the call.
class TextArg {
 public:
  TextArg(std::string_view text) : text_(text), isText_(true) {}  // NOLINT: implicit by design
  TextArg(const char* text) : TextArg(std::string_view(text)) {}  // NOLINT
  TextArg(const std::string& text) : TextArg(std::string_view(text)) {}  // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
             !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, wchar_t>)
  TextArg(I n) : number_(static_cast<int64_t>(n)), isText_(false) {}  // NOLINT

  bool isText() const { return isText_; }
  std::string_view text() const { return text_; }
  int64_t number() const { return number_; }

 private:
  std::string_view text_;
  int64_t number_ = 0;
  bool isText_;
};

// The format with its placeholders filled from args in order.
std::string formatText(std::string_view format, std::span<const TextArg> args);

// The placeholder verbs of a format in order ("%s … %d" gives "sd"); "%%" is
// none. A trailing lone "%" shows as '%'.
std::string placeholderVerbs(std::string_view format);

}  // namespace quorlex::appui
