/*
 * Answers the single sign-on administration routes from one SsoRouteState per NAS, which the
 * handlers hold by reference and guard with its mutex. Each handler first checks the caller's
 * role, then takes the lock. A PUT goes through readPut, which works on copies, so the stored
 * configuration and secret change together or not at all. The test route reads only the request
 * body and the refusal a test has set, not the stored configuration.
 */
#include "fakes/sso_routes.h"

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

using Json = nlohmann::ordered_json;

Json emptyConfig() {
  return Json{{"configured", false}, {"issuer", ""},
              {"client_id", ""},     {"display_name", ""},
              {"enabled", false},    {"groups_claim_name", ""},
              {"extra_scopes", ""},  {"mappings", Json::array()}};
}

HttpResponse answer(const Json& config) { return HttpResponse::text(200, config.dump(), "application/json"); }

// A user id the NAS does not know counts as no administrator. The lookup ends before the handlers
// lock the route state, so the two are not held together.
bool isAdmin(FakeNas& nas, const std::string& userId) {
  return nas.withState([&userId](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user && (user->role == "admin" || user->role == "owner");
  });
}

HttpResponse refused() {
  return HttpResponse::apiError(403, "PERMISSION_DENIED", "Only an administrator can change single sign-on");
}

HttpResponse invalid(const std::string& what) { return HttpResponse::apiError(400, "VALIDATION_ERROR", what); }

// The configuration a PUT body makes, or the reason it is refused.
std::optional<std::string> readPut(const Json& body, Json& config, std::string& secret) {
  if (!body.is_object()) return "The body must be a JSON object";
  // The contains check has to come first: operator[] on a const object must not be given an absent
  // key.
  for (const char* key : {"issuer", "client_id", "client_secret", "display_name", "groups_claim_name", "extra_scopes"})
    if (!body.contains(key) || !body[key].is_string()) return std::string(key) + " must be text";
  if (!body.contains("enabled") || !body["enabled"].is_boolean()) return "enabled must be true or false";
  if (!body.contains("mappings") || !body["mappings"].is_array()) return "mappings must be a list";
  // The rows are rebuilt with just the two known keys, so anything else a client put in a mapping
  // is dropped. One bad row refuses the whole body.
  Json mappings = Json::array();
  for (const Json& row : body["mappings"]) {
    if (!row.is_object() || !row.contains("group_value") || !row["group_value"].is_string() || !row.contains("role") ||
        !row["role"].is_string())
      return "Each mapping needs a group_value and a role";
    const std::string role = row["role"].get<std::string>();
    if (role != "admin" && role != "member" && role != "guest") return "Unknown role \"" + role + "\"";
    mappings.push_back(Json{{"group_value", row["group_value"]}, {"role", role}});
  }
  const std::string sent = body["client_secret"].get<std::string>();
  // `secret` comes in as the stored one and is replaced only by non-empty text. With "s1" stored,
  // sending "" keeps "s1" and `configured` stays true; with nothing stored, sending "" leaves it
  // false.
  if (!sent.empty()) secret = sent;
  config = Json{{"configured", !secret.empty()},        {"issuer", body["issuer"]},
                {"client_id", body["client_id"]},       {"display_name", body["display_name"]},
                {"enabled", body["enabled"]},           {"groups_claim_name", body["groups_claim_name"]},
                {"extra_scopes", body["extra_scopes"]}, {"mappings", mappings}};
  return std::nullopt;
}

}  // namespace

SsoRouteState& ssoRouteState(FakeNas& nas) { return nas.extension<SsoRouteState>(); }

std::vector<std::string> ssoPutBodies(FakeNas& nas) {
  SsoRouteState& st = ssoRouteState(nas);
  std::lock_guard lock(st.mutex);
  return st.putBodies;
}

std::string ssoClientSecret(FakeNas& nas) {
  SsoRouteState& st = ssoRouteState(nas);
  std::lock_guard lock(st.mutex);
  return st.clientSecret;
}

void seedSsoConfig(FakeNas& nas, const nlohmann::ordered_json& config, const std::string& secret) {
  // Has to run before the lock, since it takes the same non-recursive mutex, and before the
  // seeding, since a first install resets the configuration to the empty one.
  installSsoRoutes(nas);
  SsoRouteState& st = ssoRouteState(nas);
  std::lock_guard lock(st.mutex);
  Json seeded = emptyConfig();
  for (const auto& [key, value] : config.items()) seeded[key] = value;
  st.clientSecret = secret;
  // Set after the copy loop, so a `configured` key in the given config cannot contradict the
  // secret.
  seeded["configured"] = !secret.empty();
  st.config = seeded;
}

void installSsoRoutes(FakeNas& nas) {
  SsoRouteState& st = ssoRouteState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
    st.config = emptyConfig();
  }
  nas.routeAuthed("GET", "/api/v1/admin/sso", [&nas, &st](const HttpRequest&, const std::string& userId) {
    if (!isAdmin(nas, userId)) return refused();
    std::lock_guard lock(st.mutex);
    return answer(st.config);
  });
  nas.routeAuthed("PUT", "/api/v1/admin/sso", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    if (!isAdmin(nas, userId)) return refused();
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so
    // readPut refuses it with a 400.
    const Json body = Json::parse(req.body, nullptr, false);
    std::lock_guard lock(st.mutex);
    // Recorded before validation, so refused bodies are listed too; a PUT from a caller who is no
    // administrator is not.
    st.putBodies.push_back(req.body);
    Json config;
    std::string secret = st.clientSecret;
    if (const std::optional<std::string> why = readPut(body, config, secret)) return invalid(*why);
    st.config = config;
    st.clientSecret = secret;
    return answer(st.config);
  });
  nas.routeAuthed("POST", "/api/v1/admin/sso/test", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    if (!isAdmin(nas, userId)) return refused();
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("issuer") || !body["issuer"].is_string() || !body.contains("client_id") ||
        !body["client_id"].is_string())
      return invalid("issuer and client_id must be text");
    std::lock_guard lock(st.mutex);
    // Comes after the shape check, so a malformed body still gets its 400. The refusal stays in
    // force until the test clears it.
    if (st.testRefusal) return HttpResponse::apiError(502, st.testRefusal->first, st.testRefusal->second);
    const std::string issuer = body["issuer"].get<std::string>();
    if (issuer.rfind("https://", 0) != 0 || body["client_id"].get<std::string>().empty())
      return HttpResponse::apiError(502, "SSO_PROVIDER_UNREACHABLE",
                                    "The identity provider did not answer at " + issuer);
    return HttpResponse::text(200, R"({"ok":true})", "application/json");
  });
}

}  // namespace lk::fakes
