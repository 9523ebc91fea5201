// The settings repository at the fake NAS: what each operation puts on the wire
// (method, path, query and body keys in order), how the replies are read, which NAS
// a drive list goes to, and every failure by the NAS error rules.

#include "features/settings/settings_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/settings_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {

// The private byte download, for its own tests.
struct SettingsRepositoryTestPeer {
  // SettingsRepository names this struct as a friend in namespace lk, so it has to keep this name
  // and stay outside the anonymous namespace below. Moved in there it would be a different type,
  // and the call to the private bugReportBytes would no longer compile.
  static QCoro::Task<std::optional<QByteArray>> bytes(SettingsRepository& repository, QString path,
                                                      QList<QPair<QString, QString>> query = {}) {
    return repository.bugReportBytes(std::move(path), std::move(query));
  }
};

namespace {

namespace fk = lk::fakes;
using Query = std::vector<std::pair<std::string, std::string>>;

// Gives each test its own fake NAS, one admin user and a client signed in as that user. The
// repository finds its clients through two lambdas, so a test changes where a call goes by
// changing the client or sessions members, not the repository.
class SettingsRepositoryTest : public ::testing::Test {
protected:
  // The user has to exist before signIn, which takes its id. The client is given the virtual
  // timers, so the waits inside a request pass on the same clock that run() drives.
  void SetUp() override {
    fk::installSettingsRoutes(nas);
    user = nas.addUser("owner@example.test", "Owner", "admin").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  }
  // Closes the shared client and whatever sessions a test added to the map. A test that puts a
  // client into sessions therefore leaves the closing to the fixture.
  void TearDown() override {
    client->close();
    for (auto& [id, session] : sessions) session->close();
  }

  // Drives the task to its end on the virtual timers and returns its result. An exception from the
  // task comes out of this call, which is what the EXPECT_THROW checks and failureOf build on.
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers);
  }
  // The failure of a call, or none when it succeeded.
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    // The result is dropped; only the outcome counts. An exception not derived from std::exception
    // would pass through and fail the test by itself.
    try {
      test::runTaskVirtual(std::move(task), timers);
    } catch (const std::exception&) {
      return std::current_exception();
    }
    return nullptr;
  }
  // Turns a caught failure back into its ApiException, so that a test can compare code, message
  // and request id.
  static ApiException apiFailure(const std::exception_ptr& failure) {
    // An exception_ptr can only be looked into by rethrowing it. The ApiException handler has to
    // stand first, because the std::exception handler would take that type too.
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an ApiException: " << e.what();
    }
    // Reached when the call succeeded or failed with another type. The empty code then fails the
    // caller's comparison with the code it expected, so a call that wrongly succeeds does not go
    // unnoticed.
    return ApiException(QString(), QString());
  }
  // Makes the fake NAS answer one method and path with this status and body instead of its route's
  // reply. Tests that go on to another answer call clearFaults in between.
  void answer(const char* method, const char* path, int status, std::string body,
              std::string contentType = "application/json") {
    fk::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    nas.server().setFault(method, path, fault);
  }

  // Members are destroyed in reverse order, so the repository and the clients go before the fake
  // NAS and the timers they were made with. Keep timers and nas declared first.
  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  std::map<QString, std::shared_ptr<HttpClient>> sessions;
  // Both lambdas read the fixture at the moment of the call. That is needed here, since the client
  // is still null when the repository is constructed and is filled in by SetUp. An id missing from
  // sessions gives a null session, which getDrives reports as not connected.
  SettingsRepository repository{[this] { return client; },
                                [this](const QString& nasId) -> std::shared_ptr<HttpClient> {
                                  const auto found = sessions.find(nasId);
                                  return found == sessions.end() ? nullptr : found->second;
                                }};
};

// Runs the cases in order against one fake NAS, so what an early case stores is there for the
// later ones. The creating cases stand before those that name wt-1 and task-1, and
// saveCustomDomain has to remain the last PUT to remote-access for the checks after the loop.
TEST_F(SettingsRepositoryTest, EveryOperationGoesOutAsTheNasExpects) {
  // Two cases send this token, setupTotp(t) and confirmTotp, and both have to succeed for the user
  // it is mapped to.
  fk::dataPlaneState(nas).totpTokens["t"] = user;  // a sign-in's one-time enrolment token
  RemoteAccessConfig config;
  config.cloudflareEnabled = true;
  config.cloudflareUrl = QStringLiteral("https://q.trycloudflare.test");
  config.p2pEnabled = true;
  // Set only to show that it stays out: the body expected from updateRemoteAccess has just
  // cloudflare_enabled, cloudflare_url and p2p_enabled.
  config.customDomain = QStringLiteral("not sent");
  // One call and the single request it must cause. The body is compared as raw text, so key order
  // and spacing count, and an empty string means that the request carries no body, which differs
  // from the "{}" that setupTotp() sends.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* method;
    const char* path;
    Query query;
    const char* body;
  };
  // Holds the characters that would break a path if they went in raw: the slashes would add
  // segments, the question mark would start a query and the hash a fragment. Encoded as one
  // segment it is a%2F..%2Fb%3Fc%23d; the dots stay as they are.
  const QString tricky = QStringLiteral("a/../b?c#d");
  const Case cases[] = {
      {"getProfile", [&] { run(repository.getProfile()); }, "GET", "/api/v1/me", {}, ""},
      {"updateProfile",
       [&] { run(repository.updateProfile(QStringLiteral("Ada"), QStringLiteral("a@x.test"))); },
       "PUT",
       "/api/v1/me",
       {},
       R"({"display_name":"Ada","email":"a@x.test"})"},
      {"updateProfile with a picture",
       [&] {
         // The third argument adds avatar_url at the end. In the case above, where it is left out,
         // the key is missing altogether rather than sent as null or empty.
         run(repository.updateProfile(QStringLiteral("Ada"), QStringLiteral("a@x.test"),
                                      QStringLiteral("https://x.test/a.png")));
       },
       "PUT",
       "/api/v1/me",
       {},
       R"({"display_name":"Ada","email":"a@x.test","avatar_url":"https://x.test/a.png"})"},
      {"getConnectionProfile",
       [&] { run(repository.getConnectionProfile()); },
       "GET",
       "/api/v1/device/connection-profile",
       {},
       ""},
      {"getDrives", [&] { run(repository.getDrives()); }, "GET", "/api/v1/drives", {}, ""},
      {"getDriveIndexStatus with an id of path characters",
       [&] { run(repository.getDriveIndexStatus(tricky)); },
       "GET",
       "/api/v1/drives/a%2F..%2Fb%3Fc%23d/index-status",
       {},
       ""},
      {"getMembers", [&] { run(repository.getMembers()); }, "GET", "/api/v1/users", {}, ""},
      {"getTotpStatus", [&] { run(repository.getTotpStatus()); }, "GET", "/api/v1/auth/totp", {}, ""},
      {"setupTotp()", [&] { run(repository.setupTotp()); }, "POST", "/api/v1/auth/totp/setup", {}, "{}"},
      {"setupTotp(t)",
       [&] { run(repository.setupTotp(QStringLiteral("t"))); },
       "POST",
       "/api/v1/auth/totp/setup",
       {},
       R"({"totp_token":"t"})"},
      {"confirmTotp",
       [&] { run(repository.confirmTotp(QStringLiteral("123456"), QStringLiteral("t"))); },
       "POST",
       "/api/v1/auth/totp/confirm",
       {},
       R"({"totp_token":"t","code":"123456"})"},
      {"disableTotp",
       [&] { run(repository.disableTotp(QStringLiteral("123456"))); },
       "DELETE",
       "/api/v1/auth/totp",
       {},
       R"({"code":"123456"})"},
      {"setRequireTotp",
       [&] { run(repository.setRequireTotp(true)); },
       "PUT",
       "/api/v1/device/require-totp",
       {},
       R"({"required":true})"},
      {"createWebDavToken",
       [&] { run(repository.createWebDavToken(QStringLiteral("Finder"))); },
       "POST",
       "/api/v1/webdav-tokens",
       {},
       R"({"label":"Finder"})"},
      {"getWebDavTokens", [&] { run(repository.getWebDavTokens()); }, "GET", "/api/v1/webdav-tokens", {}, ""},
      {"revokeWebDavToken",
       [&] { run(repository.revokeWebDavToken(QStringLiteral("wt-1"))); },
       "DELETE",
       "/api/v1/webdav-tokens/wt-1",
       {},
       ""},
      {"getNotificationPrefs",
       [&] { run(repository.getNotificationPrefs()); },
       "GET",
       "/api/v1/notifications/prefs",
       {},
       ""},
      {"updateNotificationPrefs",
       [&] {
         // The order in the braces is email, then push. This call writes the row of the event type
         // "all".
         run(repository.updateNotificationPrefs({false, true}));
       },
       "PUT",
       "/api/v1/notifications/prefs",
       {},
       R"({"event_type":"all","email_enabled":false,"push_enabled":true})"},
      {"setPref",
       [&] {
         // The flags are the reverse of the case above, so a body with fixed values could satisfy
         // only one of the two.
         run(repository.setPref(QStringLiteral("report"), {true, false}));
       },
       "PUT",
       "/api/v1/notifications/prefs",
       {},
       R"({"event_type":"report","email_enabled":true,"push_enabled":false})"},
      {"createScheduledTask",
       [&] { run(repository.createScheduledTask(QStringLiteral("scrub"), QStringLiteral("0 3 * * *"), true)); },
       "POST",
       "/api/v1/admin/tasks",
       {},
       R"({"name":"scrub","cron_expr":"0 3 * * *","enabled":true,"config":{}})"},
      {"getScheduledTasks", [&] { run(repository.getScheduledTasks()); }, "GET", "/api/v1/admin/tasks", {}, ""},
      {"updateScheduledTask",
       [&] {
         // QJsonObject keeps its keys sorted, so keep and deep go out as deep, keep. The outer
         // keys are not sorted: cron_expr, enabled, config is the order written, where a plain
         // QJsonObject would have put config first.
         const QJsonObject taskConfig{{"keep", 7}, {"deep", true}};
         run(repository.updateScheduledTask(QStringLiteral("task-1"), taskConfig, QStringLiteral("0 4 * * *"), false));
       },
       "PUT",
       "/api/v1/admin/tasks/task-1",
       {},
       R"({"cron_expr":"0 4 * * *","enabled":false,"config":{"deep":true,"keep":7}})"},
      {"runScheduledTaskNow",
       [&] { run(repository.runScheduledTaskNow(QStringLiteral("task-1"))); },
       "POST",
       "/api/v1/admin/tasks/task-1/run",
       {},
       ""},
      {"deleteScheduledTask",
       [&] { run(repository.deleteScheduledTask(QStringLiteral("task-1"))); },
       "DELETE",
       "/api/v1/admin/tasks/task-1",
       {},
       ""},
      {"getAdminLogs with an empty action",
       [&] { run(repository.getAdminLogs(QString(), 0)); },
       "GET",
       "/api/v1/admin/logs",
       {{"limit", "50"}, {"offset", "0"}},
       ""},
      {"getAdminLogs with an action as typed",
       [&] { run(repository.getAdminLogs(QStringLiteral("a+b c&d"), 100)); },
       "GET",
       "/api/v1/admin/logs",
       {{"action", "a+b c&d"}, {"limit", "50"}, {"offset", "100"}},
       ""},
      {"getRemoteAccess", [&] { run(repository.getRemoteAccess()); }, "GET", "/api/v1/admin/remote-access", {}, ""},
      {"updateRemoteAccess",
       [&] { run(repository.updateRemoteAccess(config)); },
       "PUT",
       "/api/v1/admin/remote-access",
       {},
       R"({"cloudflare_enabled":true,"cloudflare_url":"https://q.trycloudflare.test","p2p_enabled":true})"},
      {"saveCloudflareTunnel without a token",
       [&] {
         // Without a token the body has no cloudflare_token key, so the NAS can tell "not given"
         // from an empty token.
         run(repository.saveCloudflareTunnel(true, QStringLiteral("https://q.test"),
                                             QStringLiteral("nas.example.test")));
       },
       "PUT",
       "/api/v1/admin/remote-access",
       {},
       R"({"cloudflare_enabled":true,"cloudflare_url":"https://q.test","cloudflare_hostname":"nas.example.test"})"},
      {"saveCloudflareTunnel with a token",
       [&] {
         // A null QString goes out as an empty JSON string, not as null. The token, when given, is
         // the last key.
         run(repository.saveCloudflareTunnel(false, QString(), QStringLiteral("nas.example.test"),
                                             QStringLiteral("tunnel-token")));
       },
       "PUT",
       "/api/v1/admin/remote-access",
       {},
       R"({"cloudflare_enabled":false,"cloudflare_url":"","cloudflare_hostname":"nas.example.test","cloudflare_token":"tunnel-token"})"},
      {"saveCustomDomain",
       [&] {
         // The first two arguments repeat the current tunnel switch and address, as they are part
         // of each PUT to this resource. The domain, the mail address and the domain's own switch
         // follow them.
         run(repository.saveCustomDomain(false, QString(), QStringLiteral("files.example.test"),
                                         QStringLiteral("ops@example.test"), true));
       },
       "PUT",
       "/api/v1/admin/remote-access",
       {},
       R"({"cloudflare_enabled":false,"cloudflare_url":"","custom_domain":"files.example.test","acme_email":"ops@example.test","custom_domain_enabled":true})"},
      {"testCustomDomain",
       [&] {
         run(repository.testCustomDomain(QStringLiteral("files.example.test"), QStringLiteral("ops@example.test")));
       },
       "POST",
       "/api/v1/admin/remote-access/custom-domain/test",
       {},
       R"({"domain":"files.example.test","email":"ops@example.test"})"},
      {"listCloudflareZones",
       [&] { run(repository.listCloudflareZones(QStringLiteral("cf-api"))); },
       "POST",
       "/api/v1/admin/remote-access/cloudflare/zones",
       {},
       R"({"api_token":"cf-api"})"},
      {"provisionCloudflare",
       [&] {
         // The order of the arguments differs from that of the body: the host name comes before
         // the zone id here, and after it on the wire. All three are QStrings, so the compiler
         // would not notice a swap.
         run(repository.provisionCloudflare(QStringLiteral("cf-api"), QStringLiteral("nas.example.test"),
                                            QStringLiteral("z1")));
       },
       "POST",
       "/api/v1/admin/remote-access/cloudflare/provision",
       {},
       R"({"api_token":"cf-api","zone_id":"z1","hostname":"nas.example.test"})"},
      {"provisionLarkspenAddress",
       [&] { run(repository.provisionLarkspenAddress()); },
       "POST",
       "/api/v1/admin/remote-access/larkspen-address",
       {},
       ""},
      {"releaseLarkspenAddress",
       [&] { run(repository.releaseLarkspenAddress()); },
       "DELETE",
       "/api/v1/admin/remote-access/larkspen-address",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the cases before, so that the count of one below belongs to this
    // call alone.
    nas.server().clearRequests();
    // An assertion rather than an expectation: a failed call ends the whole test, since later
    // cases may need what this one should have stored.
    ASSERT_NO_THROW(c.call());
    const std::vector<fk::HttpRequest> seen = nas.server().requests();
    // Exactly one request, so an extra read before a write or a silent repeat would show here. It
    // also guards the seen[0] accesses that follow.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].path, c.path);
    // The path is compared in its encoded form, the query after decoding. So the escapes of an id
    // are checked exactly, while "a+b c&d" only has to arrive as typed, however its characters
    // were escaped.
    EXPECT_EQ(fk::decodedQuery(seen[0].target), c.query);
    EXPECT_EQ(seen[0].body, c.body);
  }
  // The id arrived as one segment, whole.
  nas.server().clearRequests();
  // Sent again because each round of the loop cleared the requests. The lookup below uses the
  // encoded path, while the route's id parameter holds the decoded text.
  run(repository.getDriveIndexStatus(tricky));
  const std::vector<fk::HttpRequest> index =
      nas.server().requests("GET", "/api/v1/drives/a%2F..%2Fb%3Fc%23d/index-status");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].params.at("id"), tricky.toStdString());
  // The fake kept what it received in order.
  const std::vector<fk::SettingsCall> domains = fk::settingsCalls(nas, "PUT", "/api/v1/admin/remote-access");
  ASSERT_FALSE(domains.empty());
  // This record is kept apart from the server's request list, so clearRequests did not empty it.
  // Its last PUT is the one from saveCustomDomain.
  EXPECT_EQ(domains.back().bodyKeys, (std::vector<std::string>{"cloudflare_enabled", "cloudflare_url", "custom_domain",
                                                               "acme_email", "custom_domain_enabled"}));
  // The PUT of saveCustomDomain came after the one with the token and had no cloudflare_token key,
  // so this also shows that leaving the key out keeps the stored token.
  EXPECT_EQ(fk::settingsState(nas).cloudflareToken, "tunnel-token");
}

TEST_F(SettingsRepositoryTest, RepliesAreReadIntoRecords) {
  // A reference to the fake's own state: assigning to st later in the test changes what the next
  // request is answered with.
  fk::SettingsNasState& st = fk::settingsState(nas);
  // Put in with z2 before z1, so the comparison below also shows that the zones keep the order of
  // the NAS and are not sorted by id or name.
  st.zones = {{{"id", "z2"}, {"name", "b.test"}}, {{"id", "z1"}, {"name", "a.test"}}};
  st.indexStatus["a/../b?c#d"] = {{"scan", {{"status", "running"}, {"files_indexed", 9}}}};
  st.joinedAt[user] = "2026-03-01T09:30:05Z";

  EXPECT_EQ(run(repository.getRemoteAccess()), RemoteAccessConfig{});
  EXPECT_EQ(run(repository.listCloudflareZones(QStringLiteral("cf"))),
            (QList<CloudflareZone>{{QStringLiteral("z2"), QStringLiteral("b.test")},
                                   {QStringLiteral("z1"), QStringLiteral("a.test")}}));
  // The reply has a status and 9 indexed files but no error count, and the missing count reads as
  // 0. The state is stored under the decoded id, so the match also proves that the id survived the
  // trip.
  EXPECT_EQ(run(repository.getDriveIndexStatus(QStringLiteral("a/../b?c#d"))),
            (DriveIndexStatus{QStringLiteral("running"), 9, 0}));
  const QList<settings::NasMember> members = run(repository.getMembers());
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].role, DeviceRole::admin);
  // The Z in the stored text marks UTC, so the expected time is built in UTC as well.
  EXPECT_EQ(members[0].joinedAt, QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5), Qt::UTC));

  // The secret comes once, with the creation; the list never has it.
  const WebDavToken created = run(repository.createWebDavToken(QStringLiteral("Finder")));
  ASSERT_TRUE(created.token);
  EXPECT_FALSE(created.token->isEmpty());
  // Holds because the virtual clock does not move between the creation and this check.
  EXPECT_EQ(created.createdAt, timers.now());
  EXPECT_EQ(created.lastUsedAt, std::nullopt);
  const QList<WebDavToken> listed = run(repository.getWebDavTokens());
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].id, created.id);
  EXPECT_EQ(listed[0].token, std::nullopt);

  // Provisioning: the NAS's host name, else the one sent.
  st.provisionReply = nlohmann::ordered_json::object();
  // An object without hostname is a valid reply here, not a shape error: the repository falls back
  // to the name it sent.
  EXPECT_EQ(
      run(repository.provisionCloudflare(QStringLiteral("cf"), QStringLiteral("sent.test"), QStringLiteral("z1"))),
      QStringLiteral("sent.test"));
  st.provisionReply = nlohmann::ordered_json{{"hostname", "nas-7.example.test"}};
  EXPECT_EQ(
      run(repository.provisionCloudflare(QStringLiteral("cf"), QStringLiteral("sent.test"), QStringLiteral("z1"))),
      QStringLiteral("nas-7.example.test"));
  // The free address's reply is not read, whatever it holds.
  answer("POST", "/api/v1/admin/remote-access/larkspen-address", 201, "not json at all");
  EXPECT_NO_THROW(run(repository.provisionLarkspenAddress()));

  // Lists the NAS answers with null read as empty.
  for (const char* path : {"/api/v1/drives", "/api/v1/admin/tasks", "/api/v1/notifications/prefs"})
    answer("GET", path, 200, "null");
  // The three reads below get the JSON value null instead of an array. The lists come back empty,
  // and the preferences come back as a default NotificationPrefs.
  EXPECT_TRUE(run(repository.getDrives()).isEmpty());
  EXPECT_TRUE(run(repository.getScheduledTasks()).isEmpty());
  EXPECT_EQ(run(repository.getNotificationPrefs()), NotificationPrefs{});
}

TEST_F(SettingsRepositoryTest, NotificationReadingsEachSendTheirOwnRequest) {
  // The "all" row leaves out push_enabled on purpose. The missing flag reads as true, which gives
  // {false, true} in the first check.
  fk::settingsState(nas).prefRows = {
      {{"event_type", "all"}, {"email_enabled", false}},
      {{"event_type", "share_access"}, {"email_enabled", false}, {"push_enabled", true}}};
  EXPECT_EQ(run(repository.getNotificationPrefs()), (NotificationPrefs{false, true}));
  const NotificationPrefRows events = run(repository.getEventNotificationPrefs());
  // Two readings, two requests: the second does not reuse the rows fetched by the first.
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/notifications/prefs"), 2);
  // Has to hold before the loop, which uses the same index for kNotificationEventDefaults.
  ASSERT_EQ(events.size(), 8);
  int onDefaults = 0;
  // The events come in the order of the defaults table, whatever the NAS sent. Only share_access
  // has a row of its own; the other types take the table's defaults, and the "all" row with its
  // email switched off does not reach them.
  for (qsizetype i = 0; i < events.size(); ++i) {
    const NotificationEventDefault& kind = kNotificationEventDefaults[static_cast<size_t>(i)];
    EXPECT_EQ(events[i].first, QLatin1String(kind.eventType));
    if (events[i].first == QLatin1String("share_access"))
      EXPECT_EQ(events[i].second, (NotificationPrefs{false, true}));
    else if (events[i].second == NotificationPrefs{kind.emailEnabled, kind.pushEnabled})
      ++onDefaults;
  }
  // Eight types less share_access. A type that matched neither its row nor its defaults would not
  // be counted and would show up here.
  EXPECT_EQ(onDefaults, 7);

  // A row without its type makes both readings fail, and not as a NAS error.
  fk::settingsState(nas).prefRows.push_back({{"email_enabled", true}});
  // Two good rows stand before the bad one, yet the whole reading fails; the row is not skipped.
  EXPECT_THROW(run(repository.getNotificationPrefs()), JsonFormatError);
  EXPECT_THROW(run(repository.getEventNotificationPrefs()), JsonFormatError);
}

TEST_F(SettingsRepositoryTest, ARemoteAccessWriteShowsInTheNextRead) {
  const RemoteAccessConfig saved = run(repository.saveCloudflareTunnel(
      true, QStringLiteral("https://q.test"), QStringLiteral("nas.example.test"), QStringLiteral("tok")));
  // The switch, the address and the host name alone would not show that the token arrived; this
  // flag in the reply does.
  EXPECT_TRUE(saved.cloudflareConfigured);
  EXPECT_EQ(saved.cloudflareHostname, QStringLiteral("nas.example.test"));
  // The reply to the PUT and a fresh GET have to describe the same configuration, so a caller can
  // use the returned value without reading again.
  EXPECT_EQ(run(repository.getRemoteAccess()), saved);
  // Neither the provisioning nor the release returns a configuration, so their effect can be seen
  // only by reading remote access again.
  run(repository.provisionLarkspenAddress());
  EXPECT_TRUE(run(repository.getRemoteAccess()).larkspenAddress);
  run(repository.releaseLarkspenAddress());
  EXPECT_FALSE(run(repository.getRemoteAccess()).larkspenAddress);
}

TEST_F(SettingsRepositoryTest, GetDrivesGoesToTheSessionOfTheNasNamed) {
  // A second NAS with a drive of its own, so that the id of the drive returned tells which NAS
  // answered.
  fk::FakeNas other;
  fk::installSettingsRoutes(other);
  nas.withState([](fk::NasState& s) { s.drives.push_back({.id = "d-main", .label = "Main"}); });
  other.withState([](fk::NasState& s) { s.drives.push_back({.id = "d-other", .label = "Other", .mountPath = "f:"}); });
  const QString otherId = QString::fromStdString(other.deviceId());

  // No session is stored under this id yet. The call fails instead of falling back to the active
  // NAS, whose drives would be the wrong ones.
  const ApiException offline = apiFailure(failureOf(repository.getDrives(otherId)));
  EXPECT_EQ(offline.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  EXPECT_EQ(offline.message(), QStringLiteral("Not connected to this NAS"));
  EXPECT_TRUE(offline.requestId().isEmpty());
  // Can be checked without clearing first, because the sign-in in SetUp leaves no request on the
  // server.
  EXPECT_TRUE(nas.server().requests().empty());
  EXPECT_TRUE(other.server().requests().empty());

  // The lookup is made at the call: a session that came since is used.
  const std::string otherUser = other.addUser("owner@example.test").id;
  sessions[otherId] = test::nasTestClient(other.baseUrl(), other.signIn(otherUser).accessToken, timers);
  const QList<StorageDrive> drives = run(repository.getDrives(otherId));
  ASSERT_EQ(drives.size(), 1);
  EXPECT_EQ(drives[0].id, QStringLiteral("d-other"));
  // The name joins the label and the mount path: "Other" and "f:" become "Other (F:)", with the
  // letter in upper case.
  EXPECT_EQ(drives[0].name, QStringLiteral("Other (F:)"));
  EXPECT_EQ(other.server().requestCount("GET", "/api/v1/drives"), 1);
  EXPECT_TRUE(nas.server().requests().empty());
  // Without an id the call goes to the active client, even though a session for another NAS is now
  // open.
  EXPECT_EQ(run(repository.getDrives()).at(0).id, QStringLiteral("d-main"));
}

TEST_F(SettingsRepositoryTest, FailuresFollowTheNasErrorRules) {
  // A NAS error body gives its code, message and request id.
  answer("GET", "/api/v1/admin/remote-access", 403,
         R"({"error_code":"PERMISSION_DENIED","message":"Admins only","request_id":"rq-1"})");
  const ApiException denied = apiFailure(failureOf(repository.getRemoteAccess()));
  EXPECT_EQ(denied,
            ApiException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Admins only"), QStringLiteral("rq-1")));

  // 413 whatever the body; a dropped connection is RUNTIME_NETWORK. Neither is repeated.
  RemoteAccessConfig config;
  // The body is HTML, so the code cannot come from a parsed error object; the status alone decides
  // it.
  answer("PUT", "/api/v1/admin/remote-access", 413, "<html>too large</html>", "text/html");
  EXPECT_EQ(apiFailure(failureOf(repository.updateRemoteAccess(config))).code(),
            QStringLiteral("VALIDATION_BODY_TOO_LARGE"));
  nas.server().clearFaults();
  fk::Fault drop;
  drop.drop = true;
  nas.server().setFault("PUT", "/api/v1/admin/remote-access", drop);
  const ApiException dropped = apiFailure(failureOf(repository.updateRemoteAccess(config)));
  EXPECT_EQ(dropped.code(), QStringLiteral("RUNTIME_NETWORK"));
  EXPECT_TRUE(dropped.requestId().isEmpty());
  // One request for the 413 and one for the dropped connection. A repeat of either would make
  // three.
  EXPECT_EQ(nas.server().requestCount("PUT", "/api/v1/admin/remote-access"), 2);
  nas.server().clearFaults();

  // A reply of the wrong shape passes as the reader's error, not as a NAS error.
  struct Shape {
    const char* path;
    const char* body;
    std::function<std::exception_ptr()> call;
  };
  // Each body is valid JSON with one value of the wrong type: a number as a name, 1 for a boolean,
  // "10" for a number, an object for a list, a number as an id, and an array where an object
  // belongs. The reader converts none of them.
  const Shape shapes[] = {
      {"/api/v1/me", R"({"display_name":5})", [&] { return failureOf(repository.getProfile()); }},
      {"/api/v1/drives", R"([{"is_available":1}])", [&] { return failureOf(repository.getDrives()); }},
      {"/api/v1/drives", R"([{"total_bytes":"10"}])", [&] { return failureOf(repository.getDrives()); }},
      {"/api/v1/users", R"({"members":{}})", [&] { return failureOf(repository.getMembers()); }},
      {"/api/v1/admin/logs", R"({"logs":[{"request_id":1}]})", [&] { return failureOf(repository.getAdminLogs()); }},
      {"/api/v1/admin/remote-access", "[]", [&] { return failureOf(repository.getRemoteAccess()); }},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.body);
    nas.server().clearFaults();
    answer("GET", s.path, 200, s.body);
    const std::exception_ptr failure = s.call();
    // Has to stop the test when there was no failure, because rethrowing a null exception_ptr is
    // undefined behaviour.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), JsonFormatError);
  }

  // Without a client, or with an id that can be no path segment, nothing is sent.
  nas.server().clearRequests();
  // A provider that returns no client stands for being offline. The session lookup keeps its empty
  // default, as only getDrives with an id uses it.
  SettingsRepository offline([] { return std::shared_ptr<HttpClient>(); });
  EXPECT_EQ(apiFailure(failureOf(offline.confirmTotp(QStringLiteral("123456")))).code(),
            QStringLiteral("RUNTIME_NOT_CONNECTED"));
  // Percent-encoding leaves these unchanged, so they would alter the path itself: an empty id
  // would leave only the collection's path, and the dot segments can be folded away when a URL is
  // normalised. They are refused before anything is sent.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_THROW(run(repository.deleteScheduledTask(QString::fromLatin1(id))), ApiException) << id;
    EXPECT_THROW(run(repository.revokeWebDavToken(QString::fromLatin1(id))), ApiException) << id;
  }
  EXPECT_TRUE(nas.server().requests().empty());
}

TEST_F(SettingsRepositoryTest, BugReportBytesComeOnTheDownloadPolicy) {
  // The length is given because the data contains zero bytes; built from the literal alone, the
  // string would end at the first of them, after three bytes. It also makes the test show that
  // such bytes arrive whole.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  fk::settingsState(nas).bugReportLogs["r1"] = gzip;
  fk::settingsState(nas).bugReportLogs["r2"] = "";
  const QList<QPair<QString, QString>> which{{QStringLiteral("which"), QStringLiteral("current")}};
  const std::optional<QByteArray> bytes =
      run(SettingsRepositoryTestPeer::bytes(repository, QStringLiteral("/api/v1/admin/bugreports/r1/logs"), which));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->toStdString(), gzip);
  EXPECT_EQ(fk::decodedQuery(nas.server().requests().back().target), (Query{{"which", "current"}}));
  // An empty body becomes no value rather than an empty array, so a caller has one case to test
  // for.
  EXPECT_EQ(run(SettingsRepositoryTestPeer::bytes(repository, QStringLiteral("/api/v1/admin/bugreports/r2/logs"))),
            std::nullopt);

  // A NAS that never answers fails the download after 60 s (virtual) without an answer.
  fk::Fault hold;
  hold.hold = true;
  nas.server().setFault("GET", "/api/v1/admin/bugreports/r1/logs", hold);
  // Measured on the virtual clock, so the minute costs the test no real waiting.
  const qint64 start = timers.monotonicMs();
  const ApiException held = apiFailure(
      failureOf(SettingsRepositoryTestPeer::bytes(repository, QStringLiteral("/api/v1/admin/bugreports/r1/logs"))));
  const qint64 waited = timers.monotonicMs() - start;
  EXPECT_EQ(held.code(), QStringLiteral("RUNTIME_NETWORK"));
  EXPECT_GE(waited, 60000);
  // The upper bound leaves 15 s above the 60 s limit, too little for a second full wait, so a
  // repeated download would fail here.
  EXPECT_LT(waited, 75000);
  nas.server().clearFaults();
  // The client has given up, but the server still holds the request; this lets it finish before
  // the fixture is torn down.
  nas.server().release("GET", "/api/v1/admin/bugreports/r1/logs");
}

}  // namespace
}  // namespace lk
