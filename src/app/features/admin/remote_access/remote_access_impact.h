#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/network/connection_profile.h"
#include "core/network/nas_connection_state.h"
#include "features/settings/remote_access_config.h"

namespace lk {

// The remote routes into a NAS.
enum class RemoteRoute { p2p, cloudflare, customDomain };

// What a remote-access configuration leaves this device: whether it reaches the NAS
// locally, and which remote routes would still work.
struct RemoteAccessImpact {
  bool isLocal = false;
  bool p2p = false;
  bool cloudflare = false;
  bool customDomain = false;

  bool remains(RemoteRoute route) const;
  bool noRouteRemains() const { return !p2p && !cloudflare && !customDomain; }
  bool cutsThisDeviceOff() const { return !isLocal && noRouteRemains(); }
  bool operator==(const RemoteAccessImpact&) const = default;
};

// The assessment from the values alone. `directPending`: the route is the tunnel while
// a direct connection is still being tried behind it.
RemoteAccessImpact assessRemoteAccess(const RemoteAccessConfig& config, bool tunnelHealthy, bool customDomainHealthy,
                                      bool p2pClientPresent, ConnTransport transport, const QString& addressInUse,
                                      bool directPending);

// The assessment for this device's connection now: the profile's health flags (false
// without one), the address in use (the serving origin on `origin`, else the base URL).
RemoteAccessImpact assessRemoteAccessFor(const RemoteAccessConfig& config, const NasConnectionState& state,
                                         const std::optional<ConnectionProfile>& profile, bool p2pClientPresent,
                                         const std::optional<QString>& servingOrigin);

// Whether a URL's host is on a home network: loopback, unique-local and link-local
// IPv6, single-label names, the home-network suffixes and the private IPv4 ranges.
bool isLocalAddress(const QString& url);

// The tunnel address as shown: the host name (with "https://" unless it has a scheme),
// else the URL.
QString cloudflareEffectiveUrl(const QString& hostname, const QString& url);

// "yyyy-MM-dd" of the date as held (no shift to local time).
QString formatCertExpiry(const QDateTime& date);

// The snackbar after direct connections went off, by what remains.
QString p2pOffMessage(const RemoteAccessImpact& impact, const QString& customDomain);

}  // namespace lk
