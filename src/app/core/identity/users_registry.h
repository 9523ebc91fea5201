#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include "core/identity/user_namespace.h"
#include "core/utils/timer_source.h"

namespace lk {

// users.json in the namespace root: slug -> {"uid", "lastSeenAt"}, private to the
// user (0600). Holds no state: every call reads the file again. Writes replace it
// atomically (writeFileAtomically), so a crash mid-write leaves the previous
// registry intact.
class UsersRegistry {
public:
  UsersRegistry(const UserNamespace& userNamespace, const TimerSource& clock);

  QString filePath() const;

  // Sets the entry of uid's slug (lastSeenAt = now, local time), creating the
  // namespace root when missing. Throws std::runtime_error (FileWriteError once the
  // root is there) when the file cannot be written.
  void recordSeen(const QString& uid);
  // The whole registry; empty when the file is missing, unreadable or not an object.
  QMap<QString, QJsonObject> all() const;
  // Removes slug's entry; deletes the file (through the delete guard) once empty.
  void forgetSlug(const QString& slug);

  // Local time as ISO 8601 without a zone, with milliseconds.
  static QString formatLastSeen(const QDateTime& time);

private:
  QJsonObject load() const;
  void store(const QJsonObject& registry) const;

  const UserNamespace& namespace_;
  const TimerSource& clock_;
};

}  // namespace lk
