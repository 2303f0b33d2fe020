// Reply filters: think blocks (also when split across streamed pieces) and
// bare markup tags. Package-private; pure and single-threaded per value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorlex::translate::detail {

// What Write reports: the trimmed visible text and whether it differs from
// the text last reported as changed.
struct FilterUpdate {
  std::string text;
  bool changed = false;
};

// Removes "<think>…</think>" from a growing reply. At most 6 bytes (an
// unfinished opening tag) are held back outside a block, the last 7 inside.
class thinkFilter {
 public:
  FilterUpdate Write(std::string_view piece);
  // The final trimmed visible text; an unclosed block hides all after it.
  std::string Finish();

 private:
  void consume();

  bool inThink_ = false;
  std::string pending_;
  std::string visible_;
  std::string lastReported_;
};

// First position of tag in text under ASCII case folding (tag is lower case).
std::optional<size_t> indexFoldASCII(std::string_view text, std::string_view tag);
// Length of the longest proper prefix of tag that text ends with, folded.
size_t partialTagSuffixASCII(std::string_view text, std::string_view tag);

std::string stripThinkTags(std::string_view text);
// Drops tags without attributes ("<line>", "</b>", "<br/>"); in streaming mode
// an unfinished tag at the very end is dropped too.
std::string stripWrapperTags(std::string_view text, bool streaming);

}  // namespace quorlex::translate::detail
