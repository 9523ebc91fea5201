#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/encoding.h"
#include "network/error.h"
#include "network/interfaces.h"
#include "network/limit.h"
#include "network/udp_socket.h"
#include "p2p/sealed.h"

namespace lkp {

using TxId = std::array<uint8_t, 12>;

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;

inline const Error& errNoReflexive() {
  static const Error e("p2p: no reflexive candidate from stun", ErrKind::NoReflexive);
  return e;
}

// A 20-byte binding request with a fresh transaction id; none when the random
// source fails.
std::optional<std::pair<Bytes, TxId>> buildBindingRequest();

// The transaction id and XOR-MAPPED-ADDRESS of a binding success response; the
// address is none when the response carries no usable XOR-MAPPED-ADDRESS.
struct BindingSuccess {
  TxId txid{};
  std::optional<std::string> addr;
};
std::optional<BindingSuccess> parseBindingSuccess(const uint8_t* data, size_t n);
std::optional<std::string> decodeXorMapped(const uint8_t* value, size_t n, const TxId& txid);

// Private IPv4 addresses (10/8, 172.16/12, 192.168/16) among the listed ones, in
// order, duplicates kept; IPv4-mapped IPv6 counts as IPv4.
std::vector<std::string> enumerateLanWithFn(const AddrLister& lister);
std::vector<std::string> enumerateLan();

// The first public address any server reports for the socket, within 2 s.
std::optional<std::string> queryFirstStun(const Limit& limit, UdpSocket& sock, const std::vector<std::string>& servers);

struct Gathered {
  std::vector<Candidate> candidates;
  std::optional<Error> error;  // wraps errNoReflexive
};
Gathered gatherCandidates(const Limit& limit, UdpSocket& sock, const std::vector<std::string>& servers,
                          const AddrLister& lister = systemInterfaceAddrs);

// "endpoint_independent", "symmetric" or "unknown".
std::string probeNat(const Limit& limit, const std::vector<std::string>& servers);
std::string classifyNat(const std::string& first, const std::string& second);

}  // namespace lkp
