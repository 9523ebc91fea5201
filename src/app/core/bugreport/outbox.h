#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report.h"
#include "core/bugreport/multi_sink.h"
#include "core/bugreport/outbox_status.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// A report folder of the outbox that cannot be read or written (a file missing, a
// rename refused).
class OutboxFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The durable outbox of submitted reports under <application support>/bugreports:
// each report is published whole into "pending/<id>" (report.json, status.json,
// attachments/0, 1, ...), delivered to every sink with a status per sink and
// exponential back-off, and moved to "sent/<id>" once every sink is final. It has no
// timer of its own: whoever owns it flushes (at start, when back online, after a
// submission). Everything under the tree is private to the user.
class Outbox {
public:
  static constexpr qint64 kBackoffBaseSeconds = 30;
  static constexpr qint64 kBackoffCeilingSeconds = 3600;
  static constexpr qint64 kAttemptCeiling = 400;
  static constexpr qint64 kAgeCeilingSeconds = 7 * 24 * 3600;

  // The points of an enqueue after which a crash test stops the process.
  enum class EnqueueStep {
    stagingCreated,
    attachmentWritten,
    attachmentsSynced,
    reportWritten,
    statusWritten,
    published
  };
  using EnqueueStepHook = std::function<void(EnqueueStep, int attachment)>;

  // appSupportDir: the application-support folder; timers: "now" for enqueue times,
  // back-off and the age ceiling.
  Outbox(QString appSupportDir, std::shared_ptr<MultiSink> sinks, std::shared_ptr<TimerSource> timers);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  QString rootFolder() const { return root_; }
  QString pendingFolder() const { return root_ + QStringLiteral("/pending"); }
  QString sentFolder() const { return root_ + QStringLiteral("/sent"); }

  // Writes the report into the pending folder, crash-safe: a crash at any moment
  // leaves no report or the whole one (a staging ".tmp-" folder is never pending).
  // The file work runs on a worker thread. Throws FileWriteError or OutboxFileError;
  // std::invalid_argument for an id that is not a plain name.
  QCoro::Task<void> enqueue(BugReport report);

  // Delivers everything that is due. Calls made while a flush runs share it; a report
  // enqueued meanwhile goes out before the shared flush completes.
  QCoro::Task<void> flush();

  // The report folders in the pending folder (no staging folders), sorted by UTF-16
  // code units.
  QCoro::Task<QStringList> pendingIds() const;
  QStringList pendingIdsNow() const;

  // Back-off before the next try after this many attempts: 30 s doubled per further
  // attempt, at most 3600 s.
  static qint64 backoffSeconds(qint64 attempts);

  // Tests: called on the worker thread after each step of every enqueue.
  void setEnqueueStepHookForTesting(EnqueueStepHook hook) { stepHook_ = std::move(hook); }

private:
  QCoro::Task<void> runFlushLoop(std::shared_ptr<Pending<void>> done);
  QCoro::Task<void> flushAll();
  QCoro::Task<void> flushOne(QString folder);
  BugReport load(const QString& folder) const;
  void finalizeUnreadable(const QString& folder, const QString& errorType) const;
  // current: the status to write (else the one on disk), "sent_at" added.
  void moveToSent(const QString& folder, std::optional<OutboxStatus> current = std::nullopt) const;
  void writeStatus(const QString& folder, const QByteArray& json) const;

  QString appSupport_;
  QString root_;
  std::shared_ptr<MultiSink> sinks_;
  std::shared_ptr<TimerSource> timers_;
  EnqueueStepHook stepHook_;
  quint64 enqueued_ = 0;
  std::shared_ptr<Pending<void>> running_;
  TaskScope scope_;
};

}  // namespace lk
