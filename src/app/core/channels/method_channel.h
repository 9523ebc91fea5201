#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <unordered_map>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// The outcome of one method call over a channel.
struct ChannelResult {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  QVariant value;
  QString code;
  QString message;

  static ChannelResult success(QVariant v = {}) { return {Kind::success, std::move(v), {}, {}}; }
  static ChannelResult error(QString code, QString message = {}) {
    return {Kind::error, {}, std::move(code), std::move(message)};
  }
  static ChannelResult notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::success; }
  bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

// Routes calls between the host program and the application library. The host
// creates the one messenger and hangs it on the application object; the application
// library finds it there by name. The two sides share no link: every call between them
// goes through Qt's meta-object system by method name.
class ChannelMessenger : public QObject {
  Q_OBJECT
public:
  enum Side { host = 0, app = 1 };
  static constexpr const char* kPropertyName = "larkspenChannelMessenger";

  explicit ChannelMessenger(QObject* parent = nullptr);

  // The messenger on the application object, created there if nobody made one yet.
  static QObject* instance();
  // Publishes `messenger` on the application object.
  static void publish(QObject* messenger);

  // handler must offer handleMethodCall(QString,QVariant,QObject*,qulonglong).
  Q_INVOKABLE void registerHandler(const QString& channel, int side, QObject* handler);
  Q_INVOKABLE void unregisterHandler(const QString& channel, int side, QObject* handler);
  // Delivers a call to the other side's handler, or answers not-implemented.
  // replyTo must offer channelReply(qulonglong,int,QVariant,QString,QString).
  Q_INVOKABLE void send(const QString& channel, int toSide, const QString& method, const QVariant& arguments,
                        QObject* replyTo, qulonglong callId);

private:
  static QString key(const QString& channel, int side);
  std::unordered_map<QString, QPointer<QObject>> handlers_;
};

// One side's end of a named channel.
class MethodChannel : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<QCoro::Task<ChannelResult>(const QString& method, const QVariant& arguments)>;

  MethodChannel(QString name, ChannelMessenger::Side side, QObject* messenger = nullptr, QObject* parent = nullptr);
  ~MethodChannel() override;

  const QString& name() const { return name_; }

  // Calls the other side. Resolves with its value, its error, or not-implemented
  // when nobody answers the channel there; throws OwnerGone when this channel goes
  // before the answer comes.
  QCoro::Task<ChannelResult> invokeMethod(QString method, QVariant arguments = {});

  // Installs (or with an empty handler removes) this side's handler.
  void setMethodCallHandler(Handler handler);

  Q_INVOKABLE void handleMethodCall(const QString& method, const QVariant& arguments, QObject* replyTo,
                                    qulonglong callId);
  Q_INVOKABLE void channelReply(qulonglong callId, int kind, const QVariant& value, const QString& code,
                                const QString& message);

private:
  static QCoro::Task<ChannelResult> runHandler(Handler handler, QString method, QVariant arguments);
  QCoro::Task<void> answer(QCoro::Task<ChannelResult> handling, QPointer<QObject> replyTo, qulonglong callId);

  QString name_;
  ChannelMessenger::Side side_;
  QPointer<QObject> messenger_;
  Handler handler_;
  qulonglong nextCall_ = 1;
  // Calls of ours waiting for their answer, by call id.
  std::unordered_map<qulonglong, std::shared_ptr<Pending<ChannelResult>>> replies_;
  TaskScope scope_;
};

}  // namespace lk
