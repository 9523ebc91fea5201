/*
 * Answers the settings and administration requests of the fake NAS from in-memory state that tests
 * can plant beforehand and inspect afterwards. Requests pass through authed, which parses the body
 * and records the call before the route's own handler builds the reply. Most handlers share the
 * SettingsNasState held by the NAS and take its mutex themselves, while the two-factor ones work
 * on the sign-in state and the token list joins both the WebDAV and settings states. A hook on the
 * data plane's profile read carries the custom-domain settings into the connection profile.
 * installSettingsRoutes has to run first, as it sets up the sign-in and token routes and then
 * registers these groups once.
 */
#include "fakes/settings_routes.h"

#include <chrono>

#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/webdav_token_routes.h"

namespace lk::fakes {

namespace {

using Json = nlohmann::ordered_json;

// Gives -1 for a character that is not a hex digit, which formDecode uses to tell a real escape
// from a stray '%'. Both cases are accepted: 'b' and 'B' give 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-style decoding, as a server reads a query: '+' is a space.
std::string formDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // "%2F" becomes 2 * 16 + 15 = 47, the character '/'.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Steps over the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else {
      // A malformed or cut-off escape is kept as it came: "%G1" stays "%G1", and a trailing "%4"
      // fails the length test and stays too.
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Returns a vector of pairs rather than a map, so repeated names and the order sent survive into
// the recorded call. A target without '?' gives an empty list.
std::vector<std::pair<std::string, std::string>> decodedQuery(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return out;
  const std::string query = target.substr(mark + 1);
  size_t start = 0;
  // The bound includes query.size() because a trailing '&' leaves start exactly there; substr then
  // gives an empty part, which is skipped, and start moves past the end to stop the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    // Empty parts add no pair: "a=1&&b=2" gives two.
    if (!part.empty()) {
      // Splits at the first '=', so "q=a=b" gives "q" and "a=b". Without one, eq is npos and the
      // whole part becomes the name with an empty value.
      const size_t eq = part.find('=');
      // Decoding comes after splitting, so escaped separators stay inside their field: "x=a%26b"
      // gives the single pair "x" and "a&b".
      out.emplace_back(formDecode(part.substr(0, eq)),
                       eq == std::string::npos ? std::string() : formDecode(part.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

namespace {

// Parses without exceptions and turns a discarded result into null, so a handler sees the same
// null for an empty body and for malformed JSON. Handlers therefore test for an object before
// reading keys.
Json bodyOf(const HttpRequest& req) {
  if (req.body.empty()) return nullptr;
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_discarded() ? Json(nullptr) : body;
}

HttpResponse reply(int status, const Json& body) { return HttpResponse::text(status, body.dump(), "application/json"); }

HttpResponse badRequest(const HttpRequest& req, const char* code, const char* message) {
  return HttpResponse::apiError(400, code, message, req.header("X-Request-ID"));
}

// A failure the NAS reports with one of its codes, at the status it gives that code.
HttpResponse codedFailure(const HttpRequest& req, const std::string& code, const std::string& message) {
  static const std::map<std::string, int> kStatus = {
      {"NETWORK_DNS_MISMATCH", 422},
      {"NETWORK_UNREACHABLE", 502},
      {"RATE_LIMIT_ACME", 429},
      {"NETWORK_PORT_BIND_DENIED", 500},
      {"NETWORK_PORT_IN_USE", 409},
      {"NETWORK_LARKSPEN_ACCOUNT_LIMIT", 409},
      {"NETWORK_LARKSPEN_POOL_FULL", 503},
      {"NETWORK_LARKSPEN_CLOSED", 503},
      {"NETWORK_LARKSPEN_RATE_LIMITED", 429},
      {"NETWORK_LARKSPEN_DISABLED", 403},
      {"NETWORK_LARKSPEN_BAD_PORT", 502},
      {"NETWORK_LARKSPEN_BAD_REQUEST", 400},
      {"NETWORK_LARKSPEN_UNAUTHORIZED", 502},
      {"NETWORK_LARKSPEN_NAME_UNAVAILABLE", 409},
      {"NETWORK_LARKSPEN_UPSTREAM", 502},
      {"NETWORK_LARKSPEN_UNREACHABLE", 504},
      {"NETWORK_LARKSPEN_OWN_DOMAIN", 409},
      {"NETWORK_LARKSPEN_NO_IDENTITY", 412},
  };
  // A code outside the table falls back to 400, so a test can plant a code of its own;
  // "RATE_LIMIT_ACME" goes out as 429.
  const auto found = kStatus.find(code);
  return HttpResponse::apiError(found == kStatus.end() ? 400 : found->second, code, message,
                                req.header("X-Request-ID"));
}

// Treats a missing key, a value that is not a string and a body that is not an object alike, as an
// empty string, so one empty() test in a handler refuses them together. The contains test has to
// come first, because reading an absent key of a const JSON object is undefined.
std::string textOf(const Json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

using Handler = std::function<HttpResponse(const HttpRequest&, const std::string& userId, const Json& body)>;

// An authenticated route whose requests are recorded before they are answered.
void authed(FakeNas& nas, const char* method, const char* pattern, Handler handler) {
  // The lambda owns the handler but holds the NAS by reference, so the NAS must outlive its
  // routes.
  nas.routeAuthed(method, pattern,
                  [&nas, handler = std::move(handler)](const HttpRequest& req, const std::string& uid) {
                    const Json body = bodyOf(req);
                    // The key list starts empty and is filled below from an object body; arrays,
                    // scalars and null leave it empty. The body is copied, as the handler still
                    // needs it.
                    SettingsCall call{req.method, req.path, decodedQuery(req.target), {}, body};
                    if (body.is_object())
                      for (auto it = body.begin(); it != body.end(); ++it) call.bodyKeys.push_back(it.key());
                    {
                      // This scope ends before the handler runs. Handlers lock the same
                      // non-recursive mutex, so still holding it there would deadlock. Recording
                      // first also means that requests the handler refuses appear in the calls.
                      SettingsNasState& st = settingsState(nas);
                      std::lock_guard lock(st.mutex);
                      st.calls.push_back(std::move(call));
                    }
                    return handler(req, uid, body);
                  });
}

void installMemberRoutes(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  authed(nas, "GET", "/api/v1/users", [&nas, &st](const HttpRequest&, const std::string&, const Json&) {
    Json members = Json::array();
    nas.withState([&](const NasState& s) {
      std::lock_guard lock(st.mutex);
      for (const NasUser& user : s.users) {
        // Joins the NAS's own users with the planted join times. A user without one still gets the
        // joined_at key, as null.
        const auto joined = st.joinedAt.find(user.id);
        members.push_back({{"user_id", user.id},
                           {"display_name", user.displayName},
                           {"email", user.email},
                           {"role", user.role},
                           {"joined_at", joined == st.joinedAt.end() ? Json(nullptr) : Json(joined->second)}});
      }
    });
    return reply(200, {{"members", members}});
  });
  authed(nas, "GET", "/api/v1/drives/{id}/index-status",
         [&st](const HttpRequest& req, const std::string&, const Json&) {
           std::lock_guard lock(st.mutex);
           // The id is not checked against the NAS's drives: an unplanted id gets the idle reply
           // with 200, not a 404.
           const auto found = st.indexStatus.find(req.params.at("id"));
           if (found != st.indexStatus.end()) return reply(200, found->second);
           return reply(200, {{"scan", {{"status", "idle"}, {"files_indexed", 0}, {"error_count", 0}}},
                              {"hash_queue_depth", 0},
                              {"journal_pending_count", 0}});
         });
}

void installTotpRoutes(FakeNas& nas) {
  authed(
      nas, "DELETE", "/api/v1/auth/totp", [&nas](const HttpRequest& req, const std::string& userId, const Json& body) {
        NasAuthState& auth = nasAuthState(nas);
        std::lock_guard lock(auth.mutex);
        // The code is checked before the enrolment, so a wrong code is 400 even for a user who is
        // not enrolled.
        if (textOf(body, "code") != auth.totpCode)
          return badRequest(req, "VALIDATION_TOTP_CODE", "The code is not valid");
        // The erase both tests and removes: a count of zero means there was no enrolment to end.
        // Repeating a successful request with the right code therefore gives 409.
        if (!auth.totpEnrolled.erase(userId))
          return HttpResponse::apiError(409, "CONFLICT_TOTP_NOT_ENROLLED", "Two-factor authentication is not enabled");
        return HttpResponse::empty(204);
      });
  authed(nas, "PUT", "/api/v1/device/require-totp",
         [&nas](const HttpRequest& req, const std::string&, const Json& body) {
           // Takes a JSON boolean and nothing looser: 1 or "true" is refused, and the stored
           // requirement stays as it was.
           if (!body.is_object() || !body.contains("required") || !body["required"].is_boolean())
             return badRequest(req, "VALIDATION_REQUIRED_FLAG", "required must be a boolean");
           NasAuthState& auth = nasAuthState(nas);
           std::lock_guard lock(auth.mutex);
           auth.totpRequired = body["required"].get<bool>();
           return HttpResponse::empty(204);
         });
}

void installTokenAndPrefRoutes(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  authed(nas, "GET", "/api/v1/webdav-tokens", [&nas, &st](const HttpRequest&, const std::string& userId, const Json&) {
    Json tokens = Json::array();
    WebdavTokenState& dav = webdavTokenState(nas);
    // The tokens live in one state and their times in the other, so both mutexes are needed.
    // scoped_lock acquires them together without risking a deadlock over their order.
    std::scoped_lock lock(dav.mutex, st.mutex);
    for (const auto& [id, token] : dav.tokens) {
      // Callers see their own tokens; those of other users are left out.
      if (token.userId != userId) continue;
      Json entry = {{"id", id}, {"label", token.label}};
      const auto times = st.tokenTimes.find(id);
      // Planted times are merged key by key into the entry. A token with none planted is listed
      // with its id and label alone, without null times.
      if (times != st.tokenTimes.end())
        for (auto it = times->second.begin(); it != times->second.end(); ++it) entry[it.key()] = it.value();
      tokens.push_back(entry);
    }
    return reply(200, {{"tokens", tokens}});
  });
  authed(nas, "GET", "/api/v1/notifications/prefs", [&st](const HttpRequest&, const std::string&, const Json&) {
    std::lock_guard lock(st.mutex);
    // The reply is serialised while the lock is held, since it reads the shared rows directly.
    return reply(200, st.prefRows);
  });
  authed(nas, "PUT", "/api/v1/notifications/prefs",
         [&st](const HttpRequest& req, const std::string&, const Json& body) {
           const std::string type = textOf(body, "event_type");
           if (type.empty()) return badRequest(req, "VALIDATION_EVENT_TYPE", "event_type is required");
           std::lock_guard lock(st.mutex);
           for (Json& row : st.prefRows) {
             // The is_object test guards value(), which throws on JSON that is not an object.
             if (row.is_object() && row.value("event_type", "") == type) {
               // Replaces the row whole and in place, so its position is kept but fields missing
               // from the new body are gone. An unknown type falls through the loop and is
               // appended.
               row = body;
               return HttpResponse::empty(204);
             }
           }
           st.prefRows.push_back(body);
           return HttpResponse::empty(204);
         });
}

// Returns a pointer into st.tasks, or null for an unknown id. The caller must hold st.mutex for as
// long as it uses the pointer, and must not add or erase tasks before its last use, since either
// can invalidate it.
Json* taskOf(SettingsNasState& st, const std::string& id) {
  for (Json& task : st.tasks)
    if (task.is_object() && task.value("id", "") == id) return &task;
  return nullptr;
}

void installTaskAndLogRoutes(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  authed(nas, "GET", "/api/v1/admin/tasks", [&st](const HttpRequest&, const std::string&, const Json&) {
    std::lock_guard lock(st.mutex);
    return reply(200, st.tasks);
  });
  authed(nas, "POST", "/api/v1/admin/tasks", [&st](const HttpRequest& req, const std::string&, const Json& body) {
    if (textOf(body, "name").empty()) return badRequest(req, "VALIDATION_TASK_NAME", "name is required");
    std::lock_guard lock(st.mutex);
    // The name check above proves that the body is an object, which the value() calls need. Ids
    // come from a counter that only grows, so after "task-1" is deleted the next task is "task-2".
    Json task = {{"id", "task-" + std::to_string(st.nextTask++)},
                 {"name", body["name"]},
                 {"cron_expr", body.value("cron_expr", Json(""))},
                 {"enabled", body.value("enabled", Json(false))},
                 {"last_run_at", nullptr},
                 {"config", body.value("config", Json::object())}};
    st.tasks.push_back(task);
    return reply(201, task);
  });
  authed(nas, "PUT", "/api/v1/admin/tasks/{id}", [&st](const HttpRequest& req, const std::string&, const Json& body) {
    if (!body.is_object()) return badRequest(req, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    std::lock_guard lock(st.mutex);
    Json* task = taskOf(st, req.params.at("id"));
    if (!task) return HttpResponse::apiError(404, "NOT_FOUND_TASK", "No such task");
    // Keys outside this list, such as name or id, are ignored without an error. A sent value
    // replaces the old one whole, so a partial config drops the settings it leaves out.
    for (const char* key : {"cron_expr", "enabled", "config"})
      if (body.contains(key)) (*task)[key] = body[key];
    return reply(200, *task);
  });
  authed(nas, "DELETE", "/api/v1/admin/tasks/{id}", [&st](const HttpRequest& req, const std::string&, const Json&) {
    std::lock_guard lock(st.mutex);
    Json* task = taskOf(st, req.params.at("id"));
    if (!task) return HttpResponse::apiError(404, "NOT_FOUND_TASK", "No such task");
    // The array's elements are contiguous, so the distance from the first one is the index: the
    // third task gives 2. The 404 above ensures that the array is not empty here.
    st.tasks.erase(st.tasks.begin() + (task - &st.tasks[0]));
    return HttpResponse::empty(204);
  });
  authed(nas, "POST", "/api/v1/admin/tasks/{id}/run",
         [&nas, &st](const HttpRequest& req, const std::string&, const Json&) {
           std::lock_guard lock(st.mutex);
           Json* task = taskOf(st, req.params.at("id"));
           if (!task) return HttpResponse::apiError(404, "NOT_FOUND_TASK", "No such task");
           (*task)["last_run_at"] =
               isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nas.now())));
           // Comes after the 404, so the list holds runs of existing tasks, one entry per request
           // and repeats included. No work is started; the visible effect is last_run_at, taken
           // from the NAS's clock.
           st.ranTasks.push_back(req.params.at("id"));
           return HttpResponse::empty(202);
         });
  authed(nas, "GET", "/api/v1/admin/logs", [&st](const HttpRequest& req, const std::string&, const Json&) {
    const std::optional<std::string> action = req.queryValue("action");
    const size_t limit = std::stoul(req.queryValue("limit").value_or("50"));
    const size_t offset = std::stoul(req.queryValue("offset").value_or("0"));
    std::lock_guard lock(st.mutex);
    Json page = Json::array();
    // Counts rows that pass the action filter, so offset skips matches rather than raw rows. With
    // offset=2 and limit=2 the first two matches are skipped and the third and fourth returned.
    size_t seen = 0;
    for (const Json& row : st.logs) {
      if (action && (!row.is_object() || row.value("action", "") != *action)) continue;
      if (seen++ < offset) continue;
      // Stops once the page is full; limit=0 stops at the first match past the offset, giving an
      // empty page. An offset beyond the matches also gives an empty page with 200.
      if (page.size() >= limit) break;
      page.push_back(row);
    }
    return reply(200, {{"logs", page}});
  });
  authed(nas, "GET", "/api/v1/admin/bugreports/{id}/logs",
         [&st](const HttpRequest& req, const std::string&, const Json&) {
           std::lock_guard lock(st.mutex);
           const auto found = st.bugReportLogs.find(req.params.at("id"));
           if (found == st.bugReportLogs.end())
             return HttpResponse::apiError(404, "NOT_FOUND_BUG_REPORT", "No such report");
           // The planted bytes go out as they are under the gzip type; nothing is compressed here,
           // so a test that unpacks them must plant real gzip data.
           return HttpResponse::text(200, found->second, "application/gzip");
         });
}

void installRemoteAccessRoutes(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  // The longer patterns below are temporary strings that live until their authed call returns, so
  // route registration has to copy the pattern.
  const std::string base = "/api/v1/admin/remote-access";
  authed(nas, "GET", base.c_str(), [&st](const HttpRequest&, const std::string&, const Json&) {
    std::lock_guard lock(st.mutex);
    return reply(200, st.remoteAccess);
  });
  authed(nas, "PUT", base.c_str(), [&st](const HttpRequest& req, const std::string&, const Json& body) {
    if (!body.is_object()) return badRequest(req, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    std::lock_guard lock(st.mutex);
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (it.key() == "cloudflare_token") {
        st.cloudflareToken = it.value().is_string() ? it.value().get<std::string>() : std::string();
        st.remoteAccess["cloudflare_configured"] = true;
      } else {
        // Restarts the read count on the change from off to on; sending true again while it is on
        // leaves the count alone. The test must precede the assignment below, which overwrites the
        // old value it compares with.
        if (it.key() == "custom_domain_enabled" && it.value() == true &&
            st.remoteAccess.value("custom_domain_enabled", false) != true)
          st.profileReads = 0;
        st.remoteAccess[it.key()] = it.value();
      }
    }
    return reply(200, st.remoteAccess);
  });
  authed(nas, "POST", (base + "/custom-domain/test").c_str(),
         [&st](const HttpRequest& req, const std::string&, const Json& body) {
           if (textOf(body, "domain").empty())
             return badRequest(req, "VALIDATION_DOMAIN_REQUIRED", "domain is required");
           std::lock_guard lock(st.mutex);
           // The domain is neither looked up nor compared with the saved one: the planted code
           // alone decides the outcome, and the settings do not change.
           if (st.customDomainTestCode) return codedFailure(req, *st.customDomainTestCode, st.customDomainTestMessage);
           return HttpResponse::empty(204);
         });
  authed(nas, "POST", (base + "/cloudflare/zones").c_str(),
         [&st](const HttpRequest& req, const std::string&, const Json& body) {
           if (textOf(body, "api_token").empty())
             return badRequest(req, "VALIDATION_API_TOKEN", "api_token is required");
           std::lock_guard lock(st.mutex);
           // With no token planted, a non-empty one is accepted. A missing token was already
           // refused above with a different code, so a client can tell the two cases apart.
           if (st.cloudflareApiToken && textOf(body, "api_token") != *st.cloudflareApiToken)
             return badRequest(req, "CLOUDFLARE_TOKEN_REJECTED", "Cloudflare did not accept this API token");
           return reply(200, {{"zones", st.zones}});
         });
  authed(nas, "POST", (base + "/cloudflare/provision").c_str(),
         [&st](const HttpRequest& req, const std::string&, const Json& body) {
           if (textOf(body, "api_token").empty())
             return badRequest(req, "VALIDATION_API_TOKEN", "api_token is required");
           std::lock_guard lock(st.mutex);
           if (st.cloudflareApiToken && textOf(body, "api_token") != *st.cloudflareApiToken)
             return badRequest(req, "CLOUDFLARE_TOKEN_REJECTED", "Cloudflare did not accept this API token");
           st.remoteAccess["cloudflare_configured"] = true;
           // Stores the hostname that was sent, even when a planted reply answers with another
           // one, so a later GET shows the request's value.
           st.remoteAccess["cloudflare_hostname"] = textOf(body, "hostname");
           return reply(200, st.provisionReply.value_or(Json{{"hostname", textOf(body, "hostname")}}));
         });
  authed(nas, "POST", (base + "/larkspen-address").c_str(),
         [&nas, &st](const HttpRequest& req, const std::string&, const Json&) {
           std::lock_guard lock(st.mutex);
           if (st.larkspenAddressCode) return codedFailure(req, *st.larkspenAddressCode, "The address service refused");
           const std::string host = nas.deviceId() + ".larkspen.example";
           st.remoteAccess["larkspen_address"] = true;
           // Uses the same key as Cloudflare provisioning, so whichever ran last determines the
           // hostname that GET answers.
           st.remoteAccess["cloudflare_hostname"] = host;
           return reply(201, {{"hostname", host}});
         });
  authed(nas, "DELETE", (base + "/larkspen-address").c_str(),
         [&st](const HttpRequest& req, const std::string&, const Json&) {
           std::lock_guard lock(st.mutex);
           if (st.larkspenReleaseCode) return codedFailure(req, *st.larkspenReleaseCode, "The address service refused");
           st.remoteAccess["larkspen_address"] = false;
           st.remoteAccess["cloudflare_hostname"] = "";
           return HttpResponse::empty(204);
         });
  DataPlaneNasState& plane = dataPlaneState(nas);
  // Guards the assignment of the hook against a profile read on another thread. The hook keeps a
  // reference to the settings state, which must therefore live as long as profiles are served.
  std::lock_guard planeLock(plane.mutex);
  plane.onProfileRead = [&st](nlohmann::json& profile) {
    std::lock_guard lock(st.mutex);
    // Counted before the early return, so reads add up even while the custom-domain block is not
    // being written.
    ++st.profileReads;
    if (st.customDomainHealthyAtRead <= 0 || !profile.is_object()) return;
    const bool enabled = st.remoteAccess.value("custom_domain_enabled", false) == true;
    nlohmann::json block = {{"domain", textOf(st.remoteAccess, "custom_domain")}, {"enabled", enabled}};
    // With customDomainHealthyAtRead at 3, switching the domain on sets the count to 0; reads one
    // and two report healthy false and read three reports true. While the switch is off the count
    // goes on, but healthy stays false.
    const bool healthy = enabled && st.profileReads >= st.customDomainHealthyAtRead;
    block["healthy"] = healthy;
    // The expiry is left out until the domain is healthy, so a client must cope with a block that
    // lacks it.
    if (healthy) block["cert_expiry"] = st.customDomainCertExpiry;
    profile["custom_domain"] = std::move(block);
  };
}

}  // namespace

// The handlers and the profile hook capture this reference at installation, so the state has to
// stay at one address while the NAS answers requests.
SettingsNasState& settingsState(FakeNas& nas) { return nas.extension<SettingsNasState>(); }

void seedDemoCustomDomain(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  std::lock_guard lock(st.mutex);
  // Sets the threshold alone; the domain name and the switch still have to arrive by a PUT to the
  // remote-access route.
  st.customDomainHealthyAtRead = 3;
}

void seedDemoCloudflareZones(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  std::lock_guard lock(st.mutex);
  // Replaces the list instead of adding to it, so seeding twice still leaves two zones.
  st.zones = Json::array(
      {Json{{"id", "zone-home"}, {"name", "example.com"}}, Json{{"id", "zone-family"}, {"name", "example.org"}}});
}

std::vector<SettingsCall> settingsCalls(FakeNas& nas) {
  SettingsNasState& st = settingsState(nas);
  std::lock_guard lock(st.mutex);
  // Copied under the lock, so a test can go through the result while new requests are being
  // recorded.
  return st.calls;
}

// Works on the copy from the other overload, so moving entries out leaves the recorded calls
// untouched. The path must match exactly in its encoded form, and the order of arrival is kept.
std::vector<SettingsCall> settingsCalls(FakeNas& nas, const std::string& method, const std::string& path) {
  std::vector<SettingsCall> out;
  for (SettingsCall& call : settingsCalls(nas))
    if (call.method == method && call.path == path) out.push_back(std::move(call));
  return out;
}

void installSettingsRoutes(FakeNas& nas) {
  // These two run before the installed check, so a repeated call reaches them again and they must
  // tolerate that themselves.
  installNasAuthRoutes(nas);
  installWebdavTokenRoutes(nas);
  SettingsNasState& st = settingsState(nas);
  {
    // The flag is tested and set under one lock, so two callers cannot both register the routes.
    // The block ends before the installers run, so the settings mutex is not held while
    // installRemoteAccessRoutes takes the data plane's.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  installMemberRoutes(nas);
  installTotpRoutes(nas);
  installTokenAndPrefRoutes(nas);
  installTaskAndLogRoutes(nas);
  installRemoteAccessRoutes(nas);
}

}  // namespace lk::fakes
