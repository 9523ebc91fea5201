/*
 * Turns one snapshot of inputs into the gate the media section shows. Without an effective id the
 * profile and the transport decide; with one, the session flags and the card entry do. Apart from
 * p2pAvailable, neither branch reads the other's inputs.
 */
#include "features/media/media_nas_gate.h"

namespace lk {

namespace {

QString cardNameOr(const QString& name) { return name.isEmpty() ? QStringLiteral("NAS") : name; }

}  // namespace

bool mediaNasAppOnly(const std::optional<ConnectionProfile>& profile, bool p2pAvailable) {
  // Past this line P2P is on, has no client here and Cloudflare is off, so only a healthy custom
  // domain can still keep the result false.
  if (!profile || !profile->p2p.enabled || p2pAvailable || profile->cloudflare.enabled) return false;
  if (profile->customDomain.enabled) return !profile->customDomain.healthy;
  return true;
}

MediaNasGate mediaNasGate(const MediaNasGateInputs& in) {
  MediaNasGate gate;
  if (!in.effectiveId) {
    gate.offline = in.transportOffline && in.profile.has_value();
    gate.cardName = cardNameOr(in.profile ? in.profile->deviceName : QString());
    gate.cardDeviceId = in.profile ? in.profile->deviceId : QString();
    gate.appOnly = mediaNasAppOnly(in.profile, in.p2pAvailable);
    return gate;
  }
  const CardNasEntry* entry = in.card ? in.card->find(*in.effectiveId) : nullptr;
  gate.loading = !in.sessionHasResult && !in.sessionFailed;
  // A failed attempt counts as offline even while an older ok result is still held.
  gate.offline = in.sessionFailed || (in.sessionHasResult && !in.sessionResultOk);
  gate.cardName = cardNameOr(entry ? entry->name : QString());
  gate.cardDeviceId = entry ? entry->deviceId : *in.effectiveId;
  gate.appOnly = mediaNasAppOnly(entry ? std::optional(entry->toConnectionProfile()) : std::nullopt, in.p2pAvailable);
  return gate;
}

}  // namespace lk
