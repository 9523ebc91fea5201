/*
 * Keeps the list of enabled sync folders that a QML screen shows, and turns it into a status word,
 * an error text and display rows. A load reads the folders, then each enabled folder's status and
 * name in turn, and publishes the result in one step as either rows or an error. Realtime events
 * come in through the watch and make the controller read a single row again. The coroutines share
 * the row list and the run counter, so state is checked again after waiting.
 */
#include "features/sync/sync_status_controller.h"

#include <QJsonValue>
#include <QVariantMap>

#include <exception>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/files/files_repository.h"
#include "features/sync/sync_failure_text.h"
#include "features/sync/sync_repository.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("sync-status");

QString stateName(SyncFolderState state) {
  switch (state) {
    case SyncFolderState::idle:
      return QStringLiteral("idle");
    case SyncFolderState::syncing:
      return QStringLiteral("syncing");
    case SyncFolderState::conflict:
      return QStringLiteral("conflict");
    case SyncFolderState::failed:
      return QStringLiteral("failed");
  }
  // Reached only by a value outside the four cases above, which then reads as idle.
  return QStringLiteral("idle");
}

}  // namespace

SyncStatusController::SyncStatusController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

// The flag is set before the load begins, so a second call while the first load still waits does
// nothing.
void SyncStatusController::start() {
  if (started_) return;
  started_ = true;
  scope_.start(load());
}

// A finished load leaves exactly one of error_ and rows_ set, so "loading" shows only until the
// first one finishes. During a reload the old rows or error stay visible.
QString SyncStatusController::status() const {
  if (error_) return QStringLiteral("error");
  return rows_ ? QStringLiteral("data") : QStringLiteral("loading");
}

QVariantList SyncStatusController::rowsForQml() const {
  QVariantList list;
  if (!rows_) return list;
  // Taken once, so all rows of one reading are measured against the same instant.
  const QDateTime now = deps_.now();
  for (const SyncFolderDisplay& row : *rows_) {
    const qint64 conflicts = row.status.lastRun ? row.status.lastRun->conflicts : 0;
    list.append(QVariantMap{{QStringLiteral("id"), row.status.folder.id},
                            {QStringLiteral("displayName"), row.displayName},
                            {QStringLiteral("state"), stateName(folderStateOf(row.status))},
                            {QStringLiteral("lastSync"), lastSyncLabel(row.status.lastRun, now)},
                            {QStringLiteral("conflicts"), conflicts}});
  }
  return list;
}

// Uses the start time while a run has no finish time. Each division truncates: 150 minutes give
// "2h ago", and 1500 minutes are 25 hours and give "1d ago".
QString SyncStatusController::lastSyncLabel(const std::optional<SyncRun>& run, const QDateTime& now) {
  if (!run) return QStringLiteral("Never synced");
  const CardTime at = run->finishedAt.value_or(run->startedAt);
  const qint64 elapsedMicros = now.toMSecsSinceEpoch() * 1000 - at.micros;
  const qint64 minutes = elapsedMicros / (60LL * 1000 * 1000);  // truncated; a future time is below 1
  if (minutes < 1) return QStringLiteral("Synced just now");
  if (minutes < 60) return QStringLiteral("Synced %1m ago").arg(minutes);
  const qint64 hours = minutes / 60;
  if (hours < 24) return QStringLiteral("Synced %1h ago").arg(hours);
  return QStringLiteral("Synced %1d ago").arg(hours / 24);
}

QCoro::Task<void> SyncStatusController::load() {
  // Each load takes its own number. If another load starts while this one waits, run_ moves on and
  // this one drops its result, success or failure, at the check below.
  const int run = ++run_;
  QList<SyncFolderDisplay> next;
  std::exception_ptr failure;
  try {
    std::shared_ptr<SyncRepository> repository = deps_.repository();
    // Thrown inside the try, so a missing repository ends as an error text just like a failed
    // request.
    if (!repository) throw ApiException(QStringLiteral("RUNTIME_NOT_CONNECTED"), QStringLiteral("Not connected"));
    QList<SyncFolder> folders = co_await scope_(repository->folders());
    for (const SyncFolder& folder : folders) {
      if (!folder.enabled) continue;
      // A failure here fails the whole load, while a failed name lookup below costs only the name.
      SyncStatus status = co_await scope_(repository->status(folder.id));
      SyncFolderDisplay display;
      display.status = std::move(status);
      display.displayName = folder.fileId;
      try {
        std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
        if (files) {
          FileEntry entry = co_await scope_(files->get(folder.fileId));
          display.displayName = entry.name;
        }
      } catch (const OwnerGone&) {
        // Must stand before the catch-all, which would take it for a failed name lookup and let
        // the loop go on.
        throw;
      } catch (...) {
        rethrowIfProgrammingError(kComponent);  // the id stands in for the name
      }
      next.append(std::move(display));
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (run != run_) co_return;  // a newer load decides
  if (failure) {
    // Without rows, refreshFolder does nothing until a later load succeeds.
    rows_.reset();
    error_ = syncFailureText(failure);
  } else {
    rows_ = std::move(next);
    error_.reset();
  }
  emit changed();
}

QCoro::Task<void> SyncStatusController::refresh() {
  // Keeps a later start() from loading a second time.
  started_ = true;
  co_await load();
}

// The id is taken by value because the coroutine may still need it after the caller's string is
// gone. An id that is not listed, such as that of a disabled folder, ends here without a request.
QCoro::Task<void> SyncStatusController::refreshFolder(QString syncFolderId) {
  if (!rows_) co_return;
  bool listed = false;
  for (const SyncFolderDisplay& row : *rows_) listed = listed || row.status.folder.id == syncFolderId;
  if (!listed) co_return;
  std::shared_ptr<SyncRepository> repository = deps_.repository();
  if (!repository) co_return;
  std::optional<SyncStatus> fresh;
  try {
    SyncStatus status = co_await scope_(repository->status(syncFolderId));
    fresh = std::move(status);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);  // the row stays as it was
  }
  // Into the newest list, which a reload may have replaced meanwhile.
  if (!fresh || !rows_) co_return;
  // The row is searched again by id, as a reference taken before the wait could dangle.
  for (SyncFolderDisplay& row : *rows_)
    if (row.status.folder.id == syncFolderId) {
      // An equal status emits nothing, so QML does not rebuild the rows for it.
      if (row.status == *fresh) co_return;
      row.status = *fresh;
      emit changed();
      co_return;
    }
}

// The event only says which folder to read again; its other content is not used, so a repeated
// event costs no more than a request.
void SyncStatusController::handleEvent(const QJsonObject& event) {
  const QString type = event.value(QStringLiteral("type")).toString();
  if (type != QStringLiteral("sync:folder_updated") && type != QStringLiteral("sync:conflict")) return;
  const QJsonValue data = event.value(QStringLiteral("data"));
  if (!data.isObject()) return;
  const QJsonValue id = data.toObject().value(QStringLiteral("sync_folder_id"));
  if (!id.isString() || id.toString().isEmpty()) return;
  scope_.start(refreshFolder(id.toString()));
}

SyncStatusEventWatch::SyncStatusEventWatch(RealtimeEvents* events, SyncStatusController* controller, QObject* parent)
    : QObject(parent), controller_(controller), events_(events) {
  if (!events || !controller) return;
  // Kept as a member, so it is held until the watch is destroyed.
  listening_ = events->listen();
  connect(events, &RealtimeEvents::eventReceived, this, [this](const QJsonObject& event) {
    if (controller_) controller_->handleEvent(event);
  });
  connect(events, &RealtimeEvents::runStarted, this, &SyncStatusEventWatch::restarted);
}

void SyncStatusEventWatch::restarted() {
  if (!controller_ || !events_ || !events_->latestEvent()) return;
  controller_->handleEvent(*events_->latestEvent());
}

}  // namespace lk
