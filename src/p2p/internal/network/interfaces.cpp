/*
 * Copies the system's interface address list into plain values, so that nothing the caller gets
 * points into memory owned by getifaddrs.
 */
#include "network/interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace lkp {

std::optional<std::vector<ListedAddr>> systemInterfaceAddrs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<ListedAddr> out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    ListedAddr a;
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      a.kind = ListedAddr::Kind::IPv4;
      std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    } else if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET6) {
      a.kind = ListedAddr::Kind::IPv6;
      std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
    }
    // Entries without an address or of another family are kept as Other with zero bytes, so the
    // result has one element per list entry.
    out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace lkp
