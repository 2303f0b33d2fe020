/*
 * Cleans model replies of think blocks and of bare markup tags. The think filter is a small state
 * machine: new bytes join pending_, consume() moves what is certainly visible to visible_, and
 * bytes that may begin a tag wait for the next piece. Finish() settles what is still waiting, so
 * it belongs after the last Write(). The markup filter keeps no state and works on the whole text
 * each time.
 */
#include "internal/translate/detail/filters.h"

#include "internal/base/text.h"

namespace quorlex::translate::detail {
namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// Only ASCII letters change, so UTF-8 bytes pass through and match positions stay valid in the
// original text.
char foldASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldASCII(std::string_view text, std::string_view tag) {
  if (text.size() != tag.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (foldASCII(text[i]) != tag[i]) return false;
  }
  return true;
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTagNameChar(char c) { return isASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

}  // namespace

std::optional<size_t> indexFoldASCII(std::string_view text, std::string_view tag) {
  if (tag.empty()) return 0;
  if (text.size() < tag.size()) return std::nullopt;
  for (size_t i = 0; i + tag.size() <= text.size(); ++i) {
    if (foldASCII(text[i]) == tag[0] && equalFoldASCII(text.substr(i, tag.size()), tag)) return i;
  }
  return std::nullopt;
}

size_t partialTagSuffixASCII(std::string_view text, std::string_view tag) {
  size_t longest = tag.empty() ? 0 : tag.size() - 1;
  // Tries the longest candidate first: "x<thi" against "<think>" fails at 5 bytes and matches at
  // 4.
  for (size_t n = std::min(longest, text.size()); n > 0; --n) {
    if (equalFoldASCII(text.substr(text.size() - n), tag.substr(0, n))) return n;
  }
  return 0;
}

// Fed "a<thi" and then "nk>b</think>c", this shows "a" and holds "<thi", then completes the tag,
// drops "b" and shows "c".
void thinkFilter::consume() {
  while (!pending_.empty()) {
    if (inThink_) {
      if (auto at = indexFoldASCII(pending_, kCloseTag)) {
        pending_.erase(0, *at + kCloseTag.size());
        inThink_ = false;
        continue;
      }
      // The start of a closing tag may be among the last 7 bytes.
      if (pending_.size() >= kCloseTag.size()) pending_.erase(0, pending_.size() - (kCloseTag.size() - 1));
      return;
    }
    auto at = indexFoldASCII(pending_, kOpenTag);
    if (!at) break;
    visible_.append(pending_, 0, *at);
    pending_.erase(0, *at + kOpenTag.size());
    inThink_ = true;
  }
  if (inThink_) return;
  size_t held = partialTagSuffixASCII(pending_, kOpenTag);
  visible_.append(pending_, 0, pending_.size() - held);
  pending_.erase(0, pending_.size() - held);
}

FilterUpdate thinkFilter::Write(std::string_view piece) {
  if (!piece.empty()) {
    pending_.append(piece);
    consume();
  }
  std::string text = base::TrimSpace(visible_);
  // visible_ stays untrimmed, so a lone space after "Hello" reports no change yet still separates
  // the next word.
  if (text.empty() || text == lastReported_) return {std::move(text), false};
  lastReported_ = text;
  return {std::move(text), true};
}

std::string thinkFilter::Finish() {
  // A held "<th" that never became a tag is ordinary text and is given back; inside an open block
  // the remainder is dropped.
  if (!inThink_) visible_.append(pending_);
  pending_.clear();
  return base::TrimSpace(visible_);
}

std::string stripThinkTags(std::string_view text) {
  thinkFilter f;
  f.Write(text);
  return f.Finish();
}

std::string stripWrapperTags(std::string_view text, bool streaming) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < n && text[j] == '/') ++j;
    const size_t nameStart = j;
    bool hasName = false;
    if (j < n && isASCIILetter(text[j])) {
      hasName = true;
      while (j < n && isTagNameChar(text[j])) ++j;
      while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < n && text[j] == '/') ++j;
    }
    // The end of the text came before the tag was decided. Streaming "Hi<li" yields "Hi" for now,
    // and a later call with more text settles it.
    if (streaming && ((hasName && j >= n) || (!hasName && nameStart >= n))) break;
    if (hasName && j < n && text[j] == '>') {
      i = j + 1;
      continue;
    }
    // Not a bare tag, as in "a < b" or "<a href=x>". Only the "<" is copied and scanning resumes
    // right after it, so "<<b>" still loses its "<b>".
    out.push_back('<');
    ++i;
  }
  return base::TrimSpace(out);
}

}  // namespace quorlex::translate::detail
