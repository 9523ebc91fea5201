#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/notifications/app_notification.h"
#include "features/notifications/push/fcm_messaging.h"

namespace lk {

class HttpClient;
class LocalNotifier;
class TimerSource;

// What kind of build the service runs in. The desktop's values are the defaults.
struct FcmPlatform {
  bool isWeb = false;
  bool isDesktop = true;
  bool isIOS = false;
  // Whether the web page runs in a secure context; none answers false.
  std::function<bool()> secureContext;
  QString vapidKey;
};

struct FcmServiceDeps {
  FcmMessaging* messaging = nullptr;  // required; outlives the service
  TimerSource* timers = nullptr;      // required: the clock of client-made rows
  FcmPlatform platform;
  // The active NAS's client, asked at each post (none: not connected).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // Where foreground messages are shown and listed; none: skipped.
  std::function<LocalNotifier*()> notifier;
  std::function<void(AppNotification)> append;
};

// Registers the device's push token at the active NAS after sign-in, gives it to
// sign-out and the account lock, and turns foreground messages into a local
// notification and a row of the list. Where push is unsupported (the desktop) it
// does none of this and never asks the messaging service.
class FcmService : public QObject {
  Q_OBJECT

public:
  static constexpr const char* kComponent = "fcm";

  explicit FcmService(FcmServiceDeps deps, QObject* parent = nullptr);
  ~FcmService() override;

  bool platformSupported() const;
  // Subscribes to token refreshes and foreground messages, once each, where supported.
  void listen();
  void dispose();
  bool listening() const { return refreshes_ || messages_; }

  // Failures are logged and swallowed.
  QCoro::Task<void> registerOnLogin();
  // Never fails: none where unsupported or when the token cannot be read.
  QCoro::Task<std::optional<QString>> currentTokenForLogout();

  // The last known token (kept across sign-outs).
  const std::optional<QString>& lastToken() const { return token_; }

private:
  QCoro::Task<void> handleForegroundMessage(FcmRemoteMessage message);
  // Failures are logged and swallowed.
  QCoro::Task<void> postToken(QString token);
  QCoro::Task<void> sendToken(QString token);
  QString platformName() const;

  FcmServiceDeps deps_;
  QMetaObject::Connection refreshes_;
  QMetaObject::Connection messages_;
  std::optional<QString> token_;
  TaskScope scope_;  // last
};

}  // namespace lk
