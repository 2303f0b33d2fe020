/*
 * Reads config.json into a Store and writes it back after each successful edit. Load decodes the
 * file into a record of defaults and normalises it; from then on Set goes through Update, which
 * works on a copy, so a failing edit leaves the live record untouched.
 */
#include "internal/config/store.h"

#include <mutex>

#include "internal/base/files.h"
#include "internal/config/codec.h"

namespace quorlex::config {

base::Result<std::shared_ptr<Store>> Load(const std::string& dir) {
  if (auto r = base::MkdirAll(dir, 0755); !r) return base::Fail(base::Wrap("create config directory", r.error()));
  std::string path = base::JoinPath(dir, kFileName);
  std::shared_ptr<Store> store(new Store(path, Default()));

  auto data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::kNotExist)) {
      if (auto r = store->saveLocked(); !r) return base::Fail(r.error());
      return store;
    }
    return base::Fail(base::Wrap("read config", data.error()));
  }
  // An empty file counts as no settings: the defaults stay and nothing is written.
  if (!data->empty()) {
    if (auto r = decodeConfig(*data, store->cfg_); !r) {
      return base::Fail(base::Wrap("parse " + path, r.error()));
    }
  }
  normalize(store->cfg_);
  return store;
}

Config Store::Get() const {
  std::shared_lock lock(mu_);
  return clone(cfg_);
}

base::Result<void> Store::Update(const std::function<base::Result<void>(Config&)>& edit) {
  std::unique_lock lock(mu_);
  Config next = clone(cfg_);
  if (auto r = edit(next); !r) return r;
  normalize(next);
  Config previous = std::move(cfg_);
  cfg_ = std::move(next);
  if (auto r = saveLocked(); !r) {
    cfg_ = std::move(previous);
    return r;
  }
  return {};
}

base::Result<void> Store::Set(const Config& c) {
  return Update([&](Config& copy) -> base::Result<void> {
    copy = clone(c);
    return {};
  });
}

// Needs the write lock held, except in Load, where no other thread has the store yet. Mode 0600
// keeps the file to its owner.
base::Result<void> Store::saveLocked() const {
  return base::WriteFileAtomic(path_, encodeConfig(cfg_), 0600, ".config-*.json");
}

}  // namespace quorlex::config
