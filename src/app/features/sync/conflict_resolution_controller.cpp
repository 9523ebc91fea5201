/*
 * Loads the conflicts of one sync folder, presents them as cards and carries out the user's choice
 * for each. load fills conflicts_, and cards combines that list with the busy_ and deferred_ sets,
 * both keyed by the copy's path. resolve looks up the conflict and starts settle, which talks to
 * the repositories and then updates the same state. Each step that alters what is shown emits
 * changed, and the coroutines run in scope_.
 */
#include "features/sync/conflict_resolution_controller.h"

#include <QVariantMap>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/files/file_entry.h"
#include "core/files/file_format.h"
#include "core/theme/components/backup_row_state.h"
#include "core/utils/shell/notice_queue.h"
#include "features/files/files_repository.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_transfer.h"

namespace lk {
namespace {

constexpr char kComponent[] = "sync-conflicts";
constexpr char kStaleVersion[] = "CONFLICT_STALE_VERSION";

// Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text: "docs/a.txt" becomes
// "a.txt", and "a.txt" stays as it is.
QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The calendar date of the time as held: a UTC time shows its UTC date.
QString dateOf(const CardTime& time) {
  const QDateTime held = time.utc ? time.toDateTime() : time.toDateTime().toLocalTime();
  return shortDate(held);
}

void showFor4s(NoticeQueue* notices, const QString& text) {
  if (!notices) return;
  NoticeQueue::Notice notice;
  notice.message = text;
  notice.durationMs = 4000;
  notices->show(std::move(notice));
}

}  // namespace

ConflictResolutionController::ConflictResolutionController(SyncFolder folder, Deps deps, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), deps_(std::move(deps)) {}

QString ConflictResolutionController::thisVersionLine(const SyncConflict& conflict) {
  return QStringLiteral("This version: ") + formatBytes(conflict.size) + QStringLiteral(", edited ") +
         dateOf(conflict.mtime);
}

QString ConflictResolutionController::otherVersionLine(const SyncConflict& conflict) {
  return QStringLiteral("Other version (") + fileNameOf(conflict.copyPath) + QStringLiteral("): ") +
         formatBytes(conflict.copySize) + QStringLiteral(", saved ") + dateOf(conflict.copyMtime);
}

void ConflictResolutionController::start() {
  if (started_) return;
  started_ = true;
  scope_.start(load());
}

QString ConflictResolutionController::status() const {
  // Tested first because a failed load also leaves conflicts_ without a value, which would
  // otherwise read as "loading".
  if (loadFailed_) return QStringLiteral("error");
  if (!conflicts_) return QStringLiteral("loading");
  return conflicts_->isEmpty() ? QStringLiteral("empty") : QStringLiteral("data");
}

QVariantList ConflictResolutionController::cards() const {
  QVariantList list;
  if (!conflicts_) return list;
  for (const SyncConflict& conflict : *conflicts_) {
    QVariantMap card;
    card.insert(QStringLiteral("path"), conflict.path);
    card.insert(QStringLiteral("copyPath"), conflict.copyPath);
    card.insert(QStringLiteral("copyName"), fileNameOf(conflict.copyPath));
    card.insert(QStringLiteral("thisLine"), thisVersionLine(conflict));
    card.insert(QStringLiteral("otherLine"), otherVersionLine(conflict));
    card.insert(QStringLiteral("busy"), busy_.contains(conflict.copyPath));
    card.insert(QStringLiteral("deferred"), deferred_.contains(conflict.copyPath));
    list.append(card);
  }
  return list;
}

QCoro::Task<void> ConflictResolutionController::load() {
  // Numbers this load. If another starts while this one waits, run_ has moved on (say from 1 to
  // 2), and the older load leaves without overwriting the newer state.
  const int run = ++run_;
  conflicts_.reset();
  loadFailed_ = false;
  emit changed();
  // Results stay in locals until the run number has been checked, so an overtaken load changes
  // nothing.
  std::optional<QList<SyncConflict>> loaded;
  bool failedNow = false;
  try {
    std::shared_ptr<SyncRepository> repository = deps_.repository();
    const QString folderId = folder_.id;
    QList<SyncConflict> read = co_await scope_(repository->conflicts(folderId));
    loaded = std::move(read);
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    failedNow = true;
  }
  if (run != run_) co_return;
  conflicts_ = std::move(loaded);
  loadFailed_ = failedNow;
  emit changed();
}

void ConflictResolutionController::resolve(const QString& copyPath, SyncConflictResolution choice) {
  // A second choice for a copy that is still being settled is ignored, as is any choice before a
  // list is loaded.
  if (!conflicts_ || busy_.contains(copyPath)) return;
  for (const SyncConflict& conflict : std::as_const(*conflicts_)) {
    if (conflict.copyPath != copyPath) continue;
    scope_.start(settle(conflict, choice));
    return;
  }
}

QCoro::Task<QString> ConflictResolutionController::findCopyId(SyncConflict conflict) {
  const QString name = fileNameOf(conflict.copyPath);
  std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
  if (!files) throw SyncTransferException(QStringLiteral("No file API to find ") + name);
  std::optional<QString> within = folder_.fileId;
  const QList<FileEntry> found = co_await scope_(files->search(name, std::move(within)));
  // The search may return other files, so the name and the checksum must both match. An entry
  // without a checksum is passed over, and no match at all ends in an exception that settle turns
  // into a notice.
  for (const FileEntry& entry : found)
    if (entry.name == name && entry.checksum && *entry.checksum == conflict.copyChecksum) co_return QString(entry.id);
  throw SyncTransferException(QStringLiteral("The conflict copy \"") + name +
                              QStringLiteral("\" is not on the NAS with its checksum."));
}

// Takes the conflict by value: a reload can replace conflicts_ while this coroutine is suspended,
// and a reference into the list would then dangle.
QCoro::Task<void> ConflictResolutionController::settle(SyncConflict conflict, SyncConflictResolution choice) {
  const QString folderId = folder_.id;
  const QString copyPath = conflict.copyPath;
  // Keeping both leaves the conflict in the list and only marks its card as deferred, so another
  // choice can still be made later.
  if (choice == SyncConflictResolution::keepBoth) {
    std::shared_ptr<SyncRepository> repository = deps_.repository();
    co_await scope_(repository->resolveConflict(folderId, conflict, choice));
    deferred_.insert(copyPath);
    emit changed();
    showFor4s(deps_.notices, QString::fromLatin1(kDecideLaterText));
    co_return;
  }
  busy_.insert(copyPath);
  emit changed();
  try {
    std::optional<QString> copyId;
    // keepTheirs needs the copy's id on the NAS, while the other choice runs adoptWinner first. If
    // either step throws, resolveConflict is not called and the conflict stays listed.
    if (choice == SyncConflictResolution::keepTheirs) {
      QString id = co_await findCopyId(conflict);
      copyId = std::move(id);
    } else {
      const QString checksum = conflict.checksum;
      const QString path = conflict.path;
      co_await scope_(deps_.adoptWinner(checksum, path, folderId));
    }
    std::shared_ptr<SyncRepository> repository = deps_.repository();
    co_await scope_(repository->resolveConflict(folderId, conflict, choice, std::move(copyId)));
  } catch (const ApiException& failure) {
    busy_.remove(copyPath);
    emit changed();
    // A stale version means the list no longer matches the server, so it is loaded again instead
    // of showing a notice. The load is started separately, and this coroutine ends without waiting
    // for it.
    if (failure.code() == QLatin1String(kStaleVersion)) {
      scope_.start(load());
    } else {
      showFor4s(deps_.notices, QString::fromLatin1(kResolveFailedText));
    }
    co_return;
  } catch (...) {
    // Reached by failures other than ApiException. The busy mark is cleared so that the card can
    // be used again.
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    busy_.remove(copyPath);
    emit changed();
    showFor4s(deps_.notices, QString::fromLatin1(kNotFoundText));
    co_return;
  }
  // A reload meanwhile may hold the conflict again: it goes from whatever list is shown.
  if (conflicts_) {
    QList<SyncConflict> kept;
    for (const SyncConflict& one : std::as_const(*conflicts_))
      if (one.copyPath != copyPath) kept.append(one);
    conflicts_ = std::move(kept);
  }
  // The deferred mark goes too, so a later conflict with the same copy path does not start out as
  // deferred.
  busy_.remove(copyPath);
  deferred_.remove(copyPath);
  emit changed();
}

}  // namespace lk
