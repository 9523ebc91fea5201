/*
 * Fills the trash from a fixed table, with deletion and expiry times counted in days from a single
 * reading of the clock. Each row goes into the trash list, and an unencrypted one also gets a held
 * entry for a restore. Rows without an expiry are counted on the way and the count is stored at
 * the end. The sharing mutex is taken briefly for each held entry and once more for the count.
 */
#include "fakes/tool/demo_trash.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_http_server.h"
#include "fakes/file_api_routes.h"
#include "fakes/sharing_routes.h"
#include "fakes/trash_rows.h"

namespace lk::fakes {

namespace {

using Days = std::chrono::duration<int64_t, std::ratio<86400>>;

struct DemoRow {
  const char* id;
  const char* name;
  bool isDir;
  bool encrypted;
  const char* path;
  int64_t sizeBytes;
  int deletedDaysAgo;
  std::optional<int> keptDays;  // none: kept until someone deletes it
};

}  // namespace

void seedDemoTrash(FakeNas& nas) {
  const DemoRow rows[] = {
      {"demo-trash-1", "Holiday 2019.zip", false, false, "/Archive", 734'003'200, 2, 30},
      {"demo-trash-2", "Draft contract.pdf", false, false, "/Documents", 482'304, 25, 30},
      {"demo-trash-3", "Old scans", true, false, "", 96'468'992, 9, 30},
      // Sealed on the NAS: the screen names it "Encrypted item" until an unlock.
      {"demo-trash-4", "c2VhbGVkLW5hbWU", false, true, "", 5'242'880, 40, std::nullopt},
  };
  const auto now = std::chrono::system_clock::now();
  int kept = 0;
  for (const DemoRow& demo : rows) {
    FakeTrashRow row;
    row.id = demo.id;
    row.fileId = std::string(demo.id) + "-file";
    row.name = demo.name;
    row.isDir = demo.isDir;
    row.encrypted = demo.encrypted;
    row.originalParentId = kDefaultRootId;
    row.originalPath = demo.path;
    row.sizeBytes = demo.sizeBytes;
    const auto deleted = now - Days(demo.deletedDaysAgo);
    row.deletedAt = isoTimestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(deleted));
    if (demo.keptDays) {
      // Counted from the deletion, not from now: the draft contract went 25 days ago and is kept
      // for 30, so it has 5 days left.
      const auto expires = deleted + Days(*demo.keptDays);
      row.expiresAt = isoTimestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(expires));
    } else {
      ++kept;
    }
    addTrashRow(nas, row);
    // Skipped only after the trash row is added and counted, so the encrypted item is listed but
    // has no held entry.
    if (demo.encrypted) continue;
    // A restore brings the entry back into the top folder.
    FakeEntry entry{.id = row.fileId,
                    .name = demo.name,
                    .parentId = kDefaultRootId,
                    .isDir = demo.isDir,
                    .sizeBytes = demo.isDir ? 0 : demo.sizeBytes};
    SharingState& state = sharingState(nas);
    std::lock_guard lock(state.mutex);
    // Held under the trash row's id, while the entry itself has the file id, such as
    // "demo-trash-1" and "demo-trash-1-file".
    state.heldEntries[row.id] = {entry};
  }
  SharingState& state = sharingState(nas);
  std::lock_guard lock(state.mutex);
  state.keptCount = kept;
}

}  // namespace lk::fakes
