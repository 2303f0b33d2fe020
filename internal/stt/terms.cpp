/*
 * Cuts a text at each byte outside the ASCII term set; extractASCIITerms finds the runs, and take
 * trims, filters and appends them.
 */
#include "internal/stt/terms.h"

#include <algorithm>
#include <array>

#include "internal/base/text.h"

namespace quorlex::stt {
namespace {

constexpr std::array<std::string_view, 30> stopWords = {
    "an",   "and",  "are",  "as",    "at",     "be",     "by",     "for",   "from",  "in",
    "into", "is",   "it",   "of",    "on",     "or",     "that",   "the",   "this",  "to",
    "with", "about", "course", "live", "room", "stream", "lecture", "class", "focus", "key",
};

bool termChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

bool edgeChar(char c) { return c == '-' || c == '_' || c == '.' || c == '/' || c == '+'; }

// "_GPU." is kept as "GPU", while "-The-" is trimmed to "The" and dropped as a stop word. The
// comparison is in lower case, but the original spelling is stored.
void take(std::string_view run, std::vector<std::string>& out) {
  while (!run.empty() && edgeChar(run.front())) run.remove_prefix(1);
  while (!run.empty() && edgeChar(run.back())) run.remove_suffix(1);
  if (run.size() < 2) return;
  std::string lower = base::ToLower(run);
  if (std::find(stopWords.begin(), stopWords.end(), lower) != stopWords.end()) return;
  out.emplace_back(run);
}

}  // namespace

std::vector<std::string> extractASCIITerms(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // i runs one past the last byte so that a run at the end is closed too: in "a GPU" the step i =
  // 5 takes bytes 2 to 4.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && termChar(text[i])) continue;
    if (i > start) take(text.substr(start, i - start), out);
    start = i + 1;
  }
  return out;
}

bool hasNonASCII(std::string_view text) {
  // char may be signed, and bytes from 0x80 up would then be negative without the cast.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace quorlex::stt
