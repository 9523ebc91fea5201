#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lkp {

// Fills buf from the system's cryptographic random source; false when it fails.
bool secureRandom(uint8_t* buf, size_t n);

// 16 random bytes in unpadded base64url: 22 characters.
std::optional<std::string> randomToken();

}  // namespace lkp
