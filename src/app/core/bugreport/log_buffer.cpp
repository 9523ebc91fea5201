#include "core/bugreport/log_buffer.h"

#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <stdexcept>

#include "core/bugreport/error_hooks.h"
#include "core/bugreport/log_json.h"
#include "core/utils/json/json_read.h"

namespace lk {

LogBuffer::LogBuffer(std::shared_ptr<FileLogStore> store) : store_(std::move(store)), context_(new QObject) {}

LogBuffer::~LogBuffer() {
  error_hooks::uninstall(this);
  // The last owner may let go on another thread; the context belongs to its own.
  if (QThread::currentThread() == context_->thread()) {
    delete context_;
  } else {
    context_->deleteLater();
  }
}

void LogBuffer::add(const LogEntry& entry, bool waitForDisk) {
  // Output produced in here must not come back through the console hook.
  const ConsoleCaptureSuppressor quiet;
  // One lock over ring and queue: both see the lines in the same order. The
  // synchronous path runs from std::terminate, possibly while this thread holds the
  // lock: it waits a little and then writes the line without touching the ring.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (waitForDisk) {
    lock.try_lock_for(std::chrono::seconds(1));
  } else {
    lock.lock();
  }
  if (lock.owns_lock()) {
    ring_.append(entry);
    while (ring_.size() > kCapacity) ring_.removeFirst();
  }
  const QString line = entry.toJson();
  if (waitForDisk) {
    store_->appendNow(line);
  } else {
    store_->append(line);
  }
}

void LogBuffer::record(const LogEntry& entry) { add(entry, false); }

void LogBuffer::recordNow(const LogEntry& entry) { add(entry, true); }

QCoro::Task<void> LogBuffer::open() {
  const QStringList lines = co_await store_->openAndRotate();
  // The last readable lines, read from the end.
  QList<LogEntry> entries;
  for (qsizetype i = lines.size() - 1; i >= 0 && entries.size() < kCapacity; --i) {
    const std::optional<QJsonObject> line = json_read::parseObject(lines[i].toUtf8());
    if (!line) continue;
    try {
      entries.append(LogEntry::fromJson(*line));
    } catch (const LogFormatError&) {
    }
  }
  std::reverse(entries.begin(), entries.end());
  std::lock_guard lock(mutex_);
  previous_ = std::move(entries);
}

QList<LogEntry> LogBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  return ring_;
}

QList<LogEntry> LogBuffer::previousSession() const {
  std::lock_guard lock(mutex_);
  return previous_;
}

QCoro::Task<void> LogBuffer::flush() { return store_->flush(); }

void LogBuffer::installErrorHooks(std::shared_ptr<FrameworkErrorSource> frameworkErrors) {
  error_hooks::install(shared_from_this(), std::move(frameworkErrors));
}

void LogBuffer::uninstallErrorHooks() { error_hooks::uninstall(this); }

bool LogBuffer::errorHooksInstalled() const { return error_hooks::installedFor(this); }

}  // namespace lk
