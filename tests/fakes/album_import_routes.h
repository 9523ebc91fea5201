#pragma once

// Album imports on the fake NAS (bearer check), the user's NAS copying a shared album
// of another NAS. The fake does not reach the other NAS: the albums it can see are
// registered by the test (link -> source).
//   POST /api/v1/album-imports/preview          {link, password?} -> {album_name, source_host, requires_password,
//   can_download} POST /api/v1/album-imports                  {link, password?, dest_folder_id} -> the new job
//   ("scanning") GET  /api/v1/album-imports                  {items} POST /api/v1/album-imports/{id}/pause | resume |
//   cancel | retry   (no body) POST /api/v1/album-imports/{id}/password    {password}
// In the unsupported mode every one of them answers 404 without a body, as a NAS
// that does not know album imports.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct FakeAlbumSource {
  std::string albumName;
  std::string sourceHost;
  std::string password;  // empty: none
  bool canDownload = true;
  int64_t files = 0;
};

struct AlbumImportState {
  std::mutex mutex;
  bool installed = false;
  bool unsupported = false;
  std::map<std::string, FakeAlbumSource> sources;  // by link
  // Jobs as the NAS answers them, in order; tests may change them.
  std::vector<nlohmann::json> jobs;
  // Job id -> the album password its "password" action wants (none: any).
  std::map<std::string, std::string> jobPasswords;
  int64_t nextId = 1;
};

// Idempotent per NAS.
void installAlbumImportRoutes(FakeNas& nas);
AlbumImportState& albumImportState(FakeNas& nas);
// Appends a job (an object with at least "id") as the NAS would list it.
void addAlbumImport(FakeNas& nas, nlohmann::json job);
// Advances a job: merges fields into it ({"state":"done","files_done":12}); false
// when there is no such job.
bool advanceAlbumImport(FakeNas& nas, const std::string& id, const nlohmann::json& fields);

}  // namespace lk::fakes
