#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lkp {

using Bytes = std::vector<uint8_t>;

// Standard base64 with padding.
std::string base64Std(const uint8_t* data, size_t n);
inline std::string base64Std(const Bytes& b) { return base64Std(b.data(), b.size()); }
// Strict decoding of standard padded base64; none on any deviation.
std::optional<Bytes> decodeBase64Std(std::string_view text);
// URL-safe base64 without padding.
std::string base64UrlRaw(const uint8_t* data, size_t n);

// Parses a UUID (hyphenated 8-4-4-4-12, either case; braces and "urn:uuid:" as
// common parsers accept) into its canonical lower-case hyphenated form.
std::optional<std::string> canonicalUuid(std::string_view text);

}  // namespace lkp
