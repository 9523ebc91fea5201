/*
 * Lets a member leave the fake NAS, or an administrator reset the whole device. Both handlers
 * clear users and tokens inside withState, then the data plane's member entries, and last record
 * the event for tests to read. Each of these states has its own lock, taken one after another and
 * not nested.
 */
#include "fakes/membership_routes.h"

#include <random>

#include <nlohmann/json.hpp>

#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

bool administers(FakeNas& nas, const std::string& userId) {
  return nas.withState([&userId](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user && (user->role == "admin" || user->role == "owner");
  });
}

// Draws from 0 to 999999 and pads with zeros on the left, so 0 becomes "000000".
std::string newClaimCode() {
  std::random_device seed;
  std::uniform_int_distribution<int> digits(0, 999999);
  std::string code = std::to_string(digits(seed));
  return std::string(6 - code.size(), '0') + code;
}

}  // namespace

MembershipRouteState& membershipRouteState(FakeNas& nas) { return nas.extension<MembershipRouteState>(); }

std::vector<std::string> usersWhoLeft(FakeNas& nas) {
  MembershipRouteState& st = membershipRouteState(nas);
  std::lock_guard lock(st.mutex);
  return st.leftUserIds;
}

int resetCount(FakeNas& nas) {
  MembershipRouteState& st = membershipRouteState(nas);
  std::lock_guard lock(st.mutex);
  return st.resets;
}

void installMembershipRoutes(FakeNas& nas) {
  MembershipRouteState& st = membershipRouteState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  installDataPlaneRoutes(nas);

  // The handlers keep references to the NAS and to this state, so both must live as long as the
  // routes can be called.
  nas.routeAuthed("POST", "/api/v1/users/leave", [&nas, &st](const HttpRequest&, const std::string& userId) {
    if (administers(nas, userId))
      return HttpResponse::apiError(403, "PERMISSION_DENIED",
                                    "An administrator cannot leave this NAS. Reset the device instead.");
    nas.withState([&userId](NasState& s) {
      std::erase_if(s.users, [&userId](const NasUser& user) { return user.id == userId; });
      s.tokens.revoke(userId);
    });
    {
      DataPlaneNasState& plane = dataPlaneState(nas);
      std::lock_guard lock(plane.mutex);
      // The user id is the mapped value and not the key, so the whole map is searched and every
      // entry leading to this user goes.
      std::erase_if(plane.members, [&userId](const auto& member) { return member.second == userId; });
    }
    std::lock_guard lock(st.mutex);
    st.leftUserIds.push_back(userId);
    return HttpResponse::empty(204);
  });

  nas.routeAuthed(
      "POST", "/api/v1/admin/device/reset-claim", [&nas, &st](const HttpRequest& req, const std::string& userId) {
        if (!administers(nas, userId))
          return HttpResponse::apiError(403, "PERMISSION_DENIED", "Only an administrator can reset the device");
        const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        // Malformed JSON counts as a missing confirm. A confirm that is there but is no string,
        // such as true, gets the other error below.
        if (!body.is_object() || !body.contains("confirm"))
          return HttpResponse::apiError(400, "VALIDATION_MISSING_FIELD", "confirm is required");
        if (!body["confirm"].is_string() || body["confirm"].get<std::string>() != "RESET")
          return HttpResponse::apiError(400, "VALIDATION_CONFIRM_REQUIRED", "Type RESET to confirm");
        const std::string code = newClaimCode();
        // Users, tokens and claim data change in one step, and the device id is copied out for the
        // reply.
        const std::string deviceId = nas.withState([&code](NasState& s) {
          s.users.clear();
          // An empty user id means every user and the type defaults to all, so this empties the
          // token book, the caller's own token included.
          s.tokens.revoke({});
          s.device.claimed = false;
          s.device.claimedAt.reset();
          s.device.claimedBy.reset();
          s.device.claimCode = code;
          return s.device.id;
        });
        {
          DataPlaneNasState& plane = dataPlaneState(nas);
          std::lock_guard lock(plane.mutex);
          plane.members.clear();
        }
        std::lock_guard lock(st.mutex);
        // Counts accepted resets only, since refusals return earlier.
        ++st.resets;
        // A set reply body replaces just the answer: the reset has already happened and been
        // counted, and the new claim code is then found only in the device state.
        if (st.resetReplyBody) return HttpResponse::text(200, *st.resetReplyBody, "application/json");
        return HttpResponse::json(200, nlohmann::json{{"claim_code", code}, {"device_id", deviceId}});
      });
}

}  // namespace lk::fakes
