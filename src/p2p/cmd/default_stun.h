#pragma once

#include <string>
#include <vector>

namespace lkp {

// The STUN servers used when a connect names none, and always by the NAT probe:
// the build's list, replaced by LARKSPEN_STUN_SERVERS (comma separated, empty
// means none) when set. A test run (LARKSPEN_TEST set) without that variable gets
// no servers, so tests never reach a public address.
std::vector<std::string> defaultStunServers();

// The build's own list, before any override.
std::vector<std::string> buildStunServers();

// The same rule over given values (the build's list comma separated); null means
// the variable is not set.
std::vector<std::string> stunServersFrom(const std::string& buildList, const char* envList, const char* testRun);

}  // namespace lkp
