/*
 * Derives connectivity from the interface list, both on request and on a periodic timer started in
 * the constructor. A failure to list the interfaces reaches the awaiting caller of check(), while
 * a poll has no such caller and reports an ordinary failure through changeFailed.
 */
#include "core/network/interface_connectivity.h"

#include <exception>

#include "core/bugreport/programming_error.h"

namespace lk {

InterfaceConnectivity::InterfaceConnectivity(NetworkInterfaces& interfaces, TimerSource& timers, QObject* parent)
    : ConnectivityService(parent), interfaces_(interfaces), timer_(timers) {
  timer_.startPeriodic(kPollIntervalMs, [this] { poll(); });
}

ConnectivityKinds InterfaceConnectivity::kindsOf(const QList<InterfaceInfo>& interfaces) {
  ConnectivityKinds kinds;
  for (const InterfaceInfo& iface : interfaces) {
    if (!iface.upAndRunning || iface.ipv4.isEmpty()) continue;
    std::optional<ConnectivityKind> kind;
    if (iface.type == InterfaceInfo::Type::wifi) kind = ConnectivityKind::wifi;
    if (iface.type == InterfaceInfo::Type::ethernet) kind = ConnectivityKind::ethernet;
    // Two Wi-Fi adapters count once; a link without IPv4 was skipped above, so a machine with
    // nothing else yields none.
    if (kind && !kinds.contains(*kind)) kinds.append(*kind);
  }
  if (kinds.isEmpty()) kinds.append(ConnectivityKind::none);
  return kinds;
}

QCoro::Task<ConnectivityKinds> InterfaceConnectivity::check() { co_return kindsOf(interfaces_.list()); }

void InterfaceConnectivity::poll() {
  try {
    publish(kindsOf(interfaces_.list()));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    emit changeFailed(QString::fromUtf8(e.what()));
  }
}

}  // namespace lk
