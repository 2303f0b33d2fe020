// Sets (or, with nullopt, removes) environment variables for the life of
// the object and puts the old values back afterwards; children started
// meanwhile inherit them.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quorlex::testing {

using EnvVars = std::map<std::string, std::optional<std::string>>;

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::string name, const std::optional<std::string>& value) { Set(name, value); }
  explicit ScopedEnv(const EnvVars& vars) {
    for (const auto& [k, v] : vars) Set(k, v);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) Put(k, v);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // One more variable, restored with the others.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    Put(name, value);
  }

 private:
  static void Put(const std::string& k, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }
  EnvVars saved_;
};

}  // namespace quorlex::testing
