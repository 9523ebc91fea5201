/*
 * Serves a fake NAS's key records, recovery halves and encrypted folders, all kept in one
 * E2eeNasState per NAS. installE2eeRoutes() fetches that state, adds the file and upload routes it
 * builds on, then registers handlers that hold references to the NAS and the state. A handler
 * checks the request body first, then locks the state's mutex to read or change it, so a malformed
 * request leaves the state as it was. The base64 helpers at the end are shared by the field checks
 * and by the metadata text stored with an entry.
 */
#include "fakes/e2ee_routes.h"

#include <openssl/evp.h>

#include <chrono>

#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"

namespace lk::fakes {

namespace {

// Echoes the caller's X-Request-ID into the error body; header() gives an empty text when the
// request had none.
HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

// Uses the NAS's own clock, not the machine's, so stored times follow the time a test sets. The
// clock counts whole seconds.
std::string nowText(FakeNas& nas) {
  return isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nas.now())));
}

// The body as an object, or none.
std::optional<nlohmann::json> objectBody(const HttpRequest& req) {
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object. Broken JSON and a valid array or number therefore take the same way out.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// Under no lock: the first of `keys` that is missing or not a standard-base64 text.
std::optional<HttpResponse> badBase64Field(const HttpRequest& req, const nlohmann::json& body,
                                           std::initializer_list<const char*> keys) {
  // Keys are checked in the order given and the first failure is answered, so a body with several
  // faults reports one. For each key a missing field is told apart from a badly encoded one by its
  // error code.
  for (const char* key : keys) {
    if (!body.contains(key)) return refuse(req, 400, "VALIDATION_MISSING_FIELD", std::string(key) + " is required");
    if (!body[key].is_string() || !fromStandardBase64(body[key].get<std::string>()))
      return refuse(req, 400, "VALIDATION_BAD_FIELD", std::string(key) + " must be standard base64");
  }
  // No value means that each listed key is present and decodes, so callers may then read them as
  // strings without checking again.
  return std::nullopt;
}

// Shows whether a half is stored and its two times, and leaves out escrow_id, rk_nas and the
// wrapped key; those leave through the release route. A stored half must have both time keys,
// since they are read from a const object; the PUT handler sets both.
nlohmann::json recoveryStatus(const std::optional<nlohmann::ordered_json>& recovery) {
  if (!recovery) return {{"enabled", false}, {"created_at", nullptr}, {"last_used_at", nullptr}};
  return {{"enabled", true}, {"created_at", (*recovery)["created_at"]}, {"last_used_at", (*recovery)["last_used_at"]}};
}

// Takes one of an "on command" count.
bool take(int& count) {
  // A count of 2 makes two calls return true and leaves 0, after which calls return false and
  // change nothing. The counts live in E2eeNasState, so the caller holds its mutex.
  if (count <= 0) return false;
  --count;
  return true;
}

// The cloud uid of a re-authentication token that is current, none otherwise.
std::optional<std::string> reauthSubject(FakeNas& nas, FakeCloud* cloud, const std::string& token) {
  // With no cloud attached the token is judged by itself against the NAS clock. With one, the
  // cloud's token book decides, at the cloud's clock, so a token that a test expired there is
  // refused here too.
  if (!cloud) return cloudIdTokenSubject(token, nas.now());
  const int64_t now = cloud->now();
  const TokenVerdict verdict = cloud->withState([&](const CloudState& s) { return s.tokens.check(token, "id", now); });
  if (!verdict) return std::nullopt;
  return verdict.userId;
}

// The handlers keep references to nas and st beyond this call, so both must outlive the routes.
void installKeyRoutes(FakeNas& nas, E2eeNasState& st) {
  nas.routeAuthed("GET", kE2eeKeysRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    if (!st.keys) return refuse(req, 404, "NOT_FOUND_E2EE_KEYS", "Encryption has not been set up");
    return HttpResponse::json(200, *st.keys);
  });
  nas.routeAuthed("PUT", kE2eeKeysRoute, [&nas, &st](const HttpRequest& req, const std::string&) {
    const std::optional<nlohmann::json> body = objectBody(req);
    if (!body) return refuse(req, 400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    if (auto bad = badBase64Field(req, *body, {"kdf_salt", "wrapped_master_key", "verifier"})) return *bad;
    if (!body->contains("kdf_params") || !(*body)["kdf_params"].is_object())
      return refuse(req, 400, "VALIDATION_MISSING_FIELD", "kdf_params is required");
    // The NAS keeps its own time: a client that sends one is wrong.
    if (body->size() != 4) return refuse(req, 400, "VALIDATION_BAD_FIELD", "Only the four key fields are accepted");
    // All four fields are known to be present and the body has exactly four, so nothing unknown
    // gets past here. Copying them one by one into an ordered object fixes the key order of the
    // answer.
    nlohmann::ordered_json record;
    record["kdf_salt"] = (*body)["kdf_salt"];
    record["kdf_params"] = (*body)["kdf_params"];
    record["wrapped_master_key"] = (*body)["wrapped_master_key"];
    record["verifier"] = (*body)["verifier"];
    record["created_at"] = nowText(nas);
    std::lock_guard lock(st.mutex);
    // A second PUT replaces the whole record, including created_at. The answer is built from the
    // local copy, which equals what was stored.
    st.keys = record;
    return HttpResponse::json(200, record);
  });
}

void installRecoveryRoutes(FakeNas& nas, E2eeNasState& st) {
  nas.routeAuthed("GET", kE2eeRecoveryRoute, [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    return HttpResponse::json(200, recoveryStatus(st.recovery));
  });
  nas.routeAuthed("PUT", kE2eeRecoveryRoute, [&nas, &st](const HttpRequest& req, const std::string&) {
    const std::optional<nlohmann::json> body = objectBody(req);
    if (!body) return refuse(req, 400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    if (auto bad = badBase64Field(req, *body, {"escrow_id", "rk_nas", "wrapped_master_key"})) return *bad;
    nlohmann::ordered_json half;
    half["escrow_id"] = (*body)["escrow_id"];
    half["rk_nas"] = (*body)["rk_nas"];
    half["wrapped_master_key"] = (*body)["wrapped_master_key"];
    half["created_at"] = nowText(nas);
    // A new half starts unused, even when it replaces one that had been released; the release
    // handler fills this in.
    half["last_used_at"] = nullptr;
    std::lock_guard lock(st.mutex);
    // Checked after the body, so a malformed PUT does not spend one of the commanded 404 answers.
    if (take(st.recoveryNotFound)) return refuse(req, 404, "NOT_FOUND_E2EE_RECOVERY", "Phone recovery is not on");
    st.recovery = half;
    return HttpResponse::json(200, recoveryStatus(st.recovery));
  });
  nas.routeAuthed("DELETE", kE2eeRecoveryRoute, [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    // take() stands first so that a commanded 404 is spent even when no half is stored. With a
    // count of 1 and a stored half, the first DELETE answers 404 and keeps the half, and the
    // second removes it.
    if (take(st.recoveryNotFound) || !st.recovery)
      return refuse(req, 404, "NOT_FOUND_E2EE_RECOVERY", "Phone recovery is not on");
    st.recovery.reset();
    return HttpResponse::empty(204);
  });
  // Goes through the checks in a fixed order: body, commanded refusals, token, membership, then
  // the half itself. The state's mutex is taken twice, for the commands and for the half, and is
  // free while the token and the member list are looked at.
  nas.routeAuthed("POST", kE2eeReleaseRoute, [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const std::optional<nlohmann::json> body = objectBody(req);
    if (!body) return refuse(req, 400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    if (!body->contains("reauth_token") || !(*body)["reauth_token"].is_string())
      return refuse(req, 400, "VALIDATION_MISSING_FIELD", "reauth_token is required");
    FakeCloud* cloud = nullptr;
    {
      std::lock_guard lock(st.mutex);
      // The rate limit comes before the stale answer. With both counts at 1, the first call
      // answers 429 and spends just that one, and the next answers 401.
      if (take(st.rateLimited)) return refuse(req, 429, "RATE_LIMIT_E2EE_RECOVERY", "Too many recovery attempts");
      if (take(st.reauthStale)) return refuse(req, 401, "AUTH_REAUTH_STALE", "The phone confirmation is too old");
      // Copied out under the lock because installE2eeRoutes() may attach a cloud later; the token
      // is then checked without holding st.mutex.
      cloud = st.cloud;
    }
    const std::optional<std::string> uid = reauthSubject(nas, cloud, (*body)["reauth_token"].get<std::string>());
    if (!uid) return refuse(req, 401, "AUTH_REAUTH_STALE", "The phone confirmation is too old");
    {
      DataPlaneNasState& members = dataPlaneState(nas);
      std::lock_guard lock(members.mutex);
      // The member list maps a cloud uid to the NAS user. A valid token of an unknown uid, or of a
      // uid mapped to someone other than the caller of this request, gets 403.
      const auto member = members.members.find(*uid);
      if (member == members.members.end() || member->second != userId)
        return refuse(req, 403, "PERMISSION_DENIED", "That confirmation belongs to another account");
    }
    const std::string now = nowText(nas);
    std::lock_guard lock(st.mutex);
    // Read again under the lock, because a DELETE may have removed the half since the first locked
    // block.
    if (take(st.recoveryNotFound) || !st.recovery)
      return refuse(req, 404, "NOT_FOUND_E2EE_RECOVERY", "Phone recovery is not on");
    (*st.recovery)["last_used_at"] = now;
    ++st.releases;
    // A reference into the state, valid while the lock is held; the answer copies the three fields
    // out before the lock goes. The two times are left out.
    const nlohmann::ordered_json& half = *st.recovery;
    return HttpResponse::json(200, {{"escrow_id", half["escrow_id"]},
                                    {"rk_nas", half["rk_nas"]},
                                    {"wrapped_master_key", half["wrapped_master_key"]}});
  });
}

// Creates a folder entry whose visible name is the sealed one. Checks run from the body to the
// shared list to the parent, so a parent id on the shared list gets 403 even where no such entry
// exists.
void installFolderRoutes(FakeNas& nas, E2eeNasState& st) {
  nas.routeAuthed("POST", kE2eeFoldersRoute, [&nas, &st](const HttpRequest& req, const std::string&) {
    const std::optional<nlohmann::json> body = objectBody(req);
    if (!body) return refuse(req, 400, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    if (auto bad = badBase64Field(req, *body, {"wrapped_folder_key"})) return *bad;
    for (const char* key : {"parent_id", "sealed_name"})
      if (!body->contains(key) || !(*body)[key].is_string() || (*body)[key].get<std::string>().empty())
        return refuse(req, 400, "VALIDATION_MISSING_FIELD", std::string(key) + " is required");
    const std::string parentId = (*body)["parent_id"].get<std::string>();
    const std::string sealedName = (*body)["sealed_name"].get<std::string>();
    {
      std::lock_guard lock(st.mutex);
      // Looks up the parent id itself and does not walk further up the tree, so a test that wants
      // a refusal lists the direct parent.
      if (st.sharedFolders.count(parentId))
        return refuse(req, 403, "PERMISSION_E2EE_ANCESTOR_SHARED", "A folder above this one is shared");
    }
    const std::optional<FakeEntry> parent = entryOf(nas, parentId);
    // A parent that is a file is answered the same way as one that does not exist.
    if (!parent || !parent->isDir) return refuse(req, 404, "NOT_FOUND_FILE", "No such folder");
    FakeEntry dir;
    dir.id = "e2ee-dir-" + randomHex(6);
    dir.name = sealedName;
    dir.parentId = parentId;
    dir.isDir = true;
    // The new folder joins its parent's drive; the request has no say in it.
    dir.driveId = parent->driveId;
    dir.storageKind = "e2ee";
    // Keeps the wrapped key and sealed name together as one opaque text on the entry, the form
    // described at e2eeMetaText().
    dir.e2eeMeta = e2eeMetaText("wrapped_folder_key", (*body)["wrapped_folder_key"].get<std::string>(), sealedName);
    putEntry(nas, dir);
    return HttpResponse::json(201, fileEntryJson(dir));
  });
}

}  // namespace

E2eeNasState& e2eeNasState(FakeNas& nas) { return nas.extension<E2eeNasState>(); }

void installE2eeRoutes(FakeNas& nas, FakeCloud* cloud) {
  E2eeNasState& st = e2eeNasState(nas);
  {
    std::lock_guard lock(st.mutex);
    // Done before the installed check, so a later call can attach or swap the cloud of a NAS that
    // already has its routes. A null cloud leaves the present one in place.
    if (cloud) st.cloud = cloud;
    if (st.installed) return;
    st.installed = true;
  }
  // The flag is already set and the lock released here, so a repeated call returns early and the
  // other installers run without st.mutex held.
  installFileApiRoutes(nas);
  installUploadRoutes(nas);
  installKeyRoutes(nas, st);
  installRecoveryRoutes(nas, st);
  installFolderRoutes(nas, st);
}

std::string standardBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Checks length, padding and alphabet itself before decoding, because EVP_DecodeBlock is more
// lenient, for instance about surrounding white space.
std::optional<std::string> fromStandardBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Covers the characters before the padding. A "=" further in, or a third one at the end, is not
  // in the alphabet and is refused here.
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return std::nullopt;
  }
  // EVP_DecodeBlock writes whole groups of three and counts padding as zero bytes. For "TQ==" it
  // returns 3, and taking off the padding of 2 leaves the one byte "M".
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The comparison that follows encodes the bytes again. "TR==" also decodes to "M", but that
  // encodes to "TQ==", so "TR==" is refused.
  out.resize(static_cast<size_t>(n) - padding);
  // Only the canonical text of those bytes (no stray bits in the last character).
  if (standardBase64(out) != text) return std::nullopt;
  return out;
}

// The ordered object keeps the key field ahead of sealed_name, so equal input gives equal text.
// dump() throws when a value is not valid UTF-8.
std::string e2eeMetaText(const std::string& keyName, const std::string& wrappedKey, const std::string& sealedName) {
  nlohmann::ordered_json meta;
  meta[keyName] = wrappedKey;
  meta["sealed_name"] = sealedName;
  return standardBase64(meta.dump());
}

// Three things must hold in turn: canonical base64, a JSON object inside, and a string under
// wrapped_file_key. The sealed name in the same object is not looked at.
std::optional<std::string> wrappedFileKeyOfMetaHeader(const std::string& header) {
  const std::optional<std::string> text = fromStandardBase64(header);
  if (!text) return std::nullopt;
  const nlohmann::json meta = nlohmann::json::parse(*text, nullptr, false);
  if (!meta.is_object() || !meta.contains("wrapped_file_key") || !meta["wrapped_file_key"].is_string())
    return std::nullopt;
  return meta["wrapped_file_key"].get<std::string>();
}

}  // namespace lk::fakes
