#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <stdexcept>

#include "core/utils/atomic_file.h"
#include "core/utils/pending.h"
#include "features/sync/sync_store_files.h"

namespace lk::test {

// The disk's files with a layer a test steers: it counts reads and writes per file
// name, can hold the next read or write of a file (before it reaches the disk, so before its
// rename) until released, and can fail writes.
class LayeredSyncFiles final : public SyncStoreFiles {
public:
  QCoro::Task<std::optional<QByteArray>> read(QString path) override {
    ++reads[name(path)];
    std::shared_ptr<Pending<>> gate = readHolds.take(name(path));
    if (gate) co_await *gate;
    auto reading = disk_.read(path);
    std::optional<QByteArray> bytes = co_await std::move(reading);
    co_return bytes;
  }
  QCoro::Task<void> write(QString path, QByteArray bytes) override {
    const QString file = name(path);
    ++writesStarted[file];
    std::shared_ptr<Pending<>> gate = holds.take(file);
    if (gate) co_await *gate;
    if (failWrites) throw FileWriteError(path, "cannot write", 28);
    auto writing = disk_.write(path, bytes);
    co_await std::move(writing);
    ++writesDone[file];
  }
  QCoro::Task<void> remove(QString path, QString root) override {
    ++removes[name(path)];
    auto removing = disk_.remove(path, root);
    co_await std::move(removing);
  }
  QCoro::Task<QStringList> list(QString folder, QString prefix, QString suffix) override {
    auto listing = disk_.list(folder, prefix, suffix);
    QStringList names = co_await std::move(listing);
    co_return names;
  }

  // The next write of that file waits until the returned gate is set.
  std::shared_ptr<Pending<>> holdNextWrite(const QString& file) {
    auto gate = Pending<>::create();
    holds.insert(file, gate);
    return gate;
  }

  // The next read of that file waits until the returned gate is set.
  std::shared_ptr<Pending<>> holdNextRead(const QString& file) {
    auto gate = Pending<>::create();
    readHolds.insert(file, gate);
    return gate;
  }

  static QString name(const QString& path) { return path.section(u'/', -1); }

  QHash<QString, int> reads, writesStarted, writesDone, removes;
  QHash<QString, std::shared_ptr<Pending<>>> holds, readHolds;
  bool failWrites = false;

private:
  DiskSyncStoreFiles disk_;
};

}  // namespace lk::test
