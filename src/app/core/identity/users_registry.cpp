/*
 * Keeps the user registry as one JSON object in one file. A change loads the whole object, edits
 * it in memory and stores it again. Content that does not load counts as empty, so the next
 * successful recordSeen replaces it with that one user's entry.
 */
#include "core/identity/users_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

#include "core/identity/delete_guard.h"
#include "core/utils/atomic_file.h"
#include "core/utils/json/json_read.h"

namespace lk {

// Both arguments are kept as references and must outlive the registry.
UsersRegistry::UsersRegistry(const UserNamespace& userNamespace, const TimerSource& clock)
    : namespace_(userNamespace), clock_(clock) {}

QString UsersRegistry::filePath() const { return namespace_.rootDir() + QStringLiteral("/users.json"); }

QString UsersRegistry::formatLastSeen(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonObject UsersRegistry::load() const {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A registry that is not a JSON object reads as empty.
  return json_read::parseObject(file.readAll()).value_or(QJsonObject{});
}

void UsersRegistry::store(const QJsonObject& registry) const {
  // mkpath also succeeds when the folder is already there, so only a real failure throws.
  if (!QDir().mkpath(namespace_.rootDir()))
    throw std::runtime_error("users registry: cannot create " + namespace_.rootDir().toStdString());
  writeFileAtomically(filePath(), QJsonDocument(registry).toJson(QJsonDocument::Compact));
}

void UsersRegistry::recordSeen(const QString& uid) {
  QJsonObject registry = load();
  // insert replaces an entry with the same slug: a user seen twice keeps one entry, with the newer
  // time.
  registry.insert(
      UserNamespace::slugFor(uid),
      QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("lastSeenAt"), formatLastSeen(clock_.now())}});
  store(registry);
}

QMap<QString, QJsonObject> UsersRegistry::all() const {
  QMap<QString, QJsonObject> entries;
  const QJsonObject registry = load();
  // Values that are not objects are skipped here but stay in the file, since recordSeen and
  // forgetSlug write back what load() gave.
  for (auto it = registry.begin(); it != registry.end(); ++it)
    if (it.value().isObject()) entries.insert(it.key(), it.value().toObject());
  return entries;
}

void UsersRegistry::forgetSlug(const QString& slug) {
  QJsonObject registry = load();
  // An unknown slug or a missing file ends here, before any write.
  if (!registry.contains(slug)) return;
  registry.remove(slug);
  if (registry.isEmpty()) {
    deleteInsideLarkspenRoot(filePath(), namespace_.rootDir());
    return;
  }
  store(registry);
}

}  // namespace lk
