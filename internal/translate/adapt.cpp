/*
 * Remembers, for the life of the process, which endpoint and model pairs refused an optional
 * request field. Entries are added but not removed, so a refused field stays off until a restart.
 */
#include "internal/translate/detail/adapt.h"

#include <mutex>
#include <set>

namespace quorlex::translate::detail {
namespace {

struct refusals {
  std::mutex mu;
  std::set<std::string, std::less<>> temperature;
  std::set<std::string, std::less<>> localExtras;

  // Returns a reference into the guarded sets, so the caller must hold mu for as long as it uses
  // it.
  std::set<std::string, std::less<>>& of(refusal which) {
    return which == refusal::temperature ? temperature : localExtras;
  }
};

refusals& memory() {
  static refusals r;
  return r;
}

}  // namespace

std::string adaptationKey(std::string_view endpoint, std::string_view model) {
  std::string key(endpoint);
  // The zero byte keeps pairs apart: without it "ab" with "c" and "a" with "bc" would share one
  // key.
  key.push_back('\0');
  key.append(model);
  return key;
}

bool isRefused(refusal which, const std::string& key) {
  auto& m = memory();
  std::lock_guard lk(m.mu);
  return m.of(which).contains(key);
}

void rememberRefused(refusal which, const std::string& key) {
  auto& m = memory();
  std::lock_guard lk(m.mu);
  m.of(which).insert(key);
}

}  // namespace quorlex::translate::detail
