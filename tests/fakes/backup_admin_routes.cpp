/*
 * Emulates the admin backup API of a NAS: storage configuration, passphrase, folders per drive,
 * run history, and a restore that is staged with a one-time code. Requests go through route(),
 * which records the call, refuses non-administrators on writes and then runs the handler with the
 * state's mutex held, so handlers work on BackupAdminNasState directly and must not lock it again.
 * To stage a restore, a client first asks for a code, gets it from the event stream, and posts it
 * with a generation that a run in the history finished as ok.
 */
#include "fakes/backup_admin_routes.h"

#include <chrono>
#include <random>

#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kOtpLifetimeSeconds = 5 * 60;
constexpr size_t kMinPassphraseLength = 12;
const std::string kBase = "/api/v1/admin/backup";

// Handlers edit this object in place and answer it whole, so anything added here reaches clients.
// That is why the S3 keys and the passphrase live in separate fields of the state.
Json initialConfig() {
  return {{"configured", false},
          {"endpoint", ""},
          {"bucket", ""},
          {"region", ""},
          {"use_ssl", false},
          {"dump_passphrase_set_at", nullptr},
          {"paths", Json::object()},
          {"default_paths", Json::object()},
          {"needs_full_disk_access", false}};
}

Json notStaged() { return {{"staged", false}, {"generation", ""}, {"staged_at", nullptr}}; }

std::string isoAt(int64_t seconds) {
  return isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

HttpResponse reply(int status, const Json& body) { return HttpResponse::text(status, body.dump(), "application/json"); }

HttpResponse badRequest(const HttpRequest& req, const char* code, const char* message) {
  return HttpResponse::apiError(400, code, message, req.header("X-Request-ID"));
}

// A missing key, a value of another type and an empty text all give an empty string; callers that
// must tell them apart check the body themselves.
std::string textOf(const Json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// An empty or unparseable body gives null. Other valid JSON passes through, even a list or a
// number, so the handlers that read it still check for an object.
Json bodyOf(const HttpRequest& req) {
  if (req.body.empty()) return nullptr;
  Json body = Json::parse(req.body, nullptr, false);
  return body.is_discarded() ? Json(nullptr) : body;
}

bool isAdmin(FakeNas& nas, const std::string& userId) {
  return nas.withState([&](const NasState& s) {
    const NasUser* user = s.user(userId);
    return user && (user->role == "admin" || user->role == "owner");
  });
}

using Handler = std::function<HttpResponse(const HttpRequest&, BackupAdminNasState&, const Json& body)>;

// An authenticated route, recorded before it is answered; `write` refuses members.
void route(FakeNas& nas, const char* method, const std::string& pattern, bool write, Handler handler) {
  nas.routeAuthed(
      method, pattern, [&nas, write, handler = std::move(handler)](const HttpRequest& req, const std::string& uid) {
        const Json body = bodyOf(req);
        SettingsCall call{req.method, req.path, decodedQuery(req.target), {}, body};
        if (body.is_object())
          for (auto it = body.begin(); it != body.end(); ++it) call.bodyKeys.push_back(it.key());
        BackupAdminNasState& st = backupAdminState(nas);
        {
          std::lock_guard lock(st.mutex);
          st.calls.push_back(std::move(call));
        }
        // The call is already recorded here, so tests see refused writes too. The lock was
        // released in between, which keeps isAdmin's access to the NAS state from nesting inside
        // st.mutex.
        if (write && !isAdmin(nas, uid))
          return HttpResponse::apiError(403, "PERMISSION_DENIED", "Administrators only", req.header("X-Request-ID"));
        std::lock_guard lock(st.mutex);
        return handler(req, st, body);
      });
}

std::string newCode() {
  static std::mt19937 random{std::random_device{}()};
  // The remainder lies in 0 to 899999, so the code runs from 100000 to 999999: six digits, with no
  // leading zero to lose.
  return std::to_string(100000 + random() % 900000);
}

bool hasOkGeneration(const BackupAdminNasState& st, const std::string& generation) {
  // One ok run is enough. A partial run does not count: of the demo history, gen-2026-12-28 can be
  // restored and gen-2026-12-21 cannot.
  for (const Json& run : st.runs)
    if (run.value("generation", "") == generation && run.value("status", "") == "ok") return true;
  return false;
}

void installConfigRoutes(FakeNas& nas) {
  route(nas, "GET", kBase + "/config", false,
        [](const HttpRequest&, BackupAdminNasState& st, const Json&) { return reply(200, st.config); });
  route(nas, "PUT", kBase + "/config", true, [](const HttpRequest& req, BackupAdminNasState& st, const Json& body) {
    if (!body.is_object()) return badRequest(req, "VALIDATION_BAD_JSON", "The body is not a JSON object");
    // The two keys must be present as strings but may be blank, which is how a client edits the
    // endpoint without resending them.
    for (const char* key : {"endpoint", "bucket", "region", "access_key", "secret_key"})
      if (!body.contains(key) || !body[key].is_string())
        return badRequest(req, "VALIDATION_BACKUP_CONFIG", "Every key of the configuration is required");
    if (!body.contains("use_ssl") || !body["use_ssl"].is_boolean())
      return badRequest(req, "VALIDATION_BACKUP_CONFIG", "use_ssl must be a boolean");
    // A blank key keeps the one stored.
    if (!textOf(body, "access_key").empty()) st.accessKey = textOf(body, "access_key");
    if (!textOf(body, "secret_key").empty()) st.secretKey = textOf(body, "secret_key");
    // Blank keys pass only when earlier values are stored, so the first setup, or one after a
    // DELETE, needs both.
    if (st.accessKey.empty() || st.secretKey.empty())
      return badRequest(req, "VALIDATION_BACKUP_KEYS", "An access key and a secret key are required");
    for (const char* key : {"endpoint", "bucket", "region", "use_ssl"}) st.config[key] = body[key];
    st.config["configured"] = true;
    return reply(200, st.config);
  });
  // Drops the target and both keys but leaves the passphrase, its timestamp and the folder choices
  // as they were.
  route(nas, "DELETE", kBase + "/config", true, [](const HttpRequest&, BackupAdminNasState& st, const Json&) {
    for (const char* key : {"endpoint", "bucket", "region"}) st.config[key] = "";
    st.config["use_ssl"] = false;
    st.config["configured"] = false;
    st.accessKey.clear();
    st.secretKey.clear();
    return HttpResponse::empty(204);
  });
  route(nas, "PUT", kBase + "/passphrase", true,
        [&nas](const HttpRequest& req, BackupAdminNasState& st, const Json& body) {
          const std::string passphrase = textOf(body, "passphrase");
          // Counted in characters, as the client counts them (UTF-8 continuation bytes skipped).
          size_t characters = 0;
          // For example é is the bytes C3 A9; A9 masked with C0 gives 80 and is skipped, so twelve
          // é count as 12 although they take 24 bytes. A missing passphrase is empty and counts 0.
          for (const unsigned char c : passphrase)
            if ((c & 0xC0) != 0x80) ++characters;
          if (characters < kMinPassphraseLength)
            return badRequest(req, "VALIDATION_PASSPHRASE", "The passphrase is too short");
          st.passphrase = passphrase;
          st.config["dump_passphrase_set_at"] = isoAt(nas.now());
          return HttpResponse::empty(204);
        });
  route(nas, "PUT", kBase + "/paths/{id}", true, [](const HttpRequest& req, BackupAdminNasState& st, const Json& body) {
    if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array())
      return badRequest(req, "VALIDATION_BACKUP_PATHS", "paths must be a list");
    // The empty test must come before [0] is compared. /Photos passes, Photos does not, and an
    // empty list is accepted.
    for (const Json& path : body["paths"])
      if (!path.is_string() || path.get<std::string>().empty() || path.get<std::string>()[0] != '/')
        return badRequest(req, "VALIDATION_BACKUP_PATHS", "Each folder must be an absolute path");
    st.config["paths"][req.params.at("id")] = body["paths"];
    return reply(200, {{"paths", body["paths"]}});
  });
}

void installRunAndRestoreRoutes(FakeNas& nas) {
  route(nas, "GET", kBase + "/runs", false,
        [](const HttpRequest&, BackupAdminNasState& st, const Json&) { return reply(200, st.runs); });
  route(nas, "GET", kBase + "/restore", false,
        [](const HttpRequest&, BackupAdminNasState& st, const Json&) { return reply(200, st.staged); });
  route(nas, "DELETE", kBase + "/restore", true, [](const HttpRequest&, BackupAdminNasState& st, const Json&) {
    st.staged = notStaged();
    return HttpResponse::empty(204);
  });
  route(nas, "POST", kBase + "/restore", true,
        [&nas](const HttpRequest& req, BackupAdminNasState& st, const Json& body) {
          if (textOf(body, "confirm") != "RESTORE")
            return badRequest(req, "VALIDATION_CONFIRM", "Type RESTORE to confirm");
          const std::string otp = textOf(body, "otp");
          // The st.otp.empty() test matters: without it, a request with no otp would equal the
          // cleared code and pass until the expiry time. The expiry second itself still counts:
          // issued at 1000, a code works up to 1300 and fails at 1301.
          if (st.otp.empty() || otp != st.otp || nas.now() > st.otpExpiresAt)
            return badRequest(req, "VALIDATION_OTP_INVALID", "The code is invalid or expired");
          // Spent before the target and generation checks, so a request that fails those needs a
          // new code, while a wrong confirm text or a wrong code leaves it usable.
          st.otp.clear();  // single use
          const std::string kind = textOf(body, "target_kind");
          if (kind != "local" && kind != "s3") return badRequest(req, "VALIDATION_TARGET", "Unknown target kind");
          const std::string generation = textOf(body, "generation");
          if (!hasOkGeneration(st, generation))
            return badRequest(req, "VALIDATION_GENERATION", "No successful backup has that generation");
          st.staged = {{"staged", true},
                       {"generation", generation},
                       {"staged_at", isoAt(nas.now())},
                       {"target_kind", kind},
                       {"target_path", textOf(body, "target_path")}};
          return reply(200, {{"generation", generation},
                             {"warning", "Sync pairs must stay paused until the restore has finished."},
                             {"next_step", "Restart the device to run the restore."}});
        });
  // The code goes to the signed-in sessions over the event stream, never in the answer.
  route(nas, "POST", "/api/v1/admin/device/reset-claim/otp", true,
        [&nas](const HttpRequest&, BackupAdminNasState& st, const Json&) {
          // A code preset in nextOtp is used once, then random ones follow. Either way the new
          // code replaces the last one, which stops working even if it had not expired.
          st.otp = st.nextOtp.empty() ? newCode() : st.nextOtp;
          st.nextOtp.clear();
          st.otpExpiresAt = nas.now() + kOtpLifetimeSeconds;
          pushEvent(nas, nlohmann::json{{"type", "device:reset-otp"}, {"data", {{"otp", st.otp}}}});
          return HttpResponse::empty(204);
        });
}

}  // namespace

void installBackupAdminRoutes(FakeNas& nas) {
  BackupAdminNasState& st = backupAdminState(nas);
  {
    std::lock_guard lock(st.mutex);
    // The flag and the starting values are set under one lock and before the routes exist, so a
    // second call returns here and cannot reset a configuration that tests have changed.
    if (st.installed) return;
    st.installed = true;
    st.config = initialConfig();
    st.staged = notStaged();
  }
  installEventRoutes(nas);
  installConfigRoutes(nas);
  installRunAndRestoreRoutes(nas);
}

BackupAdminNasState& backupAdminState(FakeNas& nas) { return nas.extension<BackupAdminNasState>(); }

std::vector<SettingsCall> backupAdminCalls(FakeNas& nas, const std::string& method, const std::string& path) {
  BackupAdminNasState& st = backupAdminState(nas);
  std::lock_guard lock(st.mutex);
  std::vector<SettingsCall> out;
  for (const SettingsCall& call : st.calls)
    if (call.method == method && call.path == path) out.push_back(call);
  return out;
}

void seedDemoBackups(FakeNas& nas) {
  installBackupAdminRoutes(nas);
  std::vector<std::string> drives;
  // Drive ids are copied out first so that st.mutex is not taken while the NAS state is held.
  nas.withState([&](const NasState& s) {
    for (const NasDrive& drive : s.drives) drives.push_back(drive.id);
  });
  const int64_t now = nas.now();
  {
    BackupAdminNasState& st = backupAdminState(nas);
    std::lock_guard lock(st.mutex);
    // Only the timestamp, 40 days back, is seeded; the configured flag and st.passphrase are
    // untouched.
    st.config["dump_passphrase_set_at"] = isoAt(now - 40 * 24 * 3600);
    // Each drive gets default folders, but only the first gets a choice of its own, so with two
    // drives the demo shows both cases.
    for (size_t i = 0; i < drives.size(); ++i) {
      st.config["default_paths"][drives[i]] = Json::array({"/Documents", "/Photos"});
      if (i == 0) st.config["paths"][drives[i]] = Json::array({"/Documents", "/Projects/larkspen"});
    }
    st.runs = Json::array({{{"id", "run-3"},
                            {"target", "/mnt/usb-backup"},
                            {"kind", "incremental"},
                            {"generation", "gen-2026-12-28"},
                            {"status", "ok"},
                            {"files_copied", 42},
                            {"files_skipped", 0},
                            {"error", nullptr}},
                           {{"id", "run-2"},
                            {"target", "s3://larkspen-backups/home"},
                            {"kind", "full"},
                            {"generation", "gen-2026-12-21"},
                            {"status", "partial"},
                            {"files_copied", 1840},
                            {"files_skipped", 12},
                            {"error", "12 files could not be read"}},
                           {{"id", "run-1"},
                            {"target", "/mnt/usb-backup"},
                            {"kind", "full"},
                            {"generation", "gen-2026-12-14"},
                            {"status", "ok"},
                            {"files_copied", 2210},
                            {"files_skipped", 0},
                            {"error", nullptr}}});
  }
  SettingsNasState& settings = settingsState(nas);
  std::lock_guard lock(settings.mutex);
  // Appended, unlike the seeded values above, which are assigned; calling this twice on one NAS
  // would list the task twice.
  settings.tasks.push_back({{"id", "task-usb-backup"},
                            {"name", "usb_backup"},
                            {"cron_expr", "0 3 * * *"},
                            {"enabled", true},
                            {"last_run_at", isoAt(now - 5 * 3600)},
                            {"config", {{"backup_target_path", "/mnt/usb-backup"}}}});
}

}  // namespace lk::fakes
