/*
 * Plays the notification server for tests over a real D-Bus connection. start() exports the slots,
 * Notify() records what it receives and answers with an id, and invoke() and close() send the
 * signals a user's click or dismissal would cause. Signals go out over bus_, so they need a
 * started server.
 */
#include "core/notifications/notification_server_test_fake.h"

#include <QDBusMessage>

#include <algorithm>

namespace lk::test {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

bool FakeNotificationServer::start(QDBusConnection bus) {
  // The object comes before the name, so a client that sees the name finds the slots already
  // there.
  if (!bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) return false;
  if (!bus.registerService(kService)) {
    bus.unregisterObject(kPath);
    return false;
  }
  bus_ = bus;
  return true;
}

void FakeNotificationServer::stop() {
  if (!bus_) return;
  bus_->unregisterService(kService);
  bus_->unregisterObject(kPath);
  bus_.reset();
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
  // The refusal is used up by one call, which is not recorded. The error has already been sent as
  // the reply, so the returned 0 is not.
  if (!failNext_.isEmpty()) {
    sendErrorReply(failNext_, QStringLiteral("the fake server refuses"));
    failNext_.clear();
    return 0;
  }
  const bool known = std::find(shown_.begin(), shown_.end(), replacesId) != shown_.end();
  // An id that was closed or never given out is not reused: a request to replace it gets the next
  // fresh number.
  const uint id = replacesId != 0 && known ? replacesId : next_++;
  if (!known) shown_.push_back(id);
  calls_.push_back({appName, replacesId, summary, body, actions, hints, expireTimeout, id});
  return id;
}

QStringList FakeNotificationServer::GetCapabilities() {
  if (!failCapabilities_.isEmpty()) {
    sendErrorReply(failCapabilities_, QStringLiteral("the fake server does not say"));
    return {};
  }
  return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

// Reason 3 is the specification's value for a notice closed by this call; the default 2 in close()
// means dismissed by the user.
void FakeNotificationServer::CloseNotification(uint id) { close(id, 3); }

void FakeNotificationServer::invoke(uint id, const QString& actionKey) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  bus_->send(signal);
}

void FakeNotificationServer::close(uint id, uint reason) {
  shown_.erase(std::remove(shown_.begin(), shown_.end(), id), shown_.end());
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
  signal << id << reason;
  bus_->send(signal);
}

}  // namespace lk::test
