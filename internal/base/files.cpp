/*
 * Wraps POSIX file and directory calls, passing the errno of a failed step on as an OSError where
 * a Result is returned. File owns one descriptor, with -1 meaning closed; the open helpers hand
 * one over, and the destructor closes what is still open. WriteFileAtomic chains CreateTemp,
 * Write, Sync and Close, then chmod and rename. The path helpers work on text alone, and the
 * directory walks build their names with them.
 */
#include "internal/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

namespace quorlex::base {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // Overwriting fd_ would leak the descriptor held so far. The self check above keeps a
    // self-move from closing the file it should keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> File::Write(std::string_view data) {
  if (fd_ < 0) return Fail(Error(kFileClosed));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OSError("write", path_, errno));
    }
    // One write may take only part of the data: with 10 bytes left and n = 4, the next round sends
    // the last 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> File::Sync() {
  if (fd_ < 0) return Fail(Error(kFileClosed));
  if (::fsync(fd_) != 0) return Fail(OSError("sync", path_, errno));
  return {};
}

Result<void> File::Close() {
  if (fd_ < 0) return Fail(Error(kFileClosed));
  int fd = fd_;
  // Cleared before the close, so neither a second Close nor the destructor closes the number
  // again, whatever close returns. On Linux the descriptor is gone even after EINTR, so that
  // counts as success.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(OSError("close", path_, errno));
  return {};
}

Result<void> File::Chmod(mode_t mode) {
  if (fd_ < 0) return Fail(Error(kFileClosed));
  if (::fchmod(fd_, mode) != 0) return Fail(OSError("chmod", path_, errno));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OSError("open", path, errno));
  File f(fd, path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OSError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(OSError("open", path, errno));
  File f(fd, path);
  if (auto r = f.Write(data); !r) return r;
  // Closed explicitly because close can report a delayed write error, which the destructor would
  // drop.
  return f.Close();
}

Result<File> OpenAppend(const std::string& path, bool create, mode_t mode) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return Fail(OSError("open", path, errno));
  return File(fd, path);
}

Result<File> CreateExclusive(const std::string& path, mode_t mode) {
  // O_EXCL makes the check and the creation one step, so of two processes racing for a name only
  // one gets the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(OSError("open", path, errno));
  return File(fd, path);
}

Result<File> CreateTemp(const std::string& dir, std::string_view pattern) {
  // Without a '*' the whole pattern is the prefix and the number goes at the end; ".config-*.json"
  // splits into ".config-" and ".json".
  std::string prefix(pattern), suffix;
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = JoinPath(dir, prefix + std::to_string(rng() % 4294967296ull) + suffix);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd, name);
    // Only a name already taken is worth another number; any other errno ends the search at once.
    if (errno != EEXIST) return Fail(OSError("open", name, errno));
  }
  return Fail(OSError("createtemp", JoinPath(dir, pattern), EEXIST));
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             std::string_view temp_pattern) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  auto tmp = CreateTemp(Dir(path), temp_pattern);
  if (!tmp) return Fail(tmp.error());
  std::string tmp_name = tmp->path();
  auto fail = [&](const Error& e) -> Result<void> {
    if (tmp->IsOpen()) (void)tmp->Close();
    ::unlink(tmp_name.c_str());
    return Fail(e);
  };
  if (auto r = tmp->Write(data); !r) return fail(r.error());
  // The data must reach the disk before the rename, or a crash could leave path naming incomplete
  // contents.
  if (auto r = tmp->Sync(); !r) return fail(r.error());
  if (auto r = tmp->Close(); !r) return fail(r.error());
  // CreateTemp made the file 0600. Setting the mode before the rename means path never shows that
  // temporary mode, and chmod, unlike open, ignores the umask.
  if (::chmod(tmp_name.c_str(), mode) != 0) return fail(OSError("chmod", tmp_name, errno));
  if (::rename(tmp_name.c_str(), path.c_str()) != 0) {
    int e = errno;
    return fail(OSError("rename", tmp_name + " " + path, e));
  }
  return {};
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(OSError("mkdir", path, ENOENT));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OSError("mkdir", path, ENOTDIR));
  }
  // Parents come first: for "/a/b/c" with only "/a" present, the recursion makes "/a/b" and
  // returns here to make "/a/b/c".
  std::string parent = Dir(path);
  if (!parent.empty() && parent != path && parent != "/" && parent != ".") {
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // The folder can appear after the stat above: another process may make it, or the path ends in
    // a slash, as "a/b/" has the parent "a/b", which the recursion has just made.
    if (e == EEXIST && IsDir(path)) return {};
    return Fail(OSError("mkdir", path, e));
  }
  return {};
}

Result<void> Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  // unlink refuses a directory with EISDIR on Linux and EPERM under POSIX, so rmdir gets a turn;
  // if it fails too, its errno is the one reported.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    e = errno;
  }
  return Fail(OSError("remove", path, e));
}

Result<void> RemoveAll(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, so a link to a folder is unlinked and the folder's
  // contents stay. A path that is already gone counts as success.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(OSError("remove", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    auto names = ListDir(path);
    if (!names) return Fail(names.error());
    for (auto& n : *names)
      if (auto r = RemoveAll(JoinPath(path, n)); !r) return r;
    if (::rmdir(path.c_str()) != 0) return Fail(OSError("remove", path, errno));
    return {};
  }
  if (::unlink(path.c_str()) != 0) return Fail(OSError("remove", path, errno));
  return {};
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(OSError("rename", from + " " + to, errno));
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(OSError("stat", path, errno));
  FileInfo info;
  info.size = st.st_size;
  info.mode = st.st_mode & 07777;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.modified = WallTime(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return Fail(OSError("open", path, errno));
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // An empty side yields the other unchanged. Otherwise one slash joins them: "/a//" and "/b" give
  // "/a/b", and a root "/" is kept without a second slash, giving "/b".
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  if (out != "/") out.push_back('/');
  out.append(b);
  return out;
}

// Cuts at the last slash without trimming first, so "/a/b/" gives "/a/b"; "a" gives "." and "/a"
// gives "/".
std::string Dir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Trailing slashes go first, so "/a/b/" gives "b"; "/" alone gives an empty name.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Extension(std::string_view path) {
  std::string base = BaseName(path);
  auto dot = base.rfind('.');
  // The last dot counts even at the start of the name: "a.tar.gz" gives ".gz" and ".profile" gives
  // ".profile".
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> LookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string Getenv(const char* name) { return LookupEnv(name).value_or(""); }

Result<std::string> UserHomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

Result<std::string> Executable() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Fail(OSError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quorlex::base
