#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>

#include <memory>
#include <stdexcept>

#include "support/test_support.h"

namespace lk::test {

// A session bus of its own (dbus-daemon), its socket in a private SocketDir. Its
// configuration lists no service folders, so nothing (the machine's notification
// server included) is started on it by activation.
class PrivateBus {
public:
  PrivateBus() : dir_(QStringLiteral("bus.conf")) {
    const QString config = dir_.path() + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the bus configuration");
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!daemon_.waitForReadyRead(10000)) throw std::runtime_error("dbus-daemon did not start");
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection of this process to the bus.
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

private:
  SocketDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace lk::test
