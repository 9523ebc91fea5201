/*
 * Reads the system's network interfaces through Qt into plain records and derives two views of
 * their private IPv4 addresses. Both views share one filter that keeps interface order; one then
 * sorts the addresses, the other cuts them to distinct prefixes. They differ on failure: the first
 * returns an empty list, the second passes the exception on.
 */
#include "core/network/network_interfaces.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <stdexcept>

#include "core/bugreport/programming_error.h"
#include "core/network/ipv4_address.h"

namespace lk {

QList<InterfaceInfo> QtNetworkInterfaces::list() {
  QList<InterfaceInfo> out;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    InterfaceInfo info;
    info.name = iface.name();
    switch (iface.type()) {
      case QNetworkInterface::Ethernet:
        info.type = InterfaceInfo::Type::ethernet;
        break;
      case QNetworkInterface::Wifi:
        info.type = InterfaceInfo::Type::wifi;
        break;
      case QNetworkInterface::Loopback:
        info.type = InterfaceInfo::Type::loopback;
        break;
      default:
        info.type = InterfaceInfo::Type::other;
        break;
    }
    const auto flags = iface.flags();
    // Both flags are needed: an interface can be enabled without being operational, for instance
    // with no cable plugged in.
    info.upAndRunning = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) info.ipv4.append(entry.ip().toString());
    }
    out.append(info);
  }
  return out;
}

QList<InterfaceInfo> FixedNetworkInterfaces::list() {
  // Counted before the throw, so calls() includes failed attempts.
  ++calls_;
  if (fail_) throw std::runtime_error("interfaces cannot be listed");
  return interfaces_;
}

namespace {
QStringList privateAddressesInOrder(NetworkInterfaces& interfaces) {
  QStringList out;
  for (const InterfaceInfo& iface : interfaces.list()) {
    for (const QString& address : iface.ipv4) {
      if (!isLoopbackOrLinkLocalIPv4(address) && isPrivateIPv4(address)) out.append(address);
    }
  }
  return out;
}
}  // namespace

QStringList localPrivateIPv4Addresses(NetworkInterfaces& interfaces) {
  try {
    QStringList out = privateAddressesInOrder(interfaces);
    // A fixed order keeps the result independent of how the system enumerates its interfaces.
    std::sort(out.begin(), out.end());
    return out;
  } catch (...) {
    // Programming errors leave from here; only other failures end in the empty list.
    rethrowIfProgrammingError(QStringLiteral("network"));
    return {};
  }
}

QStringList localNetworkPrefixes(NetworkInterfaces& interfaces) {
  QStringList out;
  for (const QString& address : privateAddressesInOrder(interfaces)) {
    const QString prefix = networkPrefixOf(address);
    if (!out.contains(prefix)) out.append(prefix);
  }
  return out;
}

}  // namespace lk
