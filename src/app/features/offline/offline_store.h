#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/offline/offline_index_file.h"
#include "features/offline/offline_models.h"

namespace lk {

class TimerSource;

// The per-user offline index: pins and rows, each in insertion order. Every
// operation first makes sure the index of the current per-user root is loaded.
class OfflineStore {
public:
  virtual ~OfflineStore() = default;

  virtual QCoro::Task<QList<OfflineEntry>> entries() = 0;
  virtual QCoro::Task<QList<OfflinePin>> pins() = 0;
  // The row of that id, if the index holds one.
  virtual QCoro::Task<std::optional<OfflineEntry>> entry(QString fileId) = 0;
  // Inserts or replaces under entry.fileId; one counted change.
  virtual QCoro::Task<void> putEntry(OfflineEntry entry) = 0;
  // Each as putEntry, one counted change apiece, in one step: a write the count
  // calls for happens once, after the last (a scan that re-stamps thousands of rows
  // would otherwise rewrite the whole index every 25 of them).
  virtual QCoro::Task<void> putEntries(QList<OfflineEntry> entries) = 0;
  // One counted change, also when the row was absent.
  virtual QCoro::Task<void> removeEntry(QString fileId) = 0;
  virtual QCoro::Task<void> putPin(OfflinePin pin) = 0;
  virtual QCoro::Task<void> removePin(QString targetId) = 0;
  // lastAccessAt of an existing row (a counted change); nothing for an unknown id.
  virtual QCoro::Task<void> touch(QString fileId, CardTime time) = 0;
  // The sizes of the cached rows.
  virtual QCoro::Task<qint64> cachedBytes() = 0;
  // Writes the index now when a change was counted since the last write.
  virtual QCoro::Task<void> flush() = 0;
};

// The index in {root}/offline_index.json, written behind: after 25 counted changes,
// or at a flush. A change of root (another user) loads that user's index and drops
// the previous user's unwritten changes. Runs on one thread's event loop.
class FileOfflineStore final : public OfflineStore {
public:
  static constexpr int kWriteAfterChanges = 25;

  using RootProvider = std::function<QCoro::Task<QString>()>;
  using DebugLog = std::function<void(const QString& line)>;

  // timers: the clock of the name a corrupt index is kept under. debug: the debug
  // console when empty.
  FileOfflineStore(RootProvider root, TimerSource& timers, DebugLog debug = {});

  QCoro::Task<QList<OfflineEntry>> entries() override;
  QCoro::Task<QList<OfflinePin>> pins() override;
  QCoro::Task<std::optional<OfflineEntry>> entry(QString fileId) override;
  QCoro::Task<void> putEntry(OfflineEntry entry) override;
  QCoro::Task<void> putEntries(QList<OfflineEntry> entries) override;
  QCoro::Task<void> removeEntry(QString fileId) override;
  QCoro::Task<void> putPin(OfflinePin pin) override;
  QCoro::Task<void> removePin(QString targetId) override;
  QCoro::Task<void> touch(QString fileId, CardTime time) override;
  QCoro::Task<qint64> cachedBytes() override;
  QCoro::Task<void> flush() override;

  // Changes counted since the last successful write (for tests).
  int unflushedChanges() const { return unflushed_; }

private:
  QCoro::Task<void> ensureLoaded();
  void load(const QString& path);
  void counted(int changes = 1);
  void write();
  void debug(const QString& line) const;

  RootProvider root_;
  TimerSource& timers_;
  DebugLog debug_;
  std::optional<QString> loadedPath_;
  OfflineIndex index_;
  int unflushed_ = 0;
  // Set when the loaded file did not read: it is kept aside before the first write.
  bool keepCorruptBeforeWrite_ = false;
};

}  // namespace lk
