/*
 * Plays the NAS's sharing, trash and invite endpoints over one SharingState held by the FakeNas.
 * Links and user shares stored by a POST are what the listing and delete handlers later go
 * through, while files and folders belong to the file API fake: creating a link reads them, and
 * restoring from the trash puts them back. Handlers hold st.mutex while they touch the state. The
 * override fields replace an answer's body, not the change that a create request makes.
 */
#include "fakes/sharing_routes.h"

#include <algorithm>
#include <chrono>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"

namespace lk::fakes {
namespace {

using json = nlohmann::json;

HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

std::string stamp(FakeNas& nas) {
  return isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nas.now())));
}

// Unset optionals are written as null, not left out. The password itself is not put in the JSON;
// withPasswordFlag adds has_password, which the create reply asks for and the listing does not.
json linkJson(const FakePublicShare& s, bool withPasswordFlag) {
  json j = {{"id", s.id},
            {"file_id", s.fileId},
            {"file_name", s.fileName},
            {"token", s.token},
            {"permission", s.permission},
            {"expires_at", s.expiresAt ? json(*s.expiresAt) : json(nullptr)},
            {"download_limit", s.downloadLimit ? json(*s.downloadLimit) : json(nullptr)},
            {"download_count", s.downloadCount},
            {"created_at", s.createdAt},
            {"revoked", s.revoked}};
  if (withPasswordFlag) j["has_password"] = !s.password.empty();
  return j;
}

json userShareJson(const FakeUserShare& s, const std::string& sharedWithName) {
  return {{"id", s.id},
          {"file_id", s.folderId},
          {"file_name", s.fileName},
          {"shared_with", s.sharedWith},
          {"shared_with_name", sharedWithName},
          {"shared_by", s.sharedBy},
          {"permission", s.permission},
          {"created_at", s.createdAt}};
}

// Empty text stands for a user id that the NAS does not know.
std::string displayNameOf(FakeNas& nas, const std::string& userId) {
  return nas.withState([&](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user ? user->displayName : std::string();
  });
}

// An absent parameter, one that does not start with a number and one too large for 64 bits all
// give nullopt, so the caller treats them alike. stoll stops at the first non-digit, so "12x"
// reads as 12.
std::optional<int64_t> queryNumber(const HttpRequest& req, const char* name) {
  const auto value = req.queryValue(name);
  if (!value) return std::nullopt;
  try {
    return std::stoll(*value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace {

// The share's kind of a MIME type, as the NAS tells recipients what it can show.
std::string viewableOf(const std::string& mime) {
  // The slash is part of the prefix, so "text/plain" gives "text" while a bare "textile" ends up
  // as "none".
  for (const char* kind : {"image", "video", "audio", "text"})
    if (mime.rfind(std::string(kind) + "/", 0) == 0) return kind;
  return mime == "application/pdf" ? "pdf" : "none";
}

// A link to a file of the file API shares that file (its name, type and bytes); one to
// a folder shares the folder, without files of its own yet.
void shareFromFileApi(FakeNas& nas, FakePublicShare& share) {
  const std::optional<FakeEntry> entry = entryOf(nas, share.fileId);
  // An id that the file API does not know leaves the share as it came; for the create route that
  // means the file id stays as the name.
  if (!entry) return;
  share.fileName = entry->name;
  share.isDir = entry->isDir;
  if (entry->isDir) return;
  const std::optional<FakeFile> stored = storedFile(nas, share.fileId);
  const std::string mime = entry->mimeType.empty() ? "application/octet-stream" : entry->mimeType;
  const bool image = mime.rfind("image/", 0) == 0;
  const std::string bytes = stored ? stored->content : std::string();
  share.file = {entry->id, entry->name, mime, bytes, false, "", image, image, viewableOf(mime)};
}

}  // namespace

SharingState& sharingState(FakeNas& nas) { return nas.extension<SharingState>(); }

// Fills in just what the caller left empty, so a seeded link may bring its own id or token. It
// takes st.mutex itself, so it must not be called with that lock held. The fixed createdAt is for
// seeded links; the create route sets the NAS's time first.
std::string addPublicShare(FakeNas& nas, FakePublicShare share) {
  SharingState& st = sharingState(nas);
  std::lock_guard lock(st.mutex);
  if (share.id.empty()) share.id = "link-" + std::to_string(st.nextId++);
  if (share.token.empty()) share.token = base64UrlEncode(randomHex(12));
  if (share.createdAt.empty()) share.createdAt = "2026-01-02T03:04:05Z";
  st.links.push_back(share);
  return share.token;
}

void installSharingRoutes(FakeNas& nas) {
  SharingState& st = sharingState(nas);
  {
    std::lock_guard lock(st.mutex);
    // A second call returns here, so the routes are not registered twice and seeded state stays.
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", "/api/v1/shares", [&nas, &st](const HttpRequest&, const std::string& userId) {
    std::lock_guard lock(st.mutex);
    if (st.listingOverride) return HttpResponse::json(200, *st.listingOverride);
    // Revoked links are still in st.links, so they have to be filtered out here along with those
    // of other users.
    json links = json::array();
    for (const FakePublicShare& s : st.links)
      if (s.ownerId == userId && !s.revoked) links.push_back(linkJson(s, false));
    json shares = json::array();
    for (const FakeUserShare& s : st.userShares)
      if (s.sharedBy == userId) shares.push_back(userShareJson(s, displayNameOf(nas, s.sharedWith)));
    return HttpResponse::json(200, {{"public_shares", links}, {"user_shares", shares}});
  });
  nas.routeAuthed("POST", "/api/v1/shares", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const json body = req.json();
    if (!body.is_object() || !body.contains("file_id") || !body["file_id"].is_string())
      return refuse(req, 400, "VALIDATION_MISSING_FIELD", "file_id is required");
    // These three must be present but may be null, which means no password, expiry or limit. A
    // body with file_id "f1", a null password, a null expires_at and a download_limit of 5 passes
    // and gets a limit of 5.
    for (const char* always : {"password", "expires_at", "download_limit"})
      if (!body.contains(always))
        return refuse(req, 400, "VALIDATION_MISSING_FIELD", std::string(always) + " is required");
    FakePublicShare share;
    share.ownerId = userId;
    share.fileId = body["file_id"];
    share.fileName = share.fileId;
    share.permission = body.value("permission", std::string("view"));
    share.password = body["password"].is_string() ? body["password"].get<std::string>() : std::string();
    if (body["expires_at"].is_string()) share.expiresAt = body["expires_at"].get<std::string>();
    if (body["download_limit"].is_number_integer()) share.downloadLimit = body["download_limit"].get<int64_t>();
    if (body.contains("unlock_ttl_seconds")) share.unlockTtlSeconds = body["unlock_ttl_seconds"].get<int64_t>();
    share.showBranding = body.value("show_branding", false);
    share.watermark = body.value("watermark", false);
    if (body.contains("photo_size")) share.photoSize = body["photo_size"].get<std::string>();
    share.createdAt = stamp(nas);
    shareFromFileApi(nas, share);
    // This call locks st.mutex, so the lock below must come after it. It also works on a copy,
    // which is why the reply is built from st.links.back(): share itself still lacks the generated
    // id and token.
    addPublicShare(nas, share);
    std::lock_guard lock(st.mutex);
    if (st.createAnswerOverride) return HttpResponse::json(200, *st.createAnswerOverride);
    return HttpResponse::json(200, linkJson(st.links.back(), true));
  });
  nas.routeAuthed("DELETE", "/api/v1/shares/{id}", [&st](const HttpRequest& req, const std::string& userId) {
    std::lock_guard lock(st.mutex);
    for (FakePublicShare& s : st.links)
      if (s.id == req.params.at("id") && s.ownerId == userId) {
        // The link is marked, not erased, so the listing drops it while its record stays, and a
        // repeated DELETE answers 204 again. Another user's link falls through to the 404, as if
        // it did not exist.
        s.revoked = true;
        return HttpResponse::empty(204);
      }
    return refuse(req, 404, "NOT_FOUND_SHARE", "No such link");
  });
  nas.routeAuthed("GET", "/api/v1/shares/{id}/analytics", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    if (st.analyticsDenied) return refuse(req, 403, "PERMISSION_DENIED", "Only the link's creator can see this");
    // Ids without seeded numbers, unknown ones included, get zeros and empty lists.
    const auto it = st.analytics.find(req.params.at("id"));
    if (it != st.analytics.end()) return HttpResponse::json(200, it->second);
    return HttpResponse::json(200, {{"visits", 0},
                                    {"downloads", 0},
                                    {"unique_visitors", 0},
                                    {"unique_visitors_7d", 0},
                                    {"recent", json::array()},
                                    {"daily", json::array()},
                                    {"top_downloads", json::array()}});
  });
  nas.routeAuthed("POST", "/api/v1/shares/user", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const json body = req.json();
    for (const char* k : {"folder_id", "shared_with", "permission"})
      if (!body.is_object() || !body.contains(k) || !body[k].is_string())
        return refuse(req, 400, "VALIDATION_MISSING_FIELD", std::string(k) + " is required");
    std::lock_guard lock(st.mutex);
    // nextId is shared by links, user shares and invites, so numbers run on across the kinds:
    // link-1, us-2, inv-3. The folder id is passed twice because it serves as the file name too.
    FakeUserShare share{"us-" + std::to_string(st.nextId++),
                        body["folder_id"],
                        body["folder_id"],
                        body["shared_with"],
                        userId,
                        body["permission"],
                        stamp(nas)};
    st.userShares.push_back(share);
    if (st.createAnswerOverride) return HttpResponse::json(200, *st.createAnswerOverride);
    return HttpResponse::json(200, {{"id", share.id},
                                    {"file_id", share.folderId},
                                    {"permission", share.permission},
                                    {"created_at", share.createdAt}});
  });
  nas.routeAuthed("DELETE", "/api/v1/shares/user/{id}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // Comparing sizes before and after tells whether the id matched a share.
    const auto before = st.userShares.size();
    std::erase_if(st.userShares, [&](const FakeUserShare& s) { return s.id == req.params.at("id"); });
    if (st.userShares.size() == before) return refuse(req, 404, "NOT_FOUND_SHARE", "No such share");
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("GET", "/api/v1/shares/shared-with-me", [&st](const HttpRequest&, const std::string& userId) {
    std::lock_guard lock(st.mutex);
    if (st.sharedWithMeOverride) return HttpResponse::json(200, *st.sharedWithMeOverride);
    json shares = json::array();
    for (const FakeUserShare& s : st.userShares)
      if (s.sharedWith == userId)
        shares.push_back({{"id", s.id},
                          {"file_id", s.folderId},
                          {"file_name", s.fileName},
                          {"shared_by", s.sharedBy},
                          {"permission", s.permission},
                          {"created_at", s.createdAt}});
    return HttpResponse::json(200, {{"shares", shares}});
  });
  nas.routeAuthed("GET", "/api/v1/trash", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // A missing, unreadable or negative offset becomes 0, so the cast to size_t below can't wrap.
    // With 5 rows, offset=3 and limit=10 give the last two; an offset past the end gives an empty
    // list, and no limit gives all the remaining rows.
    const int64_t offset = std::max<int64_t>(0, queryNumber(req, "offset").value_or(0));
    const std::optional<int64_t> limit = queryNumber(req, "limit");
    json items = json::array();
    for (size_t i = static_cast<size_t>(offset); i < st.trash.size(); ++i) {
      if (limit && static_cast<int64_t>(items.size()) >= *limit) break;
      items.push_back(st.trash[i]);
    }
    json answer = {{"items", items}};
    answer["kept_count"] = st.keptCount ? json(*st.keptCount) : json(nullptr);
    return HttpResponse::json(200, answer);
  });
  nas.routeAuthed("POST", "/api/v1/trash/{id}/restore", [&nas, &st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const std::string id = req.params.at("id");
    const auto it = std::find_if(st.trash.begin(), st.trash.end(),
                                 [&](const json& row) { return row.value("id", std::string()) == id; });
    if (it == st.trash.end()) return refuse(req, 404, "NOT_FOUND_TRASH_ITEM", "No such item in the trash");
    // The body is optional and is checked before anything changes, so a 400 leaves the item in the
    // trash.
    if (!req.body.empty()) {
      const json body = req.json();
      if (!body.is_object() || !body.contains("sealed_name") || !body["sealed_name"].is_string())
        return refuse(req, 400, "VALIDATION_BAD_FIELD", "sealed_name must be text");
    }
    st.restores.emplace_back(id, req.body);
    st.trash.erase(it);
    // Entries held for this item go back to the file API and then leave heldEntries, since their
    // contents have been moved out.
    if (const auto held = st.heldEntries.find(id); held != st.heldEntries.end()) {
      for (FakeEntry& entry : held->second) putEntry(nas, std::move(entry));
      st.heldEntries.erase(held);
    }
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("DELETE", "/api/v1/trash", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    st.trash.clear();
    // Held entries go too; otherwise they would linger for items that can no longer be restored.
    st.heldEntries.clear();
    return HttpResponse::empty(204);
  });
  nas.routeAuthed("POST", "/api/v1/invites/link", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const json body = req.json();
    if (!body.is_object() || !body.contains("role") || !body["role"].is_string() || !body.contains("max_uses") ||
        !body["max_uses"].is_number_integer() || !body.contains("ttl_seconds") ||
        !body["ttl_seconds"].is_number_integer())
      return refuse(req, 400, "VALIDATION_BAD_FIELD", "role, max_uses and ttl_seconds are required");
    // Asked after the body check, so a malformed request gets 400 whoever sends it. A user the NAS
    // does not know counts as no administrator.
    const bool admin = nas.withState([&](const NasState& s) {
      const NasUser* user = s.user(userId);
      return user && (user->role == "owner" || user->role == "admin");
    });
    if (!admin) return refuse(req, 403, "PERMISSION_DENIED", "Only administrators may invite");
    std::lock_guard lock(st.mutex);
    json invite = {{"id", "inv-" + std::to_string(st.nextId++)},
                   {"token", base64UrlEncode(randomHex(12))},
                   {"max_uses", body["max_uses"]}};
    // What is kept is the request body, not the reply, so the generated id and token appear in the
    // answer alone.
    st.invites.push_back(body);
    return HttpResponse::json(200, invite);
  });
}

}  // namespace lk::fakes
