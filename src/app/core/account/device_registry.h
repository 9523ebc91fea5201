#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"

namespace lk {

class TimerSource;

// Why a NAS identity is being hydrated.
enum class NasTouch { claimOrJoin, dataPlane, returningLogin };
// "NasTouch." and the member name.
QString toString(NasTouch touch);

// The application's memory of the NAS devices the user has reached: entries of the
// account card, nothing of its own.
class DeviceRegistry {
public:
  virtual ~DeviceRegistry() = default;
  // The profile as the card's active NAS (now, role "member", no registry key): a full
  // upsert, so a stronger role, a registry key and remote-access blocks on the card
  // stay. Completes when the change has finished, whether it reached the cloud or not.
  virtual QCoro::Task<void> remember(ConnectionProfile profile) = 0;
  // True when the removal reached the cloud.
  virtual QCoro::Task<bool> forget(QString deviceId) = 0;
  // The card's active NAS (cloud first), tombstoned or not; none without one.
  virtual QCoro::Task<std::optional<ConnectionProfile>> lastKnown() = 0;
};

// The test run's default: remembers and forgets nothing, knows no NAS.
class NoopDeviceRegistry final : public DeviceRegistry {
public:
  QCoro::Task<void> remember(ConnectionProfile profile) override;
  QCoro::Task<bool> forget(QString deviceId) override;
  QCoro::Task<std::optional<ConnectionProfile>> lastKnown() override;
};

class CardDeviceRegistry final : public DeviceRegistry {
public:
  static constexpr const char* kRememberedRole = "member";

  // timers: the current time; must outlive the registry's work.
  CardDeviceRegistry(std::shared_ptr<AccountCardStore> store, TimerSource& timers);

  QCoro::Task<void> remember(ConnectionProfile profile) override;
  QCoro::Task<bool> forget(QString deviceId) override;
  QCoro::Task<std::optional<ConnectionProfile>> lastKnown() override;

private:
  std::shared_ptr<AccountCardStore> store_;
  TimerSource& timers_;
  TaskScope scope_;
};

// The card's live NAS devices in order of preference: the active one unless it is
// tombstoned, then the others newest first (a stable sort: equal times keep the card
// order).
QList<ConnectionProfile> registeredCandidatesFromCard(const AccountCard& card);

// The card's profile of a device (the user's own cached copy preferred); none without
// a card, an entry, or for a tombstoned entry.
QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(std::shared_ptr<AccountCardStore> store, QString deviceId);
// registeredCandidatesFromCard of the card read cloud first; empty without a card.
QCoro::Task<QList<ConnectionProfile>> registeredNasProfiles(std::shared_ptr<AccountCardStore> store);

}  // namespace lk
