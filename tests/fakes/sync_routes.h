#pragma once

// Folder sync on the fake NAS (bearer check), under /api/v1/sync/:
//   GET    /folders                          {"folders": [{id, file_id, enabled, ...}]}
//   POST   /folders {"folder_id"}            the new folder (without "id" on command)
//   DELETE /folders/{id}
//   GET    /folders/{id}/status              {"folder", "last_run"} (a test may set the answer)
//   GET    /folders/{id}/index               {"entries": {...} as the test set them, "restore_epoch"}
//   POST   /folders/{id}/apply               {"Need": hashes not stored yet, "Applied"}; applied:
//          the file assembled from its chunks into the file tree below the folder's
//          file id (NOT_FOUND_PARENT when a parent folder is missing), with its version,
//          checksum, size and time in the index; a delete marks the entry deleted and
//          removes the file. mkdir, list and search of the file API see the result.
//   POST   /folders/{id}/conflicts/resolve   recorded
//   GET    /chunks/{hash}?sync_folder_id&file_id   the stored bytes
//   POST   /chunks?sync_folder_id&hash       stores the body
//   GET    /files/{fileId}/manifest          {"chunks": [...]}
// Any of them refuses with a code on command (PERMISSION_… as 403, NOT_FOUND_… as 404).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct FakeSyncFolder {
  std::string id;
  std::string fileId;
  bool enabled = true;
};

struct SyncRouteState {
  std::mutex mutex;
  bool installed = false;
  std::vector<FakeSyncFolder> folders;
  int64_t nextId = 1;
  bool enrollAnswersWithoutId = false;  // the enrolment's answer lacks "id"
  bool enrolledListed = true;           // the enrolled folder shows in the list
  // By sync folder id: the "entries" object as it is sent (keys in the test's order).
  std::map<std::string, nlohmann::ordered_json> entries;
  std::map<std::string, std::string> restoreEpochs;  // absent: no "restore_epoch"
  std::map<std::string, nlohmann::json> statusAnswers;
  std::map<std::string, std::string> chunks;        // hash -> bytes
  std::map<std::string, nlohmann::json> manifests;  // file id -> the "chunks" list
  std::optional<nlohmann::json> nextApplyAnswer;    // set: the next apply answers this
  bool keepsAsking = false;                         // every apply needs every chunk again (uploads are dropped)
  int64_t nextFileNumber = 1;
  // Every apply's path, in order.
  std::vector<std::string> appliedPaths;
  // Uploaded chunk hashes, in order.
  std::vector<std::string> uploadedChunks;
  // Operation -> error code of its next answers ("folders", "enroll", "unenroll",
  // "status", "index", "apply", "resolve", "chunk_get", "chunk_put", "manifest").
  std::map<std::string, std::string> refusals;
};

// Idempotent per NAS.
void installSyncRoutes(FakeNas& nas);
SyncRouteState& syncRouteState(FakeNas& nas);

// Another client wrote a file of the sync folder: the content in the file tree (parent
// folders made as needed) and the index, as an applied push would leave it, in pieces
// of pieceBytes. Returns the file id.
std::string putSyncFile(FakeNas& nas, const std::string& syncFolderId, const std::string& path,
                        const std::string& content, const std::string& mtime, int64_t pieceBytes = 65536);
// Another client deleted it.
void deleteSyncFile(FakeNas& nas, const std::string& syncFolderId, const std::string& path);
// The content of a file of the sync folder as the file tree holds it; none when absent.
std::optional<std::string> syncFileContent(FakeNas& nas, const std::string& syncFolderId, const std::string& path);
// Lower-case hex SHA-256.
std::string fakeSha256Hex(const std::string& bytes);

}  // namespace lk::fakes
