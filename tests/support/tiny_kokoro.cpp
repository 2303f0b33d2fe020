/*
 * Runs a Python script that writes a small model into a folder, and shares one such folder among
 * all callers in the process.
 */
#include "tests/support/tiny_kokoro.h"

#include <memory>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/platform/process/process.h"
#include "tests/support/temp_dir.h"

namespace quorlex::testing {

base::Result<void> MakeTinyKokoro(const std::string& folder) {
  platform::process::Options o;
  o.Path = "/usr/bin/python3";
  o.Args = {base::JoinPath(QUORLEX_SOURCE_DIR, "tests/fixtures/make_tiny_kokoro.py"), folder};
  // Lets the script's own error text show in the test output, since the returned error holds just
  // the exit status.
  o.Stderr = platform::process::Stdio::kInherit;
  auto p = platform::process::Process::Start(o);
  if (!p) return base::Fail(p.error());
  auto status = (*p)->Wait();
  if (!status.Success()) return base::Fail("make_tiny_kokoro.py: " + status.String());
  return {};
}

// Built on the first call and removed at process exit. After a failure the path stays empty and
// later calls return it without another try.
const std::string& TinyKokoroDir() {
  static std::unique_ptr<TempDir> dir;
  static std::string path;
  if (!dir) {
    dir = std::make_unique<TempDir>();
    auto made = MakeTinyKokoro(dir->path());
    if (made) {
      path = dir->path();
    } else {
      ADD_FAILURE() << "tiny Kokoro model: " << made.error().message();
    }
  }
  return path;
}

}  // namespace quorlex::testing
