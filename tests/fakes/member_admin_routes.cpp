/*
 * Serves the member administration of the fake NAS: inviting, removing and changing the role of
 * users. Each handler checks the caller's role first, then its input, and only then changes
 * anything. Users and tokens change inside withState, while invite codes go into the sign-in
 * routes' state under that state's own mutex. The demo seeding works on the same user list and
 * adds joined dates to the settings state.
 */
#include "fakes/member_admin_routes.h"

#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/settings_routes.h"

namespace lk::fakes {

namespace {

// Kept as an extension of the NAS, so the installed mark belongs to one NAS and a second fake in
// the same process still gets its routes.
struct Installed {
  std::mutex mutex;
  bool done = false;
};

// Looks the role up anew on each request, so a role change counts from the next call. An id with
// no user gives false.
bool administers(FakeNas& nas, const std::string& userId) {
  return nas.withState([&userId](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user && (user->role == "admin" || user->role == "owner");
  });
}

// The body's "role" when it is one of `allowed`, else empty.
std::string roleOf(const HttpRequest& req, std::initializer_list<const char*> allowed) {
  // Parsing with exceptions off turns malformed JSON into a discarded value, which is no object,
  // so a broken body ends as an empty role and a 400.
  const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("role") || !body["role"].is_string()) return {};
  const std::string role = body["role"].get<std::string>();
  for (const char* one : allowed)
    if (role == one) return role;
  return {};
}

HttpResponse denied(const HttpRequest& req) {
  return HttpResponse::apiError(403, "PERMISSION_DENIED", "Only an administrator can manage members",
                                req.header("X-Request-ID"));
}

HttpResponse badRole(const HttpRequest& req) {
  return HttpResponse::apiError(400, "VALIDATION_ROLE", "role must be admin, member or guest",
                                req.header("X-Request-ID"));
}

HttpResponse unknownUser(const HttpRequest& req) {
  return HttpResponse::apiError(404, "NOT_FOUND_USER", "No such member", req.header("X-Request-ID"));
}

std::string newInviteCode() {
  std::random_device seed;
  std::uniform_int_distribution<int> digits(0, 999999);
  const std::string code = std::to_string(digits(seed));
  // Pads to six digits: 4217 becomes "004217". The upper bound of 999999 keeps the subtraction
  // from going below zero.
  return std::string(6 - code.size(), '0') + code;
}

}  // namespace

void installMemberAdminRoutes(FakeNas& nas) {
  Installed& installed = nas.extension<Installed>();
  {
    std::lock_guard lock(installed.mutex);
    if (installed.done) return;
    installed.done = true;
  }
  installSettingsRoutes(nas);
  installNasAuthRoutes(nas);
  FakeNas* owner = &nas;

  nas.routeAuthed("POST", "/api/v1/invites", [owner](const HttpRequest& req, const std::string& userId) {
    if (!administers(*owner, userId)) return denied(req);
    const std::string role = roleOf(req, {"member", "guest"});
    if (role.empty()) return badRole(req);
    NasAuthState& auth = nasAuthState(*owner);
    // Held from the draw to the insert, so two requests cannot settle on the same code; a code
    // already in use is drawn again rather than given another role.
    std::lock_guard lock(auth.mutex);
    std::string code = newInviteCode();
    while (auth.invites.count(code)) code = newInviteCode();
    auth.invites[code] = role;
    return HttpResponse::json(200, {{"code", code}, {"role", role}});
  });

  nas.routeAuthed("DELETE", "/api/v1/users/{id}", [owner](const HttpRequest& req, const std::string& userId) {
    if (!administers(*owner, userId)) return denied(req);
    const std::string target = req.params.at("id");
    // An empty string stands for no such user, which the 404 below relies on.
    const std::string role = owner->withState([&target](const NasState& s) {
      const NasUser* user = s.user(target);
      return user ? user->role : std::string();
    });
    if (role.empty()) return unknownUser(req);
    if (role == "owner")
      return HttpResponse::apiError(403, "PERMISSION_DENIED", "The owner cannot be removed",
                                    req.header("X-Request-ID"));
    // The tokens go with the user, because the token book judges by its own records and would
    // still find them valid.
    owner->withState([&target](NasState& s) {
      std::erase_if(s.users, [&target](const NasUser& user) { return user.id == target; });
      s.tokens.revoke(target);
    });
    return HttpResponse::empty(204);
  });

  nas.routeAuthed("PUT", "/api/v1/users/{id}/role", [owner](const HttpRequest& req, const std::string& userId) {
    if (!administers(*owner, userId)) return denied(req);
    const std::string role = roleOf(req, {"admin", "member", "guest"});
    if (role.empty()) return badRole(req);
    const std::string target = req.params.at("id");
    // Hands back the role held before the change, which picks the answer: empty is 404, "owner" is
    // 403 with nothing changed, anything else means the new role is stored.
    const std::string was = owner->withState([&target, &role](NasState& s) {
      for (NasUser& user : s.users) {
        if (user.id != target) continue;
        const std::string before = user.role;
        if (before != "owner") user.role = role;
        return before;
      }
      return std::string();
    });
    if (was.empty()) return unknownUser(req);
    if (was == "owner")
      return HttpResponse::apiError(403, "PERMISSION_DENIED", "The owner's role cannot be changed",
                                    req.header("X-Request-ID"));
    return HttpResponse::json(200, {{"user_id", target}, {"role", role}});
  });
}

void seedDemoMembers(FakeNas& nas) {
  nas.addUser("guest.viewer@larkspen.test", "Guest Viewer", "guest");
  // Works on a copy of the users, so the settings mutex is taken only after withState has
  // returned.
  const std::vector<NasUser> users = nas.withState([](const NasState& s) { return s.users; });
  SettingsNasState& st = settingsState(nas);
  std::lock_guard lock(st.mutex);
  const char* dates[] = {"2024-03-02T09:15:00Z", "2024-06-18T17:40:00Z", "2025-01-07T08:05:00Z"};
  // Dates already set stay. The first three users get a date each by position and later ones share
  // the last: index 5 takes dates[2].
  for (size_t i = 0; i < users.size(); ++i)
    if (!st.joinedAt.count(users[i].id)) st.joinedAt[users[i].id] = dates[i < 3 ? i : 2];
}

}  // namespace lk::fakes
