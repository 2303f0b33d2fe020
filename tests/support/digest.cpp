/*
 * Hashes the bytes in one OpenSSL call and writes each digest byte as two digits, high half first,
 * so byte 10 becomes "0a".
 */
#include "tests/support/digest.h"

#include <openssl/evp.h>

namespace quorlex::testing {

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace quorlex::testing
