// The redaction of error texts. The first byte picks the marker: the
// signalling path ("/v1/signal/", whose key must never show) or one taken from
// the input. Whatever follows an occurrence of the marker up to a value end is
// gone, for every occurrence, overlapping ones included, and everything else is
// kept: byte for byte (leaving out the letters of "REDACTED") the output holds
// exactly the input's bytes outside those values.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/redact.h"

namespace {

bool isValueEnd(char c) { return std::string_view("\t\n \"&'/?").find(c) != std::string_view::npos; }

using Counts = std::array<size_t, 256>;

Counts countOutsideValues(std::string_view text, std::string_view marker) {
  std::vector<bool> hidden(text.size(), false);
  for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1))
    for (size_t i = at + marker.size(); i < text.size() && !isValueEnd(text[i]); ++i) hidden[i] = true;
  Counts counts{};
  for (size_t i = 0; i < text.size(); ++i)
    if (!hidden[i]) ++counts[static_cast<unsigned char>(text[i])];
  return counts;
}

Counts countAll(std::string_view text) {
  Counts counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  return counts;
}

void check(std::string_view text, std::string_view marker) {
  const std::string out = lkp::redactAfter(text, marker);
  Counts want = countOutsideValues(text, marker);
  Counts got = countAll(out);
  for (unsigned char c : std::string_view("REDACT")) want[c] = got[c] = 0;
  if (want != got) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    check(text, "/v1/signal/");
    if (lkp::redactSignalUrl(text) != lkp::redactAfter(text, "/v1/signal/")) std::abort();
    return 0;
  }
  // A marker of up to 15 bytes from the input; markers are never empty.
  const size_t len = 1 + data[0] / 2 % 15;
  if (text.size() < len) return 0;
  const std::string_view marker = text.substr(0, len);
  text.remove_prefix(len);
  check(text, marker);
  return 0;
}
