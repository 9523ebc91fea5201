/*
 * Keeps the state behind the sync pairs page and runs the user's operations on it. load() gathers
 * the stored pairs, the NAS's folders and the limits into a fresh SyncPairsState, publish() swaps
 * it in and emits changed, and the QML getters read from it. The operations do their work through
 * the store, the agent or the throttle store first and then reload, so the page shows what was
 * stored. Loads may overlap; run_ decides which one may publish.
 */
#include "features/sync/sync_pairs_controller.h"

#include <QSet>
#include <QVariantMap>

#include <exception>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/files/files_repository.h"
#include "features/sync/sync_failure_text.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_throttle_store.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("sync-pairs");

}  // namespace

SyncPairsController::SyncPairsController(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

void SyncPairsController::start() {
  if (started_) return;
  started_ = true;
  scope_.start(load());
}

// An error wins over data. "loading" can show only until the first load publishes, because a
// reload leaves data_ and error_ alone until it ends.
QString SyncPairsController::status() const {
  if (error_) return QStringLiteral("error");
  return data_ ? QStringLiteral("data") : QStringLiteral("loading");
}

QVariantList SyncPairsController::pairsForQml() const {
  QVariantList rows;
  if (!data_) return rows;
  // A pair whose folder the NAS does not list still gets its row, with hasFolder false and both
  // folder ids empty.
  for (const SyncPairDisplay& each : data_->pairs) {
    const SyncPair& pair = each.pair;
    rows.append(QVariantMap{
        {QStringLiteral("id"), pair.id},
        {QStringLiteral("displayName"), each.displayName},
        {QStringLiteral("localRoot"), pair.localRoot},
        {QStringLiteral("state"), sync_json::stateName(pair.state)},
        {QStringLiteral("terminal"), pair.terminal},
        {QStringLiteral("conflictCount"), pair.conflictCount},
        {QStringLiteral("error"), pair.error.value_or(QString())},
        {QStringLiteral("note"), pair.note.value_or(QString())},
        {QStringLiteral("hasFolder"), each.folder.has_value()},
        {QStringLiteral("syncFolderId"), each.folder ? each.folder->id : QString()},
        {QStringLiteral("folderFileId"), each.folder ? each.folder->fileId : QString()},
    });
  }
  return rows;
}

QVariantList SyncPairsController::unpairedForQml() const {
  QVariantList rows;
  if (!data_) return rows;
  for (const UnpairedFolder& each : data_->unpaired)
    rows.append(QVariantMap{{QStringLiteral("id"), each.folder.id},
                            {QStringLiteral("fileId"), each.folder.fileId},
                            {QStringLiteral("displayName"), each.displayName}});
  return rows;
}

void SyncPairsController::publish(std::optional<SyncPairsState> data, std::optional<QString> error) {
  // An equal state is dropped without a signal, so a reload that finds nothing new does not make
  // the page rebuild its lists. Both members are set before changed goes out, so a slot sees them
  // match.
  if (data == data_ && error == error_) return;
  data_ = std::move(data);
  error_ = std::move(error);
  emit changed();
}

// A name that cannot be read falls back to the file id, so one unreadable folder does not fail the
// whole load.
QCoro::Task<QString> SyncPairsController::nameOf(QString fileId) {
  try {
    std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
    if (!files) co_return QString(fileId);
    FileEntry entry = co_await scope_(files->get(fileId));
    co_return entry.name;
  } catch (const OwnerGone&) {
    // This handler must stay ahead of the catch-all, which would turn OwnerGone into a fallback
    // name and let load() carry on.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    co_return QString(fileId);
  }
}

QCoro::Task<void> SyncPairsController::load() {
  // Each load takes a number before its first wait. If load 1 is still waiting when load 2 starts,
  // run_ is 2, and load 1 leaves at the check below without publishing, whether it succeeded or
  // failed.
  const int run = ++run_;
  SyncPairsState next;
  std::exception_ptr failure;
  try {
    QList<SyncPair> pairs = co_await scope_(deps_.store->pairs());
    std::shared_ptr<SyncRepository> repository = deps_.repository();
    // Without a repository the whole load fails, even though the pairs were already read, and
    // takes the same way out as a failed request.
    if (!repository) throw ApiException(QStringLiteral("RUNTIME_NOT_CONNECTED"), QStringLiteral("Not connected"));
    QList<SyncFolder> folders = co_await scope_(repository->folders());
    // The set is used by the second loop. The first loop matches pairs against disabled folders
    // too, so a pair keeps its folder after that folder is disabled.
    QSet<QString> used;
    for (const SyncPair& pair : pairs) used.insert(pair.syncFolderId);
    for (const SyncPair& pair : pairs) {
      SyncPairDisplay display;
      display.pair = pair;
      QString name = co_await nameOf(pair.nasFolderId);
      display.displayName = std::move(name);
      for (const SyncFolder& folder : folders)
        if (folder.id == pair.syncFolderId) {
          display.folder = folder;
          break;
        }
      next.pairs.append(std::move(display));
    }
    for (const SyncFolder& folder : folders) {
      // With sf-1 in use, sf-2 disabled and sf-3 enabled and free, only sf-3 is offered for
      // pairing.
      if (!folder.enabled || used.contains(folder.id)) continue;
      UnpairedFolder unpaired;
      unpaired.folder = folder;
      QString name = co_await nameOf(folder.fileId);
      unpaired.displayName = std::move(name);
      next.unpaired.append(std::move(unpaired));
    }
    next.throttle = co_await scope_(deps_.throttle->read());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // The exception is kept rather than published here, so that a failure passes the run check as
    // a result does.
    failure = std::current_exception();
  }
  if (run != run_) co_return;  // a newer load decides
  if (failure) {
    // A failed load clears the old data, so both lists become empty and both limits read 0 until a
    // load succeeds.
    publish(std::nullopt, syncFailureText(failure));
  } else {
    publish(std::move(next), std::nullopt);
  }
}

QCoro::Task<void> SyncPairsController::refresh() {
  // Counts as the first load, so a later start() does not load again.
  started_ = true;
  co_await load();
}

QCoro::Task<void> SyncPairsController::addPair(SyncFolder folder, QString localRoot) {
  SyncPair pair;
  pair.id = QStringLiteral("pair-") + QString::number(deps_.nowMicros());
  pair.nasDeviceId = deps_.nasDeviceId ? deps_.nasDeviceId().value_or(QString()) : QString();
  pair.syncFolderId = folder.id;
  pair.nasFolderId = folder.fileId;
  pair.localRoot = localRoot;
  pair.state = SyncPairState::idle;
  // The id is copied because pair is moved into the store on the next line and is needed again for
  // the pass.
  const QString id = pair.id;
  co_await scope_(deps_.store->put(std::move(pair)));
  // The store is written and flushed before the pass starts; if either step throws, no pass and no
  // reload follow.
  co_await scope_(deps_.store->flush());
  // The pass runs on its own; the new pair shows as idle meanwhile.
  std::optional<QString> only = id;
  scope_.start(deps_.agent().syncNow(std::move(only)));
  co_await refresh();
}

QCoro::Task<void> SyncPairsController::pairWithLocalFolder(SyncFolder folder) {
  const QString label = QString::fromLatin1(kPairThisFolder);
  std::optional<QString> path = co_await scope_(deps_.pickDirectory(label));
  if (!path) co_return;
  co_await addPair(std::move(folder), *path);
}

void SyncPairsController::pairFolder(const QString& syncFolderId) {
  if (!data_) return;
  for (const UnpairedFolder& each : data_->unpaired)
    if (each.folder.id == syncFolderId) {
      // The folder goes into the coroutine by value, so a reload that replaces data_ while the
      // chooser is open does not affect it.
      scope_.start(pairWithLocalFolder(each.folder));
      return;
    }
}

QCoro::Task<void> SyncPairsController::removePair(QString pairId) {
  co_await scope_(deps_.store->remove(pairId));
  co_await scope_(deps_.store->flush());
  co_await refresh();
}

QCoro::Task<void> SyncPairsController::pause(QString pairId) {
  co_await scope_(deps_.agent().pause(pairId));
  co_await refresh();
}

QCoro::Task<void> SyncPairsController::resume(QString pairId) {
  // The card shows "Syncing" while the pass runs; the store is not touched here.
  if (data_) {
    // The change is made on a copy. Edited in place, data_ would equal the new state and publish()
    // would skip the signal. The refresh at the end replaces this interim state with the stored
    // one.
    SyncPairsState shown = *data_;
    for (SyncPairDisplay& each : shown.pairs)
      if (each.pair.id == pairId) each.pair.state = SyncPairState::syncing;
    publish(std::move(shown), error_);
  }
  co_await scope_(deps_.agent().resume(pairId));
  co_await refresh();
}

QCoro::Task<void> SyncPairsController::retryTerminal(QString pairId) {
  co_await scope_(deps_.agent().retryTerminal(pairId));
  co_await refresh();
}

QCoro::Task<void> SyncPairsController::saveThrottle(SyncThrottle throttle) {
  co_await scope_(deps_.throttle->write(throttle));
  co_await refresh();
}

void SyncPairsController::saveLimits(const QString& upload, const QString& download) {
  SyncThrottle throttle;
  // A text that does not parse is saved as 0; the previous limit is not kept.
  throttle.uploadKBps = limitFromText(upload);
  throttle.downloadKBps = limitFromText(download);
  scope_.start(saveThrottle(throttle));
}

qint64 SyncPairsController::limitFromText(const QString& text) {
  // Decimal digits with one optional sign, nothing around them.
  qsizetype start = 0;
  if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) start = 1;
  if (start == text.size()) return 0;
  // toLongLong() ignores surrounding whitespace, so without this loop " 5" would pass as 5. As it
  // is, "+250" gives 250, "-5" gives -5, and "12a" gives 0.
  for (qsizetype i = start; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return 0;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  // Digits alone do not ensure a fit: 9223372036854775808 is one above the qint64 maximum, so ok
  // is false and the result is 0.
  return ok ? value : 0;
}

}  // namespace lk
