/*
 * Answers the fake NAS's folder sync routes out of one SyncRouteState per NAS and writes synced
 * files into the file tree that the file API serves. A push goes through apply, which names the
 * chunks still needed, then through chunk uploads, then through apply again, which joins the
 * chunks into a file. Tests play another client with putSyncFile and deleteSyncFile, which share
 * their storing and removing helpers with apply, so both ways leave the same tree and index. The
 * state's mutex is not recursive: the helpers in the unnamed namespace expect it held, and the
 * public functions that lock it must not be called from a handler.
 */
#include "fakes/sync_routes.h"

#include <algorithm>
#include <functional>

#include <openssl/evp.h>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"

namespace lk::fakes {
namespace {

using json = nlohmann::json;

// Only the first three values come from the folder; the rest are fixed, so answers compare equal
// from run to run.
json folderJson(const FakeSyncFolder& folder) {
  return {{"id", folder.id},
          {"file_id", folder.fileId},
          {"enabled", folder.enabled},
          {"device_id", "dev-1"},
          {"drive_id", "drive-1"},
          {"member_id", "member-1"},
          {"created_at", "2026-01-02T03:04:05Z"}};
}

// The pointer leads into st.folders, so it holds only under the lock and until a folder is added
// or erased.
const FakeSyncFolder* folderOf(const SyncRouteState& st, const std::string& id) {
  for (const auto& f : st.folders)
    if (f.id == id) return &f;
  return nullptr;
}

// The code's prefix picks the status: PERMISSION_DENIED gives 403, NOT_FOUND_CHUNK gives 404, and
// a code with neither prefix gives 400.
HttpResponse refusal(const HttpRequest& req, const std::string& code) {
  int status = 400;
  if (code.rfind("PERMISSION_", 0) == 0) status = 403;
  if (code.rfind("NOT_FOUND_", 0) == 0) status = 404;
  return HttpResponse::apiError(status, code, "Refused: " + code, req.header("X-Request-ID"));
}

HttpResponse noFolder(const HttpRequest& req) {
  return HttpResponse::apiError(404, "NOT_FOUND_SYNC_FOLDER", "No such sync folder", req.header("X-Request-ID"));
}

// Splits at each slash and keeps empty segments: "a/b/c.txt" gives a, b and c.txt, and an empty
// path gives one empty segment. The result is never empty, which callers rely on when they take
// segments.back().
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The folder that holds the path's last segment below the sync folder's own folder;
// none when a parent is missing (and create is off) or is no folder.
std::optional<std::string> parentFolderOf(FakeNas& nas, SyncRouteState& s, const std::string& rootId,
                                          const std::vector<std::string>& segments, bool create) {
  std::string current = rootId;
  // The last segment is the file itself and is not looked up. For "a/b/c.txt" the loop steps into
  // a, then b, and gives b's id; a path of one segment gives rootId.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::optional<FakeEntry> child = childNamed(nas, current, segments[i]);
    if (child && child->isDir) {
      current = child->id;
      continue;
    }
    // A child found here is a file in the place of a folder, so the walk ends even with create on,
    // rather than putting a folder of the same name beside it.
    if (child || !create) return std::nullopt;
    FakeEntry dir;
    // Folders and files draw from the same counter, so no number is handed out twice.
    dir.id = "sync-dir-" + std::to_string(s.nextFileNumber++);
    dir.name = segments[i];
    dir.parentId = current;
    dir.isDir = true;
    putEntry(nas, dir);
    current = dir.id;
  }
  return current;
}

// Under the lock: the file in the tree and the index, as an applied change leaves it.
std::string storeSyncFile(FakeNas& nas, SyncRouteState& s, const FakeSyncFolder& folder, const std::string& path,
                          const std::string& content, const std::string& mtime, const json& manifest,
                          const std::string& parentId) {
  const std::vector<std::string> segments = segmentsOf(path);
  const std::optional<FakeEntry> existing = childNamed(nas, parentId, segments.back());
  FakeEntry file;
  // A file already at the path keeps its id, so an overwrite replaces its manifest under the same
  // key. A folder of that name does not count as the file, which then gets a new id.
  file.id = existing && !existing->isDir ? existing->id : "sync-file-" + std::to_string(s.nextFileNumber++);
  file.name = segments.back();
  file.parentId = parentId;
  file.version = existing && !existing->isDir ? existing->version + 1 : 1;
  file.updatedAt = mtime;
  file.checksum = fakeSha256Hex(content);
  putEntry(nas, file, content);
  // The manifest route looks this up by file id, not by path.
  s.manifests[file.id] = manifest;
  nlohmann::ordered_json& entries = s.entries[folder.id];
  // A folder seen for the first time has a null value here; it must be an object before paths are
  // added as keys.
  if (!entries.is_object()) entries = nlohmann::ordered_json::object();
  // The index counts versions apart from the tree. A deleted path keeps its index entry, so a file
  // deleted at Version 2 and written again gets Version 3 here, while the new file in the tree
  // starts at 1.
  const int64_t version = entries.contains(path) ? entries[path].value("Version", int64_t(0)) + 1 : 1;
  // The whole entry is replaced, which also clears the Deleted mark of an earlier removal.
  entries[path] = {{"Version", version},
                   {"Checksum", file.checksum},
                   {"Size", static_cast<int64_t>(content.size())},
                   {"Mtime", mtime},
                   {"Deleted", false}};
  return file.id;
}

// Marks the index entry first and then looks in the tree, so the mark is set even when the file or
// one of its parents is already gone. The entry stays as a tombstone for clients that read the
// index; a path the index does not know gets none.
void removeSyncFile(FakeNas& nas, SyncRouteState& s, const FakeSyncFolder& folder, const std::string& path) {
  nlohmann::ordered_json& entries = s.entries[folder.id];
  if (!entries.is_object()) entries = nlohmann::ordered_json::object();
  if (entries.contains(path)) entries[path]["Deleted"] = true;
  const std::vector<std::string> segments = segmentsOf(path);
  const std::optional<std::string> parent = parentFolderOf(nas, s, folder.fileId, segments, false);
  if (!parent) return;
  const std::optional<FakeEntry> file = childNamed(nas, *parent, segments.back());
  // A folder at that path is left alone; only a file is removed.
  if (file && !file->isDir) removeEntry(nas, file->id);
}

}  // namespace

// The same text serves as chunk key, manifest Hash and index Checksum, so the digits must stay
// lower case. Each byte gives two digits, high half first: 10 becomes "0a", and the 32 bytes give
// 64 characters.
std::string fakeSha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// Gives an empty id when the sync folder is unknown or a file stands where a parent folder is
// needed.
std::string putSyncFile(FakeNas& nas, const std::string& syncFolderId, const std::string& path,
                        const std::string& content, const std::string& mtime, int64_t pieceBytes) {
  SyncRouteState& st = syncRouteState(nas);
  std::lock_guard lock(st.mutex);
  const FakeSyncFolder* folder = folderOf(st, syncFolderId);
  if (!folder) return {};
  json manifest = json::array();
  // With pieces of 65536 bytes, 150000 bytes give offsets 0, 65536 and 131072, the last piece
  // holding 18928 bytes. Empty content gives an empty manifest, and the file is still stored.
  // pieceBytes must be above zero, as the loop moves on by it.
  for (size_t offset = 0; offset < content.size(); offset += static_cast<size_t>(pieceBytes)) {
    const std::string piece = content.substr(offset, static_cast<size_t>(pieceBytes));
    const std::string hash = fakeSha256Hex(piece);
    st.chunks[hash] = piece;
    manifest.push_back({{"Hash", hash}, {"Offset", offset}, {"Size", piece.size()}});
  }
  const std::optional<std::string> parent = parentFolderOf(nas, st, folder->fileId, segmentsOf(path), true);
  if (!parent) return {};
  return storeSyncFile(nas, st, *folder, path, content, mtime, manifest, *parent);
}

void deleteSyncFile(FakeNas& nas, const std::string& syncFolderId, const std::string& path) {
  SyncRouteState& st = syncRouteState(nas);
  std::lock_guard lock(st.mutex);
  const FakeSyncFolder* folder = folderOf(st, syncFolderId);
  if (folder) removeSyncFile(nas, st, *folder, path);
}

// Reads the tree and not the index, so a test sees what the file API would serve. An empty file
// gives an empty string, and a missing one gives none.
std::optional<std::string> syncFileContent(FakeNas& nas, const std::string& syncFolderId, const std::string& path) {
  std::string root;
  {
    SyncRouteState& st = syncRouteState(nas);
    std::lock_guard lock(st.mutex);
    const FakeSyncFolder* folder = folderOf(st, syncFolderId);
    if (!folder) return std::nullopt;
    // The id is copied out because the folder pointer may not be used once the lock is released.
    root = folder->fileId;
  }
  const std::vector<std::string> segments = segmentsOf(path);
  std::string current = root;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::optional<FakeEntry> child = childNamed(nas, current, segments[i]);
    if (!child || !child->isDir) return std::nullopt;
    current = child->id;
  }
  const std::optional<FakeEntry> file = childNamed(nas, current, segments.back());
  if (!file || file->isDir) return std::nullopt;
  const std::optional<FakeFile> stored = storedFile(nas, file->id);
  if (!stored) return std::nullopt;
  return stored->content;
}

SyncRouteState& syncRouteState(FakeNas& nas) { return nas.extension<SyncRouteState>(); }

void installSyncRoutes(FakeNas& nas) {
  SyncRouteState& st = syncRouteState(nas);
  {
    // The flag is tested and set in one locked step, so a second call returns before it registers
    // any route twice. The lock is released before the routes are added.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  installFileApiRoutes(nas);  // synced files live in the file tree
  // Every route: the bearer check, then a refusal on command, then the handler under the lock.
  const auto route = [&nas, &st](const char* method, const char* pattern, const char* operation,
                                 std::function<HttpResponse(const HttpRequest&, SyncRouteState&)> handler) {
    // The closure keeps its own copy of the operation name and the handler, but only a reference
    // to the state, which therefore has to live as long as the routes.
    nas.routeAuthed(method, pattern,
                    [&st, operation = std::string(operation), handler](const HttpRequest& req, const std::string&) {
                      std::lock_guard lock(st.mutex);
                      // A refusal stays in force until the test takes it out of the map, and the
                      // handler does not run, so a refused call changes and records nothing.
                      const auto refused = st.refusals.find(operation);
                      if (refused != st.refusals.end()) return refusal(req, refused->second);
                      return handler(req, st);
                    });
  };
  route("GET", "/api/v1/sync/folders", "folders", [](const HttpRequest&, SyncRouteState& s) {
    json list = json::array();
    for (const auto& f : s.folders) list.push_back(folderJson(f));
    return HttpResponse::json(200, {{"folders", list}});
  });
  route("POST", "/api/v1/sync/folders", "enroll", [](const HttpRequest& req, SyncRouteState& s) {
    const json body = req.json();
    if (!body.is_object() || !body.contains("folder_id") || !body["folder_id"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_FOLDER_ID", "folder_id is required");
    FakeSyncFolder folder{"sf-" + std::to_string(s.nextId++), body["folder_id"].get<std::string>(), true};
    // With enrolledListed off the caller gets an id that was never stored, so a later unenroll or
    // resolve for it answers 404.
    if (s.enrolledListed) s.folders.push_back(folder);
    json answer = folderJson(folder);
    if (s.enrollAnswersWithoutId) answer.erase("id");
    return HttpResponse::json(201, answer);
  });
  route("DELETE", "/api/v1/sync/folders/{id}", "unenroll", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    const auto it = std::find_if(s.folders.begin(), s.folders.end(), [&](const auto& f) { return f.id == id; });
    if (it == s.folders.end()) return noFolder(req);
    s.folders.erase(it);
    return HttpResponse::empty(204);
  });
  route("GET", "/api/v1/sync/folders/{id}/status", "status", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    // An answer set by the test wins, even for an id that is not enrolled.
    const auto set = s.statusAnswers.find(id);
    if (set != s.statusAnswers.end()) return HttpResponse::json(200, set->second);
    const FakeSyncFolder* folder = folderOf(s, id);
    if (!folder) return noFolder(req);
    return HttpResponse::json(200, {{"folder", folderJson(*folder)}, {"last_run", nullptr}});
  });
  route("GET", "/api/v1/sync/folders/{id}/index", "index", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    const auto entries = s.entries.find(id);
    // Entries alone are enough for an answer, so a test can set an index without enrolling a
    // folder. Only an id with neither is refused.
    if (entries == s.entries.end() && !folderOf(s, id)) return noFolder(req);
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["entries"] = entries == s.entries.end() ? nlohmann::ordered_json::object() : entries->second;
    const auto epoch = s.restoreEpochs.find(id);
    if (epoch != s.restoreEpochs.end()) answer["restore_epoch"] = epoch->second;
    // Dumped from ordered_json as text, because plain json sorts its keys and the test's entry
    // order would be lost.
    return HttpResponse::text(200, answer.dump(), "application/json");
  });
  // A client calls this twice for new content. If the manifest lists two hashes and only the first
  // is stored, the answer is Need with the second and Applied false; after that chunk's upload the
  // same call applies the change.
  route("POST", "/api/v1/sync/folders/{id}/apply", "apply", [&nas](const HttpRequest& req, SyncRouteState& s) {
    const json body = req.json();
    // The set answer serves one call and comes before the body checks, so that call stores nothing
    // and its path is not added to appliedPaths.
    if (s.nextApplyAnswer) {
      json answer = *s.nextApplyAnswer;
      s.nextApplyAnswer.reset();
      return HttpResponse::json(200, answer);
    }
    if (!body.is_object() || !body.contains("change") || !body["change"].is_object())
      return HttpResponse::apiError(400, "VALIDATION_CHANGE", "change is required");
    const json& change = body["change"];
    const std::string path = change.value("path", std::string());
    // Noted before the parent and chunk checks, so a push that first has to upload chunks shows up
    // twice.
    s.appliedPaths.push_back(path);
    const json manifest = body.value("manifest", json::array());
    const std::string id = req.params.at("id");
    const FakeSyncFolder* folder = folderOf(s, id);
    // True only when the sync folder is known and its own folder exists in the tree; otherwise the
    // change goes to the index alone.
    const bool inTree = folder && entryOf(nas, folder->fileId);
    const bool removal = change.value("kind", std::string()) == "delete";
    std::optional<std::string> parent;
    // The parent is checked before the chunks, so a client hears of a missing folder before it
    // uploads anything. Folders are not made here, unlike in putSyncFile. A delete skips the
    // check, so it succeeds even when the parent is gone.
    if (inTree && !removal) {
      parent = parentFolderOf(nas, s, folder->fileId, segmentsOf(path), false);
      if (!parent)
        return HttpResponse::apiError(404, "NOT_FOUND_PARENT", "A parent folder is missing",
                                      req.header("X-Request-ID"));
    }
    json need = json::array();
    for (const auto& record : manifest) {
      const std::string hash = record.value("Hash", std::string());
      // With keepsAsking on, stored chunks are asked for as well, so a change with a non-empty
      // manifest never gets applied. A hash that occurs twice in the manifest is listed twice.
      if (s.keepsAsking || !s.chunks.count(hash)) need.push_back(hash);
    }
    // Nothing in the tree or the index has changed up to here, so the client can repeat the call.
    if (!need.empty()) return HttpResponse::json(200, {{"Need", need}, {"Applied", false}});
    // A folder without its own file in the tree keeps the index only.
    if (!inTree) {
      // Keyed by the id from the request, since folder may be null here.
      nlohmann::ordered_json& entries = s.entries[id];
      if (!entries.is_object()) entries = nlohmann::ordered_json::object();
      if (change.value("kind", std::string()) == "delete") {
        entries[path]["Deleted"] = true;
      } else {
        // No content is assembled on this path, so the size is the sum of the manifest's sizes.
        int64_t size = 0;
        for (const auto& record : manifest) size += record.value("Size", int64_t(0));
        const int64_t version = entries.contains(path) ? entries[path].value("Version", int64_t(0)) + 1 : 1;
        entries[path] = {
            {"Version", version}, {"Size", size}, {"Mtime", change.value("mtime", std::string())}, {"Deleted", false}};
      }
      return HttpResponse::json(200, {{"Need", need}, {"Applied", true}});
    }
    if (removal) {
      removeSyncFile(nas, s, *folder, path);
      return HttpResponse::json(200, {{"Need", need}, {"Applied", true}});
    }
    std::string content;
    // The pieces are joined in the manifest's order; Offset is not consulted. Need was empty, so
    // each hash is present and the lookup adds no blank chunk.
    for (const auto& record : manifest) content += s.chunks[record.value("Hash", std::string())];
    // parent is set here: the folder is in the tree and this is no removal, the case in which it
    // was looked up above.
    storeSyncFile(nas, s, *folder, path, content, change.value("mtime", std::string()), manifest, *parent);
    return HttpResponse::json(200, {{"Need", need}, {"Applied", true}});
  });
  route("POST", "/api/v1/sync/folders/{id}/conflicts/resolve", "resolve",
        [](const HttpRequest& req, SyncRouteState& s) {
          if (!folderOf(s, req.params.at("id"))) return noFolder(req);
          return HttpResponse::json(200, json::object());
        });
  route("GET", "/api/v1/sync/chunks/{hash}", "chunk_get", [](const HttpRequest& req, SyncRouteState& s) {
    const auto chunk = s.chunks.find(req.params.at("hash"));
    if (chunk == s.chunks.end())
      return HttpResponse::apiError(404, "NOT_FOUND_CHUNK", "No such chunk", req.header("X-Request-ID"));
    return HttpResponse::text(200, chunk->second, "application/octet-stream");
  });
  route("POST", "/api/v1/sync/chunks", "chunk_put", [](const HttpRequest& req, SyncRouteState& s) {
    const std::optional<std::string> hash = req.queryValue("hash");
    if (!hash || !req.queryValue("sync_folder_id"))
      return HttpResponse::apiError(400, "VALIDATION_CHUNK", "hash and sync_folder_id are required");
    // Noted even when keepsAsking drops the bytes, so a test can count the uploads a client
    // repeats.
    s.uploadedChunks.push_back(*hash);
    if (!s.keepsAsking) s.chunks[*hash] = req.body;
    return HttpResponse::empty(204);
  });
  route("GET", "/api/v1/sync/files/{fileId}/manifest", "manifest", [](const HttpRequest& req, SyncRouteState& s) {
    const auto manifest = s.manifests.find(req.params.at("fileId"));
    if (manifest == s.manifests.end())
      return HttpResponse::apiError(404, "NOT_FOUND_FILE", "No such file", req.header("X-Request-ID"));
    return HttpResponse::json(200, {{"chunks", manifest->second}});
  });
}

}  // namespace lk::fakes
