#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/identity/firebase_auth_service.h"
#include "core/utils/task_scope.h"

namespace lk {

class TimerSource;

// The current cloud ID token as observable text, empty when there is none. Over the
// test substitute it is the sample token and follows nothing; otherwise it follows
// the service's user changes (none: empty; a user: its token, empty on a failure).
class FirebaseTokenNotifier : public QObject {
  Q_OBJECT
public:
  explicit FirebaseTokenNotifier(std::shared_ptr<FirebaseAuthService> service, QObject* parent = nullptr);
  ~FirebaseTokenNotifier() override;

  const QString& token() const { return token_; }
  // A new service rebuilds the notifier (the start-up replaces the substitute).
  void setService(std::shared_ptr<FirebaseAuthService> service);

  // Asks the service for its token now: the state becomes it (empty for none) and it
  // is returned. A failure goes to the caller and leaves the state as it was.
  QCoro::Task<QString> refreshToken();

signals:
  void tokenChanged(const QString& token);

private:
  void build();
  void onUserChanged(const std::optional<FirebaseAuthUser>& user);
  QCoro::Task<void> followUser();
  void setToken(const QString& token);

  std::shared_ptr<FirebaseAuthService> service_;
  QMetaObject::Connection userLink_;
  QString token_;
  int userRun_ = 0;
  TaskScope scope_;
};

// A fresh ID token within limitMs on timers: none for an empty or missing token, a
// failure or the time-out. Never throws.
inline constexpr qint64 kFreshIdTokenLimitMs = 6000;
QCoro::Task<std::optional<QString>> freshFirebaseIdToken(std::shared_ptr<FirebaseAuthService> service,
                                                         TimerSource& timers, qint64 limitMs = kFreshIdTokenLimitMs);

}  // namespace lk
