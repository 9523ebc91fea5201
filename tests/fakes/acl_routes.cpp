/*
 * Serves folder permissions and the member list on a fake NAS. The routes and the test helpers
 * putAclEntry and aclOf work on one AclState per NAS, guarded by its own mutex, so an entry set by
 * a test shows up in the next GET and a PUT shows up in aclOf. Users and roles are read from the
 * NAS state on each request.
 */
#include "fakes/acl_routes.h"

#include <map>
#include <mutex>

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

struct AclState {
  std::mutex mutex;
  bool installed = false;
  std::map<std::string, std::vector<FakeAclEntry>> folders;
};

AclState& stateOf(FakeNas& nas) { return nas.extension<AclState>(); }

HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

nlohmann::json entryJson(const FakeAclEntry& e) {
  return {{"user_id", e.userId},
          {"display_name", e.displayName},
          {"read", e.read},
          {"write", e.write},
          {"manage", e.manage}};
}

// An id without a user counts as not allowed. The role is looked up on each request, so a changed
// role takes effect at once.
bool mayManage(FakeNas& nas, const std::string& userId) {
  return nas.withState([&](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user && (user->role == "owner" || user->role == "admin");
  });
}

bool isPermission(const nlohmann::json& value) {
  return value.is_string() && (value == "allow" || value == "deny" || value == "inherit");
}

// Replacing in place keeps the entry's position and leaves one entry per user; a new user goes to
// the end.
void upsert(std::vector<FakeAclEntry>& entries, FakeAclEntry entry) {
  for (FakeAclEntry& e : entries)
    if (e.userId == entry.userId) {
      e = std::move(entry);
      return;
    }
  entries.push_back(std::move(entry));
}

}  // namespace

void installAclRoutes(FakeNas& nas) {
  AclState& st = stateOf(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", kAclRoute, [&nas, &st](const HttpRequest& req, const std::string& userId) {
    if (!mayManage(nas, userId)) return refuse(req, 403, "PERMISSION_DENIED", "You may not see these permissions");
    std::lock_guard lock(st.mutex);
    nlohmann::json entries = nlohmann::json::array();
    // Indexing the map creates an empty list for an unknown folder, so the answer is 200 with no
    // entries rather than 404.
    for (const FakeAclEntry& e : st.folders[req.params.at("id")]) entries.push_back(entryJson(e));
    return HttpResponse::json(200, {{"entries", entries}});
  });
  nas.routeAuthed("PUT", kAclRoute, [&nas, &st](const HttpRequest& req, const std::string& userId) {
    if (!mayManage(nas, userId)) return refuse(req, 403, "PERMISSION_DENIED", "You may not change these permissions");
    const nlohmann::json body = req.json();
    if (!body.is_object() || !body.contains("user_id") || !body["user_id"].is_string())
      return refuse(req, 400, "VALIDATION_MISSING_FIELD", "user_id is required");
    // A PUT sets the whole entry: all three keys are needed, and the message names the first one
    // that is missing or has another value.
    for (const char* key : {"read", "write", "manage"})
      if (!body.contains(key) || !isPermission(body[key]))
        return refuse(req, 400, "VALIDATION_BAD_FIELD", std::string(key) + " must be allow, deny or inherit");
    FakeAclEntry entry{body["user_id"], {}, body["read"], body["write"], body["manage"]};
    // The name comes from the NAS, not from the body, and stays empty for an unknown user, who is
    // stored all the same. The lookup ends before the ACL mutex is taken, so the handler does not
    // nest the two.
    entry.displayName = nas.withState([&](const NasState& s) {
      const NasUser* user = s.user(entry.userId);
      return user ? user->displayName : std::string();
    });
    std::lock_guard lock(st.mutex);
    upsert(st.folders[req.params.at("id")], entry);
    return HttpResponse::json(200, entryJson(entry));
  });
  // Unlike the permission routes, this one has no role check.
  nas.routeAuthed("GET", kMembersRoute, [&nas](const HttpRequest&, const std::string&) {
    nlohmann::json members = nlohmann::json::array();
    nas.withState([&](const NasState& s) {
      for (const NasUser& u : s.users)
        members.push_back({{"uid", u.id}, {"display_name", u.displayName}, {"role", u.role}});
    });
    return HttpResponse::json(200, {{"members", members}});
  });
}

// Stores the entry as given, with no check of the role, the permission words or the display name.
void putAclEntry(FakeNas& nas, const std::string& folderId, FakeAclEntry entry) {
  AclState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  upsert(st.folders[folderId], std::move(entry));
}

std::vector<FakeAclEntry> aclOf(FakeNas& nas, const std::string& folderId) {
  AclState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  return st.folders[folderId];
}

}  // namespace lk::fakes
