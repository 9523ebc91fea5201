// Encoded fields from outside: standard base64 (the NAS key of the connect
// configuration, the sealed answer of the stream) through decodeBase64Std, and
// file ids (LkpHandoff) through canonicalUuid. The decoding is strict, so what
// decodes encodes back to the same text, and any bytes survive the round trip;
// a canonical id is 36 lower-case characters, is its own canonical form, and
// keeps the input's hex digits.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = lkp::decodeBase64Std(text); bytes && lkp::base64Std(*bytes) != text) std::abort();
  const auto back = lkp::decodeBase64Std(lkp::base64Std(data, size));
  if (!back || !std::equal(back->begin(), back->end(), data, data + size)) std::abort();

  if (const auto id = lkp::canonicalUuid(text)) {
    if (id->size() != 36 || lkp::canonicalUuid(*id) != id) std::abort();
    std::string digits, inputDigits;
    for (size_t i = 0; i < id->size(); ++i) {
      const char c = (*id)[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) std::abort();
      if (!dash) digits.push_back(c);
    }
    for (char c : text)
      if (std::isxdigit(static_cast<unsigned char>(c))) inputDigits.push_back(static_cast<char>(std::tolower(c)));
    if (inputDigits.find(digits) == std::string::npos) std::abort();
  }
  return 0;
}
