#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// The last run's log could not be read back (or its folder made).
class LogStoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The JSON-lines file side of the log: "current.jsonl" and "previous.jsonl" in
// <application support>/bugreports/logs. Every operation runs in order on one
// worker thread, so lines reach the file in the order they were appended and the
// caller never waits for the disk.
class FileLogStore {
public:
  static constexpr qint64 kMaxBytes = 262144;
  // The largest tail of a last-run file read back at open; the previous session only
  // keeps its last 500 lines, and a corrupt huge file must not exhaust memory.
  static constexpr qint64 kMaxReadBackBytes = 8 * 1024 * 1024;

  explicit FileLogStore(QString appSupportDir, qint64 maxBytes = kMaxBytes);
  // Finishes every queued operation, then stops the worker.
  ~FileLogStore();
  FileLogStore(const FileLogStore&) = delete;
  FileLogStore& operator=(const FileLogStore&) = delete;

  QString folder() const;
  QString currentPath() const;
  QString previousPath() const;

  // Queues one line (without its line feed). A failing write loses that line and
  // leaves the size counter as it was; later lines are still tried.
  void append(const QString& line);
  // Writes the line before returning (after everything queued before it), for the
  // paths after which nothing asynchronous runs (std::terminate, a fatal message).
  void appendNow(const QString& line);
  // Completes when every append issued so far has reached the disk.
  QCoro::Task<void> flush();
  // Creates the folder, reads the last run's current file (strict UTF-8; split at
  // LF, CR or CRLF) and starts a new current file. Throws LogStoreError when the
  // folder cannot be made, the file cannot be read or is not UTF-8 (then nothing
  // is rotated), or the rotation fails.
  QCoro::Task<QStringList> openAndRotate();

  // Splits text into lines ended by LF, CR or CRLF; no empty last line.
  static QStringList splitLines(const QString& text);

private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace lk
