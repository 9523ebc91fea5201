/*
 * Serves the phone backup API of the fake NAS from memory. Each handler checks the request body
 * first, then locks the shared PhoneBackupState, finds the job and changes or reports it. A job's
 * record is the JSON that clients see, while its recorded, left-out and deleted items are kept
 * beside it and decide what a check answers. The check, record and answer routes form a cycle:
 * check sorts the phone's items, record stores what was uploaded, and answer settles the items
 * found deleted.
 */
#include "fakes/phone_backup_routes.h"

#include <algorithm>

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

using Json = nlohmann::ordered_json;

HttpResponse badBody(const HttpRequest& req, const std::string& message) {
  return HttpResponse::apiError(400, "VALIDATION_BODY", message, req.header("X-Request-ID"));
}

HttpResponse noBackup(const HttpRequest& req) {
  return HttpResponse::apiError(404, "NOT_FOUND_BACKUP", "Backup not found", req.header("X-Request-ID"));
}

HttpResponse jsonAnswer(const Json& body) { return HttpResponse::text(200, body.dump(), "application/json"); }

// Parsing runs with exceptions off, so malformed text yields a discarded value. That is not an
// object either, so broken JSON and a valid array or number both end as nullopt and the caller
// answers 400.
std::optional<Json> objectBody(const HttpRequest& req) {
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

bool isText(const Json& body, const char* key) { return body.contains(key) && body[key].is_string(); }
bool isFlag(const Json& body, const char* key) { return body.contains(key) && body[key].is_boolean(); }

// The items of a check or record body; none when one is not as documented.
std::optional<std::vector<PhoneBackupItem>> itemsOf(const Json& body, bool withFileId) {
  if (!body.contains("items") || !body["items"].is_array()) return std::nullopt;
  std::vector<PhoneBackupItem> out;
  for (const Json& item : body["items"]) {
    // One bad item rejects the whole list, so a handler never works on half a request. The
    // checksum has to be present as text but is not kept. A size of 12 passes, while 12.5 or "12"
    // does not.
    if (!item.is_object() || !isText(item, "item_key") || !isText(item, "checksum") || !isText(item, "name") ||
        !item.contains("size_bytes") || !item["size_bytes"].is_number_integer())
      return std::nullopt;
    // Only record bodies carry a file_id, because a check asks about items before they are
    // uploaded.
    if (withFileId && !isText(item, "file_id")) return std::nullopt;
    PhoneBackupItem parsed;
    parsed.itemKey = item["item_key"].get<std::string>();
    parsed.name = item["name"].get<std::string>();
    parsed.sizeBytes = item["size_bytes"].get<int64_t>();
    if (withFileId) parsed.fileId = item["file_id"].get<std::string>();
    out.push_back(std::move(parsed));
  }
  return out;
}

// An empty list is a valid answer and differs from nullopt, which means the key is missing, is not
// a list or holds something other than text.
std::optional<std::vector<std::string>> keyList(const Json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& element : body[key]) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

Json itemJson(const PhoneBackupItem& item) {
  Json out;
  out["item_key"] = item.itemKey;
  out["name"] = item.name;
  out["size_bytes"] = item.sizeBytes;
  return out;
}

// The record carries copies of these two sizes, so call this after every change to leftOut or
// deleted, with the state's mutex still held. Otherwise clients read stale counts.
void countItems(PhoneBackupJob& job) {
  job.record["left_out_count"] = static_cast<int64_t>(job.leftOut.size());
  job.record["pending_review_count"] = static_cast<int64_t>(job.deleted.size());
}

bool ownedBy(const PhoneBackupJob& job, const std::string& userId) {
  // The contains test must come first: the job is const here, and reading a missing key with []
  // from a const JSON object is not allowed.
  return job.record.contains("owner_id") && job.record["owner_id"] == userId;
}

}  // namespace

// The pointer leads into jobs, so it may be used only while the caller holds the state's mutex and
// before jobs are added or erased. An unknown id gives nullptr, which the handlers turn into a
// 404.
PhoneBackupJob* PhoneBackupState::job(const std::string& id) {
  for (PhoneBackupJob& j : jobs)
    if (j.record.contains("id") && j.record["id"] == id) return &j;
  return nullptr;
}

PhoneBackupState& phoneBackups(FakeNas& nas) { return nas.extension<PhoneBackupState>(); }

// Gives a complete record with sample values, so that a job has every field a client reads. The
// create route overwrites those the request decides. The target folder id follows from the job id:
// "pb-1" gets "tf-pb-1".
Json phoneBackupRecord(const std::string& id, const std::string& ownerId, const std::string& sourceKind) {
  Json r;
  r["id"] = id;
  r["owner_id"] = ownerId;
  r["phone_name"] = "Pixel 8";
  r["drive_id"] = "drive-1";
  r["drive_name"] = "Main drive";
  r["destination_folder_id"] = "folder-1";
  r["destination_path"] = "/Main drive/Backups";
  r["target_folder_name"] = "Camera";
  r["target_folder_id"] = "tf-" + id;
  r["source_kind"] = sourceKind;
  r["source_id"] = "album-1";
  r["source_name"] = "Camera";
  r["source_item_count"] = 12;
  r["source_planned_bytes"] = 4096;
  r["wifi_only"] = true;
  r["include_videos"] = true;
  r["include_raw"] = false;
  r["state"] = "idle";
  r["last_run_at"] = nullptr;
  r["paused"] = false;
  r["left_out_count"] = 0;
  r["pending_review_count"] = 0;
  return r;
}

void installPhoneBackupRoutes(FakeNas& nas) {
  PhoneBackupState& st = phoneBackups(nas);
  {
    std::lock_guard lock(st.mutex);
    // A second call for the same NAS stops here, so the routes are not registered twice. The lock
    // covers only this flag and is released before registration starts.
    if (st.installed) return;
    st.installed = true;
  }
  FakeNas* owner = &nas;
  const std::string base = "/api/v1/phone-backups";

  // The handlers hold st by reference, so the state has to live as long as the routes do. Only
  // jobs whose owner_id matches the signed-in user are listed.
  nas.routeAuthed("GET", base, [&st](const HttpRequest&, const std::string& userId) {
    std::lock_guard lock(st.mutex);
    Json items = Json::array();
    for (const PhoneBackupJob& job : st.jobs)
      if (ownedBy(job, userId)) items.push_back(job.record);
    Json body;
    body["items"] = std::move(items);
    return jsonAnswer(body);
  });

  nas.routeAuthed("POST", base, [&st, owner](const HttpRequest& req, const std::string& userId) {
    const std::optional<Json> body = objectBody(req);
    if (!body) return badBody(req, "body must be an object");
    for (const char* key : {"source_id", "source_name", "phone_name", "drive_id", "destination_folder_id"})
      if (!isText(*body, key)) return badBody(req, std::string(key) + " must be text");
    for (const char* key : {"wifi_only", "include_videos", "include_raw"})
      if (!isFlag(*body, key)) return badBody(req, std::string(key) + " must be a boolean");
    if ((*body)["source_id"].get<std::string>().empty()) return badBody(req, "source_id must not be empty");
    // A missing source_kind becomes null, which equals neither word, so missing, non-text and
    // unknown kinds all get the same 400. Past this check the value is known to be text.
    const Json kind = body->value("source_kind", Json());
    if (kind != "album" && kind != "folder") return badBody(req, "source_kind must be album or folder");
    const std::string driveId = (*body)["drive_id"].get<std::string>();
    // An unknown drive is not refused; the job just shows this general name.
    std::string driveName = "Drive";
    // The drive name is looked up before st.mutex is taken, so the callback into the NAS state
    // never runs with that lock held.
    owner->withState([&](const NasState& s) {
      for (const NasDrive& d : s.drives)
        if (d.id == driveId) driveName = d.name;
    });
    std::lock_guard lock(st.mutex);
    // The number only grows and is taken under the lock, so a deleted job's id is not handed out
    // again.
    const std::string id = "pb-" + std::to_string(st.nextId++);
    PhoneBackupJob job;
    job.record = phoneBackupRecord(id, userId, kind.get<std::string>());
    for (const char* key : {"source_id", "source_name", "phone_name", "drive_id", "destination_folder_id", "wifi_only",
                            "include_videos", "include_raw"})
      job.record[key] = (*body)[key];
    job.record["drive_name"] = driveName;
    // A folder that is not in st.folders still makes a job, with "/" as its path.
    const auto folder = st.folders.find((*body)["destination_folder_id"].get<std::string>());
    job.record["destination_path"] = folder == st.folders.end() ? "/" : folder->second.path;
    job.record["target_folder_name"] = (*body)["source_name"];
    // The request brings no totals, so the sample counts from phoneBackupRecord are cleared for a
    // new job.
    job.record["source_item_count"] = 0;
    job.record["source_planned_bytes"] = 0;
    st.jobs.push_back(job);
    return jsonAnswer(job.record);
  });

  nas.routeAuthed("GET", base + "/destination-info", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<std::string> folderId = req.queryValue("folder_id");
    std::lock_guard lock(st.mutex);
    // A missing folder_id and an unknown one both lead to end(), and so to the same 404.
    const auto found = folderId ? st.folders.find(*folderId) : st.folders.end();
    if (found == st.folders.end())
      return HttpResponse::apiError(404, "NOT_FOUND_FOLDER", "Folder not found", req.header("X-Request-ID"));
    Json body;
    body["folder_id"] = found->first;
    body["path"] = found->second.path;
    body["can_write"] = found->second.canWrite;
    body["visible_to"] = found->second.visibleTo;
    body["is_private_area"] = found->second.isPrivateArea;
    return jsonAnswer(body);
  });

  nas.routeAuthed("POST", base + "/private-area", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    if (!body || !isText(*body, "drive_id")) return badBody(req, "drive_id must be text");
    const std::string driveId = (*body)["drive_id"].get<std::string>();
    const std::string folderId = "private-" + driveId;
    std::lock_guard lock(st.mutex);
    // Creates the entry or reuses the one from an earlier call, so asking twice is harmless. For
    // "drive-1" the id is "private-drive-1" and the path "/drive-1/Phone Backups". From then on
    // destination-info and job creation find the folder by that id.
    DestinationFolderInfo& area = st.folders[folderId];
    area.path = "/" + driveId + "/Phone Backups";
    area.isPrivateArea = true;
    Json entry;
    entry["id"] = folderId;
    entry["name"] = "Phone Backups";
    entry["parent_id"] = "root-" + driveId;
    entry["is_dir"] = true;
    entry["size_bytes"] = 0;
    entry["updated_at"] = st.now;
    entry["drive_id"] = driveId;
    return jsonAnswer(entry);
  });

  nas.routeAuthed("GET", base + "/{id}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    return jsonAnswer(job->record);
  });

  nas.routeAuthed("PATCH", base + "/{id}", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    if (!body) return badBody(req, "body must be an object");
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    // Only these four flags can be changed here. Those absent from the body keep their value, and
    // other keys are ignored.
    for (const char* key : {"wifi_only", "include_videos", "include_raw", "paused"}) {
      if (!body->contains(key)) continue;
      if (!isFlag(*body, key)) return badBody(req, std::string(key) + " must be a boolean");
      job->record[key] = (*body)[key];
    }
    return jsonAnswer(job->record);
  });

  nas.routeAuthed("DELETE", base + "/{id}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const std::string id = req.params.at("id");
    // Searches by hand instead of through st.job, because erase needs an iterator.
    const auto found = std::find_if(st.jobs.begin(), st.jobs.end(),
                                    [&](const PhoneBackupJob& j) { return j.record.value("id", Json()) == id; });
    if (found == st.jobs.end()) return noBackup(req);
    st.jobs.erase(found);
    return HttpResponse::empty(204);
  });

  nas.routeAuthed("PUT", base + "/{id}/state", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    if (!body || !isText(*body, "state")) return badBody(req, "state must be text");
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    // Any text is accepted as a state; it is stored as sent and shows up in the next read of the
    // record.
    job->record["state"] = (*body)["state"];
    return HttpResponse::empty(204);
  });

  // Sorts the phone's items without changing the job, so a check can be repeated freely. Each item
  // sent lands in exactly one of left_out, present and new.
  nas.routeAuthed("POST", base + "/{id}/check", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    const std::optional<std::vector<PhoneBackupItem>> items = body ? itemsOf(*body, false) : std::nullopt;
    if (!items) return badBody(req, "items must be check items");
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    Json present = Json::array(), fresh = Json::array(), leftOut = Json::array(), deleted = Json::array();
    for (const PhoneBackupItem& item : *items) {
      const bool isLeftOut = std::any_of(job->leftOut.begin(), job->leftOut.end(),
                                         [&](const PhoneBackupItem& l) { return l.itemKey == item.itemKey; });
      // Left out wins over recorded, so an item the user declined is not reported as present even
      // if it is in both. With a left out and b recorded, checking a, b and c gives left_out [a],
      // present [b] and new [c].
      if (isLeftOut)
        leftOut.push_back(item.itemKey);
      else if (job->recorded.count(item.itemKey))
        present.push_back(item.itemKey);
      else
        fresh.push_back(item.itemKey);
    }
    // All items awaiting review are sent, whether or not the phone asked about them, and as
    // objects with name and size instead of bare keys.
    for (const PhoneBackupItem& item : job->deleted) deleted.push_back(itemJson(item));
    Json answer;
    answer["present"] = std::move(present);
    answer["new"] = std::move(fresh);
    answer["left_out"] = std::move(leftOut);
    answer["deleted"] = std::move(deleted);
    // A null or absent target folder id means the destination is gone. Setting it to null in the
    // record is enough to bring this about.
    answer["destination_missing"] = job->record.value("target_folder_id", Json()).is_null();
    return jsonAnswer(answer);
  });

  nas.routeAuthed("POST", base + "/{id}/record", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    const std::optional<std::vector<PhoneBackupItem>> items = body ? itemsOf(*body, true) : std::nullopt;
    if (!items) return badBody(req, "items must be record items");
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    // Stored by key, so recording an item again replaces the earlier entry and a repeated upload
    // report does no harm. Later checks list the item as present unless it is left out.
    for (const PhoneBackupItem& item : *items) job->recorded[item.itemKey] = item;
    return HttpResponse::empty(204);
  });

  nas.routeAuthed("POST", base + "/{id}/answer", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<Json> body = objectBody(req);
    // Both lists are required, even when one of them is empty.
    const std::optional<std::vector<std::string>> again = body ? keyList(*body, "back_up_again") : std::nullopt;
    const std::optional<std::vector<std::string>> leave = body ? keyList(*body, "leave_out") : std::nullopt;
    if (!again || !leave) return badBody(req, "back_up_again and leave_out must be lists of keys");
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    // Each deleted item moves to one of three places. With a, b and c deleted, leave_out [a] and
    // back_up_again [b], a joins leftOut, b is forgotten and c remains for review. The counts then
    // grow by one for left out and read 1 for pending. Keys that match no deleted item have no
    // effect.
    std::vector<PhoneBackupItem> still;
    for (PhoneBackupItem& item : job->deleted) {
      // Tested first, so a key named in both lists is left out.
      if (std::find(leave->begin(), leave->end(), item.itemKey) != leave->end()) {
        // Stamped with the fake's own clock, so the left-out list can show when the choice was
        // made.
        item.recordedAt = st.now;
        job->leftOut.push_back(item);
        // Dropped from recorded as well, so that if the item is later taken off the left-out list,
        // the next check reports it as new.
        job->recorded.erase(item.itemKey);
      } else if (std::find(again->begin(), again->end(), item.itemKey) != again->end()) {
        job->recorded.erase(item.itemKey);  // asked for again at the next check
      } else {
        still.push_back(item);
      }
    }
    job->deleted = std::move(still);
    // Runs after deleted has been replaced, so both counts match the new lists.
    countItems(*job);
    return HttpResponse::empty(204);
  });

  nas.routeAuthed("GET", base + "/{id}/left-out", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    Json items = Json::array();
    for (const PhoneBackupItem& item : job->leftOut) {
      Json entry = itemJson(item);
      // Entries put on the list without a time get the fake's current time, so the field is never
      // empty because of them alone.
      entry["recorded_at"] = item.recordedAt.empty() ? st.now : item.recordedAt;
      items.push_back(std::move(entry));
    }
    Json body;
    body["items"] = std::move(items);
    return jsonAnswer(body);
  });

  // Undoes an earlier choice to leave an item out. Nothing is uploaded or recorded here: the item
  // simply falls through to new or present at the next check, depending on whether it is still
  // recorded.
  nas.routeAuthed("DELETE", base + "/{id}/left-out/{key}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    PhoneBackupJob* job = st.job(req.params.at("id"));
    if (!job) return noBackup(req);
    const std::string key = req.params.at("key");
    const auto found = std::find_if(job->leftOut.begin(), job->leftOut.end(),
                                    [&](const PhoneBackupItem& item) { return item.itemKey == key; });
    if (found == job->leftOut.end())
      return HttpResponse::apiError(404, "NOT_FOUND_ITEM", "Item not left out", req.header("X-Request-ID"));
    job->leftOut.erase(found);
    countItems(*job);
    return HttpResponse::empty(204);
  });
}

}  // namespace lk::fakes
