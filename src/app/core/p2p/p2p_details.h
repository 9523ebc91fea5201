#pragma once

#include <QJsonObject>
#include <QString>

#include "core/utils/json/ordered_json.h"

namespace lk {

// A NAS's direct peer-to-peer route: what a connect needs to find and trust it.
struct P2PDetails {
  bool enabled = false;
  QString publicKey;
  QString certFingerprint;
  QString signalKey;

  bool operator==(const P2PDetails&) const = default;
  OrderedJson toJson() const;
  // Absent or null keys take their defaults; a value of the wrong type throws
  // JsonFormatError.
  static P2PDetails fromJson(const QJsonObject& json);
};

}  // namespace lk
