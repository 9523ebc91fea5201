/*
 * Answers the device, session and TOTP requests of a FakeNas. The device routes check the body,
 * then the cloud ID token, then the claim, invite or access code, find or create the member, and
 * end in a token pair or, for join and confirm-access, possibly a TOTP step first. Scripted codes
 * and counters live in NasAuthState, while members, pending TOTP tokens and the registry key live
 * in DataPlaneNasState. Each state has its own mutex, and the handlers lock them in separate
 * scopes, not one inside the other.
 */
#include "fakes/nas_auth_routes.h"

#include <nlohmann/json.hpp>

#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

// Kept as an extension of its own so that the once-per-NAS flag stays out of the NasAuthState that
// tests script.
struct Installed {
  std::mutex mutex;
  bool done = false;
};

// Parsing runs with exceptions off, so bad JSON yields a discarded value. That is no object
// either, and it gives nullopt just like an array or a number does.
std::optional<nlohmann::json> objectBody(const HttpRequest& req) {
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// A missing key and a value that is no string both read as "". Where a field is required, the
// caller has to test for empty itself.
std::string textField(const nlohmann::json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

HttpResponse pairReply(FakeNas& nas, const std::string& userId) {
  // The sign-in happens before the data-plane lock is taken, which covers only the registry key.
  const TokenPair pair = nas.signIn(userId);
  nlohmann::json reply = {{"access_token", pair.accessToken}, {"refresh_token", pair.refreshToken}};
  DataPlaneNasState& st = dataPlaneState(nas);
  std::lock_guard lock(st.mutex);
  // The key is left out of the reply, not sent empty, when none is set.
  if (!st.registryKey.empty()) reply["registry_key"] = st.registryKey;
  return HttpResponse::json(200, reply);
}

// A pair, or the TOTP step the uid must pass first.
HttpResponse gateReply(FakeNas& nas, const std::string& uid, const std::string& userId) {
  // The TOTP step is also answered with 200, so a client must tell it from a token pair by the
  // body.
  if (const auto step = totpStepReply(nas, uid, userId)) return HttpResponse::json(200, *step);
  return pairReply(nas, userId);
}

// The NAS user of the uid, made a member with role when it is none yet.
std::string memberFor(FakeNas& nas, const std::string& uid, const std::string& role) {
  {
    DataPlaneNasState& st = dataPlaneState(nas);
    std::lock_guard lock(st.mutex);
    const auto found = st.members.find(uid);
    // An existing member keeps its user id and role; the role argument counts only for a new one.
    // The lock ends with this block, before addMembership runs, so that call is free to take the
    // same non-recursive mutex.
    if (found != st.members.end()) return found->second;
  }
  return addMembership(nas, uid, uid + "@example.com", role);
}

// The uid of a valid cloud ID token in the body, or the 401 / 400 to answer.
std::optional<std::string> cloudUid(FakeNas& nas, const nlohmann::json& body) {
  // A missing id_token is passed on as "", and nas.now() is the time the token is judged at.
  return cloudIdTokenSubject(textField(body, "id_token"), nas.now());
}

// These routes are not registered through routeAuthed because the caller has no NAS token yet; the
// cloud ID token in the body identifies it.
void installDeviceRoutes(FakeNas& nas) {
  nas.server().route("POST", "/api/v1/device/claim", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    const auto uid = cloudUid(nas, *body);
    if (!uid) return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The ID token is not valid");
    // Both values are read in one withState call, so they belong to the same moment.
    const auto [claimed, code] =
        nas.withState([](const NasState& s) { return std::make_pair(s.device.claimed, s.device.claimCode); });
    if (claimed) return HttpResponse::apiError(409, "CONFLICT_DEVICE_CLAIMED", "This NAS is already claimed");
    // The empty test matters: with no claim code set, a body without claim_code would read as ""
    // and match.
    if (code.empty() || textField(*body, "claim_code") != code)
      return HttpResponse::apiError(400, "VALIDATION_BAD_CODE", "The claim code is not valid");
    // The membership comes first because claim needs its user id. The reply then goes straight to
    // a token pair, without the TOTP gate.
    const std::string userId = memberFor(nas, *uid, "owner");
    nas.claim(userId);
    return pairReply(nas, userId);
  });
  nas.server().route("POST", "/api/v1/device/join", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    const auto uid = cloudUid(nas, *body);
    if (!uid) return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The ID token is not valid");
    std::string role;
    {
      NasAuthState& st = nasAuthState(nas);
      std::lock_guard lock(st.mutex);
      // The invite is read and not removed, so one code can serve several joins.
      const auto invite = st.invites.find(textField(*body, "invite_code"));
      if (invite == st.invites.end())
        return HttpResponse::apiError(403, "AUTH_INVALID_INVITE", "The invite code is not valid");
      // Copied so that the lock can end before memberFor and gateReply lock the other state.
      role = invite->second;
    }
    return gateReply(nas, *uid, memberFor(nas, *uid, role));
  });
  nas.server().route("POST", "/api/v1/device/request-access", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    if (!cloudUid(nas, *body)) return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The ID token is not valid");
    NasAuthState& st = nasAuthState(nas);
    std::lock_guard lock(st.mutex);
    // The request leaves only this count behind. The code that confirm-access expects has to be
    // put into accessCodes separately.
    ++st.accessRequests;
    return HttpResponse::json(200, {{"request_id", "req-" + randomHex(6)}});
  });
  nas.server().route("POST", "/api/v1/device/confirm-access", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    const auto uid = cloudUid(nas, *body);
    if (!uid) return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The ID token is not valid");
    {
      NasAuthState& st = nasAuthState(nas);
      std::lock_guard lock(st.mutex);
      // Codes are filed under the uid from the ID token, so a code given for another uid does not
      // work here. A match does not use the code up.
      const auto code = st.accessCodes.find(*uid);
      if (code == st.accessCodes.end() || code->second != textField(*body, "otp"))
        return HttpResponse::apiError(403, "AUTH_BAD_CODE", "The code is not valid");
    }
    return gateReply(nas, *uid, memberFor(nas, *uid, "member"));
  });
}

void installSessionRoutes(FakeNas& nas) {
  nas.server().route("POST", "/api/v1/auth/totp/verify", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    std::string userId;
    {
      DataPlaneNasState& st = dataPlaneState(nas);
      std::lock_guard lock(st.mutex);
      // The token stays in the map whatever the outcome, so a wrong code can be followed by
      // another try with the same token.
      const auto token = st.totpTokens.find(textField(*body, "totp_token"));
      if (token == st.totpTokens.end())
        return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The TOTP token is not valid");
      userId = token->second;
    }
    {
      NasAuthState& st = nasAuthState(nas);
      std::lock_guard lock(st.mutex);
      if (textField(*body, "code") != st.totpCode)
        return HttpResponse::apiError(401, "AUTH_INVALID_TOTP", "The code is not valid");
    }
    return pairReply(nas, userId);
  });
  // Needs no bearer and checks only that refresh_token is a non-empty string; the token itself is
  // not looked up.
  nas.server().route("POST", "/api/v1/auth/logout", [](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body || textField(*body, "refresh_token").empty())
      return HttpResponse::apiError(400, "VALIDATION_MISSING_FIELD", "refresh_token is required");
    return HttpResponse::json(200, nlohmann::json::object());
  });
  nas.routeAuthed("POST", "/api/v1/auth/lock", [&nas](const HttpRequest& req, const std::string& userId) {
    const auto body = objectBody(req);
    if (!body || textField(*body, "notification_id").empty())
      return HttpResponse::apiError(400, "VALIDATION_MISSING_FIELD", "notification_id is required");
    std::optional<bool> recovery;
    {
      NasAuthState& st = nasAuthState(nas);
      std::lock_guard lock(st.mutex);
      // Refused before anything is revoked, so the user's tokens stay as they were.
      if (st.lockInstallTooNew)
        return HttpResponse::apiError(403, "PERMISSION_LOCK_INSTALL_TOO_NEW", "This install signed in after the alert");
      recovery = st.recoveryWasOn;
    }
    // Revoking has to come before pairReply, or the pair just issued would be revoked with the old
    // ones.
    nas.revokeTokens(userId);
    HttpResponse reply = pairReply(nas, userId);
    // Tests whether a value is set, not what it is, so a scripted false is still sent as
    // recovery_was_on. The reply body is already text and is parsed again to add the field.
    if (recovery) {
      nlohmann::json json = nlohmann::json::parse(reply.body);
      json["recovery_was_on"] = *recovery;
      reply = HttpResponse::json(200, json);
    }
    return reply;
  });
  nas.routeAuthed("PUT", "/api/v1/me", [&nas](const HttpRequest& req, const std::string& userId) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    return nas.withState([&](NasState& s) {
      for (NasUser& user : s.users) {
        if (user.id != userId) continue;
        // A field missing from the body keeps its stored value; one that is present is written,
        // even when it is empty.
        if (body->contains("display_name")) user.displayName = textField(*body, "display_name");
        if (body->contains("email")) user.email = textField(*body, "email");
        return HttpResponse::json(200, {{"id", user.id}, {"display_name", user.displayName}, {"email", user.email}});
      }
      return HttpResponse::apiError(404, "NOT_FOUND_USER", "No such user");
    });
  });
}

// TOTP enrolment: a pending TOTP token in the body (the sign-in forces the set-up),
// else the bearer of a signed-in user. Answers the 401 to send, or none; `userId`
// receives the enrolling user.
std::optional<HttpResponse> enrolmentRefusal(FakeNas& nas, const HttpRequest& req, const nlohmann::json& body,
                                             std::string* userId = nullptr) {
  // The mere presence of totp_token picks this path, so an unknown token is refused even if the
  // request also carries a good bearer.
  if (body.contains("totp_token")) {
    DataPlaneNasState& st = dataPlaneState(nas);
    std::lock_guard lock(st.mutex);
    const auto token = st.totpTokens.find(textField(body, "totp_token"));
    if (token == st.totpTokens.end())
      return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The TOTP token is not valid");
    if (userId) *userId = token->second;
    return std::nullopt;
  }
  const std::optional<std::string> bearer = nas.authenticate(req);
  if (!bearer) return nas.authFailure(req);
  if (userId) *userId = *bearer;
  return std::nullopt;
}

void installTotpEnrolmentRoutes(FakeNas& nas) {
  // Hands out the scripted secret and URL and records nothing; enrolment is stored by the confirm
  // route.
  nas.server().route("POST", "/api/v1/auth/totp/setup", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    // A filled optional is the refusal to send; an empty one means go on.
    if (auto refusal = enrolmentRefusal(nas, req, *body)) return *refusal;
    NasAuthState& st = nasAuthState(nas);
    std::lock_guard lock(st.mutex);
    return HttpResponse::json(200, {{"secret", st.totpSecret}, {"otpauth_url", st.totpOtpauthUrl}});
  });
  nas.server().route("POST", "/api/v1/auth/totp/confirm", [&nas](const HttpRequest& req) {
    const auto body = objectBody(req);
    if (!body) return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    std::string userId;
    if (auto refusal = enrolmentRefusal(nas, req, *body, &userId)) return *refusal;
    NasAuthState& st = nasAuthState(nas);
    std::lock_guard lock(st.mutex);
    // A wrong code is a 400 here, while the verify route answers 401 for it.
    if (textField(*body, "code") != st.totpCode)
      return HttpResponse::apiError(400, "VALIDATION_TOTP_CODE", "The code is not valid");
    // Each successful confirmation is counted, but the set holds a user once however often it
    // confirms.
    ++st.totpConfirmations;
    st.totpEnrolled.insert(userId);
    return HttpResponse::json(200, {{"backup_codes", st.backupCodes}});
  });
  nas.routeAuthed("GET", "/api/v1/auth/totp", [&nas](const HttpRequest&, const std::string& userId) {
    NasAuthState& st = nasAuthState(nas);
    std::lock_guard lock(st.mutex);
    // "enrolled" is about the calling user, "required" about the whole NAS.
    return HttpResponse::json(200, {{"enrolled", st.totpEnrolled.count(userId) > 0}, {"required", st.totpRequired}});
  });
}

}  // namespace

NasAuthState& nasAuthState(FakeNas& nas) { return nas.extension<NasAuthState>(); }

void installNasAuthRoutes(FakeNas& nas) {
  // Runs on every call, ahead of the done check, so it has to cope with repeated calls itself.
  installDataPlaneRoutes(nas);
  Installed& installed = nas.extension<Installed>();
  // Held until all routes are registered, so a second caller returns only once they are in place.
  std::lock_guard lock(installed.mutex);
  if (installed.done) return;
  installed.done = true;
  installDeviceRoutes(nas);
  installSessionRoutes(nas);
  installTotpEnrolmentRoutes(nas);
}

}  // namespace lk::fakes
