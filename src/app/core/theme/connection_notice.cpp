/*
 * Chooses the banner's text, icon and hiding delay from a connection state. Verifying outranks
 * every transport; after it, only a custom domain and Cloudflare give a notice, and the rest end
 * in an empty one. Both get their host from hostOf, which is empty for a URL that fails strict
 * parsing: the custom domain then shows the base URL, Cloudflare the quick tunnel text.
 */
#include "core/theme/connection_notice.h"

#include <QUrl>

namespace lk {

namespace {
QString hostOf(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() ? parsed.host() : QString();
}
}  // namespace

QString cloudflareNotice(const QString& baseUrl, const QString& quickTunnelSuffix) {
  const QString host = hostOf(baseUrl);
  // Every string ends with an empty suffix, so without the first test any host would count as a
  // quick tunnel.
  const bool quick = !quickTunnelSuffix.isEmpty() && host.endsWith(quickTunnelSuffix, Qt::CaseInsensitive);
  if (host.isEmpty() || quick) return QStringLiteral("Connected via Cloudflare Quick Tunnel");
  return QStringLiteral("Connected via Cloudflare \u00b7 ") + host;
}

ConnectionNotice connectionNoticeFor(const NasConnectionState& state, const QString& quickTunnelSuffix) {
  if (state.verifying) return {QStringLiteral("Reconnecting\u2026"), QStringLiteral("sync"), std::nullopt};
  switch (state.transport) {
    case ConnTransport::customDomain: {
      const QString host = hostOf(state.baseUrl);
      return {QStringLiteral("Connected via ") + (host.isEmpty() ? state.baseUrl : host),
              QStringLiteral("lock_outline"), std::nullopt};
    }
    case ConnTransport::cloudflare:
      // A failed direct attempt replaces the route's name and stays for 5 seconds, not 3.
      if (state.directFailed)
        return {QStringLiteral("Direct connection failed \u2014 traffic is encrypted to Cloudflare, not end-to-end"),
                QStringLiteral("cloud_outlined"), 5000};
      return {cloudflareNotice(state.baseUrl, quickTunnelSuffix), QStringLiteral("cloud_outlined"), 3000};
    case ConnTransport::lan:
    case ConnTransport::origin:
    case ConnTransport::p2pDirect:
    case ConnTransport::offline:
      break;
  }
  return {};
}

}  // namespace lk
