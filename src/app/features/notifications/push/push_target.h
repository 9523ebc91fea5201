#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "features/notifications/app_notification.h"

namespace lk {

// A screen a push message or a local notification leads to, with the NAS it is about.
struct PushTarget {
  PushDest dest = PushDest::notifications;
  std::optional<QString> nasId;  // never empty

  // A push message's data: `dest` by wire value, `nas` when it is a non-empty text.
  static PushTarget fromData(const QVariantMap& data);
  // "push:" + wire value [+ ":" + NAS id]; none for any other payload. The NAS id is
  // everything after the first ":" (further colons included); empty is none.
  static std::optional<PushTarget> fromPayload(const QString& payload);
  // The payload a local notification carries: "push:" + wire value + ":" + NAS id
  // (the empty text without one).
  QString payload() const;

  bool operator==(const PushTarget&) const = default;
};

}  // namespace lk
