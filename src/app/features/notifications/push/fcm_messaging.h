#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// A push message received while the application is in the foreground.
struct FcmRemoteMessage {
  std::optional<QString> messageId;
  // The message's notification part; none when it has none.
  std::optional<QString> title;
  std::optional<QString> body;
  QVariantMap data;
};

// The platform's push-messaging service: the device token, its refreshes and the
// messages that arrive in the foreground.
class FcmMessaging : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  ~FcmMessaging() override = default;

  // The device's current push token, or none.
  virtual QCoro::Task<std::optional<QString>> getToken() = 0;
  // Asks the user to allow push notifications; the answer is not used.
  virtual QCoro::Task<void> requestPermission() = 0;

signals:
  void tokenRefreshed(const QString& token);
  void foregroundMessage(const lk::FcmRemoteMessage& message);
};

// This platform has no push SDK: no token, and nothing ever arrives. The service
// never calls it on the desktop.
class FirebaseFcmMessaging final : public FcmMessaging {
  Q_OBJECT

public:
  using FcmMessaging::FcmMessaging;

  QCoro::Task<std::optional<QString>> getToken() override { co_return std::nullopt; }
  QCoro::Task<void> requestPermission() override { co_return; }
};

}  // namespace lk

Q_DECLARE_METATYPE(lk::FcmRemoteMessage)
