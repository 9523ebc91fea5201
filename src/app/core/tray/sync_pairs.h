#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/card_time.h"

namespace lk {

// The folder-sync pairs as the tray reads them, and the agent it drives. The sync
// feature's store serves them (features/sync); the graph gives a store without pairs
// where none is built.
enum class SyncPairState { idle, syncing, paused, conflict, error };

// One binding of a local folder to a NAS sync folder (sync_pairs.json names its keys
// after these fields, in this order).
struct SyncPair {
  QString id;           // "pair-" + microseconds since the epoch when it was added
  QString nasDeviceId;  // empty when no NAS was known
  QString syncFolderId;
  QString nasFolderId;  // the synced folder's own file id
  QString localRoot;    // absolute path
  SyncPairState state = SyncPairState::idle;
  std::optional<CardTime> lastPassAt;  // end of the last completed pass
  std::optional<QString> error;
  std::optional<QString> note;
  qint64 conflictCount = 0;
  bool terminal = false;     // counts as error whatever its state
  QString lastRestoreEpoch;  // the NAS restore epoch of the baseline
  bool operator==(const SyncPair&) const = default;
};

class SyncPairStore {
public:
  virtual ~SyncPairStore() = default;
  virtual QCoro::Task<QList<SyncPair>> pairs() = 0;
};

class SyncAgent {
public:
  virtual ~SyncAgent() = default;
  // A pass for that pair, or for every pair without an id.
  virtual QCoro::Task<void> syncNow(std::optional<QString> pairId) = 0;
  virtual QCoro::Task<void> pause(QString pairId) = 0;
  // Resumes the pair and runs a pass for it.
  virtual QCoro::Task<void> resume(QString pairId) = 0;
};

// Until folder sync lands: no pairs, and nothing to run.
class NoSyncPairs final : public SyncPairStore, public SyncAgent {
public:
  QCoro::Task<QList<SyncPair>> pairs() override { co_return QList<SyncPair>(); }
  QCoro::Task<void> syncNow(std::optional<QString>) override { co_return; }
  QCoro::Task<void> pause(QString) override { co_return; }
  QCoro::Task<void> resume(QString) override { co_return; }
};

// The state of highest severity (error 4, conflict 3, syncing 2, paused 1, idle 0;
// a terminal pair is an error); ties keep the earlier pair; no pairs: idle.
SyncPairState worstPairState(const QList<SyncPair>& pairs);

// "Larkspen Sync — " and the state in words ("no folders paired" without pairs).
QString trayTooltipFor(const QList<SyncPair>& pairs);

}  // namespace lk
