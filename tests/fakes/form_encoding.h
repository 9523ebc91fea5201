#pragma once

// Percent-decoding for the fakes' sign-in pieces (query values, form bodies).

#include <map>
#include <string>
#include <string_view>

namespace lk::fakes {

// %XX becomes its byte (a malformed escape stays as it is); with plusIsSpace, as in
// application/x-www-form-urlencoded, '+' becomes a space.
std::string percentDecode(std::string_view text, bool plusIsSpace);
// An application/x-www-form-urlencoded body; a repeated name keeps its last value.
std::map<std::string, std::string> parseFormBody(std::string_view body);

}  // namespace lk::fakes
