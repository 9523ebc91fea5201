/*
 * Keeps a NAS's folder tree in memory and serves the file API from it: listings, search, changes,
 * versions and content handoff. Entries lie in one flat map by id and are linked by parentId, so
 * finding a folder's children scans the whole map. One mutex, which is not recursive, guards the
 * state: helpers that take the state run with it held, while the public functions that reach the
 * state lock it themselves and must not be called under it. File bytes are kept apart, through
 * putFile, and finished uploads enter the tree through a listener.
 */
#include "fakes/file_api_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "fakes/e2ee_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/upload_routes.h"

namespace lk::fakes {

namespace {

// An old version is remembered by number and size alone, so those are all that the versions list
// and a restore can draw on.
struct Version {
  int64_t number = 1;
  int64_t sizeBytes = 0;
};

// The extension's own lock covers only its creation; everything in here needs `mutex`. `copies`
// counts up over all copies to keep their ids distinct, and `handoff`, when set, replaces the
// usual handoff answer.
struct FileApiState {
  std::mutex mutex;
  bool installed = false;
  std::map<std::string, FakeEntry> entries;
  std::map<std::string, std::vector<Version>> versions;  // by file id, oldest first
  std::optional<nlohmann::json> handoff;
  int copies = 0;
};

// The first call creates the state and the service then keeps it, so the reference that the route
// handlers capture stays valid while they can run.
FileApiState& stateOf(FakeNas& nas) { return nas.extension<FileApiState>(); }

HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

nlohmann::json entryJson(const FakeEntry& e) {
  nlohmann::json j = {{"id", e.id},           {"name", e.name},
                      {"is_dir", e.isDir},    {"size_bytes", e.sizeBytes},
                      {"version", e.version}, {"updated_at", e.updatedAt}};
  // A top folder sends parent_id as an explicit null, whereas the optional fields below are left
  // out when they are empty.
  j["parent_id"] = e.parentId.empty() ? nlohmann::json() : nlohmann::json(e.parentId);
  if (!e.driveId.empty()) j["drive_id"] = e.driveId;
  if (!e.mimeType.empty()) j["mime_type"] = e.mimeType;
  if (!e.capabilities.is_null()) j["capabilities"] = e.capabilities;
  if (!e.storageKind.empty()) j["storage_kind"] = e.storageKind;
  if (!e.e2eeMeta.empty()) j["e2ee_meta"] = e.e2eeMeta;
  if (!e.checksum.empty()) j["checksum"] = e.checksum;
  return j;
}

// The order of a folder's children: folders first, then by name.
bool childBefore(const FakeEntry* a, const FakeEntry* b) {
  if (a->isDir != b->isDir) return a->isDir;
  // The id settles equal names. Without that the order would not be total, and separately computed
  // pages could repeat or miss an entry.
  return a->name != b->name ? a->name < b->name : a->id < b->id;
}

// The pointers lead into the map: inserting other entries leaves them valid, erasing their own
// entry does not. Use them only while the lock is held.
std::vector<const FakeEntry*> unsortedChildren(const FileApiState& st, const std::string& parentId) {
  std::vector<const FakeEntry*> out;
  for (const auto& [id, e] : st.entries)
    if (e.parentId == parentId) out.push_back(&e);
  return out;
}

// Under the lock: the children of a folder in childBefore's order.
std::vector<const FakeEntry*> childrenOf(const FileApiState& st, const std::string& parentId) {
  std::vector<const FakeEntry*> out = unsortedChildren(st, parentId);
  std::sort(out.begin(), out.end(), childBefore);
  return out;
}

// Under the lock: one page of childrenOf, without sorting the whole folder for each
// page (paging through a folder of 100,000 stays linear per page).
std::vector<const FakeEntry*> childrenPage(const FileApiState& st, const std::string& parentId, int64_t offset,
                                           int64_t limit) {
  std::vector<const FakeEntry*> out = unsortedChildren(st, parentId);
  const auto size = static_cast<int64_t>(out.size());
  const int64_t begin = std::min(offset, size);
  // With 120 children, offset 100 and limit 50 this gives 100 to 120; offset 200 gives 120 to 120,
  // an empty page. Taking the minimum against what remains avoids adding a huge limit to the
  // offset.
  const int64_t end = begin + std::min(limit, size - begin);
  // Moves the children of earlier pages in front of `begin` without ordering them, so that the
  // next step has to sort only the page itself.
  std::nth_element(out.begin(), out.begin() + begin, out.end(), childBefore);
  std::partial_sort(out.begin() + begin, out.begin() + end, out.end(), childBefore);
  return {out.begin() + begin, out.begin() + end};
}

// Tolerates the -1 that intQuery returns for bad text: a negative limit gives no files, and a
// negative offset starts at the first entry.
nlohmann::json page(const std::vector<const FakeEntry*>& all, int64_t offset, int64_t limit) {
  nlohmann::json files = nlohmann::json::array();
  for (int64_t i = std::max<int64_t>(0, offset); i < static_cast<int64_t>(all.size()) && i < offset + limit; ++i)
    files.push_back(entryJson(*all[static_cast<size_t>(i)]));
  return files;
}

// A missing parameter gives the fallback, and text that is no number gives -1, which callers can
// tell from a real value and refuse. Digits followed by other text still count: "12abc" is 12.
int64_t intQuery(const HttpRequest& req, const char* name, int64_t fallback) {
  const auto value = req.queryValue(name);
  if (!value) return fallback;
  try {
    return std::stoll(*value);
  } catch (const std::exception&) {
    return -1;
  }
}

// Under the lock: the top folder of the drive named by the request.
const FakeEntry* rootOf(const FileApiState& st, const HttpRequest& req) {
  const auto drive = req.queryValue("drive_id");
  for (const auto& [id, e] : st.entries) {
    if (!e.isDir || !e.parentId.empty()) continue;
    // With a drive_id, the match is the parentless folder carrying that drive; without one, only
    // the default root will do.
    if (drive ? e.driveId == *drive : id == kDefaultRootId) return &e;
  }
  return nullptr;
}

// Under the lock: whether `id` lies inside `folder` (or is it).
bool within(const FileApiState& st, std::string id, const std::string& folder) {
  // Climbs the parent links from `id`. The step limit ends the climb should the links ever form a
  // loop, and a parent that is not in the map ends it as well.
  for (int depth = 0; depth < 1000 && !id.empty(); ++depth) {
    if (id == folder) return true;
    const auto found = st.entries.find(id);
    if (found == st.entries.end()) return false;
    id = found->second.parentId;
  }
  return false;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII text can have where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Under the lock: the id of the entry named so in that folder.
std::optional<std::string> entryNamed(const FileApiState& st, const std::string& parentId, const std::string& name) {
  for (const auto& [id, e] : st.entries)
    if (e.parentId == parentId && e.name == name) return id;
  return std::nullopt;
}

bool nameTaken(const FileApiState& st, const std::string& parentId, const std::string& name) {
  return entryNamed(st, parentId, name).has_value();
}

// A missing or malformed list counts as empty and non-text elements are skipped, so a delete with
// such a body removes nothing and still answers 204.
std::vector<std::string> idsOf(const nlohmann::json& body) {
  std::vector<std::string> ids;
  if (!body.contains("file_ids") || !body["file_ids"].is_array()) return ids;
  for (const auto& id : body["file_ids"])
    if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

// Under the lock: copies an entry (and a folder's contents) under a new parent.
void copyTree(FileApiState& st, const FakeEntry& source, const std::string& parentId) {
  FakeEntry copy = source;
  // Copying "a" and then "b" gives "a-copy1" and "b-copy2"; copying "a" once more gives "a-copy3".
  copy.id = source.id + "-copy" + std::to_string(++st.copies);
  copy.parentId = parentId;
  copy.version = 1;
  // The children are listed before the copy is inserted, and copied by value, so the recursion
  // works from the tree as it was and not from what it adds.
  const std::vector<const FakeEntry*> children = childrenOf(st, source.id);
  std::vector<FakeEntry> kids;
  for (const FakeEntry* child : children) kids.push_back(*child);
  st.entries[copy.id] = copy;
  for (const FakeEntry& child : kids) copyTree(st, child, copy.id);
}

// Now to the millisecond, and later than `after` when that is the same text (so each
// version's time moves on).
std::string versionTime(const std::string& after) {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Normally the first try is returned. If `after` ends in .123Z and the clock still reads that
  // millisecond, the next try gives .124Z.
  for (int64_t step = 0;; ++step) {
    const int64_t at = ms + step;
    const std::string seconds = isoTimestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(at)));
    char fraction[8];
    // Padded to three digits, so 7 ms becomes ".007"; without the padding it would read as 700 ms
    // and sort wrongly as text.
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(at % 1000));
    // The last character, the Z, makes way for the fraction and is put back after it.
    const std::string text = seconds.substr(0, seconds.size() - 1) + fraction + "Z";
    if (text != after) return text;
  }
}

// Collects the children's ids first, because the recursion erases from the map being walked. An
// unknown id does nothing. `id` must not refer to a string inside an entry: it is used once more
// after that entry is gone.
void removeTree(FileApiState& st, const std::string& id) {
  std::vector<std::string> kids;
  for (const auto& [childId, e] : st.entries)
    if (e.parentId == id) kids.push_back(childId);
  for (const auto& kid : kids) removeTree(st, kid);
  st.entries.erase(id);
  st.versions.erase(id);
}

}  // namespace

// A second call on the same NAS returns early, so routes and the default root are set up once. The
// handlers keep references to the NAS and its state.
void installFileApiRoutes(FakeNas& nas) {
  FileApiState& st = stateOf(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
    FakeEntry root;
    root.id = kDefaultRootId;
    root.name = "Home";
    root.isDir = true;
    // Written directly, as putEntry would lock the same mutex again and hang.
    st.entries[root.id] = root;
  }
  installFileRoutes(nas);
  // What uploads store shows in the listings, its bytes read from the upload's file.
  setUploadStoredListener(nas, [&nas](const StoredUpload& upload) {
    FakeEntry entry;
    entry.id = upload.id;
    // An overwrite keeps the file's id and makes a new version of it.
    if (const std::optional<FakeEntry> old = entryOf(nas, upload.id)) {
      // Overwriting a file at version 3 stores version 4, and putEntry below then records 4 with
      // the new size in the file's history.
      entry.version = old->version + 1;
      entry.updatedAt = versionTime(old->updatedAt);
      entry.driveId = old->driveId;
    } else {
      entry.updatedAt = versionTime(std::string());
    }
    entry.name = upload.name;
    entry.parentId = upload.parentId;
    entry.sizeBytes = upload.sizeBytes;
    entry.mimeType = upload.mime;
    // An encrypted upload: its wrapped key and sealed name become the entry's metadata.
    if (!upload.wrappedFileKey.empty()) {
      entry.storageKind = "e2ee";
      entry.e2eeMeta = e2eeMetaText("wrapped_file_key", upload.wrappedFileKey, upload.name);
    }
    FakeFile file;
    file.diskPath = upload.path;
    if (!upload.mime.empty()) file.contentType = upload.mime;
    // The bytes go in before the entry, so a file that shows in a listing already has its content
    // behind it.
    putFile(nas, upload.id, std::move(file));
    putEntry(nas, std::move(entry));
  });
  // Uploads are refused a name the folder already holds, as mkdir and rename are.
  setUploadNameLookup(nas, [&st](const std::string& parentId, const std::string& name) {
    std::lock_guard lock(st.mutex);
    return entryNamed(st, parentId, name);
  });
  // No value means that the id is not in the tree, which keeps an unknown file apart from one at
  // some version.
  setUploadVersionLookup(nas, [&st](const std::string& id) -> std::optional<int64_t> {
    std::lock_guard lock(st.mutex);
    const auto found = st.entries.find(id);
    if (found == st.entries.end()) return std::nullopt;
    return found->second.version;
  });
  setUploadEntryAnswer(nas, [&st](const std::string& id) -> std::optional<nlohmann::json> {
    std::lock_guard lock(st.mutex);
    const auto found = st.entries.find(id);
    if (found == st.entries.end()) return std::nullopt;
    return entryJson(found->second);
  });
  // Set on the server directly and not through routeAuthed, so the handler receives no user.
  // Unknown ids and folders both answer 404.
  nas.server().route("POST", "/__control/nas/files/{id}/change", [&nas](const HttpRequest& req) {
    const nlohmann::json body = req.json();
    if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
      return HttpResponse::json(400, {{"error", "content (text) is required"}});
    std::optional<std::string> updatedAt;
    if (body.contains("updated_at") && body["updated_at"].is_string())
      updatedAt = body["updated_at"].get<std::string>();
    if (!changeFileBehindClient(nas, req.params.at("id"), body["content"].get<std::string>(), updatedAt))
      return HttpResponse::json(404, {{"error", "no such file"}});
    return HttpResponse::json(200, entryJson(*entryOf(nas, req.params.at("id"))));
  });

  nas.routeAuthed("GET", kFilesRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const int64_t limit = intQuery(req, "limit", 50);
    const int64_t offset = intQuery(req, "offset", 0);
    // Catches negative numbers as well as text such as "abc", which intQuery turns into -1.
    if (limit < 0 || offset < 0) return refuse(req, 400, "VALIDATION_QUERY", "limit and offset must be numbers");
    if (req.queryValue("scope") == std::optional<std::string>("all")) {
      // The media list: files of the MIME class `type`, hidden ones with include_all.
      const auto type = req.queryValue("type");
      const bool includeAll = req.queryValue("include_all") == std::optional<std::string>("true");
      std::vector<const FakeEntry*> all;
      // The slash is part of the prefix: "image" matches "image/png" but not "imagery/x". Without
      // a type, every file passes this test.
      for (const auto& [id, e] : st.entries)
        if (!e.isDir && (!type || e.mimeType.rfind(*type + "/", 0) == 0) && (includeAll || !e.mediaHidden))
          all.push_back(&e);
      // Newest first, by comparing text. That works for ISO times written in the same format.
      std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->updatedAt > b->updatedAt; });
      return HttpResponse::json(200, {{"files", page(all, offset, limit)}});
    }
    const auto parent = req.queryValue("parent");
    if (!parent) return refuse(req, 400, "VALIDATION_QUERY", "parent is required");
    const auto folder = st.entries.find(*parent);
    if (folder == st.entries.end() || !folder->second.isDir)
      return refuse(req, 404, "NOT_FOUND_FILE", "No such folder");
    // childrenPage has already skipped `offset` entries, so the slice starts at 0; passing the
    // offset again would skip twice.
    return HttpResponse::json(200, {{"files", page(childrenPage(st, *parent, offset, limit), 0, limit)}});
  });
  nas.routeAuthed("GET", kFilesRootRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const FakeEntry* root = rootOf(st, req);
    if (!root) return refuse(req, 404, "NOT_FOUND_DRIVE", "No such drive");
    return HttpResponse::json(200, entryJson(*root));
  });
  nas.routeAuthed("GET", kFilesBrowseRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const FakeEntry* root = rootOf(st, req);
    if (!root) return refuse(req, 404, "NOT_FOUND_DRIVE", "No such drive");
    const auto children = childrenOf(st, root->id);
    // The first page is fixed at 50 entries: a folder with 50 children reports has_more false, one
    // with 51 reports true.
    return HttpResponse::json(
        200, {{"root", entryJson(*root)}, {"files", page(children, 0, 50)}, {"has_more", children.size() > 50}});
  });
  nas.routeAuthed("GET", kFilesSearchRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const std::string q = lower(req.queryValue("q").value_or(""));
    const auto folder = req.queryValue("folder_id");
    std::vector<const FakeEntry*> hits;
    for (const auto& [id, e] : st.entries) {
      // Top folders are never hits. An empty query is found in every name, so it returns all the
      // other entries.
      if (e.parentId.empty() || lower(e.name).find(q) == std::string::npos) continue;
      // Starts from the parent, so the folder searched in is not a hit itself while everything
      // below it can be.
      if (folder && !within(st, e.parentId, *folder)) continue;
      hits.push_back(&e);
    }
    return HttpResponse::json(200, {{"files", page(hits, intQuery(req, "offset", 0), intQuery(req, "limit", 50))}});
  });
  nas.routeAuthed("GET", kFileRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const auto found = st.entries.find(req.params.at("id"));
    if (found == st.entries.end()) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
    return HttpResponse::json(200, entryJson(found->second));
  });
  nas.routeAuthed("POST", "/api/v1/files/mkdir", [&st](const HttpRequest& req, const std::string&) {
    const nlohmann::json body = req.json();
    const std::string parent = body.value("parent_id", "");
    const std::string name = body.value("name", "");
    std::lock_guard lock(st.mutex);
    // The order of the checks decides the answer when several things are wrong: the name (400)
    // comes before the folder (404), and that before a duplicate (409).
    if (name.empty() || name.find('/') != std::string::npos)
      return refuse(req, 400, "VALIDATION_NAME", "Not a usable name");
    const auto folder = st.entries.find(parent);
    if (folder == st.entries.end() || !folder->second.isDir)
      return refuse(req, 404, "NOT_FOUND_FILE", "No such folder");
    if (nameTaken(st, parent, name)) return refuse(req, 409, "CONFLICT_NAME_EXISTS", "That name is taken");
    FakeEntry dir;
    dir.id = "dir-" + randomHex(6);
    dir.name = name;
    dir.parentId = parent;
    dir.isDir = true;
    // Taken from the parent, so a new folder belongs to the same drive as the one it is made in.
    dir.driveId = folder->second.driveId;
    // A folder inside an encrypted one: its name is sealed, its key wrapped.
    if (body.contains("wrapped_folder_key")) {
      if (!body["wrapped_folder_key"].is_string())
        return refuse(req, 400, "VALIDATION_BAD_FIELD", "wrapped_folder_key must be text");
      dir.storageKind = "e2ee";
      dir.e2eeMeta = e2eeMetaText("wrapped_folder_key", body["wrapped_folder_key"].get<std::string>(), name);
    }
    st.entries[dir.id] = dir;
    return HttpResponse::json(201, entryJson(dir));
  });
  nas.routeAuthed("PUT", "/api/v1/files/{id}/rename", [&st](const HttpRequest& req, const std::string&) {
    const nlohmann::json body = req.json();
    std::lock_guard lock(st.mutex);
    const auto found = st.entries.find(req.params.at("id"));
    if (found == st.entries.end()) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
    // The client must name the version it last saw. With the entry at 3, a request that says 2 or
    // leaves it out gets 409; one that says 3 renames it and moves it to 4.
    if (!body.contains("expected_version") || body["expected_version"] != found->second.version)
      return refuse(req, 409, "CONFLICT_STALE_VERSION", "The file changed meanwhile");
    const std::string name = body.value("name", "");
    if (name.empty()) return refuse(req, 400, "VALIDATION_NAME", "Not a usable name");
    if (nameTaken(st, found->second.parentId, name))
      return refuse(req, 409, "CONFLICT_NAME_EXISTS", "That name is taken");
    found->second.name = name;
    ++found->second.version;
    return HttpResponse::empty(204);
  });
  // Builds the handler for both routes, which differ only in the final step. `copy` is captured by
  // value because the handler outlives this call.
  const auto transfer = [&st](bool copy) {
    return [&st, copy](const HttpRequest& req, const std::string&) {
      const nlohmann::json body = req.json();
      const std::string dest = body.value("dest_parent_id", "");
      std::lock_guard lock(st.mutex);
      const auto folder = st.entries.find(dest);
      if (folder == st.entries.end() || !folder->second.isDir)
        return refuse(req, 404, "NOT_FOUND_FILE", "No such folder");
      const std::vector<std::string> ids = idsOf(body);
      // All ids are checked before any is changed, so a refused request leaves the tree as it was.
      for (const auto& id : ids) {
        if (!st.entries.count(id)) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
        // Asks whether the destination is the entry or lies below it. Moving A into its own child
        // B would make each the other's ancestor and cut both off from the root.
        if (within(st, dest, id))
          return refuse(req, 400, "VALIDATION_MOVE_INTO_SELF", "A folder cannot go inside itself");
      }
      for (const auto& id : ids) {
        if (copy) {
          const FakeEntry source = st.entries[id];
          copyTree(st, source, dest);
        } else {
          // Relinking the entry is enough: its contents point to its id, which stays the same, and
          // so move along.
          st.entries[id].parentId = dest;
        }
      }
      return HttpResponse::empty(204);
    };
  };
  nas.routeAuthed("POST", "/api/v1/files/copy", transfer(true));
  nas.routeAuthed("PUT", "/api/v1/files/move", transfer(false));
  nas.routeAuthed("DELETE", kFilesRoute, [&st](const HttpRequest& req, const std::string&) {
    const nlohmann::json body = req.json();
    std::lock_guard lock(st.mutex);
    // Ids that are unknown, repeated or already removed with their folder pass without effect, and
    // the answer is 204 all the same.
    for (const auto& id : idsOf(body)) removeTree(st, id);
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("GET", "/api/v1/files/{id}/versions", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const std::string id = req.params.at("id");
    if (!st.entries.count(id)) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
    nlohmann::json versions = nlohmann::json::array();
    // An entry without a history, such as a folder or a file from addFiles, gets an empty list
    // here.
    for (const Version& v : st.versions[id])
      versions.push_back(
          {{"version_number", v.number}, {"size_bytes", v.sizeBytes}, {"created_at", "2024-03-07T10:00:00Z"}});
    return HttpResponse::json(200, {{"versions", versions}});
  });
  nas.routeAuthed("POST", "/api/v1/files/{id}/versions/{number}/restore",
                  [&st](const HttpRequest& req, const std::string&) {
                    std::lock_guard lock(st.mutex);
                    const auto found = st.entries.find(req.params.at("id"));
                    if (found == st.entries.end()) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
                    // Stays -1 when the path holds no number, so the request ends in the 404 below
                    // like any other version that is not recorded.
                    int64_t number = -1;
                    try {
                      number = std::stoll(req.params.at("number"));
                    } catch (const std::exception&) {
                    }
                    for (const Version& v : st.versions[found->first]) {
                      if (v.number != number) continue;
                      // Restoring does not turn the number back: going back to version 1 of a file
                      // at version 3 gives version 4 with the size recorded for 1.
                      found->second.sizeBytes = v.sizeBytes;
                      ++found->second.version;
                      found->second.updatedAt = versionTime(found->second.updatedAt);
                      return HttpResponse::empty(204);
                    }
                    return refuse(req, 404, "NOT_FOUND_VERSION", "No such version");
                  });
  nas.server().route("POST", "/__control/nas/files/generated", [&nas](const HttpRequest& req) {
    const nlohmann::json body = req.json();
    FakeEntry entry;
    entry.id = body.value("id", "generated");
    entry.name = entry.id + ".bin";
    entry.parentId = kDefaultRootId;
    // The default's type decides what is read from the body. A plain 0 would read an int and could
    // not hold sizes of 2 GiB and more.
    entry.sizeBytes = body.value("size_bytes", int64_t(0));
    FakeFile file;
    file.generatedSize = entry.sizeBytes;
    // Optional: a PDF start, chunked answers with pauses, a drop mid-body.
    if (body.value("pdf", false)) {
      file.generatedPrefix = "%PDF-";
      file.contentType = "application/pdf";
      entry.name = entry.id + ".pdf";
      entry.mimeType = "application/pdf";
    }
    file.chunkBytes = body.value("chunk_bytes", int64_t(0));
    file.chunkDelayMs = body.value("chunk_delay_ms", 0);
    file.dropAfterBytes = body.value("drop_after_bytes", int64_t(-1));
    entry.checksum = body.value("checksum", std::string());
    putFile(nas, entry.id, file);
    putEntry(nas, entry);
    return HttpResponse::json(200, entryJson(entry));
  });
  nas.routeAuthed("POST", kHandoffRoute, [&st, &nas](const HttpRequest& req, const std::string&) {
    // Stays locked during the allowHandoff call, so that call must not lead back into anything
    // here that takes this mutex.
    std::lock_guard lock(st.mutex);
    const std::string id = req.params.at("id");
    if (!st.entries.count(id)) return refuse(req, 404, "NOT_FOUND_FILE", "No such file");
    // An answer set by a test wins, though only for an id that exists, and no token is registered
    // for it.
    if (st.handoff) return HttpResponse::json(200, *st.handoff);
    const auto expiry = std::chrono::system_clock::now() + std::chrono::minutes(5);
    const std::string token = randomHex(16);
    allowHandoff(nas, id, token);
    return HttpResponse::json(
        200, {{"path", contentPathOf(id) + "?handoff=" + token}, {"expires_at", isoTimestamp(expiry)}});
  });
}

void addDriveRoot(FakeNas& nas, const std::string& driveId, const std::string& rootId) {
  FakeEntry root;
  root.id = rootId;
  root.name = driveId;
  root.isDir = true;
  // With the parent left empty, this is what makes rootOf find the folder for requests that name
  // the drive.
  root.driveId = driveId;
  putEntry(nas, root);
}

// Given content, stores the bytes and takes the size from them, replacing the size in the entry.
// Without content the entry's own size stands, and providing the bytes is left to the caller.
void putEntry(FakeNas& nas, FakeEntry entry, std::optional<std::string> content) {
  if (content) {
    entry.sizeBytes = static_cast<int64_t>(content->size());
    FakeFile file;
    file.content = *content;
    if (!entry.mimeType.empty()) file.contentType = entry.mimeType;
    putFile(nas, entry.id, std::move(file));
  }
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  if (!entry.isDir) {
    std::vector<Version>& versions = st.versions[entry.id];
    // Each put of a file adds to its history, so a caller that replaces a file should raise the
    // version first, or the same number is listed twice. Folders keep no history.
    versions.push_back({entry.version, entry.sizeBytes});
  }
  // std::move is only a cast here: the key is read before the assignment empties `entry`.
  st.entries[entry.id] = std::move(entry);
}

// Fills a folder quickly under a single lock, with neither content nor history. Prefix "f" and
// count 3 give the ids f000001 to f000003, of 1, 2 and 3 bytes. The zero padding makes name order
// match number order up to 999999.
void addFiles(FakeNas& nas, const std::string& parentId, int count, const std::string& prefix) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto parent = st.entries.find(parentId);
  const std::string drive = parent == st.entries.end() ? std::string() : parent->second.driveId;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", i);
    FakeEntry e;
    e.id = prefix + number;
    e.name = "name-" + std::string(number);
    e.parentId = parentId;
    e.sizeBytes = i;
    e.driveId = drive;
    st.entries[e.id] = std::move(e);
  }
}

nlohmann::json fileEntryJson(const FakeEntry& entry) { return entryJson(entry); }

std::optional<FakeEntry> childNamed(FakeNas& nas, const std::string& parentId, const std::string& name) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const std::optional<std::string> id = entryNamed(st, parentId, name);
  if (!id) return std::nullopt;
  return st.entries.at(*id);
}

// Returns a copy, so the caller can use it after the lock is released and later changes to the
// tree do not reach it.
std::optional<FakeEntry> entryOf(FakeNas& nas, const std::string& id) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto found = st.entries.find(id);
  if (found == st.entries.end()) return std::nullopt;
  return found->second;
}

bool removeEntry(FakeNas& nas, const std::string& id) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  if (!st.entries.count(id)) return false;
  removeTree(st, id);
  return true;
}

std::vector<FakeEntry> entryTree(FakeNas& nas, const std::string& id) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  std::vector<FakeEntry> tree;
  const auto top = st.entries.find(id);
  if (top == st.entries.end()) return tree;
  tree.push_back(top->second);
  // Uses the vector as its own queue: children are appended while it is walked, so each parent
  // comes before its contents. The index is needed because appending can reallocate and would
  // invalidate iterators.
  for (size_t i = 0; i < tree.size(); ++i)
    for (const FakeEntry* child : unsortedChildren(st, tree[i].id)) tree.push_back(*child);
  return tree;
}

bool changeFileBehindClient(FakeNas& nas, const std::string& id, const std::string& content,
                            std::optional<std::string> updatedAt) {
  std::optional<FakeEntry> entry = entryOf(nas, id);
  if (!entry || entry->isDir) return false;
  ++entry->version;
  entry->checksum.clear();  // not indexed again yet
  // A time given by the test is taken as it is, even one equal to the old; otherwise the new time
  // is sure to differ from the previous one.
  entry->updatedAt = updatedAt ? *updatedAt : versionTime(entry->updatedAt);
  putEntry(nas, std::move(*entry), content);
  return true;
}

void setHandoffAnswer(FakeNas& nas, std::optional<nlohmann::json> answer) {
  FileApiState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  // Passing no value brings the generated token answers back.
  st.handoff = std::move(answer);
}

}  // namespace lk::fakes
