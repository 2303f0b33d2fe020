// Cuts recognised text into sentences for translation.
//
// Final texts come in one utterance or token run at a time; the Sentencer
// keeps what does not yet form a sentence, hands out each sentence as soon as
// its end has arrived, and cuts an over-long run at a clause boundary so that
// a speaker who never stops for a full stop still gets translated. Handles
// space-separated text with ASCII punctuation and Chinese, Japanese and Korean
// text with its own punctuation.
//
// No lock of its own: the owner serialises every call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlex::stt {

class Sentencer {
 public:
  // Fewest words (counted from the start of the pending text) a sentence
  // ending at a terminator must have.
  int MinWords = 0;
  // Most words the pending text may keep; above it the text is cut at a
  // clause boundary.
  int MaxWords = 0;

  // Adds one final text; returns every sentence and clause piece complete
  // now, in text order, without white space at either end.
  std::vector<std::string> Push(std::string_view text);
  // The pending text.
  std::string Pending() const { return buf; }
  // The whole pending text as one piece (none when empty), whatever its
  // length; the pending text is then empty.
  std::vector<std::string> Flush();

 private:
  // Byte positions in buf, or -1.
  int sentenceEnd() const;
  int clauseEnd() const;
  int clauseEndCJK() const;

  std::string buf;  // no white space at either end after a Push
};

Sentencer NewSentencer(int minWords, int maxWords);

// Joins two recognised texts: directly when CJK meets at the seam, else with
// one space; an empty side gives the other. Nothing is trimmed.
std::string JoinText(std::string_view a, std::string_view b);

}  // namespace quorlex::stt
