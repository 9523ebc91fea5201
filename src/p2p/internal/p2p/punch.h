#pragma once

#include <optional>
#include <string>
#include <vector>

#include "network/error.h"
#include "network/limit.h"
#include "network/udp_socket.h"
#include "p2p/sealed.h"

namespace lkp {

inline const Error& errPunchTimeout() {
  static const Error e("p2p: hole punch timed out", ErrKind::PunchTimeout);
  return e;
}

inline constexpr auto kPunchSynInterval = std::chrono::milliseconds(200);
inline constexpr int kPunchAcks = 3;

std::string punchSyn(const std::string& sessionId);
std::string punchAck(const std::string& sessionId);

struct PunchResult {
  std::optional<SockAddr> peer;  // where the NAS was heard from
  Error error;                   // errPunchTimeout when peer is none
  int foreignPackets = 0;        // datagrams that were not this session's SYN/ACK
};

// Sends SYNs to every resolvable candidate (again every 200 ms) until this
// session's SYN or ACK arrives, then three ACKs to its sender. The socket's reader
// is stopped and its read deadline cleared before returning.
PunchResult punch(const Limit& limit, UdpSocket& sock, const std::string& sessionId,
                  const std::vector<Candidate>& candidates);

}  // namespace lkp
