#pragma once

#include <string>
#include <string_view>

namespace lkp {

// Replaces whatever follows the marker up to a value end (tab, LF, space, '"',
// '&', '\'', '/', '?' or the end of the text) with "REDACTED", for every occurrence,
// overlapping ones included.
std::string redactAfter(std::string_view text, std::string_view marker);

// Hides the signalling key: the path segment after every "/v1/signal/".
inline std::string redactSignalUrl(std::string_view text) { return redactAfter(text, "/v1/signal/"); }

}  // namespace lkp
