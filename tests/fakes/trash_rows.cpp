/*
 * Turns a plain row struct into the trash's JSON and appends it to the sharing state under its
 * lock.
 */
#include "fakes/trash_rows.h"

#include <mutex>

#include "fakes/sharing_routes.h"

namespace lk::fakes {

nlohmann::json trashRowJson(const FakeTrashRow& row) {
  // A row "t1" without a fileId gets the file id "file-t1". The "expires_at" key is present even
  // with no expiry, as null.
  nlohmann::json json = {{"id", row.id},
                         {"file_id", row.fileId.empty() ? "file-" + row.id : row.fileId},
                         {"name", row.name},
                         {"is_dir", row.isDir},
                         {"original_path", row.originalPath},
                         {"size_bytes", row.sizeBytes},
                         {"deleted_at", row.deletedAt},
                         {"expires_at", row.expiresAt ? nlohmann::json(*row.expiresAt) : nlohmann::json(nullptr)}};
  // Unlike the expiry, these keys are left out when there is nothing to say.
  if (!row.originalParentId.empty()) json["original_parent_id"] = row.originalParentId;
  if (row.encrypted) json["storage_kind"] = "e2ee";
  if (!row.e2eeMeta.empty()) json["e2ee_meta"] = row.e2eeMeta;
  return json;
}

void addTrashRow(FakeNas& nas, const FakeTrashRow& row) {
  installSharingRoutes(nas);
  SharingState& state = sharingState(nas);
  std::lock_guard lock(state.mutex);
  state.trash.push_back(trashRowJson(row));
}

}  // namespace lk::fakes
