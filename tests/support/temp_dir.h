// A fresh folder under /tmp, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace quorlex::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Path of a program built into the build tree's bin folder.
std::string BinPath(std::string_view name);

}  // namespace quorlex::testing
