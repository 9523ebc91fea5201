/*
 * Works out which ways to the NAS survive a remote-access configuration, and words the result for
 * the user. assessRemoteAccessFor reduces the connection state and the optional profile to plain
 * flags and one address, then hands them to assessRemoteAccess, which consults isLocalAddress when
 * the transport is origin. The tunnel and the custom domain count when they are switched on, have
 * an address, and are either healthy or carrying the connection right now. No result is kept
 * between calls, so p2pOffMessage words just the flags it is given.
 */
#include "features/admin/remote_access/remote_access_impact.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace lk {

bool RemoteAccessImpact::remains(RemoteRoute route) const {
  switch (route) {
    case RemoteRoute::p2p:
      return p2p;
    case RemoteRoute::cloudflare:
      return cloudflare;
    case RemoteRoute::customDomain:
      return customDomain;
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can warn
  // when a route is added.
  return false;
}

RemoteAccessImpact assessRemoteAccess(const RemoteAccessConfig& config, bool tunnelHealthy, bool customDomainHealthy,
                                      bool p2pClientPresent, ConnTransport transport, const QString& addressInUse,
                                      bool directPending) {
  RemoteAccessImpact impact;
  // Only lan and origin can be local. A loopback base URL on another transport is ignored.
  if (transport == ConnTransport::lan) {
    impact.isLocal = true;
  } else if (transport == ConnTransport::origin) {
    impact.isLocal = isLocalAddress(addressInUse);
  }
  // A pending direct attempt counts only while direct is itself the transport: pending on
  // cloudflare gives false, pending on p2pDirect gives true.
  impact.p2p = config.p2pEnabled && p2pClientPresent && (!directPending || transport == ConnTransport::p2pDirect);
  // A host name is enough by itself, while a bare URL must be https.
  const bool tunnelAddressed =
      !config.cloudflareHostname.isEmpty() || config.cloudflareUrl.startsWith(QLatin1String("https://"));
  // The disabled flag outranks both health and current use.
  impact.cloudflare = config.cloudflareEnabled && !config.larkspenAddressDisabled && tunnelAddressed &&
                      (tunnelHealthy || transport == ConnTransport::cloudflare);
  impact.customDomain = config.customDomainEnabled && !config.customDomain.isEmpty() &&
                        (customDomainHealthy || transport == ConnTransport::customDomain);
  return impact;
}

RemoteAccessImpact assessRemoteAccessFor(const RemoteAccessConfig& config, const NasConnectionState& state,
                                         const std::optional<ConnectionProfile>& profile, bool p2pClientPresent,
                                         const std::optional<QString>& servingOrigin) {
  const QString address = state.transport == ConnTransport::origin && servingOrigin ? *servingOrigin : state.baseUrl;
  const bool tunnelHealthy = profile && profile->cloudflare.healthy;
  const bool domainHealthy = profile && profile->customDomain.healthy;
  return assessRemoteAccess(config, tunnelHealthy, domainHealthy, p2pClientPresent, state.transport, address,
                            state.directFailed);
}

bool isLocalAddress(const QString& url) {
  // Strict parsing leaves a malformed URL without a host, which counts as not local.
  const QUrl parsed(url, QUrl::StrictMode);
  const QString host = parsed.isValid() ? parsed.host().toLower() : QString();
  if (host.isEmpty()) return false;
  if (host == QLatin1String("localhost") || host == QLatin1String("::1")) return true;
  // QUrl returns an IPv6 host without brackets, so a colon marks one. The pattern covers fe80 to
  // febf.
  if (host.contains(QLatin1Char(':'))) {
    static const QRegularExpression linkLocal(QStringLiteral("^fe[89ab]"));
    return host.startsWith(QLatin1String("fc")) || host.startsWith(QLatin1String("fd")) ||
           linkLocal.match(host).hasMatch();
  }
  if (!host.contains(QLatin1Char('.'))) return true;
  for (const char* suffix : {".local", ".lan", ".internal", ".home.arpa"})
    if (host.endsWith(QLatin1String(suffix))) return true;
  // Anchored at both ends, so a name such as 10.0.0.1.example.org is not taken for an IPv4
  // address.
  static const QRegularExpression quad(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$"));
  const QRegularExpressionMatch m = quad.match(host);
  if (!m.hasMatch()) return false;
  const int a = m.captured(1).toInt();
  const int b = m.captured(2).toInt();
  return a == 10 || a == 127 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254);
}

QString cloudflareEffectiveUrl(const QString& hostname, const QString& url) {
  if (hostname.isEmpty()) return url;
  if (hostname.startsWith(QLatin1String("http://")) || hostname.startsWith(QLatin1String("https://"))) return hostname;
  return QStringLiteral("https://") + hostname;
}

QString formatCertExpiry(const QDateTime& date) {
  // Reads the date in the value's own offset. Month and day are padded to two digits, the year is
  // not.
  const QDate day = date.date();
  return QStringLiteral("%1-%2-%3")
      .arg(day.year())
      .arg(day.month(), 2, 10, QLatin1Char('0'))
      .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QString p2pOffMessage(const RemoteAccessImpact& impact, const QString& customDomain) {
  // The tunnel is named first when both routes remain.
  if (impact.cloudflare)
    return QStringLiteral(
        "Direct connections are off. Your NAS should still be reachable over its Cloudflare address and on your "
        "home network. This device is reconnecting now.");
  if (impact.customDomain)
    return QStringLiteral("Direct connections are off. Your NAS should still be reachable at ") + customDomain +
           QStringLiteral(" and on your home network. This device is reconnecting now.");
  return QStringLiteral("Direct connections are off. Your NAS is now reachable on your home network only.");
}

}  // namespace lk
