#pragma once

#include <QFuture>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// Per-user folders under the application-support folder, and the binding of the
// current cloud user with the gate that per-user paths wait for. One instance per
// running application library (the composition root owns it). Nothing here creates
// a folder.
class UserNamespace {
public:
  explicit UserNamespace(QString appSupportDir);

  // The platform's per-application data folder (~/.local/share/<app> here).
  static QString defaultAppSupportDir();

  const QString& appSupportDir() const { return appSupportDir_; }
  // <app support>/larkspen-users
  QString rootDir() const;
  QString dirForSlug(const QString& slug) const;
  QString dirForUid(const QString& uid) const;
  // "u-" + the first 16 lowercase hex digits of SHA-256(uid as UTF-8).
  static QString slugFor(const QString& uid);

  const std::optional<QString>& currentUid() const { return currentUid_; }
  void setCurrentUid(std::optional<QString> uid) { currentUid_ = std::move(uid); }

  // Installs pending as the gate; the returned future (also the stored gate) never
  // reports pending's failure.
  QFuture<void> gateOn(QFuture<void> pending);

  // The plain application-support folder when no user is bound; otherwise the bound
  // user's folder, once the gate seen at the call has completed.
  QCoro::Task<QString> currentAppSupportRoot() const;

private:
  QString appSupportDir_;
  std::optional<QString> currentUid_;
  std::optional<QFuture<void>> gate_;
};

}  // namespace lk
