#pragma once

#include <QList>
#include <QObject>

#include <optional>

#include "core/network/nas_device.h"

namespace lk {

struct DiscoveryStateChanges;

// The find-and-connect flow: the devices of the last scan, the one the user picked,
// and the flags the connect, claim and naming steps raise.
struct DiscoveryState {
  Q_GADGET
  Q_PROPERTY(int deviceCount READ deviceCount)
  Q_PROPERTY(bool hasSelection READ hasSelection)
  Q_PROPERTY(bool connected MEMBER connected)
  Q_PROPERTY(bool pendingAccessRequest MEMBER pendingAccessRequest)
  Q_PROPERTY(bool justClaimed MEMBER justClaimed)

public:
  QList<NasDevice> devices;  // in merge order
  std::optional<NasDevice> selected;
  bool connected = false;
  bool pendingAccessRequest = false;
  bool justClaimed = false;

  int deviceCount() const { return static_cast<int>(devices.size()); }
  bool hasSelection() const { return selected.has_value(); }
  bool operator==(const DiscoveryState&) const = default;
  // A given field replaces its value; `selected` can be replaced, never cleared.
  DiscoveryState copyWith(const DiscoveryStateChanges& changes) const;
};

struct DiscoveryStateChanges {
  std::optional<QList<NasDevice>> devices;
  std::optional<NasDevice> selected;
  std::optional<bool> connected;
  std::optional<bool> pendingAccessRequest;
  std::optional<bool> justClaimed;
};

inline DiscoveryState DiscoveryState::copyWith(const DiscoveryStateChanges& changes) const {
  DiscoveryState next = *this;
  if (changes.devices) next.devices = *changes.devices;
  if (changes.selected) next.selected = changes.selected;
  if (changes.connected) next.connected = *changes.connected;
  if (changes.pendingAccessRequest) next.pendingAccessRequest = *changes.pendingAccessRequest;
  if (changes.justClaimed) next.justClaimed = *changes.justClaimed;
  return next;
}

}  // namespace lk
