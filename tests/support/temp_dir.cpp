/*
 * Ties a uniquely named folder to an object's lifetime; a failed removal is ignored.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

#include "internal/base/files.h"

namespace quorlex::testing {

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/quorlex-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() { (void)base::RemoveAll(path_); }

std::string TempDir::Join(std::string_view name) const { return base::JoinPath(path_, name); }

std::string BinPath(std::string_view name) { return base::JoinPath(QUORLEX_BIN_DIR, name); }

}  // namespace quorlex::testing
