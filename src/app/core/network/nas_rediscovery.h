#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/client_link.h"
#include "core/network/lan_sweep.h"
#include "core/network/mdns_scanner.h"
#include "core/network/nas_device.h"

namespace lk {

// Finds one known NAS again by its device id: its mDNS announcement first, then the
// addresses where it was seen, then a sweep of the local networks (the last two only
// on Wi-Fi or Ethernet). Keeps no state between calls.
class NasRediscovery {
public:
  using Verify = std::function<QCoro::Task<bool>(NasDevice)>;

  struct Sources {
    std::function<QCoro::Task<QList<NasDevice>>()> mdnsScan;
    std::function<QCoro::Task<ClientLink>()> clientLink;
    std::function<QCoro::Task<QList<NasDevice>>(QStringList hosts, QString wantedId)> knock;
    std::function<QCoro::Task<QList<NasDevice>>(LanSweep::Options)> sweep;
  };

  explicit NasRediscovery(Sources sources) : sources_(std::move(sources)) {}
  // The usual sources; all three must outlive the rediscovery.
  static Sources sourcesFrom(MdnsScanner& scanner, ConnectivityService& connectivity, LanSweep& sweep);

  // The device found, with exactly the wanted id and verified; a device found by
  // mDNS comes back with an empty name (the caller keeps the name it has). An error
  // thrown by `verify` ends the call with that error.
  QCoro::Task<std::optional<NasDevice>> rediscover(QString wantedId, int lastKnownPort, Verify verify,
                                                   QStringList knownHosts = {});

private:
  Sources sources_;
};

}  // namespace lk
