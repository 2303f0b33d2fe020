#include "internal/stt/clean_text.h"

#include "internal/base/text.h"

namespace quorlex::stt {

namespace {

// Drops one leading "[...]" or "(...)" tag; false when there is none.
bool dropLeadingTag(std::string& text) {
  for (const auto [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}}) {
    if (text.empty() || text.front() != open) continue;
    const size_t end = text.find(close);
    if (end == std::string::npos) continue;
    text = base::TrimSpace(std::string_view(text).substr(end + 1));
    return true;
  }
  return false;
}

bool hasContent(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len;
    const char32_t c = base::DecodeRune(text, i, &len);
    // From U+2E80 on lie the CJK radicals, symbols and scripts.
    if (base::IsLetter(c) || base::IsDigit(c) || c >= 0x2E80) return true;
    i += len;
  }
  return false;
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::string rest = base::TrimSpace(text);
  while (dropLeadingTag(rest)) {
  }
  if (!hasContent(rest)) return {};
  return rest;
}

}  // namespace quorlex::stt
