/*
 * Sends notifications over D-Bus and routes clicks back to the application. init() subscribes to
 * the server's signals, show() turns failures into log lines, and notify() does the actual
 * exchange. Two maps tie it together: serverIds_ finds the notice to replace, and routes_ finds
 * where a click leads. An accepted notice fills both and a close signal clears both. The calls are
 * awaited, so signals can arrive and change the maps while a notify() is suspended.
 */
#include "core/notifications/platform_local_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

// A failure of the notification service: no bus, no server, an error answer.
class LocalNotifierError : public std::runtime_error {
public:
  explicit LocalNotifierError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

void logFailure(const QString& message) {
  bugReportLog(QStringLiteral("local_notifier"), QStringLiteral("error"), message);
}

// Must be called from inside a catch block: it rethrows the exception being handled to get at its
// text.
QString failureText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

}  // namespace

std::optional<QDBusConnection> PlatformLocalNotifier::sessionBus() {
  // Without an address (or the user bus socket) libdbus would try to start a bus
  // of its own: no bus is no bus.
  const bool hasAddress = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const bool hasUserBus = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
  if (!hasAddress && !hasUserBus) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  return bus;
}

PlatformLocalNotifier::PlatformLocalNotifier(BusSource bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

PlatformLocalNotifier::~PlatformLocalNotifier() {
  if (followed_) {
    followed_->disconnect(text(kService), text(kPath), text(kInterface), QStringLiteral("ActionInvoked"), this,
                          SLOT(onActionInvoked(uint, QString)));
    followed_->disconnect(text(kService), text(kPath), text(kInterface), QStringLiteral("NotificationClosed"), this,
                          SLOT(onNotificationClosed(uint, uint)));
  }
}

std::optional<uint> PlatformLocalNotifier::serverIdOf(int notificationId) const {
  const auto found = serverIds_.find(notificationId);
  if (found == serverIds_.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<void> PlatformLocalNotifier::init() {
  try {
    // A second call after a success does nothing, which keeps the signals from being connected
    // twice.
    if (followed_) co_return;
    std::optional<QDBusConnection> bus = bus_ ? bus_() : std::nullopt;
    if (!bus || !bus->isConnected()) throw LocalNotifierError(QStringLiteral("no session bus"));
    const bool clicks = bus->connect(text(kService), text(kPath), text(kInterface), QStringLiteral("ActionInvoked"),
                                     this, SLOT(onActionInvoked(uint, QString)));
    const bool closes =
        bus->connect(text(kService), text(kPath), text(kInterface), QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
    if (!clicks || !closes) throw LocalNotifierError(bus->lastError().message());
    // Another server may read markup differently: asked again after a change.
    watcher_ = std::make_unique<QDBusServiceWatcher>(text(kService), *bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, &PlatformLocalNotifier::onServerChanged);
    // Set last, so after a failure followed_ stays empty, init() can be tried again, and notify()
    // asks bus_ for a connection.
    followed_ = *bus;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("local_notifier"));
    logFailure(QStringLiteral("init failed: ") + failureText());
  }
  co_return;
}

QCoro::Task<void> PlatformLocalNotifier::show(QString title, QString body, LocalNotificationChannel channel,
                                              std::optional<QString> route) {
  // Computed up front, because the route is moved into notify() below.
  const int id = notificationIdFor(channel, route);
  try {
    QCoro::Task<void> notifying = notify(std::move(title), std::move(body), id, std::move(route));
    co_await std::move(notifying);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("local_notifier"));
    logFailure(QStringLiteral("show on ") + text(localChannelInfo(channel).id) + QStringLiteral(" failed: ") +
               failureText());
  }
}

QCoro::Task<void> PlatformLocalNotifier::notify(QString title, QString body, int id, std::optional<QString> route) {
  // Prefers the connection whose signals are followed. Without a successful init() a notice can
  // still be shown through bus_, but its click does not come back.
  std::optional<QDBusConnection> bus = followed_;
  if (!bus) bus = bus_ ? bus_() : std::nullopt;
  if (!bus || !bus->isConnected()) throw LocalNotifierError(QStringLiteral("no session bus"));

  // Bodies carry outside text (file names, NAS messages): a server that reads markup
  // in them gets it escaped, so it shows as plain text.
  if (!bodyMarkup_) {
    QDBusMessage ask = QDBusMessage::createMethodCall(text(kService), text(kPath), text(kInterface),
                                                      QStringLiteral("GetCapabilities"));
    auto asking = std::make_unique<QDBusPendingCallWatcher>(bus->asyncCall(ask, kCallTimeoutMs));
    // A call that has already finished, for example by failing at once, is read without
    // suspending. The watcher is owned by the coroutine frame and so outlives the wait.
    if (!asking->isFinished()) co_await scope_(qCoro(asking.get(), &QDBusPendingCallWatcher::finished));
    const QDBusPendingReply<QStringList> capabilities = *asking;
    // A server that does not say is taken to read markup: escaped text still shows,
    // and the notice itself must not be lost over the question.
    bodyMarkup_ = capabilities.isError() || capabilities.value().contains(QStringLiteral("body-markup"));
  }
  // The title is left alone, since the specification allows markup in the body and not in the
  // summary. An ampersand in a file name goes out as an entity and is displayed as an ampersand
  // again.
  if (*bodyMarkup_) body = body.toHtmlEscaped();

  // Looked up after the wait above, during which a close may have removed the entry. 0 asks the
  // server for a new notification.
  const uint replaces = serverIdOf(id).value_or(0);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), text(kDesktopEntry));
  // Actions are a flat list of key and label pairs; the key must match the one onActionInvoked()
  // accepts.
  const QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
  QDBusMessage call =
      QDBusMessage::createMethodCall(text(kService), text(kPath), text(kInterface), QStringLiteral("Notify"));
  // app name, replaces_id, icon, summary, body, actions, hints, expiry (-1: the server's)
  call << text(kAppName) << replaces << QString() << title << body << actions << hints << qint32(-1);

  auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus->asyncCall(call, kCallTimeoutMs));
  if (!watcher->isFinished()) co_await scope_(qCoro(watcher.get(), &QDBusPendingCallWatcher::finished));
  const QDBusPendingReply<uint> reply = *watcher;
  // Thrown before the maps are touched, so a failed replacement leaves the earlier notice with its
  // id and route.
  if (reply.isError()) throw LocalNotifierError(reply.error().name() + QStringLiteral(": ") + reply.error().message());
  const uint serverId = reply.value();
  // If our id 2 was shown as 7 and the server answers 9, the route under 7 is dropped and 2 now
  // leads to 9. If it answers 7 again, the entry is overwritten with the new route.
  if (replaces != 0 && replaces != serverId) routes_.erase(replaces);
  serverIds_[id] = serverId;
  routes_[serverId] = std::move(route);
}

void PlatformLocalNotifier::forget(uint serverId) {
  routes_.erase(serverId);
  // The server's id is the value in this map and not the key, so the entries are scanned.
  for (auto it = serverIds_.begin(); it != serverIds_.end();) {
    if (it->second == serverId)
      it = serverIds_.erase(it);
    else
      ++it;
  }
}

void PlatformLocalNotifier::onActionInvoked(uint serverId, const QString& actionKey) {
  if (actionKey != QLatin1String("default")) return;
  const auto found = routes_.find(serverId);
  // The server's signals can concern other applications' notifications too; routes_ tells ours
  // apart.
  if (found == routes_.end() || !found->second) return;  // not ours, or no route
  // Copied because the opener may run code that changes routes_, which would leave a reference
  // dangling.
  const QString route = *found->second;
  // The source is asked at the moment of the click, so the opener installed now is used and not
  // one from the time of show().
  const PayloadOpener opener = opener_ ? opener_() : PayloadOpener();
  if (opener) opener(route);
}

void PlatformLocalNotifier::onNotificationClosed(uint serverId, uint) { forget(serverId); }

// An owner change covers the server leaving as well as another one arriving; in both cases the
// next notify() asks for the capabilities again.
void PlatformLocalNotifier::onServerChanged() { bodyMarkup_.reset(); }

}  // namespace lk
