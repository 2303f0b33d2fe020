// Files with errors in the form "op path: reason", and the few patterns the
// program relies on: atomic replace, exclusive create, append with fsync.
// Every descriptor is opened close-on-exec so child processes never inherit it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"

namespace quorlex::base {

inline constexpr ErrorKind kFileClosed{"file already closed"};

// An open file descriptor, closed when destroyed.
class File {
 public:
  File() = default;
  explicit File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Writes everything ("write path: reason"); "file already closed" once closed.
  Result<void> Write(std::string_view data);
  // Flushes to disk ("sync path: reason").
  Result<void> Sync();
  Result<void> Close();
  Result<void> Chmod(mode_t mode);

 private:
  int fd_ = -1;
  std::string path_;
};

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates, writes, closes.
Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// Opens for appending (creating it when asked).
Result<File> OpenAppend(const std::string& path, bool create = false, mode_t mode = 0644);
// Opens for appending only when nothing exists under the name (kExist otherwise).
Result<File> CreateExclusive(const std::string& path, mode_t mode = 0644);
// A new file in dir named by pattern, whose last '*' becomes a random part
// (".config-*.json"), opened for writing with mode 0600.
Result<File> CreateTemp(const std::string& dir, std::string_view pattern);

// Writes data under a temporary name in the same folder, flushes it to disk,
// sets the mode and renames it over path. On any failure the temporary file
// is removed and path is left as it was; the error is the failing step's.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             std::string_view temp_pattern);

Result<void> MkdirAll(const std::string& path, mode_t mode = 0755);
Result<void> Remove(const std::string& path);  // a missing file is kNotExist
Result<void> RemoveAll(const std::string& path);
Result<void> Rename(const std::string& from, const std::string& to);

struct FileInfo {
  int64_t size = 0;
  mode_t mode = 0;
  bool is_dir = false;
  bool is_regular = false;
  WallTime modified;
};
Result<FileInfo> Stat(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool IsRegularFile(const std::string& path);
// Names in a folder, sorted, without "." and "..".
Result<std::vector<std::string>> ListDir(const std::string& path);

std::string JoinPath(std::string_view a, std::string_view b);
std::string Dir(std::string_view path);       // "/a/b/c" -> "/a/b"
std::string BaseName(std::string_view path);  // "/a/b/c" -> "c"
std::string Extension(std::string_view path); // "a/b.md" -> ".md"
bool IsAbsPath(std::string_view path) ;

// Environment.
std::optional<std::string> LookupEnv(const char* name);
std::string Getenv(const char* name);  // empty when unset
// $HOME; an error when it is unset or empty.
Result<std::string> UserHomeDir();
// The running program's absolute path (/proc/self/exe).
Result<std::string> Executable();

}  // namespace quorlex::base
