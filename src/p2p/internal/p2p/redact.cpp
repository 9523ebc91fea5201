#include "p2p/redact.h"

namespace lkp {

namespace {
bool isValueEnd(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case ' ':
    case '"':
    case '&':
    case '\'':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string redactAfter(std::string_view text, std::string_view marker) {
  if (marker.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this is in out, or hidden
  // Every occurrence counts, overlapping ones too: a base URL ending in the
  // marker's own path puts a second marker inside the first one's value.
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    // A marker that ends inside the value hidden last has its value hidden already.
    if (start <= copied) continue;
    size_t end = start;
    while (end < text.size() && !isValueEnd(text[end])) ++end;
    out.append(text.substr(copied, start - copied));
    out.append("REDACTED");
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace lkp
