#include "core/identity/user_namespace.h"

#include "core/bugreport/programming_error.h"
#include "core/utils/app_paths.h"
#include "core/utils/sha256.h"

#include <qcoro/qcorofuture.h>

namespace lk {
namespace {

QString namespaceRoot(const QString& appSupportDir) { return appSupportDir + QStringLiteral("/larkspen-users"); }

QCoro::Task<QString> folderAfterGate(std::optional<QFuture<void>> gate, QString folder) {
  if (gate) {
    try {
      co_await *gate;
    } catch (...) {
      // A failed bootstrap still lets per-user paths resolve.
      rethrowIfProgrammingError(QStringLiteral("identity"));
    }
  }
  co_return folder;
}

}  // namespace

UserNamespace::UserNamespace(QString appSupportDir) : appSupportDir_(std::move(appSupportDir)) {}

QString UserNamespace::defaultAppSupportDir() { return StandardAppPaths().applicationSupportDir(); }

QString UserNamespace::rootDir() const { return namespaceRoot(appSupportDir_); }

QString UserNamespace::dirForSlug(const QString& slug) const { return rootDir() + u'/' + slug; }

QString UserNamespace::dirForUid(const QString& uid) const { return dirForSlug(slugFor(uid)); }

QString UserNamespace::slugFor(const QString& uid) {
  const QByteArray digest = Sha256::hashHex(uid.toUtf8());
  return QStringLiteral("u-") + QString::fromLatin1(digest.left(16));
}

QFuture<void> UserNamespace::gateOn(QFuture<void> pending) {
  QFuture<void> swallowed = pending.onFailed([] {});
  gate_ = swallowed;
  return swallowed;
}

QCoro::Task<QString> UserNamespace::currentAppSupportRoot() const {
  // Everything is taken now: the caller waits for the gate it saw, and nothing of
  // this object is touched after the suspension.
  if (!currentUid_) return folderAfterGate(std::nullopt, appSupportDir_);
  return folderAfterGate(gate_, dirForUid(*currentUid_));
}

}  // namespace lk
