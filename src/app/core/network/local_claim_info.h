#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

// The claim information of a NAS service running on this computer
// (/api/v1/device/claim-info), as the local-claim flow reads it.
struct LocalClaimInfo {
  QString status;  // "unavailable" when absent
  QString name;
  QString deviceId;
  std::optional<QString> lanIp;
  std::optional<int> port;
  std::optional<QString> claimCode;
  std::optional<QString> claimedBy;  // any value, kept as text

  bool operator==(const LocalClaimInfo&) const = default;

  // Throws JsonFormatError when a field has the wrong type.
  static LocalClaimInfo fromJson(const QJsonObject& json);
};

}  // namespace lk
