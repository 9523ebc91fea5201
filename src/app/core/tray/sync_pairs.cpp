/*
 * Reduces a list of sync pairs to one state, and that state to the tray's tooltip line.
 * trayTooltipFor settles the empty list itself and words whatever worstPairState picks, which
 * ranks pairs by severityOf. Nothing is kept between calls.
 */
#include "core/tray/sync_pairs.h"

namespace lk {

namespace {
int severityOf(SyncPairState state) {
  switch (state) {
    case SyncPairState::error:
      return 4;
    case SyncPairState::conflict:
      return 3;
    case SyncPairState::syncing:
      return 2;
    case SyncPairState::paused:
      return 1;
    case SyncPairState::idle:
      return 0;
  }
  return 0;
}
}  // namespace

SyncPairState worstPairState(const QList<SyncPair>& pairs) {
  SyncPairState worst = SyncPairState::idle;
  // Below idle's 0, so the first pair is taken whatever its state. Paused, error, conflict rank 1,
  // 4, 3: error replaces paused and conflict no longer wins.
  int best = -1;
  for (const SyncPair& pair : pairs) {
    const SyncPairState state = pair.terminal ? SyncPairState::error : pair.state;
    const int severity = severityOf(state);
    if (severity > best) {
      best = severity;
      worst = state;
    }
  }
  return worst;
}

QString trayTooltipFor(const QList<SyncPair>& pairs) {
  const QString prefix = QStringLiteral("Larkspen Sync \u2014 ");
  // Must precede the switch: worstPairState gives idle for an empty list, which would read "up to
  // date".
  if (pairs.isEmpty()) return prefix + QStringLiteral("no folders paired");
  switch (worstPairState(pairs)) {
    case SyncPairState::idle:
      return prefix + QStringLiteral("up to date");
    case SyncPairState::syncing:
      return prefix + QStringLiteral("syncing");
    case SyncPairState::paused:
      return prefix + QStringLiteral("paused");
    case SyncPairState::conflict:
      return prefix + QStringLiteral("conflicts to resolve");
    case SyncPairState::error:
      return prefix + QStringLiteral("error");
  }
  return prefix + QStringLiteral("error");
}

}  // namespace lk
