/*
 * Decides whether a tray can be used at this moment by probing the session bus first and the X
 * display second, and lets Qt answer only after one of them says yes. No result is kept here, so
 * each call probes again and may block its thread on the bus or the X server.
 */
#include "core/tray/tray_presence.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <cstdlib>

#include <xcb/xcb.h>

namespace lk {

namespace {

bool statusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString watcher = QString::fromLatin1(kStatusNotifierWatcher);
  // Asked before the call below, since a message to a name without an owner could make the bus try
  // to start a service for it.
  if (!bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(watcher, QString::fromLatin1(kStatusNotifierWatcherPath),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Waits at most 2000 ms. A timeout comes back as an error message, not a reply, and so counts as
  // no host.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The owner of the screen's _NET_SYSTEM_TRAY_S<n> selection, as Qt looks for it.
bool xembedTrayPresent() {
  // Null when Qt does not run on X11, for example on Wayland; there is then no XEmbed tray to
  // find.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  int screen = 0;
  const QByteArray display = qgetenv("DISPLAY");
  char* host = nullptr;
  int number = 0;
  // xcb_parse_display returns 0 on failure. ":0.1" gives screen 1 and so _NET_SYSTEM_TRAY_S1; ":0"
  // gives screen 0.
  if (!display.isEmpty() && xcb_parse_display(display.constData(), &host, &number, &screen) == 0) screen = 0;
  std::free(host);
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  // The 1 means "only if it exists": a name that no client has interned yields XCB_ATOM_NONE
  // instead of a new atom.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
  const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool present = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return present;
}

}  // namespace

bool systemTrayAvailable() {
  if (!statusNotifierHostRegistered() && !xembedTrayPresent()) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace lk
