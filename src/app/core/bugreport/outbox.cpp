/*
 * Keeps bug reports on disk until each configured sink has a final answer. enqueue() builds a
 * report under a staging name in pending and publishes it with a rename; flush() walks the pending
 * folders, sends each report to the sinks that are due and records the outcomes in status.json.
 * When no sink is left to retry, the folder moves to sent. The folder's place and status.json
 * carry the state across restarts; in memory, concurrent callers share one running flush, and a
 * count of enqueues tells it to go round again.
 */
#include "core/bugreport/outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include <qcoro/qcorofuture.h>

#include "core/bugreport/log_json.h"
#include "core/bugreport/outbox_status.h"
#include "core/bugreport/private_files.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/redaction.h"
#include "core/utils/atomic_file.h"
#include "core/utils/bounded_read.h"
#include "core/utils/error_type_name.h"
#include "core/utils/json/json_read.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("bugreports");
const QString kStagingPrefix = QStringLiteral(".tmp-");
constexpr qint64 kMaxStatusBytes = 1 << 20;
constexpr qint64 kMaxReportBytes = 64 << 20;
constexpr qint64 kMaxAttachmentBytes = qint64(1) << 30;

// Report ids name folders: only plain names, never a path step or a staging name.
bool isPlainId(const QString& id) {
  if (id.isEmpty() || id.size() > 128) return false;
  for (const QChar c : id) {
    const bool plain =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    if (!plain) return false;
  }
  return true;
}

QByteArray readFile(const QString& path, qint64 maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw OutboxFileError("cannot read " + path.toStdString());
  if (file.size() > maxBytes) throw OutboxFileError("too large: " + path.toStdString());
  // The file may grow after the check above, so the read is bounded too.
  std::optional<QByteArray> bytes = readAtMost(file, maxBytes);
  if (!bytes) throw OutboxFileError("too large: " + path.toStdString());
  return std::move(*bytes);
}

void renameFolder(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    throw OutboxFileError("cannot move " + from.toStdString() + " to " + to.toStdString() + ": " +
                          std::strerror(errno));
  }
}

// What an enqueue writes; values only, as the worker may outlive the outbox.
struct Staged {
  QString appSupport;
  QString id;
  QByteArray reportJson;
  QList<Attachment> attachments;
  QByteArray statusJson;
  Outbox::EnqueueStepHook hook;
};

// Order matters: the files are written and synced under the staging name first and the rename
// comes last, so a run cut short before it leaves only a folder that pendingIdsNow() passes over.
void writeStaged(const Staged& s) {
  const auto step = [&s](Outbox::EnqueueStep at, int attachment = -1) {
    if (s.hook) s.hook(at, attachment);
  };
  const QString root = s.appSupport + QStringLiteral("/bugreports");
  const QString pending = root + QStringLiteral("/pending");
  const QString stagingName = kStagingPrefix + s.id;
  const QString staging = pending + u'/' + stagingName;
  const QString target = pending + u'/' + s.id;
  if (QFileInfo::exists(target) || QFileInfo::exists(root + QStringLiteral("/sent/") + s.id))
    throw OutboxFileError("report " + s.id.toStdString() + " is in the outbox already");
  // Left by an enqueue of this id that was cut short: it never was a report.
  const QFileInfo leftover(staging);
  if (leftover.isDir() && !leftover.isSymLink()) QDir(staging).removeRecursively();

  if (!ensurePrivateFolder(s.appSupport, QStringLiteral("bugreports/pending/") + stagingName + "/attachments"))
    throw OutboxFileError("cannot create " + staging.toStdString());
  step(Outbox::EnqueueStep::stagingCreated);
  const QString attachments = staging + QStringLiteral("/attachments");
  for (int i = 0; i < s.attachments.size(); ++i) {
    // The file name is the attachment's index; load() pairs it with the entry at the same index in
    // report.json.
    writeFileDurably(attachments + u'/' + QString::number(i), s.attachments[i].bytes, kPrivateFileMode);
    step(Outbox::EnqueueStep::attachmentWritten, i);
  }
  syncFolder(attachments);
  step(Outbox::EnqueueStep::attachmentsSynced);
  writeFileDurably(staging + QStringLiteral("/report.json"), s.reportJson, kPrivateFileMode);
  step(Outbox::EnqueueStep::reportWritten);
  // Also flushes the staging folder's own entries.
  writeFileAtomically(staging + QStringLiteral("/status.json"), s.statusJson, kPrivateFileMode);
  step(Outbox::EnqueueStep::statusWritten);
  // Both names lie in pending, so the report appears under its id in one step; syncing pending
  // then makes the new name last.
  renameFolder(staging, target);
  syncFolder(pending);
  step(Outbox::EnqueueStep::published);
}

QString ceilingMessage(const std::optional<QString>& last) {
  return QStringLiteral("attempt ceiling reached (last: ") + last.value_or(QStringLiteral("null")) + u')';
}

}  // namespace

Outbox::Outbox(QString appSupportDir, std::shared_ptr<MultiSink> sinks, std::shared_ptr<TimerSource> timers)
    : appSupport_(std::move(appSupportDir)),
      root_(appSupport_ + QStringLiteral("/bugreports")),
      sinks_(std::move(sinks)),
      timers_(std::move(timers)) {
  // Having no sinks is a valid setup: sinks_ is then empty but not null, and flushOne() leaves
  // each report pending.
  if (!sinks_) sinks_ = std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{});
}

Outbox::~Outbox() {
  // Whoever shares the running flush unwinds now, not on a frame that is gone.
  if (auto running = std::exchange(running_, nullptr)) {
    running->fail(std::make_exception_ptr(OwnerGone{}));
    running->resumeNow();
  }
}

qint64 Outbox::backoffSeconds(qint64 attempts) {
  qint64 seconds = kBackoffBaseSeconds;
  // Three attempts double the base twice; zero or one give the base itself. Doubling stops once
  // the ceiling is reached, so a huge count neither loops long nor overflows, and min() trims the
  // last step.
  for (qint64 n = 1; n < attempts && seconds < kBackoffCeilingSeconds; ++n) seconds *= 2;
  return std::min(seconds, kBackoffCeilingSeconds);
}

QCoro::Task<void> Outbox::enqueue(BugReport report) {
  if (!isPlainId(report.id())) throw std::invalid_argument("Outbox: a report id must be a plain name");
  Staged staged{appSupport_,
                report.id(),
                report.toStorageJson().toText(),
                report.attachments(),
                OutboxStatus::fresh(timers_->now()).toJson(),
                stepHook_};
  auto write = offThread([staged] { writeStaged(staged); });
  co_await scope_(std::move(write));
  // Counted only after the write has succeeded, when a flush can see the folder; runFlushLoop()
  // watches this number.
  ++enqueued_;
}

QCoro::Task<void> Outbox::flush() {
  std::shared_ptr<Pending<void>> running = running_;
  if (!running) {
    running = Pending<void>::create();
    // Set before the loop starts: a QCoro task runs at once up to its first suspension, so the
    // loop may be finished, and running_ reset, before start() returns. The local pointer keeps
    // the result for the wait below.
    running_ = running;
    scope_.start(runFlushLoop(running));
  }
  co_await scope_(*running);
}

QCoro::Task<void> Outbox::runFlushLoop(std::shared_ptr<Pending<void>> done) {
  try {
    for (;;) {
      // Read before the pass lists the folders. If it goes from 3 to 4 while the pass is sending,
      // the new report may have missed the listing, so another pass follows.
      const quint64 seen = enqueued_;
      co_await scope_(flushAll());
      if (enqueued_ == seen) break;
    }
  } catch (const OwnerGone&) {
    // The outbox may be gone by now, so no member is touched here.
    done->fail(std::current_exception());
    co_return;
  } catch (...) {
    running_.reset();
    done->fail(std::current_exception());
    co_return;
  }
  // Cleared before the waiters are told, so a flush() called from one of them starts a new run
  // instead of joining the finished one.
  running_.reset();
  done->set();
}

QCoro::Task<QStringList> Outbox::pendingIds() const { co_return pendingIdsNow(); }

QStringList Outbox::pendingIdsNow() const {
  const QDir dir(pendingFolder());
  if (!dir.exists()) return {};
  QStringList ids;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
  for (const QFileInfo& entry : entries)
    if (!entry.fileName().startsWith(kStagingPrefix)) ids << entry.fileName();
  std::sort(ids.begin(), ids.end());  // QString's < compares UTF-16 code units
  return ids;
}

QCoro::Task<void> Outbox::flushAll() {
  const QStringList ids = pendingIdsNow();
  for (const QString& id : ids) {
    const QString folder = pendingFolder() + u'/' + id;
    // Kept outside the handler, so that the first error's name is still at hand when giving the
    // report up fails as well. Neither failure ends the pass, unless it is a programming error.
    std::optional<QString> failure;
    try {
      co_await scope_(flushOne(folder));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      failure = currentErrorTypeName();
    }
    if (!failure) continue;
    try {
      finalizeUnreadable(folder, *failure);
      bugReportLog(kComponent, QStringLiteral("warn"),
                   QStringLiteral("outbox: report %1 was unreadable (%2) and is given up").arg(id, *failure));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      bugReportLog(kComponent, QStringLiteral("warn"),
                   QStringLiteral("outbox: report %1 is unreadable (%2) and stays pending (%3)")
                       .arg(id, *failure, currentErrorTypeName()));
    }
  }
}

QCoro::Task<void> Outbox::flushOne(QString folder) {
  // With no sinks the test for final entries below would hold trivially and move the report to
  // sent undelivered.
  if (sinks_->isEmpty()) co_return;
  const QStringList sinkIds = sinks_->ids();
  // One instant serves the whole call: what is due, the age and the next attempt are measured from
  // here, not from when a sink answers.
  const QDateTime now = timers_->now();
  OutboxStatus status = OutboxStatus::parse(readFile(folder + QStringLiteral("/status.json"), kMaxStatusBytes));
  const std::optional<QDateTime> enqueuedAt = status.enqueuedAt();
  // Without an enqueue time the age is 0, so only the attempt ceiling can end the retries.
  const qint64 ageMs = enqueuedAt ? enqueuedAt->msecsTo(now) : 0;

  std::map<QString, SinkEntry> entries;
  QSet<QString> skip;
  for (const QString& id : sinkIds) {
    const std::optional<SinkEntry> entry = status.entry(id);
    if (!entry) continue;
    entries.emplace(id, *entry);
    // Final entries and those whose time has not come are skipped. A sink without an entry, or a
    // retryable one without a next time, is due now.
    if (entry->status != SinkStatus::retryable || (entry->nextAt && now < *entry->nextAt)) skip.insert(id);
  }

  bool updated = false;
  // skip is a subset of the distinct sink ids, so equal sizes mean nothing is due; the report and
  // its attachments are then not read.
  if (skip.size() < sinkIds.size()) {
    TextMap remoteIds;
    for (const QString& id : status.sinkIds())
      if (const std::optional<QString> remoteId = status.remoteIdOf(id)) remoteIds.set(id, *remoteId);
    const BugReport report = load(folder).copyWith(remoteIds);
    auto send = sinks_->sendAll(report, skip);
    const SinkResults results = co_await scope_(std::move(send));
    for (const auto& [id, result] : results) {
      const auto previous = entries.find(id);
      const bool had = previous != entries.end();
      SinkEntry entry;
      entry.status = result.status;
      entry.message = result.message;
      // An answer without a remote id does not erase the one from an earlier attempt.
      entry.remoteId = result.remoteId ? result.remoteId : (had ? previous->second.remoteId : std::nullopt);
      const qint64 before = had ? previous->second.attempts : 0;
      entry.attempts = before < std::numeric_limits<qint64>::max() ? before + 1 : before;
      // Either ceiling turns a retryable answer into a permanent one; other answers are left
      // alone. The count already includes the attempt just made.
      if (entry.status == SinkStatus::retryable &&
          (entry.attempts >= kAttemptCeiling || ageMs >= kAgeCeilingSeconds * 1000)) {
        entry.status = SinkStatus::permanent;
        entry.message = ceilingMessage(result.message);
      }
      if (entry.status == SinkStatus::retryable) entry.nextAt = now.addSecs(backoffSeconds(entry.attempts));
      entries.insert_or_assign(id, entry);
      status.setEntry(id, entry);
    }
    updated = true;
  }

  // Entries of skipped sinks count too. A permanent failure is as final as a success, so a report
  // in sent is done with, not necessarily delivered.
  bool allFinal = true;
  for (const QString& id : sinkIds) {
    const auto entry = entries.find(id);
    if (entry == entries.end() || entry->second.status == SinkStatus::retryable) allFinal = false;
  }
  // Also reached without sending, when an earlier move was cut short after its status write;
  // moveToSent() then reads the status itself.
  if (allFinal) {
    // The new entries go out with "sent_at" in one write.
    moveToSent(folder, updated ? std::optional<OutboxStatus>(status) : std::nullopt);
  } else if (updated) {
    writeStatus(folder, status.toJson());
  }
}

BugReport Outbox::load(const QString& folder) const {
  const QByteArray text = readFile(folder + QStringLiteral("/report.json"), kMaxReportBytes);
  const QJsonValue parsed = json_read::parse(text);
  if (!parsed.isObject()) throw JsonFormatError(QStringLiteral("report.json is not an object"));
  const QJsonValue list = parsed.toObject().value(QStringLiteral("attachments"));
  if (!list.isArray()) throw JsonFormatError(QStringLiteral("report.json: \"attachments\" is not a list"));
  QList<Attachment> attachments;
  const QJsonArray items = list.toArray();
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (!items[i].isObject()) throw JsonFormatError(QStringLiteral("report.json: an attachment is not an object"));
    const QJsonObject meta = items[i].toObject();
    const std::optional<AttachmentKind> kind =
        attachmentKindFromName(json_read::asText(meta.value(QStringLiteral("kind"))).value_or(QString()));
    const std::optional<QString> mime = json_read::asText(meta.value(QStringLiteral("mime")));
    const std::optional<QString> name = json_read::asText(meta.value(QStringLiteral("name")));
    if (!kind || !mime || !name) throw JsonFormatError(QStringLiteral("report.json: an attachment does not read"));
    const QString path = folder + QStringLiteral("/attachments/") + QString::number(i);
    attachments.append(Attachment{*kind, *mime, redactSecrets(*name), readFile(path, kMaxAttachmentBytes)});
  }
  return BugReport::fromStorageJson(text, std::move(attachments));
}

void Outbox::finalizeUnreadable(const QString& folder, const QString& errorType) const {
  const QDateTime now = timers_->now();
  // Starts afresh and carries over only the sinks and the enqueue time, so other members of the
  // old file are dropped.
  OutboxStatus out = OutboxStatus::fresh(now);
  std::optional<OutboxStatus> read;
  try {
    read = OutboxStatus::parse(readFile(folder + QStringLiteral("/status.json"), kMaxStatusBytes));
  } catch (const std::runtime_error&) {
    // Missing or not readable: no entries, enqueued now.
  }
  if (read) {
    out.setMember(QStringLiteral("sinks"), read->member(QStringLiteral("sinks")).value_or("{}"));
    const std::optional<QByteArray> enqueued = read->member(QStringLiteral("enqueued_at"));
    if (enqueued && json_read::asText(json_read::parse(*enqueued)))
      out.setMember(QStringLiteral("enqueued_at"), *enqueued);
  }
  for (const QString& id : sinks_->ids()) {
    // An entry that does not read fails the whole finalize: the report stays pending.
    const std::optional<SinkEntry> old = out.entry(id);
    // A sink that has its final answer keeps it; the others become permanent failures with their
    // attempt count unchanged, as giving up is not an attempt.
    if (old && old->status != SinkStatus::retryable) continue;
    SinkEntry entry;
    entry.status = SinkStatus::permanent;
    entry.message = QStringLiteral("unreadable: ") + errorType;
    entry.remoteId = old ? old->remoteId : std::nullopt;
    entry.attempts = old ? old->attempts : 0;
    out.setEntry(id, entry);
  }
  moveToSent(folder, std::move(out));
}

void Outbox::moveToSent(const QString& folder, std::optional<OutboxStatus> current) const {
  if (!ensurePrivateFolder(appSupport_, QStringLiteral("bugreports/sent")))
    throw OutboxFileError("cannot create " + sentFolder().toStdString());
  OutboxStatus status = current
                            ? std::move(*current)
                            : OutboxStatus::parse(readFile(folder + QStringLiteral("/status.json"), kMaxStatusBytes));
  status.setMember(QStringLiteral("sent_at"), OrderedJson(formatLogTimestamp(timers_->now())).toText());
  // Written before the move: if the move does not happen, the report stays pending with its
  // entries final, and a later flush has nothing to send and only moves it.
  writeStatus(folder, status.toJson());
  const QString target = sentFolder() + u'/' + QFileInfo(folder).fileName();
  if (QFileInfo::exists(target)) throw OutboxFileError("already sent: " + target.toStdString());
  renameFolder(folder, target);
  // The rename changed both parent folders, so both are synced.
  syncFolder(sentFolder());
  syncFolder(QFileInfo(folder).absolutePath());
}

void Outbox::writeStatus(const QString& folder, const QByteArray& json) const {
  writeFileAtomically(folder + QStringLiteral("/status.json"), json, kPrivateFileMode);
}

}  // namespace lk
