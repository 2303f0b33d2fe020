// SHA-256 of test data, as the model catalogues write digests.
#pragma once

#include <string>
#include <string_view>

namespace quorlex::testing {

// Lower-case hexadecimal.
std::string Sha256Hex(std::string_view data);

}  // namespace quorlex::testing
