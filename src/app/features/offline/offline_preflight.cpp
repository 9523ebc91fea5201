/*
 * Finds offline rows with unsaved local changes, asks what to do with them, and deletes them if
 * told to. resolveDirtyDataDecision scans first, passes the totals to the ask callback and deletes
 * only on an explicit delete answer. The store is held by reference across the awaits, so it must
 * outlive the tasks.
 */
#include "features/offline/offline_preflight.h"

#include <filesystem>

#include "core/identity/delete_guard.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace {

bool unsaved(const OfflineEntry& row) {
  return row.localState == OfflineLocalState::edited || row.localState == OfflineLocalState::uploading ||
         row.localState == OfflineLocalState::conflicted;
}

}  // namespace

QCoro::Task<DirtyPreflightResult> scanDirtyEntries(OfflineStore& store) {
  const QList<OfflineEntry> rows = co_await store.entries();
  DirtyPreflightResult result;
  for (const OfflineEntry& row : rows) {
    if (!unsaved(row)) continue;
    result.count += 1;
    qint64 size = row.sizeBytes;
    if (row.localPath) {
      // A row whose file cannot be read still counts, with its recorded size. A row recorded at
      // 100 bytes whose file has grown to 140 adds 140.
      if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath)) size = facts->sizeBytes;
    }
    result.totalBytes += size;
  }
  co_return result;
}

QCoro::Task<void> deleteDirtyEntries(OfflineStore& store, QString appSupportDir) {
  // The loop runs over its own list, so removing rows from the store does not disturb it.
  const QList<OfflineEntry> rows = co_await store.entries();
  for (const OfflineEntry& row : rows) {
    if (!unsaved(row)) continue;
    if (row.localPath) {
      try {
        deleteInsideLarkspenRoot(*row.localPath, appSupportDir);
      } catch (const std::filesystem::filesystem_error&) {
        // The row goes anyway; a refusal of the guard (OutsideLarkspenRootError) ends it.
      }
    }
    // Comes after the file's deletion, so when the guard refuses, the exception leaves this row in
    // the store.
    co_await store.removeEntry(row.fileId);
  }
  co_await store.flush();
}

QCoro::Task<DirtyDataDecision> resolveDirtyDataDecision(DirtyDataAsk ask, OfflineStore& store, QString appSupportDir) {
  const DirtyPreflightResult scan = co_await scanDirtyEntries(store);
  if (scan.count == 0) co_return DirtyDataDecision::keep;
  const std::optional<DirtyDataDecision> answer = co_await ask(scan);
  if (!answer) co_return DirtyDataDecision::keep;
  if (*answer == DirtyDataDecision::delete_) co_await deleteDirtyEntries(store, std::move(appSupportDir));
  co_return *answer;
}

}  // namespace lk
