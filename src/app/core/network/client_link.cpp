/*
 * Reduces the platform's list of connectivity kinds to one link, either on request or by following
 * the service's change signals. Wi-Fi wins over Ethernet when both are present.
 */
#include "core/network/client_link.h"

#include <algorithm>

namespace lk {

ClientLink clientLinkFromResults(const ConnectivityKinds& kinds) {
  if (kinds.contains(ConnectivityKind::wifi)) return ClientLink::wifi;
  if (kinds.contains(ConnectivityKind::ethernet)) return ClientLink::ethernet;
  return hasAnyLink(kinds) ? ClientLink::other : ClientLink::none;
}

QCoro::Task<ClientLink> checkClientLink(ConnectivityService& service) {
  // No value means the platform could not be asked, which must not be mistaken for having no link.
  const std::optional<ConnectivityKinds> kinds = co_await service.tryCheck();
  co_return kinds ? clientLinkFromResults(*kinds) : ClientLink::other;
}

ClientLinkMonitor::ClientLinkMonitor(ConnectivityService& service, QObject* parent) : QObject(parent) {
  connect(&service, &ConnectivityService::changed, this,
          [this](const ConnectivityKinds& kinds) { set(clientLinkFromResults(kinds)); });
  connect(&service, &ConnectivityService::changeFailed, this, [this] { set(ClientLink::other); });
}

void ClientLinkMonitor::set(ClientLink link) {
  // Repeated lists that map to the same link emit no signal.
  if (link == link_) return;
  link_ = link;
  emit linkChanged(link);
}

}  // namespace lk
