/*
 * Converts the peer-to-peer route of a NAS to and from JSON; both directions spell the same four
 * keys, so a renamed key must change in both to survive a round trip.
 */
#include "core/p2p/p2p_details.h"

#include "core/utils/json/json_read.h"

namespace lk {

namespace {
QString key(const char* name) { return QString::fromLatin1(name); }
}  // namespace

OrderedJson P2PDetails::toJson() const {
  return OrderedJson::object()
      .insert(key("enabled"), enabled)
      .insert(key("public_key"), publicKey)
      .insert(key("cert_fingerprint"), certFingerprint)
      .insert(key("signal_key"), signalKey);
}

P2PDetails P2PDetails::fromJson(const QJsonObject& json) {
  P2PDetails out;
  // An absent flag reads as false, which leaves the route disabled.
  out.enabled = json_read::flag(json, key("enabled")).value_or(false);
  out.publicKey = json_read::text(json, key("public_key")).value_or(QString());
  out.certFingerprint = json_read::text(json, key("cert_fingerprint")).value_or(QString());
  out.signalKey = json_read::text(json, key("signal_key")).value_or(QString());
  return out;
}

}  // namespace lk
