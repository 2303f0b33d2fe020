// The pieces of a download, open to the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quorlex::stt::detail {

struct downloadSource {
  std::string base;
  bool direct = false;  // no proxy
  bool operator==(const downloadSource&) const = default;
};

std::vector<downloadSource> sourcesFor(std::string_view base, const std::vector<std::string>& mirrors);
// The mirror DownloadFile adds: the same path on the hub's mirror for an
// address on the public hub, else none.
std::vector<std::string> hubMirrors(std::string_view base);
// The mirrors of the whisper catalogue.
std::vector<std::string> activeSources();

// A running SHA-256.
class sha256State {
 public:
  sha256State();
  ~sha256State();
  sha256State(const sha256State&) = delete;
  sha256State& operator=(const sha256State&) = delete;
  void Reset();
  void Update(const void* data, size_t n);
  // Lower-case hexadecimal digest of what came so far.
  std::string Hex() const;

 private:
  EVP_MD_CTX* ctx_;
};

// Reads the file from its start to its end into the digest; returns the
// number of bytes read.
base::Result<int64_t> hashFile(int fd, const std::string& path, sha256State& sum);

}  // namespace quorlex::stt::detail
