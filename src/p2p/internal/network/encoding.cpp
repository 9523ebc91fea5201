/*
 * Converts between bytes and base64 through libsodium, and brings UUID texts into one canonical
 * form. The decoder and the UUID parser return no value for input they do not accept.
 */
#include "network/encoding.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace lkp {

namespace {
struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) std::abort();
  }
};
// The static local runs the initialisation once, even with several threads; if it fails, the
// process aborts.
void ensureSodium() { static SodiumInit once; }

std::string encode(const uint8_t* data, size_t n, int variant) {
  ensureSodium();
  // The computed length includes a terminating NUL: 3 bytes need 5 characters here, and the resize
  // below cuts them to 4.
  std::string out(sodium_base64_ENCODED_LEN(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}
}  // namespace

std::string base64Std(const uint8_t* data, size_t n) { return encode(data, n, sodium_base64_VARIANT_ORIGINAL); }

std::string base64UrlRaw(const uint8_t* data, size_t n) {
  return encode(data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<Bytes> decodeBase64Std(std::string_view text) {
  ensureSodium();
  if (text.size() % 4 != 0) return std::nullopt;
  // libsodium reads every byte above 0x7f as '/': only the alphabet gets that far.
  if (!std::all_of(text.begin(), text.end(), isBase64Char)) return std::nullopt;
  // Four characters give at most 3 bytes; the 3 added keep the buffer non-empty for empty text.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // With an end pointer given, decoding may stop early without an error, so the whole text must
  // have been consumed.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<std::string> canonicalUuid(std::string_view t) {
  // The prefix is 9 characters and the hyphenated form 36, hence 45; braces add 2, hence 38.
  if (t.size() == 45 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:")) t.remove_prefix(9);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::string hex;
  if (t.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash) {
        if (t[i] != '-') return std::nullopt;
      } else {
        hex.push_back(t[i]);
      }
    }
  } else if (t.size() == 32) {
    hex = std::string(t);
  } else {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(hex[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    // Counts hex digits without hyphens, so 8, 12, 16 and 20 here match text positions 8, 13, 18
    // and 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

}  // namespace lkp
