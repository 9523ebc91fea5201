/*
 * Serves the account side of the fake cloud: card, deletion, registry and recovery halves.
 * Handlers draw on two stores: CloudState, entered through withState, has the users, cards and
 * registries, while CloudRoutesState, guarded by its own mutex, has the test switches, deletion
 * records and recovery halves. No handler here enters withState while holding that mutex. Deletion
 * uses both in turn: it identifies the caller in CloudState, settles refusals and choices in
 * CloudRoutesState, then marks the user deleted in CloudState.
 */
#include "fakes/cloud_routes.h"

#include <optional>
#include <vector>

#include "fakes/fake_cloud.h"

namespace lk::fakes {
namespace {

// Reads a version with or without its quotes: both "7" in quotes and a bare 7 give 7. Text that is
// empty, has no leading number or overflows gives nullopt, and so does a weak tag such as W/"7",
// whose quotes are not stripped because the first character is W.
std::optional<int64_t> parseIfMatch(const std::string& header) {
  std::string text = header;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const int64_t value = std::stoll(text, &used);
    // stoll stops at the first character it can't use, so 7x would pass as 7 without this check.
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The answer's members are an object keyed by user id.
bool isMember(const nlohmann::json& members, const std::string& uid) {
  // find on a value that is no object returns end(), so an odd planted answer counts as having no
  // members.
  const auto list = members.find("members");
  return list != members.end() && list->is_object() && list->contains(uid);
}

// The card is kept and answered in its own key order (never through nlohmann::json,
// which sorts keys).
void installAccountCard(FakeCloud& cloud) {
  cloud.routeAuthed("GET", "/v1/account-card", [&cloud](const HttpRequest&, const std::string& uid) {
    return cloud.withState([&](CloudState& s) {
      auto it = s.cards.find(uid);
      if (it == s.cards.end()) return FakeCloud::error(404, "NOT_FOUND", "no account card");
      nlohmann::ordered_json body = nlohmann::ordered_json::object();
      body["doc"] = it->second.doc;
      body["version"] = it->second.version;
      return HttpResponse::text(200, body.dump(), "application/json");
    });
  });
  cloud.routeAuthed("PUT", "/v1/account-card", [&cloud](const HttpRequest& req, const std::string& uid) {
    // With exceptions off, bad JSON comes back as a discarded value and gets a 400 instead of
    // throwing out of the handler.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      return FakeCloud::error(400, "INVALID_ARGUMENT", "the card must be an object");
    const size_t limit = cloudRoutes(cloud).maxAvatarLength;
    const auto profile = doc.find("profile");
    if (profile != doc.end() && profile->is_object()) {
      const auto avatar = profile->find("avatar_b64");
      // A length equal to the limit still passes: by default 262144 characters are accepted and
      // 262145 are refused. Cards without a profile object or a string avatar skip the check.
      if (avatar != profile->end() && avatar->is_string() && avatar->get<std::string>().size() > limit)
        return FakeCloud::error(413, "AVATAR_TOO_LARGE", "the avatar is too large");
    }
    std::optional<int64_t> ifMatch;
    if (req.hasHeader("If-Match")) {
      ifMatch = parseIfMatch(req.header("If-Match"));
      // An unreadable header must stop here; passed on, it would look to writeCard like a request
      // that sent no If-Match.
      if (!ifMatch) return FakeCloud::error(400, "INVALID_ARGUMENT", "If-Match must be a version");
    }
    const bool createOnly = req.header("If-None-Match") == "*";
    // The preconditions are handed to writeCard inside a single withState call, so they are judged
    // together with the write rather than in a separate read before it. Only 409 and 412 are
    // turned into errors below; another status is answered as 200 with the written version.
    const CardWrite written =
        cloud.withState([&](CloudState& s) { return s.writeCard(uid, doc, ifMatch, createOnly); });
    if (written.status == 409) return FakeCloud::error(409, "ALREADY_EXISTS", "a card exists");
    if (written.status == 412) return FakeCloud::error(412, "FAILED_PRECONDITION", "version mismatch");
    return HttpResponse::json(200, {{"version", written.version}});
  });
}

void installAccountDeletion(FakeCloud& cloud) {
  cloud.routeAuthed("GET", "/v1/account/deletion-preview", [&cloud](const HttpRequest&, const std::string& uid) {
    CloudRoutesState& st = cloudRoutes(cloud);
    std::lock_guard lock(st.mutex);
    auto it = st.previewEntries.find(uid);
    // A user without planted entries gets an empty array, not a 404.
    return HttpResponse::json(200, {{"entries", it == st.previewEntries.end() ? nlohmann::json::array() : it->second}});
  });
  // Not routeAuthed: an account already deleted elsewhere finishes its deletion here.
  cloud.server().route("DELETE", "/v1/account", [&cloud](const HttpRequest& req) {
    const std::string token = req.bearerToken();
    const int64_t now = cloud.now();
    // Yields the user id and whether the account is already deleted. A bad token and an unknown
    // user both give nullopt and end in authFailure, while a deleted user passes and is told apart
    // by the flag.
    const std::optional<std::pair<std::string, bool>> who =
        cloud.withState([&](CloudState& s) -> std::optional<std::pair<std::string, bool>> {
          const TokenVerdict verdict = s.tokens.check(token, "id", now);
          if (!verdict) return std::nullopt;
          auto user = s.users.find(verdict.userId);
          if (user == s.users.end()) return std::nullopt;
          return std::make_pair(verdict.userId, user->second.deleted);
        });
    if (!who) return cloud.authFailure(req);
    {
      CloudRoutesState& st = cloudRoutes(cloud);
      std::lock_guard lock(st.mutex);
      // Logged before the body is checked, so refused deletions are recorded too, but a caller who
      // failed the token check above is not.
      st.deleteBodies.push_back(req.body);
    }
    const auto& [uid, alreadyDeleted] = *who;
    const nlohmann::json body = req.json();
    if (!body.is_object() || !body.contains("choices") || !body["choices"].is_object())
      return FakeCloud::error(400, "INVALID_ARGUMENT", "choices required");
    const nlohmann::json& choices = body["choices"];
    // Checks the values only. Keys that match no preview entry are accepted, and an empty object
    // passes here and can fail later for missing choices.
    for (const auto& [key, value] : choices.items())
      if (!value.is_string() || (value != "keep" && value != "delete"))
        return FakeCloud::error(400, "INVALID_ARGUMENT", "a choice is keep or delete");

    CloudRoutesState& st = cloudRoutes(cloud);
    {
      std::lock_guard lock(st.mutex);
      // The refusals run in a fixed order: the standing reauth switch, the counted one, the
      // one-time choice demand, then the choices really missing. An earlier one leaves the later
      // ones unspent. An account that is already deleted skips them, so repeating the call
      // succeeds.
      if (!alreadyDeleted) {
        if (st.reauthRequired.count(uid)) return FakeCloud::error(401, "REAUTH_REQUIRED", "sign in again");
        auto times = st.reauthRequiredTimes.find(uid);
        if (times != st.reauthRequiredTimes.end() && times->second > 0) {
          // With a count of 2, two deletions get 401 as it drops to 1 and 0; the third goes on to
          // the next check.
          --times->second;
          return FakeCloud::error(401, "REAUTH_REQUIRED", "sign in again");
        }
        auto named = st.choiceRequiredOnce.find(uid);
        if (named != st.choiceRequiredOnce.end()) {
          // Copied before the erase, which destroys the stored vector that named points to.
          const std::vector<std::string> keys = named->second;
          st.choiceRequiredOnce.erase(named);
          return FakeCloud::error(400, "CHOICE_REQUIRED", "choose for each NAS", {{"registryKeys", keys}});
        }
        // Only a NAS that goes back to unclaimed has files to choose for.
        std::vector<std::string> missing;
        // Collects the keys still to be decided: with "unclaim" entries for a and b and choices
        // {"a": "keep"}, the answer names only b. Entries with another outcome or without a string
        // key are passed over.
        auto entries = st.previewEntries.find(uid);
        if (entries != st.previewEntries.end())
          for (const auto& entry : entries->second)
            if (entry.is_object() && entry.value("outcome", "") == "unclaim" && entry.contains("registryKey") &&
                entry["registryKey"].is_string() && !choices.contains(entry["registryKey"].get<std::string>()))
              missing.push_back(entry["registryKey"].get<std::string>());
        if (!missing.empty())
          return FakeCloud::error(400, "CHOICE_REQUIRED", "choose for each NAS", {{"registryKeys", missing}});
      }
      // Still under the lock that covered the checks, so no switch can change between passing them
      // and recording the result. A repeated deletion overwrites the recorded choices.
      st.deletedWithChoices[uid] = choices;
      st.previewEntries.erase(uid);
    }
    // Runs after the block above has released the CloudRoutesState mutex, keeping the two stores'
    // locks apart.
    cloud.withState([&](CloudState& s) {
      s.users[uid].deleted = true;
      s.cards.erase(uid);
    });
    return HttpResponse::json(200, {{"deleted", true}});
  });
}

void installRegistry(FakeCloud& cloud) {
  cloud.routeAuthed("GET", "/v1/registry/{key}/members", [&cloud](const HttpRequest& req, const std::string& uid) {
    const std::string key = req.params.at("key");
    return cloud.withState([&](CloudState& s) {
      // An unknown registry is told from a foreign one: 404 for a key with no entry, 403 when the
      // entry exists but doesn't list the caller.
      auto it = s.members.find(key);
      if (it == s.members.end()) return FakeCloud::error(404, "NOT_FOUND", "no such registry");
      if (!isMember(it->second, uid)) return FakeCloud::error(403, "PERMISSION_DENIED", "not a member");
      return HttpResponse::json(200, it->second);
    });
  });
  // Membership is not asked for here, unlike the members route; the user id goes unused.
  cloud.routeAuthed("GET", "/v1/registry/{key}/tombstone", [&cloud](const HttpRequest& req, const std::string&) {
    const std::string key = req.params.at("key");
    return cloud.withState([&](CloudState& s) {
      auto it = s.tombstones.find(key);
      if (it == s.tombstones.end()) return FakeCloud::error(404, "NOT_FOUND", "no tombstone");
      return HttpResponse::json(200, it->second);
    });
  });
  cloud.routeAuthed(
      "PUT", "/v1/registry/{key}/revocations/me", [&cloud](const HttpRequest& req, const std::string& uid) {
        const std::string key = req.params.at("key");
        const nlohmann::json body = req.json();
        if (!body.is_object() || !body.contains("requested_at") || !body["requested_at"].is_number_integer() ||
            !body.contains("expires_at") || !body["expires_at"].is_number_integer())
          return FakeCloud::error(400, "INVALID_ARGUMENT", "requested_at and expires_at are integers");
        return cloud.withState([&](CloudState& s) {
          if (!s.members.count(key)) return FakeCloud::error(404, "NOT_FOUND", "no such registry");
          nlohmann::json record = body;
          // Set after the copy, so a uid sent in the body is replaced by the authenticated one.
          // Other extra fields are kept.
          record["uid"] = uid;
          // One record per registry and user: a second PUT replaces the first. The id in the
          // answer is the uid, which is what DELETE takes as {id}.
          s.revocations[key][uid] = record;
          return HttpResponse::json(200, {{"id", uid}});
        });
      });
  cloud.routeAuthed("DELETE", "/v1/registry/{key}/revocations/{id}",
                    [&cloud](const HttpRequest& req, const std::string&) {
                      const std::string key = req.params.at("key");
                      const std::string id = req.params.at("id");
                      return cloud.withState([&](CloudState& s) {
                        auto reg = s.revocations.find(key);
                        // erase returns how many records it removed, so deleting the same id twice
                        // gives 200 and then 404. Using find keeps an unknown key from creating an
                        // empty registry entry.
                        if (reg == s.revocations.end() || !reg->second.erase(id))
                          return FakeCloud::error(404, "NOT_FOUND", "no revocation");
                        return HttpResponse::json(200, nlohmann::json::object());
                      });
                    });
}

// Runs f on the caller's own stored half under the lock; 404 when there is none.
template <typename F>
HttpResponse onOwnHalf(FakeCloud& cloud, const HttpRequest& req, const std::string& uid, F&& f) {
  CloudRoutesState& st = cloudRoutes(cloud);
  std::lock_guard lock(st.mutex);
  auto it = st.recoveryHalves.find(req.params.at("id"));
  // Another user's half gets the same 404 as a missing one, so the answer doesn't reveal that the
  // id exists.
  if (it == st.recoveryHalves.end() || it->second["uid"] != uid)
    return FakeCloud::error(404, "NOT_FOUND", "no recovery half");
  // f runs with the mutex held and must not lock it again. It receives the iterator so that it can
  // erase the entry directly.
  return f(st, it);
}

void installRecovery(FakeCloud& cloud) {
  // Locks and releases the mutex by itself, so handlers call it before taking the lock; std::mutex
  // can't be locked twice by one thread. They capture it by value because this local is gone once
  // installRecovery returns.
  const auto refused = [&cloud](const std::string& uid) {
    CloudRoutesState& st = cloudRoutes(cloud);
    std::lock_guard lock(st.mutex);
    return st.phoneReauthRequired.count(uid) > 0;
  };
  cloud.routeAuthed("GET", "/v1/e2ee-recovery/{id}", [&cloud, refused](const HttpRequest& req, const std::string& uid) {
    if (refused(uid)) return FakeCloud::error(403, "PHONE_REAUTH_REQUIRED", "verify your phone again");
    return onOwnHalf(cloud, req, uid,
                     [](CloudRoutesState&, auto it) { return HttpResponse::json(200, it->second["half"]); });
  });
  cloud.routeAuthed("PUT", "/v1/e2ee-recovery/{id}", [&cloud, refused](const HttpRequest& req, const std::string& uid) {
    if (refused(uid)) return FakeCloud::error(403, "PHONE_REAUTH_REQUIRED", "verify your phone again");
    const nlohmann::json body = req.json();
    // The null default makes a missing field fail the same type test as a field of the wrong kind.
    if (!body.is_object() || !body.value("escrow_id", nlohmann::json()).is_string() ||
        !body.value("rk_cloud", nlohmann::json()).is_string() ||
        !body.value("created_at", nlohmann::json()).is_number_integer())
      return FakeCloud::error(400, "INVALID_ARGUMENT", "escrow_id, rk_cloud and created_at required");
    CloudRoutesState& st = cloudRoutes(cloud);
    std::lock_guard lock(st.mutex);
    // The uid beside the half is what onOwnHalf compares on later reads and deletes. The body is
    // kept whole, so GET returns extra fields as well.
    st.recoveryHalves[req.params.at("id")] = {{"uid", uid}, {"half", body}};
    return HttpResponse::json(200, nlohmann::json::object());
  });
  cloud.routeAuthed("DELETE", "/v1/e2ee-recovery/{id}",
                    [&cloud, refused](const HttpRequest& req, const std::string& uid) {
                      if (refused(uid))
                        return FakeCloud::error(403, "PHONE_REAUTH_REQUIRED", "verify your phone again");
                      return onOwnHalf(cloud, req, uid, [](CloudRoutesState& st, auto it) {
                        st.recoveryHalves.erase(it);
                        return HttpResponse::json(200, nlohmann::json::object());
                      });
                    });
}

}  // namespace

CloudRoutesState& cloudRoutes(FakeCloud& cloud) { return cloud.extension<CloudRoutesState>(); }

// Keeps no installed flag, so a second call registers the routes again.
void installCloudRoutes(FakeCloud& cloud) {
  installAccountCard(cloud);
  installAccountDeletion(cloud);
  installRegistry(cloud);
  installRecovery(cloud);
}

}  // namespace lk::fakes
