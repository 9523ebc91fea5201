/*
 * Lets a fake NAS sign in cloud users and describe itself, and builds the account cards that list
 * such devices in the fake cloud. A recognise call goes from ID token to cloud uid to NAS user,
 * then ends in either a TOTP step or a token pair. The connection profile feeds both the profile
 * route and the card entries, so a planted profile shows up in both. Tests and handlers share
 * DataPlaneNasState; its mutex is not recursive, so handlers copy what they need and let go before
 * calling helpers that lock it again.
 */
#include "fakes/data_plane_routes.h"

#include <chrono>

#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

// Kept apart from DataPlaneNasState so that its lock can be held through the whole installation
// while the state's own lock is taken inside it.
struct Installed {
  std::mutex mutex;
  bool done = false;
};

// The cloud ID token's subject when it reads as one that has not expired.
std::optional<std::string> cloudSubject(const std::string& idToken, int64_t now) {
  const nlohmann::json payload = jwtPayload(idToken);
  if (!payload.is_object() || payload.value("typ", "") != "id") return std::nullopt;
  if (!payload.contains("sub") || !payload["sub"].is_string()) return std::nullopt;
  // The expiry is exclusive: with exp 1000 a token is accepted at now 999 and refused at now 1000.
  // A missing or non-integer exp counts as no valid token.
  if (!payload.contains("exp") || !payload["exp"].is_number_integer() || payload["exp"].get<int64_t>() <= now)
    return std::nullopt;
  return payload["sub"].get<std::string>();
}

// Overwrites the three remote blocks with disabled ones that still carry their keys, so readers
// can index them without checking for presence.
nlohmann::json emptyRemoteBlocks(nlohmann::json profile) {
  profile["cloudflare"] = {{"enabled", false}, {"url", ""}, {"healthy", false}};
  profile["custom_domain"] = {{"domain", ""}, {"enabled", false}, {"healthy", false}};
  profile["p2p"] = {{"enabled", false}, {"public_key", ""}, {"cert_fingerprint", ""}, {"signal_key", ""}};
  return profile;
}

void installRecognize(FakeNas& nas) {
  nas.server().route("POST", "/api/v1/auth/recognize", [&nas](const HttpRequest& req) {
    const std::string rid = req.header("X-Request-ID");
    // Parsing without exceptions turns malformed JSON into a discarded value, which is no object
    // and so gets the 400 below.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("id_token") || !body["id_token"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_ID_TOKEN_REQUIRED", "id_token is required", rid);
    if (!body.contains("install_id") || !body["install_id"].is_string() || !body.contains("install_label") ||
        !body["install_label"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_INSTALL_ID_REQUIRED", "install_id is required", rid);
    DataPlaneNasState& st = dataPlaneState(nas);
    std::string userId;
    std::string registryKey;
    std::string cloudUid;
    {
      std::lock_guard lock(st.mutex);
      // Recorded before the token is checked, so calls refused with 401 or 404 are listed too;
      // those that failed the field checks above are not.
      st.recognizeBodies.push_back(body);
      const auto uid = cloudSubject(body["id_token"].get<std::string>(), nas.now());
      if (!uid) return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "The ID token is not valid", rid);
      // A valid token alone is not enough: the uid must have been mapped to a NAS user, as
      // addMembership does, or the answer is 404.
      const auto member = st.members.find(*uid);
      if (member == st.members.end())
        return HttpResponse::apiError(404, "NOT_FOUND_MEMBERSHIP", "No membership for this user", rid);
      userId = member->second;
      registryKey = st.registryKey;
      cloudUid = *uid;
    }
    // Must stay outside the block above, because totpStepReply takes the same mutex. When a step
    // is due, the 200 reply carries a totp_token and no access or refresh token.
    if (const auto step = totpStepReply(nas, cloudUid, userId)) return HttpResponse::json(200, *step);
    const TokenPair pair = nas.signIn(userId);
    nlohmann::json reply = {{"access_token", pair.accessToken}, {"refresh_token", pair.refreshToken}};
    if (!registryKey.empty()) reply["registry_key"] = registryKey;
    return HttpResponse::json(200, reply);
  });
}

void installAccountRoutes(FakeNas& nas) {
  nas.routeAuthed("GET", "/api/v1/me", [&nas](const HttpRequest&, const std::string& userId) {
    // The key is copied in its own scope, so the data-plane lock is already released when
    // withState is entered.
    const std::string registryKey = [&] {
      DataPlaneNasState& st = dataPlaneState(nas);
      std::lock_guard lock(st.mutex);
      return st.registryKey;
    }();
    return nas.withState([&](const NasState& s) {
      const NasUser* user = s.user(userId);
      if (!user) return HttpResponse::apiError(404, "NOT_FOUND_USER", "No such user");
      return HttpResponse::json(200, {{"id", user->id},
                                      {"display_name", user->displayName},
                                      {"email", user->email},
                                      {"role", user->role},
                                      {"registry_key", registryKey},
                                      {"device_id", s.device.id}});
    });
  });
  nas.routeAuthed("GET", "/api/v1/device/connection-profile", [&nas](const HttpRequest&, const std::string&) {
    // Each request gets its own copy, so what the hook changes reaches this reply only and leaves
    // a planted profile as it was.
    nlohmann::json profile = connectionProfileJson(nas);
    std::function<void(nlohmann::json&)> hook;
    {
      DataPlaneNasState& st = dataPlaneState(nas);
      std::lock_guard lock(st.mutex);
      hook = st.onProfileRead;
    }
    // Called without the lock, so the hook may lock the state itself, for instance to plant a
    // different profile for the next read.
    if (hook) hook(profile);
    return HttpResponse::json(200, profile);
  });
  nas.routeAuthed("GET", "/api/v1/drives", [&nas](const HttpRequest&, const std::string&) {
    return nas.withState([](const NasState& s) {
      nlohmann::json drives = nlohmann::json::array();
      for (const auto& d : s.drives)
        drives.push_back({{"id", d.id},
                          {"name", d.name},
                          {"total_bytes", d.totalBytes},
                          {"used_bytes", d.usedBytes},
                          {"health", d.health},
                          {"device_id", s.device.id},
                          {"label", d.label},
                          {"mount_path", d.mountPath},
                          {"is_available", d.isAvailable},
                          {"is_removable", d.isRemovable},
                          {"read_only", d.readOnly},
                          {"smart_status", d.smartStatus}});
      // The key is added only for unreadable drives and is absent otherwise, not false. The index
      // fits because the array was filled from the same list in the same order.
      for (size_t i = 0; i < s.drives.size(); ++i)
        if (s.drives[i].unreadable) drives[i]["unreadable"] = true;
      return HttpResponse::json(200, drives);
    });
  });
}

}  // namespace

std::optional<nlohmann::json> totpStepReply(FakeNas& nas, const std::string& cloudUid, const std::string& userId) {
  DataPlaneNasState& st = dataPlaneState(nas);
  std::lock_guard lock(st.mutex);
  // Presence in the map decides and the mapped bool is not read, so an entry set to false still
  // demands the step. The set-up flag below works the same way, and matters only for uids listed
  // here.
  if (!st.totpRequired.count(cloudUid)) return std::nullopt;
  const std::string token = "totp-" + randomHex(8);
  // Every call issues another token and keeps the earlier ones, so several tokens may point to the
  // same NAS user.
  st.totpTokens[token] = userId;
  nlohmann::json reply = {{"totp_token", token}};
  if (st.totpSetupRequired.count(cloudUid)) reply["totp_setup_required"] = true;
  return reply;
}

std::optional<std::string> cloudIdTokenSubject(const std::string& idToken, int64_t now) {
  return cloudSubject(idToken, now);
}

DataPlaneNasState& dataPlaneState(FakeNas& nas) { return nas.extension<DataPlaneNasState>(); }

void installDataPlaneRoutes(FakeNas& nas) {
  Installed& installed = nas.extension<Installed>();
  // Held until the routes are registered, so a concurrent second caller returns only once they are
  // in place.
  std::lock_guard lock(installed.mutex);
  if (installed.done) return;
  installed.done = true;
  {
    DataPlaneNasState& st = dataPlaneState(nas);
    std::lock_guard stLock(st.mutex);
    // A key set before installation is kept. Otherwise it derives from the device id: "nas-1"
    // gives "reg-nas-1".
    if (st.registryKey.empty()) st.registryKey = "reg-" + nas.deviceId();
  }
  installRecognize(nas);
  installAccountRoutes(nas);
}

std::string addMembership(FakeNas& nas, const std::string& cloudUid, const std::string& email,
                          const std::string& role) {
  const NasUser user = nas.addUser(email, email, role);
  DataPlaneNasState& st = dataPlaneState(nas);
  std::lock_guard lock(st.mutex);
  // Adding the same cloud uid again points it at the newly added user, and later sign-ins use that
  // one.
  st.members[cloudUid] = user.id;
  return user.id;
}

nlohmann::json connectionProfileJson(FakeNas& nas) {
  {
    DataPlaneNasState& st = dataPlaneState(nas);
    std::lock_guard lock(st.mutex);
    // A planted profile is returned exactly as it stands; no device id, LAN or remote blocks are
    // filled in.
    if (st.connectionProfile) return *st.connectionProfile;
  }
  const auto [id, name] = nas.withState([](const NasState& s) { return std::make_pair(s.device.id, s.device.name); });
  nlohmann::json profile = {
      {"device_id", id},
      {"device_name", name},
      {"lan", {{"ips", nlohmann::json::array({nas.server().host()})}, {"port", nas.port()}, {"healthy", true}}}};
  return emptyRemoteBlocks(std::move(profile));
}

nlohmann::ordered_json cardEntryJson(FakeNas& nas, const std::string& role,
                                     std::optional<std::vector<std::string>> lanIps) {
  // The profile is const, and indexing a const JSON object requires the key to exist. A planted
  // profile must therefore contain "lan", "cloudflare", "custom_domain" and "p2p" before a card
  // entry is built from it.
  const nlohmann::json profile = connectionProfileJson(nas);
  nlohmann::json lan = profile["lan"];
  if (lanIps) lan["ips"] = *lanIps;
  std::string registryKey;
  {
    DataPlaneNasState& st = dataPlaneState(nas);
    std::lock_guard lock(st.mutex);
    registryKey = st.registryKey;
  }
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["name"] = profile.value("device_name", "");
  entry["role"] = role;
  entry["lan"] = lan;
  entry["cloudflare"] = profile["cloudflare"];
  entry["last_seen"] = isoTimestamp(std::chrono::system_clock::now());
  // With an empty registry key the entry leaves the field out instead of carrying an empty string.
  if (!registryKey.empty()) entry["registry_key"] = registryKey;
  entry["custom_domain"] = profile["custom_domain"];
  entry["p2p"] = profile["p2p"];
  return entry;
}

void putAccountCard(FakeCloud& cloud, const std::string& uid,
                    const std::vector<std::pair<std::string, nlohmann::ordered_json>>& nases,
                    const std::string& activeDeviceId) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schema"] = 2;
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  // The ordered object keeps the order of the list. A repeated device id stays at its first
  // position but takes the last entry's value.
  for (const auto& [deviceId, entry] : nases) entries[deviceId] = entry;
  doc["nases"] = entries;
  for (const auto& [deviceId, entry] : nases) {
    // With entries "a" and "b" and active id "b", only b's name and connection blocks are copied
    // to the top level. An empty or unlisted id leaves the document with just "schema" and
    // "nases".
    if (deviceId != activeDeviceId) continue;
    doc["device_id"] = deviceId;
    doc["device_name"] = entry.value("name", "");
    // A block the entry lacks becomes an empty object, so an active card always has all four at
    // the top level.
    doc["lan"] = entry.value("lan", nlohmann::ordered_json::object());
    doc["cloudflare"] = entry.value("cloudflare", nlohmann::ordered_json::object());
    doc["custom_domain"] = entry.value("custom_domain", nlohmann::ordered_json::object());
    doc["p2p"] = entry.value("p2p", nlohmann::ordered_json::object());
  }
  cloud.withState([&](CloudState& s) { s.writeCard(uid, doc, std::nullopt, false); });
}

}  // namespace lk::fakes
