/*
 * Derives the offline card's title, tone and explanation from the network state, the app-only flag
 * and the P2P client's last failure. No network outranks app only for title and tone, and app only
 * outranks a recorded punch failure for the explanation.
 */
#include "core/theme/components/nas_offline_status.h"

namespace lk {

NasOfflineStatus NasOfflineStatus::of(bool deviceOnline, bool appOnly, const QString& deviceId,
                                      const P2PClient* client) {
  NasOfflineStatus s;
  s.noNetwork = !deviceOnline;
  s.showAppOnly = appOnly && deviceOnline;
  s.statusText = s.noNetwork     ? QStringLiteral("No network")
                 : s.showAppOnly ? QStringLiteral("App only")
                                 : QStringLiteral("Offline");
  s.tone = s.showAppOnly ? AppStatusTone::neutral : AppStatusTone::danger;
  if (s.showAppOnly) {
    s.explanation = QStringLiteral(
        "Reachable from the Larkspen app, but not from a browser: this NAS only offers direct (P2P) connections, "
        "which browsers cannot use. Turn on Cloudflare Tunnel or a custom domain in Admin > Remote Access to use it "
        "from the web.");
    // Returning here leaves the P2P client unasked, whatever failure it holds.
    return s;
  }
  // The null check must come before the call. This also runs without a network, so "No network"
  // can stand above the blocking explanation.
  const bool punched = !deviceId.isEmpty() && client && client->lastFailureFor(deviceId) == P2PFailure::punch;
  s.explanation = punched ? QStringLiteral(
                                "This network is blocking direct connections to your NAS. Turn on Cloudflare Tunnel "
                                "in Admin > Remote Access to reach it from outside.")
                          : QStringLiteral("NAS offline. Turn the NAS on and connect to the network.");
  return s;
}

}  // namespace lk
