#include "core/channels/method_channel.h"

#include <QCoreApplication>

namespace lk {

ChannelMessenger::ChannelMessenger(QObject* parent) : QObject(parent) {}

QObject* ChannelMessenger::instance() {
  auto* app = QCoreApplication::instance();
  if (!app) return nullptr;
  auto* existing = app->property(kPropertyName).value<QObject*>();
  if (existing) return existing;
  auto* created = new ChannelMessenger(app);
  publish(created);
  return created;
}

void ChannelMessenger::publish(QObject* messenger) {
  if (auto* app = QCoreApplication::instance()) app->setProperty(kPropertyName, QVariant::fromValue(messenger));
}

QString ChannelMessenger::key(const QString& channel, int side) { return QString::number(side) + u'|' + channel; }

void ChannelMessenger::registerHandler(const QString& channel, int side, QObject* handler) {
  handlers_[key(channel, side)] = handler;
}

void ChannelMessenger::unregisterHandler(const QString& channel, int side, QObject* handler) {
  auto it = handlers_.find(key(channel, side));
  if (it != handlers_.end() && it->second == handler) handlers_.erase(it);
}

void ChannelMessenger::send(const QString& channel, int toSide, const QString& method, const QVariant& arguments,
                            QObject* replyTo, qulonglong callId) {
  auto it = handlers_.find(key(channel, toSide));
  QObject* handler = it == handlers_.end() ? nullptr : it->second.data();
  if (!handler) {
    QMetaObject::invokeMethod(replyTo, "channelReply", Qt::QueuedConnection, Q_ARG(qulonglong, callId),
                              Q_ARG(int, static_cast<int>(ChannelResult::Kind::notImplemented)),
                              Q_ARG(QVariant, QVariant()), Q_ARG(QString, QString()), Q_ARG(QString, QString()));
    return;
  }
  QMetaObject::invokeMethod(handler, "handleMethodCall", Qt::QueuedConnection, Q_ARG(QString, method),
                            Q_ARG(QVariant, arguments), Q_ARG(QObject*, replyTo), Q_ARG(qulonglong, callId));
}

struct MethodChannel::ReplyAwaiter {
  MethodChannel* channel;
  qulonglong id;
  Pending pending;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    pending.handle = h;
    channel->pending_[id] = &pending;
  }
  ChannelResult await_resume() { return std::move(pending.result); }
};

MethodChannel::MethodChannel(QString name, ChannelMessenger::Side side, QObject* messenger, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      side_(side),
      messenger_(messenger ? messenger : ChannelMessenger::instance()) {}

MethodChannel::~MethodChannel() {
  if (messenger_ && handler_) {
    QMetaObject::invokeMethod(messenger_, "unregisterHandler", Qt::DirectConnection, Q_ARG(QString, name_),
                              Q_ARG(int, static_cast<int>(side_)), Q_ARG(QObject*, this));
  }
}

QCoro::Task<ChannelResult> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  if (!messenger_) co_return ChannelResult::notImplemented();
  const qulonglong id = nextCall_++;
  const int other = side_ == ChannelMessenger::host ? ChannelMessenger::app : ChannelMessenger::host;
  // The messenger answers through a queued call, so the reply cannot arrive before
  // the awaiter below has registered itself.
  QMetaObject::invokeMethod(messenger_, "send", Qt::DirectConnection, Q_ARG(QString, name_), Q_ARG(int, other),
                            Q_ARG(QString, method), Q_ARG(QVariant, arguments), Q_ARG(QObject*, this),
                            Q_ARG(qulonglong, id));
  co_return co_await ReplyAwaiter{this, id, {}};
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  handler_ = std::move(handler);
  if (!messenger_) return;
  const char* slot = handler_ ? "registerHandler" : "unregisterHandler";
  QMetaObject::invokeMethod(messenger_, slot, Qt::DirectConnection, Q_ARG(QString, name_),
                            Q_ARG(int, static_cast<int>(side_)), Q_ARG(QObject*, this));
}

void MethodChannel::handleMethodCall(const QString& method, const QVariant& arguments, QObject* replyTo,
                                     qulonglong callId) {
  QPointer<QObject> target = replyTo;
  auto answer = [target, callId](const ChannelResult& r) {
    if (!target) return;
    QMetaObject::invokeMethod(target, "channelReply", Qt::QueuedConnection, Q_ARG(qulonglong, callId),
                              Q_ARG(int, static_cast<int>(r.kind)), Q_ARG(QVariant, r.value), Q_ARG(QString, r.code),
                              Q_ARG(QString, r.message));
  };
  if (!handler_) {
    answer(ChannelResult::notImplemented());
    return;
  }
  QCoro::connect(runHandler(handler_, method, arguments), this, answer);
}

QCoro::Task<ChannelResult> MethodChannel::runHandler(Handler handler, QString method, QVariant arguments) {
  // A failing handler answers with an error instead of leaving the caller waiting.
  try {
    co_return co_await handler(method, arguments);
  } catch (const std::exception& e) {
    co_return ChannelResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
  }
}

void MethodChannel::channelReply(qulonglong callId, int kind, const QVariant& value, const QString& code,
                                 const QString& message) {
  auto it = pending_.find(callId);
  if (it == pending_.end()) return;
  Pending* p = it->second;
  pending_.erase(it);
  p->result = ChannelResult{static_cast<ChannelResult::Kind>(kind), value, code, message};
  p->handle.resume();
}

}  // namespace lk
