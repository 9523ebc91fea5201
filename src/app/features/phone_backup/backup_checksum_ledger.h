#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/phone_backup/backup_models.h"

namespace lk {

// The checksums and sizes computed for backup parts, one entry per part and version of
// the part, so that a run does not read every photo again. Never fails: a ledger that
// cannot be read or written only costs a recomputation.
class BackupChecksumLedger {
public:
  virtual ~BackupChecksumLedger() = default;

  // The checksum stored for that version of the part, or none.
  virtual QCoro::Task<std::optional<QString>> get(QString base, BackupPartKind kind, QDateTime time) = 0;
  virtual QCoro::Task<void> put(QString base, BackupPartKind kind, QDateTime time, QString checksum) = 0;
  // The size stored for it; none when absent or not decimal digits.
  virtual QCoro::Task<std::optional<qint64>> getSize(QString base, BackupPartKind kind, QDateTime time) = 0;
  virtual QCoro::Task<void> putSize(QString base, BackupPartKind kind, QDateTime time, qint64 size) = 0;
  // Writes what is not written yet.
  virtual QCoro::Task<void> flush() = 0;
  // Forgets everything and deletes what is stored.
  virtual QCoro::Task<void> clear() = 0;
};

using PartSizeCompute = std::function<QCoro::Task<std::optional<qint64>>()>;

// The stored size, or else the computed one, which is stored (none is not stored and
// is asked for again next time). The ledger must outlive the call.
QCoro::Task<std::optional<qint64>> sizeOr(BackupChecksumLedger& ledger, QString base, BackupPartKind kind,
                                          QDateTime time, PartSizeCompute compute);

namespace ledger_file {

// The entries in the order of their first insertion.
using Entries = QList<QPair<QString, QString>>;

// base + ":" + kind + ":" + time. A UTC time is written with "Z"; any other as the
// local wall-clock time without a zone ("2024-03-05T14:07:09.000").
QString key(const QString& base, BackupPartKind kind, const QDateTime& time);
QString sizeKey(const QString& base, BackupPartKind kind, const QDateTime& time);

// The entries of a ledger file in the file's order (a key given twice keeps its first
// place and its last value); none for text that is not one JSON object of strings.
std::optional<Entries> parse(const QByteArray& text);
// One compact JSON object, members in the entries' order.
QByteArray encode(const Entries& entries);

}  // namespace ledger_file

// The ledger in "backup_checksum_ledger.json" directly in the application-support
// folder: read once, on first use; written over in place at every 25th change and at
// flush (a torn file reads as empty, which only costs recomputation). The disk work
// runs on a worker thread, one write at a time, in order; each operation finishes its
// change of the map before it touches the disk. Used from the application's thread.
class FileBackupChecksumLedger final : public BackupChecksumLedger {
public:
  static constexpr const char* kFileName = "backup_checksum_ledger.json";
  static constexpr qint64 kWriteEvery = 25;
  // A file larger than this is not read (it reads as empty).
  static constexpr qint64 kMaxFileBytes = qint64(256) << 20;

  // folder gives the application-support folder, asked at each disk access.
  explicit FileBackupChecksumLedger(std::function<QString()> folder);
  ~FileBackupChecksumLedger() override;

  QCoro::Task<std::optional<QString>> get(QString base, BackupPartKind kind, QDateTime time) override;
  QCoro::Task<void> put(QString base, BackupPartKind kind, QDateTime time, QString checksum) override;
  QCoro::Task<std::optional<qint64>> getSize(QString base, BackupPartKind kind, QDateTime time) override;
  QCoro::Task<void> putSize(QString base, BackupPartKind kind, QDateTime time, qint64 size) override;
  QCoro::Task<void> flush() override;
  QCoro::Task<void> clear() override;

  // Changes not written yet.
  qint64 pendingChanges() const { return pending_; }

private:
  struct Map {
    ledger_file::Entries entries;
    QHash<QString, qsizetype> index;
    std::optional<QString> value(const QString& key) const;
    void set(const QString& key, QString value);
  };

  QString filePath() const;
  QCoro::Task<void> ensureLoaded();
  QCoro::Task<void> loadFile(std::shared_ptr<Pending<>> done);
  QCoro::Task<void> change(QString key, QString value);
  // Writes the map once no write is in flight, when at least `atLeast` changes are
  // still pending then.
  QCoro::Task<void> writePending(qint64 atLeast);
  QCoro::Task<void> writesSettled();

  std::function<QString()> folder_;
  std::optional<Map> map_;
  std::shared_ptr<Pending<>> loading_;
  qint64 pending_ = 0;
  bool writing_ = false;
  std::shared_ptr<Pending<>> writeDone_;
  // Bumped by clear: a write that began before it changes no count.
  quint64 generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
