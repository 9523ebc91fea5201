#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// A mounter failure; its text form is "MountException: <message>".
class MountException : public std::runtime_error {
public:
  explicit MountException(const QString& message)
      : std::runtime_error(("MountException: " + message).toStdString()), message_(message) {}
  const QString& message() const { return message_; }

private:
  QString message_;
};

struct MountRequest {
  QString url;  // "<base URL>/webdav/"
};

struct MountResult {
  QString mountPoint;  // what unmount and isMounted take later
  QString shownPath;   // what the user is shown
};

struct ProcessRunResult {
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

// Runs an external program found on PATH with an argument list (never through a
// shell). A program that cannot be started fails the run.
class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  virtual QCoro::Task<ProcessRunResult> run(QString program, QStringList arguments,
                                            std::optional<QString> standardInput = std::nullopt) = 0;
};

// A program that was still running at its time limit (and was killed).
class ProcessTimedOut : public std::runtime_error {
public:
  ProcessTimedOut(const QString& program, qint64 limitMs)
      : std::runtime_error(
            QStringLiteral("%1 did not finish within %2 s").arg(program).arg(limitMs / 1000).toStdString()) {}
};

// Over QProcess: outputs are strict UTF-8 (a malformed sequence fails the run); the
// standard input is written when given and then always closed, ignoring write errors
// (the program may have exited without reading it). A program still running at the
// time limit is killed (by its pid) and the run fails with ProcessTimedOut.
class SystemProcessRunner final : public ProcessRunner {
public:
  static constexpr qint64 kTimeLimitMs = 60000;

  explicit SystemProcessRunner(TimerSource& timers, qint64 timeLimitMs = kTimeLimitMs)
      : timers_(timers), timeLimitMs_(timeLimitMs) {}

  QCoro::Task<ProcessRunResult> run(QString program, QStringList arguments,
                                    std::optional<QString> standardInput = std::nullopt) override;

private:
  TimerSource& timers_;
  qint64 timeLimitMs_;
  TaskScope scope_;
};

class NativeMounter {
public:
  virtual ~NativeMounter() = default;
  // Fails with MountException, or with the runner's error when a command cannot start.
  virtual QCoro::Task<MountResult> mount(MountRequest request, QString token) = 0;
  virtual QCoro::Task<void> unmount(QString mountPoint) = 0;
  virtual QCoro::Task<bool> isMounted(QString mountPoint) = 0;
};

// Mounts WebDAV shares through GVfs's `gio` tool. The token reaches `gio mount` only
// as the answer to its password prompt on the standard input; the mount point is the
// mounted URI, the shown path GVfs's FUSE path when there is one. A `gio` that outruns
// the runner's time limit fails the mount or unmount like any other refusal.
class GvfsMounter final : public NativeMounter {
public:
  // The WebDAV user name of every mount; the token is the only secret.
  static inline const QString kUserName = QStringLiteral("larkspen");

  explicit GvfsMounter(ProcessRunner& runner) : runner_(runner) {}

  QCoro::Task<MountResult> mount(MountRequest request, QString token) override;
  QCoro::Task<void> unmount(QString mountPoint) override;
  QCoro::Task<bool> isMounted(QString mountPoint) override;

private:
  QCoro::Task<QString> shownPathOf(QString uri);

  ProcessRunner& runner_;
  TaskScope scope_;
};

// The text with every occurrence of the token replaced by "[REDACTED]" (unchanged
// for an empty token).
QString redactToken(const QString& text, const QString& token);

// Why gio failed: its own "gio: …" lines, without GLib's warnings around them (volume
// monitors that are not there) and blank lines; the rest of the text, trimmed, when it
// has no such line.
QString gioFailureReason(const QString& standardError);

// "http(s)://host:port/path" as GVfs's "dav(s)://host:port/path"; empty for other schemes.
QString gvfsDavUri(const QString& url);

// The mounted URIs that `gio mount -l` lists (the text after " -> " of its Mount lines).
QStringList listedMountUris(const QString& listing);

// The listed mount of the WebDAV URI: first exactly (one trailing "/" ignored), then by
// the same host, port (absent: the scheme's default) and path. The user part of a
// listed URI is ignored.
std::optional<QString> findWebdavMountPath(const QString& listing, const QString& uri);

}  // namespace lk
