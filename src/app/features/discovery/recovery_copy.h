#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include "core/network/nas_recovery.h"

namespace lk {

enum class RecoveryActionKind { retry, checkUpdates, restoreBackup };

struct RecoveryAction {
  RecoveryActionKind kind = RecoveryActionKind::retry;
  QString label;
  bool operator==(const RecoveryAction&) const = default;
};

// What the recovery screen says about a recovery: a Material icon name, the title,
// the message shown and the actions in their order.
struct RecoveryCopy {
  QString icon;
  QString title;
  QString message;
  QList<RecoveryAction> actions;
  bool operator==(const RecoveryCopy&) const = default;

  // {icon, title, message, actions: [{kind: "retry" | "checkUpdates" | "restoreBackup", label}]}
  QVariantMap toVariantMap() const;
};

RecoveryCopy recoveryCopyFor(const NasRecovery& recovery);

// Shown when the connection state carries no recovery (the router is about to leave).
NasRecovery fallbackRecovery();

}  // namespace lk
