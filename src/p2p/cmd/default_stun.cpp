/*
 * Picks the STUN server list by precedence and splits it into trimmed, non-empty entries.
 */
#include "default_stun.h"

#include <cstdlib>

namespace lkp {

namespace {
std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // With `<=` an empty text gets one pass, whose blank item is dropped. " a ,,b" gives "a" and
  // "b".
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}
}  // namespace

std::vector<std::string> stunServersFrom(const std::string& buildList, const char* envList, const char* testRun) {
  // Tests whether the variable is set, not its content, and comes before the test-run check so
  // that a test can name local servers.
  if (envList) return splitList(envList, ',');
  if (testRun) return {};
  return splitList(buildList, ',');
}

std::vector<std::string> buildStunServers() { return stunServersFrom(LKP_DEFAULT_STUN_SERVERS, nullptr, nullptr); }

std::vector<std::string> defaultStunServers() {
  return stunServersFrom(LKP_DEFAULT_STUN_SERVERS, std::getenv("LARKSPEN_STUN_SERVERS"), std::getenv("LARKSPEN_TEST"));
}

}  // namespace lkp
