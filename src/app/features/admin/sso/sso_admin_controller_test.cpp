// The single-sign-on family of the settings repository and its controller against the
// fake NAS, on virtual time.

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sso_routes.h"
#include "features/admin/sso/sso_admin_controller.h"
#include "features/admin/sso/sso_admin_screen_model.h"
#include "features/settings/settings_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;
using test::runTaskVirtual;

// Text that is not a JSON object gives an empty one, which reads as all defaults, so a typo in a
// case can look like a missing field.
QJsonObject objectOf(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Absent and null both give the default. A mapping without its keys still keeps its place as a row
// of empty texts.
TEST(SsoConfigReading, ReadsEveryFieldAndDefaults) {
  struct Case {
    const char* json;
    SsoConfig expected;
  };
  const Case cases[] = {
      {R"({})", SsoConfig{}},
      {R"({"configured":null,"issuer":null,"mappings":null})", SsoConfig{}},
      {R"({"configured":true,"issuer":"https://id.example.com","client_id":"c","display_name":"Acme",
           "enabled":true,"groups_claim_name":"groups","extra_scopes":"groups,email",
           "mappings":[{"group_value":"eng","role":"admin"},{"role":"guest"},{}]})",
       SsoConfig{.configured = true,
                 .issuer = QStringLiteral("https://id.example.com"),
                 .clientId = QStringLiteral("c"),
                 .displayName = QStringLiteral("Acme"),
                 .enabled = true,
                 .groupsClaimName = QStringLiteral("groups"),
                 .extraScopes = QStringLiteral("groups,email"),
                 .mappings = {{QStringLiteral("eng"), QStringLiteral("admin")},
                              {QString(), QStringLiteral("guest")},
                              {QString(), QString()}}}},
      // A secret the NAS should never send is not kept anywhere.
      {R"({"client_secret":"s3cret","configured":true})", SsoConfig{.configured = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(SsoConfig::fromJson(objectOf(c.json)), c.expected) << c.json;
}

// Nothing is converted: 0 is no bool and 1 is no text. One bad value, even inside a mapping row,
// fails the whole configuration.
TEST(SsoConfigReading, AValueOfAnotherTypeFailsTheReply) {
  for (const char* json : {R"({"configured":"yes"})", R"({"issuer":1})", R"({"mappings":{}})", R"({"mappings":[1]})",
                           R"({"mappings":[{"role":true}]})", R"({"enabled":0})"})
    EXPECT_THROW(SsoConfig::fromJson(objectOf(json)), JsonFormatError) << json;
}

// A change that names no error removes the old one, whereas a test result it does not name stays.
TEST(SsoAdminStateCopy, ErrorIsAlwaysReplacedAndTheTestResultClearsAsAPair) {
  SsoAdminState state;
  state.error = QStringLiteral("old");
  state.testResult = false;
  state.testMessage = QStringLiteral("down");
  SsoAdminChanges loading;
  loading.isLoading = false;
  const SsoAdminState next = state.copyWith(loading);
  EXPECT_FALSE(next.error);
  // Compares the value inside the optional, so an empty result would fail here; the check after
  // the clear asks for emptiness instead.
  EXPECT_EQ(next.testResult, false);
  EXPECT_EQ(next.testMessage, QStringLiteral("down"));
  SsoAdminChanges clear;
  clear.clearTestResult = true;
  const SsoAdminState cleared = state.copyWith(clear);
  EXPECT_FALSE(cleared.testResult);
  EXPECT_FALSE(cleared.testMessage);
}

// A row whose group value is empty is kept as well, so the draft has as many mappings as the form
// has rows.
TEST(SsoFormDraft, TrimsEveryTextAndKeepsTheRowsInOrder) {
  const QVariantList rows = {
      QVariantMap{{QStringLiteral("groupValue"), QStringLiteral("  eng ")},
                  {QStringLiteral("role"), QStringLiteral("admin")}},
      QVariantMap{{QStringLiteral("groupValue"), QString()}, {QStringLiteral("role"), QStringLiteral("member")}}};
  const QVariantMap form = {{QStringLiteral("issuer"), QStringLiteral(" https://id.example.com\t")},
                            {QStringLiteral("clientId"), QStringLiteral(" c ")},
                            {QStringLiteral("clientSecret"), QStringLiteral(" s ")},
                            {QStringLiteral("displayName"), QStringLiteral(" Acme ")},
                            {QStringLiteral("enabled"), true},
                            {QStringLiteral("groupsClaimName"), QStringLiteral(" groups")},
                            {QStringLiteral("extraScopes"), QStringLiteral("groups ")},
                            {QStringLiteral("mappings"), rows}};
  const SsoConfigDraft draft = SsoAdminScreenModel::draftOf(form);
  EXPECT_EQ(draft.issuer, QStringLiteral("https://id.example.com"));
  EXPECT_EQ(draft.clientId, QStringLiteral("c"));
  EXPECT_EQ(draft.clientSecret, QStringLiteral("s"));
  EXPECT_EQ(draft.displayName, QStringLiteral("Acme"));
  EXPECT_TRUE(draft.enabled);
  EXPECT_EQ(draft.groupsClaimName, QStringLiteral("groups"));
  EXPECT_EQ(draft.extraScopes, QStringLiteral("groups"));
  ASSERT_EQ(draft.mappings.size(), 2);
  EXPECT_EQ(draft.mappings[0], (SsoRoleMapping{QStringLiteral("eng"), QStringLiteral("admin")}));
  EXPECT_EQ(draft.mappings[1], (SsoRoleMapping{QString(), QStringLiteral("member")}));
}

// The ids "nas-a", "nas-b" and "nas-c" all lead to the same fake server; only the id the
// controller is told changes. Request counts therefore run across switches, and state().nasId is
// what shows which NAS was read.
class SsoAdminControllerTest : public ::testing::Test {
protected:
  SsoAdminControllerTest() {
    fk::installSsoRoutes(nas);
    admin = nas.addUser("admin@example.test", "Admin", "admin").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(admin).accessToken, timers);
    repository = std::make_shared<SettingsRepository>([this] { return client; });
  }
  ~SsoAdminControllerTest() override {
    // The controller ends first, and its coroutines with it, while the repository and client they
    // call are still there.
    controller.reset();
    if (client) client->close();
    test::drainEvents();
  }
  // Drives a task to its end on virtual time and gives its result. A request that is held needs
  // test::Started instead, since the test must go on while it waits.
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return runTaskVirtual(std::move(task), timers);
  }
  // Made, and its first load ended.
  SsoAdminController& made() {
    SsoAdminDeps deps;
    deps.repository = [this] { return repository; };
    deps.activeNasId = [this] { return activeNas; };
    // The callbacks are kept so a test can fire them by hand. The context is ignored, so they must
    // not be called once their controller is gone; a second made() replaces both.
    deps.watchActiveNas = [this](QObject*, std::function<void()> changed) { nasChanged = std::move(changed); };
    deps.watchNasSession = [this](QObject*, std::function<void()> changed) { sessionIn = std::move(changed); };
    controller = std::make_unique<SsoAdminController>(std::move(deps));
    // Runs the queued first load. Until it has started, follow() returns at once and no switch or
    // opening would have an effect.
    test::drainEvents();
    EXPECT_TRUE(test::waitUntil([this] { return !controller->state().isLoading; }));
    return *controller;
  }
  // Counts the configuration reads since the fixture was made, the first load included.
  size_t gets() { return nas.server().requests("GET", "/api/v1/admin/sso").size(); }
  // The connection's profile names another NAS (its session is not in yet).
  void switchTo(const char* id) {
    // The id has to change before the callback, because follow() asks for the active NAS as soon
    // as it is called.
    activeNas = QString::fromLatin1(id);
    nasChanged();
    test::drainEvents();
  }

  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::string admin;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<SettingsRepository> repository;
  QString activeNas = QStringLiteral("nas-a");
  // Both are empty until made() has run; calling an empty std::function throws.
  std::function<void()> nasChanged;
  std::function<void()> sessionIn;
  std::unique_ptr<SsoAdminController> controller;
};

TEST_F(SsoAdminControllerTest, TheFirstLoadRunsOnceAfterCreationAndReopeningAsksNothing) {
  // Seeded before made(), whose first load is the read that must see it.
  fk::seedSsoConfig(nas, {{"issuer", "https://id.example.com"}, {"client_id", "c"}}, "kept");
  SsoAdminController& c = made();
  EXPECT_TRUE(c.state().config.configured);
  EXPECT_EQ(c.state().config.issuer, QStringLiteral("https://id.example.com"));
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-a"));
  EXPECT_EQ(gets(), 1u);
  c.screenOpened();
  // Gives a read that was wrongly started the chance to reach the server before the count.
  test::drainEvents();
  EXPECT_EQ(gets(), 1u);
}

TEST_F(SsoAdminControllerTest, AnotherActiveNasDropsTheConfigurationAndReadsAgain) {
  fk::seedSsoConfig(nas, {{"issuer", "https://a.example.com"}}, "kept");
  SsoAdminController& c = made();
  nas.server().setFault("GET", "/api/v1/admin/sso", fk::Fault{.hold = true});
  // Only the id changes, without the watch callback, so it is the opening itself that has to
  // notice the other NAS.
  activeNas = QStringLiteral("nas-b");
  c.screenOpened();
  ASSERT_TRUE(test::waitUntil([this] { return nas.server().heldCount("GET", "/api/v1/admin/sso") >= 1; }));
  // The screen shows its skeleton, never A's issuer under B.
  EXPECT_TRUE(c.state().isLoading);
  // reload() empties the configuration before it sends the request, so this holds while the answer
  // is still out.
  EXPECT_EQ(c.state().config, SsoConfig());
  nas.server().clearFaults();
  nas.server().release("GET", "/api/v1/admin/sso");
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  // The seeded issuer is the same for every id, so the recorded NAS is the proof that the second
  // read counted.
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-b"));
  EXPECT_EQ(gets(), 2u);
}

// A switch of the active NAS while the screen is open: the form goes at once and
// nothing of the NAS it was read from is saved to the new one; the new NAS is read once
// its session is in, and a switch back shows what was read without asking again.
TEST_F(SsoAdminControllerTest, ASwitchHidesTheFormAndTheOpenScreenReadsTheNewNasOnceItsSessionIsIn) {
  fk::seedSsoConfig(nas, {{"issuer", "https://a.example.com"}}, "kept");
  SsoAdminController& c = made();
  // With one screen attached, a new session makes the controller read; with none it would only
  // hide the state.
  c.screenAttached();
  SsoConfigDraft draft;
  draft.issuer = QStringLiteral("https://a.example.com");

  switchTo("nas-b");
  EXPECT_TRUE(c.state().isLoading);
  // Refused before anything is sent, because the hidden state counts as loading.
  EXPECT_FALSE(run(c.save(draft)));
  EXPECT_TRUE(fk::ssoPutBodies(nas).empty());
  EXPECT_EQ(gets(), 1u);  // the route may still be the old NAS's: nothing is read yet

  switchTo("nas-a");  // the switch did not take
  // Hiding only raised the loading flag and left the configuration in place, so going back just
  // lowers it.
  EXPECT_FALSE(c.state().isLoading);
  EXPECT_EQ(c.state().config.issuer, QStringLiteral("https://a.example.com"));
  EXPECT_EQ(gets(), 1u);

  switchTo("nas-b");
  // The state still belongs to "nas-a", so follow() sees a difference and, with a screen attached,
  // starts the read.
  sessionIn();
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-b"));
  EXPECT_EQ(gets(), 2u);
  // The same draft goes out now: the state was read from "nas-b", and that is the active NAS.
  EXPECT_TRUE(run(c.save(draft)));

  // With no screen open, a new session reads nothing: the next opening does.
  c.screenDetached();
  switchTo("nas-c");
  // With no screen the state is only hidden again, still marked as read from "nas-b"; the opening
  // below sees that difference and reads.
  sessionIn();
  test::drainEvents();
  EXPECT_EQ(gets(), 2u);
  c.screenOpened();
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-c"));
}

// A save sent to one NAS that answers after another became active leaves the new
// NAS's configuration alone.
TEST_F(SsoAdminControllerTest, ASaveThatAnswersAfterASwitchStaysWithItsNas) {
  // The issuer seeded here differs from the one in the draft, so a save reply that leaked into the
  // state would show.
  fk::seedSsoConfig(nas, {{"issuer", "https://b.example.com"}}, "kept");
  SsoAdminController& c = made();
  c.screenAttached();
  nas.server().setFault("PUT", "/api/v1/admin/sso", fk::Fault{.hold = true});
  SsoConfigDraft draft;
  draft.issuer = QStringLiteral("https://a.example.com");
  // Started lets the save wait in flight while the test switches; run() would wait for an answer
  // that is still held.
  test::Started saving(c.save(draft));
  ASSERT_TRUE(test::waitUntil([this] { return nas.server().heldCount("PUT", "/api/v1/admin/sso") >= 1; }));
  switchTo("nas-b");
  sessionIn();
  // Only the PUT is held, so the read of "nas-b" completes while the save is still open.
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  nas.server().clearFaults();
  nas.server().release("PUT", "/api/v1/admin/sso");
  ASSERT_TRUE(test::waitUntil([&] { return saving.done(); }));
  EXPECT_TRUE(saving.result());  // the NAS it went to stored it
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-b"));
  // save() compares the NAS it began with to the current one after the reply, and returns its
  // outcome without touching the state.
  EXPECT_EQ(c.state().config.issuer, QStringLiteral("https://b.example.com"));
  c.screenDetached();
}

TEST_F(SsoAdminControllerTest, LoadFailuresShowTheNasMessageElseTheirOwnText) {
  struct Case {
    fk::Fault fault;
    QString error;
  };
  // A refusal carries a message of the NAS, which is shown. A 200 whose issuer is a number cannot
  // be read and falls back to kLoadFailed.
  const Case cases[] = {
      {fk::Fault{.status = 403, .body = R"({"error_code":"PERMISSION_DENIED","message":"Admins only"})"},
       QStringLiteral("Admins only")},
      {fk::Fault{.status = 200, .body = R"({"issuer":7})"}, QString::fromUtf8(SsoAdminController::kLoadFailed)},
  };
  for (const Case& c : cases) {
    // Set before made(), since the load that has to fail is the one that creation starts.
    nas.server().setFault("GET", "/api/v1/admin/sso", c.fault);
    SsoAdminController& made_ = made();
    EXPECT_EQ(made_.state().error, c.error);
    EXPECT_EQ(made_.state().config, SsoConfig());
    nas.server().clearFaults();
  }
}

TEST_F(SsoAdminControllerTest, SaveSendsEveryKeyInOrderKeepsTheSecretAndNeverGetsItBack) {
  fk::seedSsoConfig(nas, {{"issuer", "https://id.example.com"}}, "first-secret");
  SsoAdminController& c = made();
  SsoConfigDraft draft;
  draft.issuer = QStringLiteral("https://id.example.com");
  draft.clientId = QStringLiteral("client");
  draft.displayName = QStringLiteral("Acme");
  draft.enabled = true;
  // The row with the empty group value is sent too; neither the draft nor the save filters or
  // sorts mappings.
  draft.mappings = {{QStringLiteral("b"), QStringLiteral("member")}, {QString(), QStringLiteral("guest")}};
  EXPECT_TRUE(run(c.save(draft)));
  const std::vector<std::string> bodies = fk::ssoPutBodies(nas);
  ASSERT_EQ(bodies.size(), 1u);
  // Compared as raw text, so key order counts, and fields left unset must appear as empty texts
  // instead of being left out.
  EXPECT_EQ(bodies.back(),
            R"({"issuer":"https://id.example.com","client_id":"client","client_secret":"","display_name":"Acme",)"
            R"("enabled":true,"groups_claim_name":"","extra_scopes":"",)"
            R"("mappings":[{"group_value":"b","role":"member"},{"group_value":"","role":"guest"}]})");
  // The empty secret kept the NAS's own; the reply carries none.
  EXPECT_EQ(fk::ssoClientSecret(nas), "first-secret");
  EXPECT_TRUE(c.state().config.configured);
  // The mappings come from the reply to the save; no further read is made for them.
  EXPECT_EQ(c.state().config.mappings.size(), 2);
  draft.clientSecret = QStringLiteral("second-secret");
  EXPECT_TRUE(run(c.save(draft)));
  EXPECT_EQ(fk::ssoClientSecret(nas), "second-secret");
}

TEST_F(SsoAdminControllerTest, ARefusedSaveShowsTheNasMessageAndARepeatShowsItAgain) {
  SsoAdminController& c = made();
  nas.server().setFault(
      "PUT", "/api/v1/admin/sso",
      fk::Fault{.status = 400, .body = R"({"error_code":"VALIDATION_ERROR","message":"Bad issuer"})"});
  // Counts signals that arrive while an error is set. The first failure gives 1. The second save
  // first clears the error, a signal not counted here, and then sets it again, giving 2. Without
  // that clearing the state would be equal and no signal would come.
  int shownErrors = 0;
  QObject::connect(&c, &SsoAdminController::stateChanged, [&] {
    if (c.state().error) ++shownErrors;
  });
  EXPECT_FALSE(run(c.save(SsoConfigDraft{})));
  EXPECT_EQ(c.state().error, QStringLiteral("Bad issuer"));
  EXPECT_FALSE(run(c.save(SsoConfigDraft{})));
  EXPECT_EQ(shownErrors, 2);  // cleared in between, so it reads as new
  // The connection ends without a reply, which messageOf() answers with the operation's own text.
  nas.server().setFault("PUT", "/api/v1/admin/sso", fk::Fault{.drop = true});
  EXPECT_FALSE(run(c.save(SsoConfigDraft{})));
  // No answer at all is no NAS message.
  EXPECT_EQ(c.state().error, QString::fromUtf8(SsoAdminController::kSaveFailed));
}

TEST_F(SsoAdminControllerTest, TestConnectionReportsInItsResultAndClearsTheOldOneFirst) {
  SsoAdminController& c = made();
  // The client id is the first argument and the issuer the second, although the body sent has them
  // the other way round; both are texts, so a swap would compile.
  run(c.testConnection(QStringLiteral("client"), QStringLiteral("https://id.example.com")));
  EXPECT_EQ(c.state().testResult, true);
  // A successful test leaves no message; one is set only on failure.
  EXPECT_FALSE(c.state().testMessage);
  const std::vector<fk::HttpRequest> sent = nas.server().requests("POST", "/api/v1/admin/sso/test");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.back().body, R"({"issuer":"https://id.example.com","client_id":"client"})");

  nas.server().setFault("POST", "/api/v1/admin/sso/test", fk::Fault{.hold = true});
  // The fake turns this issuer down, so the released answer is a failed test.
  test::Started testing(c.testConnection(QStringLiteral("client"), QStringLiteral("http://plain")));
  ASSERT_TRUE(test::waitUntil([this] { return nas.server().heldCount("POST", "/api/v1/admin/sso/test") >= 1; }));
  // Asks whether a result is there at all; a stored false would fail this check, as the optional
  // would then hold a value.
  EXPECT_FALSE(c.state().testResult);  // cleared while the test runs
  nas.server().clearFaults();
  nas.server().release("POST", "/api/v1/admin/sso/test");
  ASSERT_TRUE(test::waitUntil([&] { return c.state().testResult.has_value(); }));
  EXPECT_EQ(c.state().testResult, false);
  EXPECT_EQ(c.state().testMessage, QStringLiteral("The identity provider did not answer at http://plain"));
  // A failed test is told through the test result alone and leaves the error of loads and saves
  // unset.
  EXPECT_FALSE(c.state().error);
}

}  // namespace
}  // namespace lk
