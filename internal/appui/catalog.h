// The message catalogue: every text the windows show, by key, in the five UI
// languages, with the wordings that differ per operating system.
//
// The texts are data files compiled into the program (data/catalog-*.json).
// `catalog()` builds the catalogue from them on first use and it is read-only
// afterwards, so it may be read from any thread. Lookups are one hash probe
// per step of the fall-back order.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/appui/catalog_format.h"
#include "internal/base/error.h"

namespace quorlex::appui {

// A UI language code: "en", "zh-Hans", "zh-Hant", "ja" or "ko".
using Lang = std::string;

inline constexpr std::array<std::string_view, 5> kCatalogLangs = {"en", "zh-Hans", "zh-Hant", "ja",
                                                                  "ko"};

// The operating system whose wordings this build shows.
inline constexpr std::string_view kOSName = "linux";

class Catalog {
 public:
  // One data file: a JSON object from key to an object from language code to
  // text. `name` appears in error messages.
  struct Table {
    std::string_view name;
    std::string_view json;
  };
  // The wordings of one operating system, over the texts of `messages`.
  struct OSTable {
    std::string_view os;
    Table table;
  };

  // Merges the message tables in order (a later text replaces an earlier one
  // of the same key and language). Fails, naming the table and key, on a
  // file that is not such an object or names an unknown language.
  static base::Result<Catalog> Build(std::span<const Table> messages, std::span<const OSTable> wordings);

  // The first non-empty of: the OS wording in lang, the OS wording in "en",
  // the text in lang, in "en", in "zh-Hans". None when the key has no text.
  std::optional<std::string_view> find(std::string_view lang, std::string_view os, std::string_view key) const;

  // What the data holds, for checks over the data files.
  std::vector<std::string> keys() const;
  std::string_view text(std::string_view lang, std::string_view key) const;
  std::vector<std::string> wordingKeys(std::string_view os) const;
  std::string_view wording(std::string_view os, std::string_view lang, std::string_view key) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Texts = std::array<std::string, kCatalogLangs.size()>;
  using Map = std::unordered_map<std::string, Texts, Hash, std::equal_to<>>;

  static base::Result<void> merge(Map& into, const Table& table);
  static std::string_view pick(const Map& map, std::string_view key, std::optional<size_t> lang);

  Map messages_;
  std::vector<std::pair<std::string, Map>> wordings_;
};

// The catalogue built from the embedded data files. A broken data file is a
// fault of the program: it is reported as one log line and the program ends.
const Catalog& catalog();

// The index of a UI language in kCatalogLangs.
std::optional<size_t> langIndex(std::string_view lang);

// The text of key in lang for the OS `os`, else the key itself; formatted
// with args when any are given, returned unchanged otherwise.
std::string trForOSArgs(std::string_view lang, std::string_view os, std::string_view key,
                        std::span<const TextArg> args);

template <typename... A>
std::string trForOS(std::string_view lang, std::string_view os, std::string_view key, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return trForOSArgs(lang, os, key, {});
  } else {
    const TextArg list[] = {TextArg(args)...};
    return trForOSArgs(lang, os, key, list);
  }
}

// trForOS for the operating system of this build.
template <typename... A>
std::string trLang(std::string_view lang, std::string_view key, const A&... args) {
  return trForOS(lang, kOSName, key, args...);
}

}  // namespace quorlex::appui
