/*
 * Decodes percent-encoded text and reads form bodies, where parseFormBody runs each name and value
 * through percentDecode.
 */
#include "fakes/form_encoding.h"

namespace lk::fakes {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plusIsSpace) {
      out.push_back(' ');
      continue;
    }
    // Both digits must lie inside the text, so a "%4" at the end is copied as it is; "%41" gives 4
    // * 16 + 1 = 65, an 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::map<std::string, std::string> parseFormBody(std::string_view body) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its value. A
    // pair without '=' is a name with an empty value.
    const std::string_view pair = body.substr(start, end - start);
    const size_t eq = pair.find('=');
    out[percentDecode(pair.substr(0, eq), true)] =
        eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return out;
}

}  // namespace lk::fakes
