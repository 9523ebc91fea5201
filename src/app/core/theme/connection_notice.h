#pragma once

#include <QString>

#include <optional>

#include "core/network/nas_connection_state.h"

namespace lk {

// What the connection banner says about a connection state: nothing (empty text)
// on the local network, the origin, a direct link and offline, unless the route is
// being re-verified.
struct ConnectionNotice {
  QString text;
  QString icon;
  // The notice hides itself this long after its text first showed; none: it stays.
  std::optional<qint64> hideAfterMs;

  bool operator==(const ConnectionNotice&) const = default;
};

ConnectionNotice connectionNoticeFor(const NasConnectionState& state, const QString& quickTunnelSuffix);

// The notice of a Cloudflare route: a quick tunnel (or no host) by name, else its host.
QString cloudflareNotice(const QString& baseUrl, const QString& quickTunnelSuffix);

}  // namespace lk
