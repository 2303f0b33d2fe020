// The loaded configuration of the running program and config.json in step
// with it.
//
// Thread safety: any thread. Get takes the read lock. Update (and Set) hold
// the write lock for the copy, the edit, the normalisation, the swap and the
// whole atomic save, so saves never overlap and readers only ever see a
// normalised record. The edit function runs under that write lock and must
// not call the store.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace quorlex::config {

class Store;

// Creates the directory, reads config.json or writes the defaults there.
base::Result<std::shared_ptr<Store>> Load(const std::string& dir);

class Store {
 public:
  // A deep copy of the current record.
  Config Get() const;
  // Runs edit on a copy; unless it fails, normalises the copy, puts it in
  // place and saves. A failed save puts the previous record back.
  base::Result<void> Update(const std::function<base::Result<void>(Config&)>& edit);
  base::Result<void> Set(const Config& c);

  const std::string& path() const { return path_; }

 private:
  friend base::Result<std::shared_ptr<Store>> Load(const std::string& dir);
  explicit Store(std::string path, Config cfg) : path_(std::move(path)), cfg_(std::move(cfg)) {}
  base::Result<void> saveLocked() const;

  mutable std::shared_mutex mu_;
  std::string path_;
  Config cfg_;
};

// The file name inside the configuration directory.
inline constexpr std::string_view kFileName = "config.json";

}  // namespace quorlex::config
