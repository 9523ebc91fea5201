/*
 * Carries method calls between two sides that know each other only as QObjects. A call goes from
 * invokeMethod through the messenger's send to the other side's handleMethodCall, and its outcome
 * comes back to the caller's channelReply with the same call id. Registration and send run
 * directly, while delivery of calls and replies is queued, so both need a running event loop.
 * Kinds and sides cross as plain ints because methods are looked up by name and argument types.
 */
#include "core/channels/method_channel.h"

#include <QCoreApplication>

namespace lk {

ChannelMessenger::ChannelMessenger(QObject* parent) : QObject(parent) {}

// Null without an application object; a channel made then has no messenger and answers its own
// calls with not-implemented. A messenger created here is a child of the application object and
// goes with it.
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

// One name has a separate slot for each side: "0|test/channel" for the host and "1|test/channel"
// for the app.
QString ChannelMessenger::key(const QString& channel, int side) { return QString::number(side) + u'|' + channel; }

// The last registration wins: a second channel with the same name and side takes the slot over.
void ChannelMessenger::registerHandler(const QString& channel, int side, QObject* handler) {
  handlers_[key(channel, side)] = handler;
}

void ChannelMessenger::unregisterHandler(const QString& channel, int side, QObject* handler) {
  auto it = handlers_.find(key(channel, side));
  // Only the object holding the slot may clear it, so an older channel that goes late does not
  // remove the one that replaced it.
  if (it != handlers_.end() && it->second == handler) handlers_.erase(it);
}

void ChannelMessenger::send(const QString& channel, int toSide, const QString& method, const QVariant& arguments,
                            QObject* replyTo, qulonglong callId) {
  auto it = handlers_.find(key(channel, toSide));
  // The map holds QPointers, so a handler destroyed without unregistering reads as null and gets
  // the not-implemented answer.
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

MethodChannel::MethodChannel(QString name, ChannelMessenger::Side side, QObject* messenger, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      side_(side),
      messenger_(messenger ? messenger : ChannelMessenger::instance()) {}

MethodChannel::~MethodChannel() {
  if (messenger_ && handler_) {
    // Direct, because the slot has to be cleared while this object still exists.
    QMetaObject::invokeMethod(messenger_, "unregisterHandler", Qt::DirectConnection, Q_ARG(QString, name_),
                              Q_ARG(int, static_cast<int>(side_)), Q_ARG(QObject*, this));
  }
  // No answer reaches a channel that is gone (its replies go to this object): the
  // calls still waiting end now instead of never.
  for (const auto& [id, reply] : replies_) reply->fail(std::make_exception_ptr(OwnerGone{}));
}

QCoro::Task<ChannelResult> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  if (!messenger_) co_return ChannelResult::notImplemented();
  // Ids are unique within one channel only. That is enough, since a reply is sent to the calling
  // object itself.
  const qulonglong id = nextCall_++;
  const int other = side_ == ChannelMessenger::host ? ChannelMessenger::app : ChannelMessenger::host;
  auto reply = Pending<ChannelResult>::create();
  // Stored before sending, so that the reply finds its entry.
  replies_.emplace(id, reply);
  QMetaObject::invokeMethod(messenger_, "send", Qt::DirectConnection, Q_ARG(QString, name_), Q_ARG(int, other),
                            Q_ARG(QString, method), Q_ARG(QVariant, arguments), Q_ARG(QObject*, this),
                            Q_ARG(qulonglong, id));
  ChannelResult result = co_await scope_(*reply);
  co_return result;
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  // An empty handler takes the unregister path below, after which calls from the other side get
  // not-implemented.
  handler_ = std::move(handler);
  if (!messenger_) return;
  const char* slot = handler_ ? "registerHandler" : "unregisterHandler";
  QMetaObject::invokeMethod(messenger_, slot, Qt::DirectConnection, Q_ARG(QString, name_),
                            Q_ARG(int, static_cast<int>(side_)), Q_ARG(QObject*, this));
}

void MethodChannel::handleMethodCall(const QString& method, const QVariant& arguments, QObject* replyTo,
                                     qulonglong callId) {
  // runHandler is static and takes its arguments by value: its coroutine keeps its own handler,
  // method and arguments, even if the handler is replaced or this channel goes while it runs.
  scope_.start(answer(runHandler(handler_, method, arguments), replyTo, callId));
}

QCoro::Task<void> MethodChannel::answer(QCoro::Task<ChannelResult> handling, QPointer<QObject> replyTo,
                                        qulonglong callId) {
  // A handler still running when this channel goes answers nobody.
  const ChannelResult r = co_await scope_(std::move(handling));
  // The caller may have been destroyed while the handler ran; the QPointer is null then and the
  // outcome is dropped.
  if (!replyTo) co_return;
  QMetaObject::invokeMethod(replyTo, "channelReply", Qt::QueuedConnection, Q_ARG(qulonglong, callId),
                            Q_ARG(int, static_cast<int>(r.kind)), Q_ARG(QVariant, r.value), Q_ARG(QString, r.code),
                            Q_ARG(QString, r.message));
}

QCoro::Task<ChannelResult> MethodChannel::runHandler(Handler handler, QString method, QVariant arguments) {
  if (!handler) co_return ChannelResult::notImplemented();
  // A failing handler answers with an error instead of leaving the caller waiting.
  try {
    co_return co_await handler(method, arguments);
  } catch (const std::exception& e) {
    co_return ChannelResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
  }
}

void MethodChannel::channelReply(qulonglong callId, int kind, const QVariant& value, const QString& code,
                                 const QString& message) {
  auto it = replies_.find(callId);
  // An id no longer waiting, such as one already answered, is ignored.
  if (it == replies_.end()) return;
  // Taken out of the map before it is resolved: code resumed by set may start another call and
  // change replies_.
  const std::shared_ptr<Pending<ChannelResult>> reply = std::move(it->second);
  replies_.erase(it);
  reply->set(ChannelResult{static_cast<ChannelResult::Kind>(kind), value, code, message});
}

}  // namespace lk
