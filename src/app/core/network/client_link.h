#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include "core/network/connectivity_service.h"

namespace lk {

enum class ClientLink { wifi, ethernet, other, none };

ClientLink clientLinkFromResults(const ConnectivityKinds& kinds);

// Asks the platform once; `other` when it cannot be asked.
QCoro::Task<ClientLink> checkClientLink(ConnectivityService& service);

// The current link, following the change stream; `other` until the first list and
// after a stream error.
class ClientLinkMonitor : public QObject {
  Q_OBJECT
public:
  explicit ClientLinkMonitor(ConnectivityService& service, QObject* parent = nullptr);
  ClientLink link() const { return link_; }

signals:
  void linkChanged(lk::ClientLink link);

private:
  void set(ClientLink link);

  ClientLink link_ = ClientLink::other;
};

}  // namespace lk
