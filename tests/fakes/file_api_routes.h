#pragma once

// The file API of the fake NAS over a tree of entries of its own: the top folder and
// first page of a drive (GET /api/v1/files/root, /browse with an optional drive_id),
// listings paged by offset and limit (GET /api/v1/files?parent=&sort=name), the
// recent list (scope=all), one entry (GET /api/v1/files/{id}), search (q, folder_id),
// mkdir, rename with the expected version, copy, move, delete, versions and their
// restore, and a hand-off answer a test can set; all with the bearer check. Content
// goes through the content route of file_routes (installed with these); files that
// the upload routes store join the tree, and an upload of a name the folder already
// holds is refused with CONFLICT_NAME_EXISTS unless it overwrites. The default
// drive's top folder is "root"; a drive added with addDriveRoot has its own. Tests
// read what arrived through the server's request log (the patterns below).
//
// Control for the fake-nas tool:
//   POST /__control/nas/files/generated {"id","size_bytes"}: a file of generated
//        bytes (generatedByte) in the default drive's top folder; optional "pdf" (true: it
//        starts with "%PDF-"), "chunk_bytes", "chunk_delay_ms", "drop_after_bytes"
//        (as in FakeFile), "checksum" (the entry's checksum text); its requests are
//        counted through GET /__control/requests
//   POST /__control/nas/files/{id}/change {"content"[, "updated_at"]}: changes a file
//        behind the client's back (changeFileBehindClient)
//
// Every new version of a file (an upload over it, a change, a restore) moves its
// updated_at on; uploads that overwrite are checked against the expected version.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/file_routes.h"

namespace lk::fakes {

class FakeNas;

inline constexpr const char* kFilesRoute = "/api/v1/files";
inline constexpr const char* kFileRoute = "/api/v1/files/{id}";
inline constexpr const char* kFilesRootRoute = "/api/v1/files/root";
inline constexpr const char* kFilesBrowseRoute = "/api/v1/files/browse";
inline constexpr const char* kFilesSearchRoute = "/api/v1/files/search";
inline constexpr const char* kHandoffRoute = "/api/v1/files/{id}/handoff";

inline constexpr const char* kDefaultRootId = "root";

struct FakeEntry {
  std::string id;
  std::string name;
  std::string parentId;  // empty: a drive's top folder
  bool isDir = false;
  int64_t sizeBytes = 0;
  int64_t version = 1;
  std::string driveId;  // empty: the default drive
  std::string mimeType;
  std::string updatedAt = "2024-03-07T10:00:00Z";
  // Null: no capabilities key (every right).
  nlohmann::json capabilities;
  std::string storageKind;  // empty: no storage_kind key ("e2ee": encrypted)
  std::string e2eeMeta;     // empty: no e2ee_meta key; else its standard-base64 text
  std::string checksum;     // empty: not indexed yet (no thumbnail asked)
  // The media list (scope=all) shows it only with include_all=true.
  bool mediaHidden = false;
};

// Idempotent per NAS; installs the content route too.
void installFileApiRoutes(FakeNas& nas);
// The top folder of a drive other than the default one.
void addDriveRoot(FakeNas& nas, const std::string& driveId, const std::string& rootId);
// Adds or replaces an entry; a file's content (when given) is served by the content
// route.
void putEntry(FakeNas& nas, FakeEntry entry, std::optional<std::string> content = std::nullopt);
// count files "name-000001"... under a folder (ids: prefix + the same number).
void addFiles(FakeNas& nas, const std::string& parentId, int count, const std::string& prefix = "f");
std::optional<FakeEntry> entryOf(FakeNas& nas, const std::string& id);
// Deletes an entry (a folder with what it holds): later requests for it answer 404
// NOT_FOUND_FILE. False for an unknown id.
bool removeEntry(FakeNas& nas, const std::string& id);
// The entry and everything under it, parents before children; empty for an unknown id.
std::vector<FakeEntry> entryTree(FakeNas& nas, const std::string& id);
// The entry as the file API answers it.
nlohmann::json fileEntryJson(const FakeEntry& entry);
// The entry named so directly in that folder; none when there is none.
std::optional<FakeEntry> childNamed(FakeNas& nas, const std::string& parentId, const std::string& name);
// Another client wrote the file: new content, the next version, and updated_at
// (now, to the millisecond, when none is given). False for an unknown file.
bool changeFileBehindClient(FakeNas& nas, const std::string& id, const std::string& content,
                            std::optional<std::string> updatedAt = std::nullopt);
// The answer of the next hand-offs (any JSON); none: the file's content path with a
// fresh "handoff" query token that needs no credentials (allowHandoff), and an expiry
// 5 minutes on.
void setHandoffAnswer(FakeNas& nas, std::optional<nlohmann::json> answer);

}  // namespace lk::fakes
