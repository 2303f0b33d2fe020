/*
 * Scans a format byte by byte and replaces placeholders with arguments in order, writing a marker
 * into the text where the two disagree. Bytewise scanning suits UTF-8, since '%' never occurs
 * inside a multibyte character.
 */
#include "internal/appui/catalog_format.h"

#include <fmt/format.h>

namespace quorlex::appui {
namespace {

void appendTyped(std::string& out, const TextArg& arg) {
  if (arg.isText()) {
    out += "string=";
    out += arg.text();
  } else {
    out += fmt::format("int={}", arg.number());
  }
}

}  // namespace

std::string formatText(std::string_view format, std::span<const TextArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when its type is wrong, which keeps later ones aligned: "%d %s"
    // with "x" and "y" gives "%!d(string=x) y".
    const TextArg& arg = args[next++];
    if (verb == 's' && arg.isText()) {
      out += arg.text();
    } else if (verb == 'd' && !arg.isText()) {
      out += fmt::format("{}", arg.number());
    } else {
      out += "%!";
      out += verb;
      out += '(';
      appendTyped(out, arg);
      out += ')';
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      appendTyped(out, args[k]);
    }
    out += ')';
  }
  return out;
}

// Steps over "%%" as formatText does, so both agree on which placeholders take an argument.
std::string placeholderVerbs(std::string_view format) {
  std::string verbs;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 == format.size()) {
      verbs += '%';
      break;
    }
    char verb = format[++i];
    if (verb != '%') verbs += verb;
  }
  return verbs;
}

}  // namespace quorlex::appui
