#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace lk {

// The claim information of a NAS service running on this computer
// (/api/v1/device/claim-info). "starting", "unreachable" and "degraded" are never
// sent by the service: the polling controller makes them when it gets no answer.
struct LocalClaimInfo {
  QString status;  // "unavailable" when absent
  QString name;
  QString deviceId;
  std::optional<QString> lanIp;
  std::optional<int> port;
  std::optional<QString> claimCode;
  std::optional<QString> claimedBy;

  bool operator==(const LocalClaimInfo&) const = default;

  bool isAvailable() const { return status != QLatin1String("unavailable"); }
  bool isUnclaimed() const { return status == QLatin1String("unclaimed"); }
  bool isStarting() const { return status == QLatin1String("starting"); }
  bool isUnreachable() const { return status == QLatin1String("unreachable"); }
  bool isDegraded() const { return status == QLatin1String("degraded"); }

  // A record the controller makes: that status and nothing else.
  static LocalClaimInfo withStatus(const QString& status);
  // Never fails: every text field takes the text form of whatever it holds.
  static LocalClaimInfo fromJson(const QJsonObject& json);
};

// The text form of a JSON value: text as it is, a whole number without a fraction or
// exponent, another number in its shortest exact form, true/false, a list or object
// as compact JSON; none for null and absent.
std::optional<QString> jsonValueText(const QJsonValue& value);

// A port as the local service and the claim QR code send it: an integer as it is, a
// finite number truncated, anything else turned to text and parsed, a finite result
// truncated; none otherwise (and outside the range of int).
std::optional<int> lenientPort(const QJsonValue& value);

}  // namespace lk
