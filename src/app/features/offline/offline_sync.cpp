/*
 * Brings the local copies of pinned files into line with the NAS in a single pass. The pins are
 * expanded into a wanted list, the store's rows are added, dropped or refreshed to match it, and
 * the rows left pending or stale are then downloaded within the byte budget. Steps hand work on
 * mainly through row states in the store. As each wait lets a save change a row, the loops collect
 * ids first and read the row again before acting on it. Only clean rows are dropped, refreshed,
 * downloaded or evicted, so local edits are left alone.
 */
#include "features/offline/offline_sync.h"

#include <algorithm>
#include <optional>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/files/files_repository.h"
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_nas_time.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace {

// Matches the whole family of codes by prefix. Callers take it as proof that the target is
// deleted, while other errors count as passing and must not cost a copy.
bool notFound(const ApiException& e) { return e.code().startsWith(QLatin1String("NOT_FOUND_")); }

// An empty checksum counts as absent, so that it never decides a comparison.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
  if (text && !text->isEmpty()) return text;
  return std::nullopt;
}

// Checked when ids are collected, before room is made and just before the download. An edited copy
// fails it and is not replaced.
bool wantedForDownload(const OfflineEntry& row) {
  return (row.state == OfflineEntryState::pending || row.state == OfflineEntryState::stale) &&
         row.localState == OfflineLocalState::clean;
}

// The last use of a copy: opened, else downloaded, else never.
qint64 lastUseMicros(const OfflineEntry& row) {
  if (row.lastAccessAt) return row.lastAccessAt->micros;
  if (row.cachedAt) return row.cachedAt->micros;
  // Zero sorts before any real time, so a copy with no recorded use is the first to be evicted.
  return 0;
}

// A row rewritten with the NAS's metadata; every other field stays.
OfflineEntry withNasMetadata(const OfflineEntry& row, const FileEntry& nas) {
  OfflineEntryChanges changes;
  changes.name = nas.name;
  changes.sizeBytes = nas.sizeBytes;
  changes.updatedAt = offlineNasTime(nas);
  // Ids and checksum are optional in the NAS's answer; when one is absent, the row keeps the value
  // it had.
  if (nas.parentId) changes.parentId = nas.parentId;
  if (nas.driveId) changes.driveId = nas.driveId;
  if (nas.checksum) changes.checksum = nas.checksum;
  return row.copyWith(changes);
}

// A new pending row for a wanted file; the times of an evicted row carry over.
OfflineEntry newRow(const FileEntry& nas, const std::optional<OfflineEntry>& evicted) {
  OfflineEntry row;
  row.fileId = nas.id;
  row.name = nas.name;
  row.parentId = nas.parentId.value_or(QString());
  row.driveId = nas.driveId.value_or(QString());
  row.sizeBytes = nas.sizeBytes;
  row.checksum = nas.checksum;
  row.updatedAt = offlineNasTime(nas);
  row.state = OfflineEntryState::pending;
  row.localState = OfflineLocalState::clean;
  row.baseVersion = nas.version;
  if (evicted) {
    row.cachedAt = evicted->cachedAt;
    row.lastAccessAt = evicted->lastAccessAt;
  }
  return row;
}

}  // namespace

// With checksums "aa" on both sides, sizes of 10 and 99 bytes still give false. If either checksum
// is missing or empty, the same sizes give true before the times are compared.
bool offlineRowIsStale(const OfflineEntry& row, const FileEntry& nas) {
  const std::optional<QString> mine = nonEmpty(row.checksum);
  const std::optional<QString> theirs = nonEmpty(nas.checksum);
  if (mine && theirs) return *mine != *theirs;
  if (row.sizeBytes != nas.sizeBytes) return true;
  return row.updatedAt != offlineNasTime(nas);
}

// Two pins can reach the same file, so the list is kept free of duplicate ids. Adding a, b and
// then a again leaves two files, the newer a at position 0 and b at 1.
void OfflineSyncPass::Wanted::add(const FileEntry& entry) {
  const auto found = at.constFind(entry.id);
  if (found != at.cend()) {
    files[*found] = entry;
    return;
  }
  // The size before the append is the position the entry is about to take, so this line must come
  // first.
  at.insert(entry.id, files.size());
  files.append(entry);
}

OfflineSyncPass::OfflineSyncPass(OfflinePassDeps deps) : deps_(std::move(deps)) {}

QCoro::Task<OfflineRunResult> OfflineSyncPass::run() {
  OfflineRunResult result;
  bool reachable = true;
  try {
    // One cheap request decides whether the pass goes on. If it fails, nothing in the store or the
    // cache folder has been touched yet.
    QCoro::Task<FileEntry> probe = deps_.files->root();
    co_await scope_(std::move(probe));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
    reachable = false;
  }
  if (!reachable) co_return result;

  co_await scope_(deps_.cache->purgeParts());
  {
    // Edits go out before any row is judged: a row that becomes clean here can take part in the
    // later steps of the same pass.
    QCoro::Task<UploadQueueResult> draining = deps_.drain(false);
    co_await scope_(std::move(draining));
  }
  const Wanted wanted = co_await scope_(expandPins());
  // The files of a failed pin may be missing from the wanted list, so dropping by that list could
  // delete copies that are still pinned.
  if (wanted.failedPins.isEmpty()) co_await scope_(dropUnwanted(wanted));
  QSet<QString> added = co_await scope_(addRows(wanted));
  co_await scope_(refreshRows(std::move(added)));
  co_await scope_(download());
  const QSet<QString> nothingProtected;
  // Zero bytes wanted means evicting until the total is within the budget, which enforces a
  // lowered budget even when nothing was downloaded. This pass's own downloads are no longer
  // protected.
  co_await scope_(makeRoom(0, nothingProtected));
  co_await scope_(deps_.store->flush());
  co_return result;
}

// Each pin is tried on its own, so one failure does not stop the others. Files found before a
// folder listing failed stay in the result and still get rows.
QCoro::Task<OfflineSyncPass::Wanted> OfflineSyncPass::expandPins() {
  Wanted wanted;
  const QList<OfflinePin> pins = co_await scope_(deps_.store->pins());
  for (const OfflinePin& pin : pins) {
    std::optional<ApiException> api;
    bool failed = false;
    try {
      if (pin.isFolder) {
        // The set is new for each pin, so overlapping pins are both listed in full; Wanted::add
        // merges what they share.
        QSet<QString> visited;
        QCoro::Task<void> listing = listFolder(pin.targetId, &wanted, &visited);
        co_await scope_(std::move(listing));
      } else {
        QCoro::Task<FileEntry> getting = deps_.files->get(pin.targetId);
        const FileEntry entry = co_await scope_(std::move(getting));
        wanted.add(entry);
      }
    } catch (const ApiException& e) {
      api = e;
      failed = true;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("offline"));
      failed = true;
    }
    // A target gone from the NAS contributes nothing; any other failure keeps every
    // row this pass (a passing listing error must not delete copies).
    if (failed && !(api && notFound(*api))) wanted.failedPins.insert(pin.targetId);
  }
  co_return wanted;
}

// Walks the tree depth first and adds plain files as it meets them. Both pointers lead into the
// caller's frame, which must wait for the walk to end.
QCoro::Task<void> OfflineSyncPass::listFolder(QString folderId, Wanted* wanted, QSet<QString>* visited) {
  // A folder met twice (a NAS answering a loop) is listed once.
  if (visited->contains(folderId)) co_return;
  visited->insert(folderId);
  for (int page = 0;; ++page) {
    QCoro::Task<FileListPage> listing = deps_.files->list(folderId, page);
    const FileListPage got = co_await scope_(std::move(listing));
    for (const FileEntry& entry : got.files) {
      // Tested before the folder check, so an encrypted folder is not entered and nothing beneath
      // it becomes wanted.
      if (entry.encrypted()) continue;
      if (entry.isFolder()) {
        bool gone = false;
        try {
          QCoro::Task<void> nested = listFolder(entry.id, wanted, visited);
          co_await scope_(std::move(nested));
        } catch (const ApiException& e) {
          // A sub-folder deleted since its parent was listed holds nothing wanted;
          // the rest of the pin still is.
          if (!notFound(e)) throw;
          gone = true;
        }
        if (gone) continue;
      } else {
        wanted->add(entry);
      }
    }
    if (!got.hasMore) break;
  }
}

QCoro::Task<void> OfflineSyncPass::dropUnwanted(const Wanted& wanted) {
  const QList<OfflineEntry> rows = co_await scope_(deps_.store->entries());
  QList<QString> ids;
  for (const OfflineEntry& row : rows)
    if (!wanted.at.contains(row.fileId) && row.localState == OfflineLocalState::clean) ids.append(row.fileId);
  for (const QString& id : ids) {
    QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(id);
    const std::optional<OfflineEntry> row = co_await scope_(std::move(reading));
    // Evicting the previous rows waited, and a save in between may have made this one edited.
    if (!row || row->localState != OfflineLocalState::clean) continue;
    co_await scope_(evictAndRemove(*row));
  }
}

// Returns the ids it wrote, which refreshRows then skips because their metadata has just come from
// the NAS. A wanted row that was evicted becomes pending again and competes for room once more.
QCoro::Task<QSet<QString>> OfflineSyncPass::addRows(const Wanted& wanted) {
  const QList<OfflineEntry> rows = co_await scope_(deps_.store->entries());
  QHash<QString, qsizetype> index;
  for (qsizetype i = 0; i < rows.size(); ++i) index.insert(rows[i].fileId, i);
  QSet<QString> added;
  QList<OfflineEntry> fresh;
  for (const FileEntry& file : wanted.files) {
    const auto found = index.constFind(file.id);
    std::optional<OfflineEntry> evicted;
    if (found != index.cend()) {
      if (rows[*found].state != OfflineEntryState::evicted) continue;
      evicted = rows[*found];
    }
    fresh.append(newRow(file, evicted));
    added.insert(file.id);
  }
  if (!fresh.isEmpty()) co_await scope_(deps_.store->putEntries(std::move(fresh)));
  co_return added;
}

QCoro::Task<void> OfflineSyncPass::refreshRows(QSet<QString> added) {
  const QList<OfflineEntry> rows = co_await scope_(deps_.store->entries());
  QList<QString> ids;
  for (const OfflineEntry& row : rows) {
    if (added.contains(row.fileId) || row.localState != OfflineLocalState::clean) continue;
    if (row.state == OfflineEntryState::cached || row.state == OfflineEntryState::pending ||
        row.state == OfflineEntryState::stale)
      ids.append(row.fileId);
  }
  for (const QString& id : ids) {
    std::optional<FileEntry> nas;
    bool gone = false;
    try {
      QCoro::Task<FileEntry> getting = deps_.files->get(id);
      FileEntry got = co_await scope_(std::move(getting));
      nas = std::move(got);
    } catch (const ApiException& e) {
      // Any other API error leaves both gone false and nas empty, and the row is then skipped
      // unchanged.
      gone = notFound(e);
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("offline"));
    }
    // The row as it is now, not as it was before the request.
    QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(id);
    const std::optional<OfflineEntry> row = co_await scope_(std::move(reading));
    if (!row || row->localState != OfflineLocalState::clean) continue;
    if (gone) {
      co_await scope_(evictAndRemove(*row));
      continue;
    }
    if (!nas) continue;
    std::optional<OfflineEntry> next;
    if (row->state == OfflineEntryState::pending || row->state == OfflineEntryState::stale) {
      OfflineEntryChanges version;
      // The content still has to be fetched, so the base version moves to the NAS's. For a copy
      // based on version 1 with the NAS at 2, the first pass marks it stale and keeps 1; if its
      // download fails, the next pass comes here and sets 2.
      version.baseVersion = nas->version;
      next = withNasMetadata(*row, *nas).copyWith(version);
    } else if (row->state == OfflineEntryState::cached && offlineRowIsStale(*row, *nas)) {
      // The copy stays based on the version it was downloaded as.
      OfflineEntryChanges stale;
      stale.state = OfflineEntryState::stale;
      next = withNasMetadata(*row, *nas).copyWith(stale);
    }
    // Rows that come out equal are not written back.
    if (next && *next != *row) co_await scope_(deps_.store->putEntry(std::move(*next)));
  }
}

QCoro::Task<void> OfflineSyncPass::download() {
  const QList<OfflineEntry> rows = co_await scope_(deps_.store->entries());
  QList<QString> ids;
  for (const OfflineEntry& row : rows)
    if (wantedForDownload(row)) ids.append(row.fileId);
  const qint64 budget = deps_.settings.budgetBytes;
  QSet<QString> downloaded;
  for (const QString& id : ids) {
    QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(id);
    const std::optional<OfflineEntry> before = co_await scope_(std::move(reading));
    if (!before || !wantedForDownload(*before)) continue;
    const qint64 size = before->sizeBytes;
    // A file larger than the whole budget is passed over before makeRoom, which would otherwise
    // evict other copies for nothing.
    if (size > budget) continue;
    co_await scope_(makeRoom(size, downloaded));
    const qint64 cached = co_await scope_(deps_.store->cachedBytes());
    // makeRoom may give up early, when what remains is protected, edited or could not be evicted,
    // so the total is checked again.
    if (size + cached > budget) continue;
    // Read again: making room waited.
    QCoro::Task<std::optional<OfflineEntry>> again = deps_.store->entry(id);
    const std::optional<OfflineEntry> row = co_await scope_(std::move(again));
    if (!row || !wantedForDownload(*row)) continue;
    bool ok = true;
    try {
      QCoro::Task<OfflineEntry> caching = deps_.cache->cacheFile(*row);
      co_await scope_(std::move(caching));
    } catch (...) {
      // The row keeps its state; the next pass tries again.
      rethrowIfProgrammingError(QStringLiteral("offline"));
      ok = false;
    }
    // Protects this copy from later makeRoom calls in the loop; otherwise downloads of one pass
    // could push each other out.
    if (ok) downloaded.insert(id);
  }
}

// Evicts one copy per round, least recently used first, and reads total and rows afresh each time.
// With a budget of 1000, 800 bytes wanted and three copies of 300, the total must fall to 200:
// 900, 600 and 300 are all too much, so all three go.
QCoro::Task<void> OfflineSyncPass::makeRoom(qint64 bytes, QSet<QString> protectedIds) {
  const qint64 budget = deps_.settings.budgetBytes;
  QSet<QString> failed;
  for (;;) {
    const qint64 cached = co_await scope_(deps_.store->cachedBytes());
    if (bytes + cached <= budget) co_return;
    const QList<OfflineEntry> rows = co_await scope_(deps_.store->entries());
    const OfflineEntry* oldest = nullptr;
    for (const OfflineEntry& row : rows) {
      if (row.state != OfflineEntryState::cached || row.localState != OfflineLocalState::clean) continue;
      if (protectedIds.contains(row.fileId) || failed.contains(row.fileId)) continue;
      if (!oldest || lastUseMicros(row) < lastUseMicros(*oldest)) oldest = &row;
    }
    if (!oldest) co_return;
    const OfflineEntry victim = *oldest;
    const bool evicted = co_await scope_(evictQuietly(victim));
    // Without this the same oldest copy would be picked again in each round and the loop would not
    // end.
    if (!evicted) failed.insert(victim.fileId);
  }
}

// Turns a failed eviction into false, so that one stubborn file does not end the pass.
QCoro::Task<bool> OfflineSyncPass::evictQuietly(OfflineEntry row) {
  bool ok = true;
  try {
    QCoro::Task<void> evicting = deps_.cache->evict(std::move(row));
    co_await scope_(std::move(evicting));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
    ok = false;
  }
  co_return ok;
}

QCoro::Task<bool> OfflineSyncPass::evictAndRemove(OfflineEntry row) {
  // Copied first, because the row is moved from on the next line.
  const QString id = row.fileId;
  const bool evicted = co_await scope_(evictQuietly(std::move(row)));
  if (!evicted) co_return false;
  // The row goes only after its copy was evicted; the other order could leave a file that no row
  // points to.
  co_await scope_(deps_.store->removeEntry(id));
  co_return true;
}

QCoro::Task<OfflineRunResult> runOfflineSync(OfflinePassDeps deps) {
  // The pass lives in this coroutine's frame, so it exists until run() has finished.
  OfflineSyncPass pass(std::move(deps));
  const OfflineRunResult result = co_await pass.run();
  co_return result;
}

}  // namespace lk
