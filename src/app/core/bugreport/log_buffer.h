#pragma once

#include <QList>
#include <QObject>

#include <memory>
#include <mutex>

#include <qcoro/qcorotask.h>

#include "core/bugreport/file_log_store.h"
#include "core/bugreport/log_entry.h"

namespace lk {

class FrameworkErrorSource;

// The in-memory side of the log: the ring of the last 500 lines, the previous
// session read back at open, and the error hooks that feed both. record() may be
// called from any thread; it never waits for the disk.
class LogBuffer : public std::enable_shared_from_this<LogBuffer> {
public:
  static constexpr int kCapacity = 500;

  explicit LogBuffer(std::shared_ptr<FileLogStore> store);
  // Unhooks the error channels if they are still installed.
  ~LogBuffer();
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Appends to the ring (dropping the oldest beyond 500) and queues the line.
  void record(const LogEntry& entry);
  // The same, with the line written before returning (nothing asynchronous runs
  // after the paths that use it).
  void recordNow(const LogEntry& entry);

  // Rotates the files and loads the last 500 readable lines of the last run as the
  // previous session. Throws LogStoreError when the last run's file cannot be read.
  QCoro::Task<void> open();

  QList<LogEntry> snapshot() const;
  QList<LogEntry> previousSession() const;
  // Completes when every line recorded so far is on disk.
  QCoro::Task<void> flush();

  // Captures console output (level "debug", component kConsoleComponent), framework
  // errors (if a source is given; level "error", component kFrameworkComponent) and
  // uncaught errors (level "error", component "platform"), each chained to the
  // handler that was in place before. Throws std::logic_error when another buffer's
  // hooks are installed.
  void installErrorHooks(std::shared_ptr<FrameworkErrorSource> frameworkErrors = nullptr);
  // Puts the previous handlers back.
  void uninstallErrorHooks();
  bool errorHooksInstalled() const;

  FileLogStore& store() { return *store_; }
  // A QObject on the thread that made the buffer; entries from other threads'
  // console output are handed over through it.
  QObject* context() const { return context_; }

private:
  void add(const LogEntry& entry, bool waitForDisk);

  std::shared_ptr<FileLogStore> store_;
  QObject* context_;
  mutable std::timed_mutex mutex_;
  QList<LogEntry> ring_;
  QList<LogEntry> previous_;
};

}  // namespace lk
