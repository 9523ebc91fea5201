/*
 * Swaps the fake NAS's file delete for one that keeps what it removes. For each id the handler
 * copies the entry and what it holds, works out its path, removes it from the file API and puts a
 * row at the front of the sharing trash. The copied tree waits in heldEntries under the same row
 * id, which ties the row to the entries a restore needs.
 */
#include "fakes/trash_on_delete.h"

#include <chrono>
#include <mutex>
#include <set>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/sharing_routes.h"

namespace lk::fakes {

namespace {

constexpr std::chrono::hours kKeptFor{24 * 30};

struct TrashOnDeleteState {
  std::mutex mutex;
  bool installed = false;
};

// "/Documents/notes.txt": the names below the drive's top folder.
std::string pathOf(FakeNas& nas, const FakeEntry& entry) {
  std::string path = "/" + entry.name;
  // Ids already walked, starting with the entry's own, so that a loop of parents ends the walk.
  // The top folder (empty parentId) ends it too and leaves its own name out of the path.
  std::set<std::string> seen{entry.id};
  for (std::optional<FakeEntry> parent = entryOf(nas, entry.parentId); parent && !parent->parentId.empty();
       parent = entryOf(nas, parent->parentId)) {
    if (!seen.insert(parent->id).second) break;  // a cycle a test made
    path = "/" + parent->name + path;
  }
  return path;
}

nlohmann::json trashRow(const std::string& rowId, const FakeEntry& entry, const std::string& path) {
  const auto now = std::chrono::system_clock::now();
  nlohmann::json row = {{"id", rowId},
                        {"file_id", entry.id},
                        {"name", entry.name},
                        {"is_dir", entry.isDir},
                        {"original_parent_id", entry.parentId},
                        {"original_path", path},
                        {"size_bytes", entry.sizeBytes},
                        {"deleted_at", isoTimestamp(now)},
                        {"expires_at", isoTimestamp(now + kKeptFor)}};
  if (!entry.storageKind.empty()) row["storage_kind"] = entry.storageKind;
  if (!entry.e2eeMeta.empty()) row["e2ee_meta"] = entry.e2eeMeta;
  return row;
}

}  // namespace

void sendDeletesToTrash(FakeNas& nas) {
  TrashOnDeleteState& own = nas.extension<TrashOnDeleteState>();
  {
    std::lock_guard lock(own.mutex);
    if (own.installed) return;
    own.installed = true;
  }
  installFileApiRoutes(nas);
  installSharingRoutes(nas);
  // Replaces the file API's delete (a later route for the same pattern wins).
  nas.routeAuthed("DELETE", kFilesRoute, [&nas](const HttpRequest& req, const std::string&) {
    // A body that doesn't parse comes back as a discarded value, not an exception; it yields no
    // ids and the answer is still 204.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    std::vector<std::string> ids;
    if (body.is_object() && body.contains("file_ids") && body["file_ids"].is_array())
      for (const auto& id : body["file_ids"])
        if (id.is_string()) ids.push_back(id.get<std::string>());
    SharingState& sharing = sharingState(nas);
    for (const std::string& id : ids) {
      std::vector<FakeEntry> tree = entryTree(nas, id);
      // Gone already (an earlier id's folder held it): nothing more to keep.
      if (tree.empty()) continue;
      // The path and the tree are both taken before removeEntry, and the sharing lock only after
      // the file calls, so the two are not nested here.
      const std::string path = pathOf(nas, tree.front());
      removeEntry(nas, id);
      std::lock_guard lock(sharing.mutex);
      const std::string rowId = "trash-" + std::to_string(sharing.nextId++);
      sharing.trash.insert(sharing.trash.begin(), trashRow(rowId, tree.front(), path));
      // Moved last, because trashRow above still reads the tree's first entry.
      sharing.heldEntries[rowId] = std::move(tree);
    }
    return HttpResponse::empty(204);
  });
}

}  // namespace lk::fakes
