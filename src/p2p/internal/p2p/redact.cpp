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
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(marker, pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at + marker.size() - pos));
    out.append("REDACTED");
    size_t end = at + marker.size();
    while (end < text.size() && !isValueEnd(text[end])) ++end;
    pos = end;
  }
}

}  // namespace lkp
