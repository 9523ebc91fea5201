/*
 * Turns the cloud's members answer into a sorted list of CloudMember values, and those into
 * variant maps for the sheet. Decoding drops entries without a usable role or status, fills in a
 * fallback name and sorts once at the end, so later readers rely on the order as it stands.
 */
#include "features/members/cloud_member.h"

#include <algorithm>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// The display name: the given one unless blank, else the id's first 8 code units.
QString displayNameOf(const QJsonObject& entry, const QString& userId) {
  // Trimming only tests for blankness; a name with outer spaces is returned with them.
  const std::optional<QString> given = json_read::asText(entry.value(QStringLiteral("display_name")));
  if (given && !given->trimmed().isEmpty()) return *given;
  return userId.left(8);
}

// After the first line both times are set or both are missing, so reading them is valid. Equal or
// missing times fall through to the name.
bool displayOrder(const CloudMember& a, const CloudMember& b) {
  if (a.joinedAt.has_value() != b.joinedAt.has_value()) return a.joinedAt.has_value();
  if (a.joinedAt && *a.joinedAt != *b.joinedAt) return *a.joinedAt < *b.joinedAt;
  return QString::compare(a.displayName, b.displayName, Qt::CaseSensitive) < 0;
}

}  // namespace

// Role and status are compared exactly, so "Admin" does not count as admin.
QVariantMap CloudMember::toVariant() const {
  const QString joined =
      joinedAt ? QStringLiteral("Joined ") + joinedAt->toUTC().date().toString(QStringLiteral("yyyy-MM-dd"))
               : QString();
  return {{QStringLiteral("userId"), userId},
          {QStringLiteral("displayName"), displayName},
          {QStringLiteral("isAdmin"), role == QLatin1String("admin")},
          {QStringLiteral("status"), status},
          {QStringLiteral("isActive"), status == QLatin1String("active")},
          {QStringLiteral("joined"), joined}};
}

QVariantList CloudMemberList::toVariant() const {
  QVariantList list;
  list.reserve(members.size());
  for (const CloudMember& member : members) list.append(member.toVariant());
  return list;
}

CloudMemberList decodeCloudMemberList(const QJsonObject& body) {
  CloudMemberList list;
  const QJsonValue members = body.value(QStringLiteral("members"));
  if (!members.isObject()) return list;
  const QJsonObject entries = members.toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it.value().isObject()) continue;
    const QJsonObject entry = it.value().toObject();
    const std::optional<QString> role = json_read::asText(entry.value(QStringLiteral("role")));
    const std::optional<QString> status = json_read::asText(entry.value(QStringLiteral("status")));
    if (!role || !status) continue;
    CloudMember member;
    member.userId = it.key();
    member.displayName = displayNameOf(entry, member.userId);
    member.role = *role;
    member.status = *status;
    // A missing or non-integer time does not drop the member; it only sorts after those with a
    // time.
    if (const std::optional<qint64> ms = json_read::asInteger(entry.value(QStringLiteral("joined_at"))))
      member.joinedAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    list.members.append(std::move(member));
  }
  // Members equal in both time and name keep the order of the object's keys.
  std::stable_sort(list.members.begin(), list.members.end(), displayOrder);
  return list;
}

}  // namespace lk
