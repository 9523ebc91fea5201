#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "core/account/account_card.h"
#include "core/network/connection_profile.h"

namespace lk {

// Whether the NAS the media section shows can be reached, computed afresh on every
// read, and what its offline card shows.
struct MediaNasGate {
  Q_GADGET
  Q_PROPERTY(bool offline MEMBER offline)
  Q_PROPERTY(bool loading MEMBER loading)
  Q_PROPERTY(QString cardName MEMBER cardName)
  Q_PROPERTY(QString cardDeviceId MEMBER cardDeviceId)
  Q_PROPERTY(bool appOnly MEMBER appOnly)
public:
  bool offline = false;
  // A session to a chosen NAS that has given neither a result nor an error yet.
  bool loading = false;
  QString cardName;
  QString cardDeviceId;
  // The NAS offers only P2P while this build has no P2P client.
  bool appOnly = false;

  bool operator==(const MediaNasGate&) const = default;
};

// What the gate reads.
struct MediaNasGateInputs {
  // None: the primary NAS.
  std::optional<QString> effectiveId;
  // The card as a loaded value (none while it loads or failed).
  std::optional<AccountCard> card;
  // The primary NAS: the connection manager's profile and transport.
  std::optional<ConnectionProfile> profile;
  bool transportOffline = true;
  // A chosen NAS: its session.
  bool sessionHasResult = false;
  bool sessionResultOk = false;
  bool sessionFailed = false;
  bool p2pAvailable = false;
};

MediaNasGate mediaNasGate(const MediaNasGateInputs& in);

// The app-only rule on a NAS's remote-access blocks (none: no profile or entry).
bool mediaNasAppOnly(const std::optional<ConnectionProfile>& profile, bool p2pAvailable);

}  // namespace lk
