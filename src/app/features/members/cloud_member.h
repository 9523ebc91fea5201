#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace lk {

// One member of a NAS as the cloud registry knows it.
struct CloudMember {
  QString userId;
  QString displayName;                // never empty
  QString role;                       // as the cloud gives it ("admin", ...)
  QString status;                     // as the cloud gives it ("active", ...)
  std::optional<QDateTime> joinedAt;  // UTC

  // userId, displayName, isAdmin, status, isActive and joined ("Joined " and the UTC
  // date as YYYY-MM-DD, empty without a join time), for the sheet.
  QVariantMap toVariant() const;
  bool operator==(const CloudMember&) const = default;
};

// The members in display order: by join time, those without one last; then by
// display name in code-unit order.
struct CloudMemberList {
  QList<CloudMember> members;

  QVariantList toVariant() const;
  bool operator==(const CloudMemberList&) const = default;
};

// The body of a successful members answer ({"members": {userId: {...}}}). An entry
// whose value is not an object or whose role or status is not text is left out;
// anything but an object under "members" is an empty list.
CloudMemberList decodeCloudMemberList(const QJsonObject& body);

}  // namespace lk
