#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lkp {

// One address from the interface list: an IP (v4 or v6) or something else.
struct ListedAddr {
  enum class Kind { IPv4, IPv6, Other };
  Kind kind = Kind::Other;
  std::array<uint8_t, 16> bytes{};  // 4 bytes used for IPv4

  static ListedAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ListedAddr x;
    x.kind = Kind::IPv4;
    x.bytes = {a, b, c, d};
    return x;
  }
};

// None when the list cannot be read.
using AddrLister = std::function<std::optional<std::vector<ListedAddr>>()>;

// The system's interface addresses (getifaddrs).
std::optional<std::vector<ListedAddr>> systemInterfaceAddrs();

}  // namespace lkp
