/*
 * Serves registry-style reads from a replaceable source and encodes values into the bytes a
 * registry would hold. Key::OpenCurrentUser loads the current source, or the GSettings one when
 * none is set, and copies the key's values into the Key. Later queries work on that copy, so they
 * neither touch the source nor see its changes. The process-wide source sits in an atomic slot,
 * and MemorySource guards its own map and counter with a mutex.
 */
#include "internal/platform/registry/registry.h"

#include <atomic>
#include <cstring>

#include "internal/base/text.h"

namespace quorlex::platform::registry {
namespace {

// A function-local static is built on first use, so the slot is ready even for calls made during
// static initialisation elsewhere.
std::atomic<std::shared_ptr<Source>>& Slot() {
  static std::atomic<std::shared_ptr<Source>> slot{nullptr};
  return slot;
}

}  // namespace

// The terminating zero is part of the data and counts in its size: "A" becomes 41 00 00 00, four
// bytes.
Value StringValue(std::string_view utf8, ValueType type) {
  std::u16string units = base::ToUTF16(utf8);
  units.push_back(u'\0');
  Value v{type, {}};
  for (char16_t u : units) {
    v.Data.push_back(static_cast<uint8_t>(u & 0xff));
    v.Data.push_back(static_cast<uint8_t>(u >> 8));
  }
  return v;
}

// Lowest byte first, whatever the host's byte order: 1 becomes 01 00 00 00.
Value DwordValue(uint32_t n) {
  return Value{ValueType::kDword,
               {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)}};
}

void MemorySource::Set(std::string_view path, std::string_view name, Value v) {
  std::lock_guard lock(mu_);
  keys_[std::string(path)][std::string(name)] = std::move(v);
}

void MemorySource::RemoveKey(std::string_view path) {
  std::lock_guard lock(mu_);
  keys_.erase(std::string(path));
}

int MemorySource::Reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::optional<KeyValues> MemorySource::ReadKey(std::string_view path) {
  std::lock_guard lock(mu_);
  // Counted before the lookup, so a read of an absent key counts too.
  ++reads_;
  auto it = keys_.find(path);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void SetSource(std::shared_ptr<Source> source) { Slot().store(std::move(source)); }

base::Result<Key> Key::OpenCurrentUser(std::string_view path) {
  // Holding a shared_ptr keeps this source alive even if SetSource swaps it out during the read.
  auto source = Slot().load();
  if (!source) source = GSettingsSource();
  auto values = source->ReadKey(path);
  if (!values) return base::Fail(kNotFound);
  Key k;
  k.open_ = true;
  k.values_ = std::move(*values);
  return k;
}

base::Result<ValueInfo> Key::QueryValueInfo(std::string_view name) const {
  if (!open_) return base::Fail("The handle is invalid.");
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return base::Fail(kNotFound);
  return ValueInfo{it->second.Type, static_cast<uint32_t>(it->second.Data.size())};
}

base::Result<uint32_t> Key::QueryValue(std::string_view name, void* buf, uint32_t size) const {
  if (!open_) return base::Fail("The handle is invalid.");
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return base::Fail(kNotFound);
  const auto& data = it->second.Data;
  // Nothing is copied when the buffer is too small; QueryValueInfo gives the size needed.
  if (data.size() > size) return base::Fail("More data is available.");
  std::memcpy(buf, data.data(), data.size());
  return static_cast<uint32_t>(data.size());
}

// May be called repeatedly. Queries afterwards fail with the invalid handle error, not with
// kNotFound.
void Key::Close() {
  open_ = false;
  values_.clear();
}

}  // namespace quorlex::platform::registry
