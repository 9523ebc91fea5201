// users.json as a crash or another program may have left it: any bytes. It reads as
// its object entries (anything else as empty); recording a user sets that user's
// entry and keeps every other; forgetting one removes it alone, and the file goes
// (inside the namespace root only) once nothing is left.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/utils/timer_source.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  QTemporaryDir dir(QStringLiteral("/tmp/fz-users-XXXXXX"));
  if (!dir.isValid()) return 0;
  const lk::UserNamespace users(dir.path());
  const lk::QtTimerSource clock;
  lk::UsersRegistry registry(users, clock);
  QDir().mkpath(users.rootDir());
  {
    QFile file(registry.filePath());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
      return 0;
  }
  const QMap<QString, QJsonObject> before = registry.all();

  const QString uid = QStringLiteral("fuzz-uid");
  const QString slug = lk::UserNamespace::slugFor(uid);
  registry.recordSeen(uid);
  QMap<QString, QJsonObject> after = registry.all();
  const QJsonObject mine = after.take(slug);
  if (mine.value(QStringLiteral("uid")).toString() != uid) std::abort();
  QMap<QString, QJsonObject> others = before;
  others.remove(slug);
  if (after != others) std::abort();

  registry.forgetSlug(slug);
  if (registry.all() != others) std::abort();
  if (!QFileInfo::exists(users.rootDir())) std::abort();  // never more than the file
  return 0;
}
