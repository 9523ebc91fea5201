#pragma once

// Sharing on the fake NAS, the owner's side (all with the bearer check):
//   GET    /api/v1/shares                      {public_shares, user_shares} of the caller
//   POST   /api/v1/shares                      a public or preview link (answers the link)
//   DELETE /api/v1/shares/{id}                 revokes a link
//   GET    /api/v1/shares/{id}/analytics       the link's analytics (set by the test, else zeros)
//   POST   /api/v1/shares/user                 {folder_id, shared_with, permission}
//   DELETE /api/v1/shares/user/{id}
//   GET    /api/v1/shares/shared-with-me       {shares} shared with the caller
//   GET    /api/v1/trash                       ?limit ?offset -> {items, kept_count}
//   POST   /api/v1/trash/{id}/restore          optional {sealed_name}
//   DELETE /api/v1/trash                       empties it
//   POST   /api/v1/invites/link                {role, max_uses, ttl_seconds} -> {id, token, max_uses}
// The links are also served to recipients by public_share_routes.h, which keeps its
// state here. Rows a test wants answered as they stand (odd keys, wrong types) go in
// as raw JSON.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/file_api_routes.h"

namespace lk::fakes {

class FakeNas;

// One file of a shared folder, or the file of a single-file share.
struct FakeSharedFile {
  std::string id;
  std::string name;
  std::string mimeType = "application/octet-stream";
  std::string content;
  bool isDir = false;
  std::string parentId;  // empty: the share's top folder
  bool thumb = false;
  bool web = false;
  std::string viewable = "none";
  // Set: the thumbnail and the web copy answer these bytes (real pictures) instead of
  // their made-up texts.
  std::string thumbnailBytes;
  std::string webBytes;
  // Sorts "captured" (the capture time as text).
  std::string capturedAt;
};

struct FakePublicShare {
  std::string id;
  std::string ownerId;
  std::string fileId;
  std::string fileName;
  std::string token;
  std::string permission = "view";  // "view", "download", "preview"
  std::string password;             // empty: none
  std::optional<std::string> expiresAt;
  std::optional<int64_t> downloadLimit;
  int64_t downloadCount = 0;
  std::string createdAt;
  bool revoked = false;
  bool showBranding = false;
  bool watermark = false;
  std::optional<std::string> photoSize;
  // Seconds a share pass lives (the NAS default when the link sets none).
  int64_t unlockTtlSeconds = 3600;
  // A folder share: its files; else the single file.
  bool isDir = false;
  FakeSharedFile file;
  std::vector<FakeSharedFile> items;
};

struct FakeUserShare {
  std::string id;
  std::string folderId;
  std::string fileName;
  std::string sharedWith;
  std::string sharedBy;
  std::string permission = "view";
  std::string createdAt;
};

struct SharingState {
  std::mutex mutex;
  bool installed = false;
  std::vector<FakePublicShare> links;
  std::vector<FakeUserShare> userShares;
  // Trash rows as the NAS answers them, in order.
  std::vector<nlohmann::json> trash;
  // Entries a file delete sent to the trash (trash_on_delete.h): row id -> the entry and
  // what it held, parents first, put back by the row's restore.
  std::map<std::string, std::vector<FakeEntry>> heldEntries;
  std::optional<int64_t> keptCount;
  // Restores seen: id -> body (empty when none came).
  std::vector<std::pair<std::string, std::string>> restores;
  std::map<std::string, nlohmann::json> analytics;  // link id -> answer
  // Set: the analytics route refuses with PERMISSION_DENIED (a member who did not make the link).
  bool analyticsDenied = false;
  std::vector<nlohmann::json> invites;
  // Set: the owner's listings answer this body instead (tests of odd answers).
  std::optional<nlohmann::json> listingOverride;
  std::optional<nlohmann::json> sharedWithMeOverride;
  // Set: the create calls answer this body instead of the made record (the record is still made).
  std::optional<nlohmann::json> createAnswerOverride;
  // Studio branding of the NAS's links.
  std::string studioName;
  std::string logoPng;
  int64_t nextId = 1;
};

// Idempotent per NAS.
void installSharingRoutes(FakeNas& nas);
SharingState& sharingState(FakeNas& nas);
// Adds a link as the owner made it; gives its token (made up when empty).
std::string addPublicShare(FakeNas& nas, FakePublicShare share);

}  // namespace lk::fakes
