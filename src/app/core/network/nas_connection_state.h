#pragma once

#include <QString>

#include <optional>

#include "core/network/nas_recovery.h"

namespace lk {

// The route in use. The order carries meaning: a lower index is a better transport.
enum class ConnTransport { lan, origin, customDomain, p2pDirect, cloudflare, offline };

// A route candidate, in the order candidates are listed and their race delays rise.
enum class ConnRung { origin, lan, customDomain, p2pDirect, cloudflare };

// "ConnTransport.lan", "ConnRung.p2pDirect"...
QString toString(ConnTransport transport);
QString toString(ConnRung rung);

// What the connection manager publishes: the route in use and how it is doing.
struct NasConnectionState {
  ConnTransport transport = ConnTransport::offline;
  // Base of every NAS API request on this route; empty when offline.
  QString baseUrl;
  // Cloudflare only: a direct peer-to-peer attempt failed and the tunnel is used.
  bool directFailed = false;
  // The recovery state the NAS reported at baseUrl; none when healthy.
  std::optional<NasRecovery> recovery;
  // The live route has been silent for 3 s or more but is not yet torn down.
  bool verifying = false;

  bool operator==(const NasConnectionState&) const = default;

  // The initial state, and the one published when no route is found.
  static NasConnectionState offline() { return {}; }
};

}  // namespace lk
