/*
 * Matches a name against a shell-style pattern, code point by code point. globMatch decodes both
 * strings and first checks the whole pattern with WellFormed; only then does Match walk pattern
 * and name together, calling MatchClass for brackets and itself for stars.
 */
#include <string>

#include "internal/base/text.h"
#include "internal/netproxy/detail/rules.h"

namespace quorlex::netproxy::detail {
namespace {

// Reads one class "[...]" starting after '['; sets *end past ']'.
// Returns false for a malformed class.
bool MatchClass(const std::u32string& p, size_t i, char32_t c, bool* matched, size_t* end) {
  bool negate = false;
  if (i < p.size() && p[i] == U'^') {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  for (;;) {
    if (i >= p.size()) return false;
    // A ']' closes the class only after at least one item, so "[]" is malformed: take refuses the
    // bracket.
    if (p[i] == U']' && !first) break;
    first = false;
    auto take = [&](char32_t* out) {
      if (i >= p.size()) return false;
      if (p[i] == U'\\') {
        if (++i >= p.size()) return false;
      } else if (p[i] == U'-' || p[i] == U']') {
        return false;
      }
      *out = p[i++];
      return true;
    };
    char32_t lo, hi;
    if (!take(&lo)) return false;
    hi = lo;
    if (i < p.size() && p[i] == U'-') {
      ++i;
      if (!take(&hi)) return false;
    }
    if (lo <= c && c <= hi) hit = true;
  }
  *end = i + 1;
  *matched = hit != negate;
  return true;
}

// Runs MatchClass with a dummy character, since only its verdict on the syntax and the end
// position count here.
bool WellFormed(const std::u32string& p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == U'\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == U'[') {
      bool m;
      size_t end;
      if (!MatchClass(p, i + 1, 0, &m, &end)) return false;
      i = end;
    } else {
      ++i;
    }
  }
  return true;
}

bool Match(const std::u32string& p, size_t pi, const std::u32string& s, size_t si) {
  while (pi < p.size()) {
    char32_t c = p[pi];
    if (c == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      if (pi == p.size()) return true;
      // Tries each split, the empty run included: "a*c" on "abc" fails at k = 1 on 'b' and matches
      // at k = 2.
      for (size_t k = si; k <= s.size(); ++k) {
        if (Match(p, pi, s, k)) return true;
      }
      return false;
    }
    if (si >= s.size()) return false;
    if (c == U'?') {
      ++pi;
    } else if (c == U'[') {
      bool m;
      size_t end;
      if (!MatchClass(p, pi + 1, s[si], &m, &end) || !m) return false;
      pi = end;
    } else {
      // WellFormed has ruled out a trailing backslash, so a character follows.
      if (c == U'\\') c = p[++pi];
      if (c != s[si]) return false;
      ++pi;
    }
    ++si;
  }
  return si == s.size();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) {
  std::u32string p = base::ToRunes(pattern), s = base::ToRunes(name);
  return WellFormed(p) && Match(p, 0, s, 0);
}

}  // namespace quorlex::netproxy::detail
