// The tunnel wizard and the named-tunnel form over the real repository and settings
// controller, against the fake NAS on virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/admin/remote_access/cloudflare_named_tunnel_model.h"
#include "features/admin/remote_access/cloudflare_wizard_model.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk {
namespace {

using Json = nlohmann::ordered_json;
using Step = CloudflareWizardModel::Step;

// How often a signal came.
template <typename Object, typename Signal>
std::shared_ptr<int> counted(Object* object, Signal signal) {
  // The lambda shares ownership of the counter, so it can still be read after the watched object
  // has gone.
  auto n = std::make_shared<int>(0);
  QObject::connect(object, signal, [n] { ++*n; });
  return n;
}

// These paths serve both to place faults and to filter the recorded calls, so they must match the
// client's requests exactly.
const std::string kRemote = "/api/v1/admin/remote-access";
const std::string kZones = "/api/v1/admin/remote-access/cloudflare/zones";
const std::string kProvision = "/api/v1/admin/remote-access/cloudflare/provision";

class CloudflareWizardTest : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    // The zones are listed in reverse alphabetical order, so a wizard that sorted them would fail
    // the order check. Index 1 is therefore "a.test".
    zones(Json::array({Json{{"id", "z2"}, {"name", "b.test"}}, Json{{"id", "z1"}, {"name", "a.test"}}}));
  }
  void TearDown() override {
    // The wizard goes before the base fixture is torn down, because its repository function
    // reaches into the fixture.
    wizard.reset();
    SettingsControllerFixture::TearDown();
  }
  void zones(Json list) {
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    // The settings state is shared with the fake server, so the helpers here change it under its
    // mutex.
    std::lock_guard lock(st.mutex);
    st.zones = std::move(list);
  }
  // Sets the one API token the fake Cloudflare route takes; a listing with another is refused.
  void acceptedToken(const std::string& token) {
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.cloudflareApiToken = token;
  }
  void provisionReply(Json reply) {
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.provisionReply = std::move(reply);
  }
  // Covers POST alone; the calls are those the settings routes recorded, so a request answered by
  // a fault is not among them.
  std::vector<fakes::SettingsCall> calls(const std::string& path) { return fakes::settingsCalls(nas, "POST", path); }
  // At the name step on zone "a.test" with the API token "cf-api".
  void atNameStep() {
    // The listing has to finish before a zone can be chosen, since the index refers to the list
    // the NAS sent.
    run(wizard->listZones(QStringLiteral("cf-api")));
    wizard->chooseZone(1);
    ASSERT_EQ(wizard->step(), Step::name);
  }

  // The wizard is made with the fixture, before SetUp() runs; the function delays the call to
  // repository() until the wizard asks for one.
  std::unique_ptr<CloudflareWizardModel> wizard = std::make_unique<CloudflareWizardModel>(
      CloudflareWizardDeps{[this]() -> std::shared_ptr<SettingsRepository> { return repository(); }});
};

TEST_F(CloudflareWizardTest, AFullRunTakesTheTrimmedTokenJoinsTheTrimmedNameAndShowsTheHostTheNasReturned) {
  const auto taken = counted(wizard.get(), &CloudflareWizardModel::tokenTaken);
  // The reply names another host than the one sent, "den-7.a.test" against "den.a.test", so the
  // last step shows which of the two the wizard displays.
  provisionReply(Json{{"hostname", "den-7.a.test"}});
  run(wizard->listZones(QStringLiteral("  cf-api \n")));
  EXPECT_EQ(wizard->step(), Step::pickZone);
  // The signal tells the form that it may empty its field; from here on the wizard itself holds
  // the token for the set-up call.
  EXPECT_EQ(*taken, 1);
  EXPECT_TRUE(wizard->holdsApiToken());
  // In the NAS's order, not sorted.
  EXPECT_EQ(wizard->zones(), (QList<CloudflareZone>{{QStringLiteral("z2"), QStringLiteral("b.test")},
                                                    {QStringLiteral("z1"), QStringLiteral("a.test")}}));
  ASSERT_EQ(calls(kZones).size(), 1u);
  // The spaces and the line break around the token must be gone before it is sent.
  EXPECT_EQ(calls(kZones)[0].body, (Json{{"api_token", "cf-api"}}));

  wizard->chooseZone(1);
  EXPECT_EQ(wizard->step(), Step::name);
  EXPECT_EQ(wizard->zoneName(), QStringLiteral("a.test"));
  run(wizard->provision(QStringLiteral("  den  ")));
  ASSERT_EQ(calls(kProvision).size(), 1u);
  // The host name is the trimmed input, a dot and the chosen zone's name: "  den  " on "a.test"
  // becomes "den.a.test".
  EXPECT_EQ(calls(kProvision)[0].body, (Json{{"api_token", "cf-api"}, {"zone_id", "z1"}, {"hostname", "den.a.test"}}));
  EXPECT_EQ(wizard->step(), Step::done);
  EXPECT_EQ(wizard->hostname(), QStringLiteral("den-7.a.test"));
  // The token is needed for the listing and the set-up alone, so the wizard must not keep it once
  // the tunnel is there.
  EXPECT_FALSE(wizard->holdsApiToken());
  EXPECT_EQ(wizard->error(), QString());
  EXPECT_FALSE(wizard->busy());
}

// Each row brings a new wizard to some step and then makes a call that step does not allow, or one
// with blank input. The step must stay, no request may go out and no error may appear.
TEST_F(CloudflareWizardTest, BlankInputsAndOutOfStepCallsDoNothing) {
  struct Case {
    const char* name;
    std::function<void(CloudflareWizardModel&)> prepare;  // from a new wizard
    std::function<void(CloudflareWizardModel&)> act;
    Step step;
  };
  const auto list = [this](CloudflareWizardModel& w) { run(w.listZones(QStringLiteral("cf-api"))); };
  // The list holds two zones, so 2 is the first index past the end and -1 the nearest one below
  // it.
  const std::vector<Case> cases = {
      {"a blank token", [](CloudflareWizardModel&) {},
       [this](CloudflareWizardModel& w) { run(w.listZones(QStringLiteral(" \t "))); }, Step::token},
      {"a zone chosen before any listing", [](CloudflareWizardModel&) {},
       [](CloudflareWizardModel& w) { w.chooseZone(0); }, Step::token},
      {"a set-up before any listing", [](CloudflareWizardModel&) {},
       [this](CloudflareWizardModel& w) { run(w.provision(QStringLiteral("den"))); }, Step::token},
      {"a zone past the list", list, [](CloudflareWizardModel& w) { w.chooseZone(2); }, Step::pickZone},
      {"a negative zone", list, [](CloudflareWizardModel& w) { w.chooseZone(-1); }, Step::pickZone},
      {"a set-up before a zone was chosen", list,
       [this](CloudflareWizardModel& w) { run(w.provision(QStringLiteral("den"))); }, Step::pickZone},
      {"a second listing after the first", list,
       [this](CloudflareWizardModel& w) { run(w.listZones(QStringLiteral("other"))); }, Step::pickZone},
      {"a blank name",
       [list](CloudflareWizardModel& w) {
         list(w);
         w.chooseZone(0);
       },
       [this](CloudflareWizardModel& w) { run(w.provision(QStringLiteral("   "))); }, Step::name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudflareWizardModel w(
        CloudflareWizardDeps{[this]() -> std::shared_ptr<SettingsRepository> { return repository(); }});
    c.prepare(w);
    // The records are cleared after the preparation and before the act, so the listing a row
    // needed to get to its step is not counted against it.
    nas.server().clearRequests();
    {
      fakes::SettingsNasState& st = fakes::settingsState(nas);
      // The inner block releases the mutex before act runs, as the state is shared with the fake
      // NAS.
      std::lock_guard lock(st.mutex);
      st.calls.clear();
    }
    c.act(w);
    EXPECT_EQ(w.step(), c.step);
    // Looks at both routes, because an out-of-step call could send either a listing or a set-up.
    EXPECT_TRUE(calls(kZones).empty());
    EXPECT_TRUE(calls(kProvision).empty());
    EXPECT_EQ(w.error(), QString());
  }
}

// An empty list is a successful answer, not an error: the wizard moves on to the zone step, but
// with no valid index it can go no further.
TEST_F(CloudflareWizardTest, AnAccountWithoutZonesIsADeadEnd) {
  zones(Json::array());
  const auto taken = counted(wizard.get(), &CloudflareWizardModel::tokenTaken);
  run(wizard->listZones(QStringLiteral("cf-api")));
  EXPECT_EQ(wizard->step(), Step::pickZone);
  EXPECT_TRUE(wizard->zones().isEmpty());
  EXPECT_EQ(*taken, 1);  // the field empties all the same
  // Index 0 is already out of range in an empty list, so no zone gets chosen and the set-up after
  // it is ignored too.
  wizard->chooseZone(0);
  run(wizard->provision(QStringLiteral("den")));
  EXPECT_EQ(wizard->step(), Step::pickZone);
  EXPECT_TRUE(calls(kProvision).empty());
}

// The three rows fail in different places: Cloudflare refuses the token, the NAS answers with an
// error, and a reply with status 200 cannot be parsed. The first two have a message to show; the
// last falls back to the generic text.
TEST_F(CloudflareWizardTest, AFailedListingShowsWhyKeepsTheStepAndKeepsNoToken) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString error;
  };
  const std::vector<Case> cases = {
      {"Cloudflare refuses the token", [this] { acceptedToken("the-right-one"); },
       QStringLiteral("Cloudflare did not accept this API token")},
      {"a NAS error body",
       [this] {
         nas.server().setFault(
             "POST", kZones,
             fakes::Fault{.status = 502, .body = R"({"error_code":"UPSTREAM","message":"Cloudflare is down"})"});
       },
       QStringLiteral("Cloudflare is down")},
      {"a malformed reply",
       [this] { nas.server().setFault("POST", kZones, fakes::Fault{.status = 200, .body = R"({"zones":"many"})"}); },
       CloudflareWizardModel::kGenericError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and the accepted token are put back before arrange runs, or one row's set-up would
    // leak into the next. The order matters: the first row replaces the token that is set here.
    nas.server().clearFaults();
    acceptedToken("cf-api");
    c.arrange();
    CloudflareWizardModel w(
        CloudflareWizardDeps{[this]() -> std::shared_ptr<SettingsRepository> { return repository(); }});
    const auto taken = counted(&w, &CloudflareWizardModel::tokenTaken);
    run(w.listZones(QStringLiteral("cf-api")));
    EXPECT_EQ(w.step(), Step::token);
    EXPECT_EQ(w.error(), c.error);
    // A failure must also end the busy state, including when the reply cannot be parsed, or the
    // wizard would stay locked.
    EXPECT_FALSE(w.busy());
    EXPECT_FALSE(w.holdsApiToken());
    EXPECT_EQ(*taken, 0);  // the field keeps the text for another try
  }
}

TEST_F(CloudflareWizardTest, AFailedProvisioningKeepsItsErrorUntilTheNextAttemptStarts) {
  atNameStep();
  // The fault applies to one request, so the second attempt reaches the normal route without
  // clearing anything.
  nas.server().setFault(
      "POST", kProvision,
      fakes::Fault{
          .status = 409, .body = R"({"error_code":"CONFLICT_HOST","message":"den.a.test is taken"})", .times = 1});
  run(wizard->provision(QStringLiteral("den")));
  // The chosen zone and the step survive the refusal, so the user can just type another name.
  EXPECT_EQ(wizard->step(), Step::name);
  EXPECT_EQ(wizard->error(), QStringLiteral("den.a.test is taken"));
  EXPECT_TRUE(wizard->holdsApiToken());  // kept for the next try

  // The next attempt clears the error as it starts, before the NAS answers.
  std::vector<std::pair<bool, QString>> seen;
  QObject::connect(wizard.get(), &CloudflareWizardModel::changed,
                   [&] { seen.emplace_back(wizard->busy(), wizard->error()); });
  run(wizard->provision(QStringLiteral("den2")));
  ASSERT_FALSE(seen.empty());
  // The first change seen during the second attempt has the busy flag set and the error already
  // empty. Were the error cleared on the reply instead, the old text would still be here.
  EXPECT_EQ(seen.front(), std::make_pair(true, QString()));
  EXPECT_EQ(wizard->step(), Step::done);
  EXPECT_EQ(wizard->hostname(), QStringLiteral("den2.a.test"));  // no host in the reply: the one sent
  // (The refused attempt never reached the route's own record.)
  ASSERT_EQ(calls(kProvision).size(), 1u);
  EXPECT_EQ(calls(kProvision)[0].body, (Json{{"api_token", "cf-api"}, {"zone_id", "z1"}, {"hostname", "den2.a.test"}}));
}

// Destroys the wizard while its request is on the way. What it started must not touch the model
// afterwards.
TEST_F(CloudflareWizardTest, AWizardGoneMidCallIsLeftAlone) {
  // The delay keeps the reply back long enough for the wizard to be destroyed before it comes.
  nas.server().setFault("POST", kZones, fakes::Fault{.delayMs = 50});
  // Unlike listZones(), which the tests run to its end, this starts the listing and returns at
  // once, with the busy flag already set.
  wizard->findDomains(QStringLiteral("cf-api"));
  EXPECT_TRUE(wizard->busy());
  wizard.reset();
  // Waits until the NAS has recorded the call, then turns the event loop so that anything still
  // waiting for the reply gets its chance to run.
  ASSERT_TRUE(test::waitUntil([this] { return !calls(kZones).empty(); }, 5000));
  test::drainEvents();
}

class CloudflareNamedTunnelTest : public test::SettingsControllerFixture {
protected:
  void TearDown() override {
    // The form asks the fixture for the controller, so it has to go before the fixture is torn
    // down.
    form.reset();
    SettingsControllerFixture::TearDown();
  }
  void remoteAccessAtNas(Json config) {
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.remoteAccess = std::move(config);
  }
  // Saving goes through PUT on the remote access path, so the load made by loaded() is not
  // counted.
  std::vector<fakes::SettingsCall> puts() { return fakes::settingsCalls(nas, "PUT", kRemote); }
  CloudflareNamedTunnelModel& made() {
    // Each call replaces the form and destroys the former one, so a reference from an earlier call
    // must not be used after it.
    form = std::make_unique<CloudflareNamedTunnelModel>(
        CloudflareNamedTunnelDeps{[this]() -> SettingsController* { return controller.get(); }});
    return *form;
  }

  std::unique_ptr<CloudflareNamedTunnelModel> form;
};

// A save sends the loaded enabled flag and quick URL back along with the edited host name. A blank
// token is left out rather than sent empty, so that the NAS keeps the one it has; an empty host
// name is sent.
TEST_F(CloudflareNamedTunnelTest, SaveSendsTrimmedFieldsAndATokenOnlyWhenOneWasTyped) {
  struct Case {
    const char* name;
    QString hostname;
    QString token;
    Json body;
  };
  const std::vector<Case> cases = {
      {"both fields", QStringLiteral("  nas.example.com "), QStringLiteral("\teyJ-tunnel  "),
       Json{{"cloudflare_enabled", true},
            {"cloudflare_url", "https://quick.example.org"},
            {"cloudflare_hostname", "nas.example.com"},
            {"cloudflare_token", "eyJ-tunnel"}}},
      {"a blank token keeps the NAS's", QStringLiteral("nas.example.com"), QStringLiteral("   "),
       Json{{"cloudflare_enabled", true},
            {"cloudflare_url", "https://quick.example.org"},
            {"cloudflare_hostname", "nas.example.com"}}},
      {"an empty host name goes as it is", QStringLiteral("  "), QString(),
       Json{
           {"cloudflare_enabled", true}, {"cloudflare_url", "https://quick.example.org"}, {"cloudflare_hostname", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The NAS's configuration is set anew for each row, so a token saved by the first row cannot
    // make the next one look configured. It has to come before loaded(), which brings it into the
    // controller.
    remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick.example.org"}});
    {
      fakes::SettingsNasState& st = fakes::settingsState(nas);
      std::lock_guard lock(st.mutex);
      st.calls.clear();
    }
    loaded();
    CloudflareNamedTunnelModel& model = made();
    const auto saved = counted(&model, &CloudflareNamedTunnelModel::tokenSaved);
    run(model.saveNow(c.hostname, c.token));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].body, c.body);
    EXPECT_FALSE(model.saving());
    // The signal marks a save that went through, not a token that was sent: it comes in the rows
    // without a token as well.
    EXPECT_EQ(*saved, 1);
    // Just the first row sends a token, so it is the one that ends up configured.
    EXPECT_EQ(controller->state().remoteAccess.cloudflareConfigured, c.body.contains("cloudflare_token"));
  }
}

TEST_F(CloudflareNamedTunnelTest, ARefusedSaveKeepsTheTokenAndAnOlderErrorDoesNot) {
  remoteAccessAtNas({{"cloudflare_enabled", true}});
  loaded();
  CloudflareNamedTunnelModel& model = made();
  const auto saved = counted(&model, &CloudflareNamedTunnelModel::tokenSaved);
  // The refusal comes back as an error in the controller's state, and the form has to tell from it
  // that the save failed.
  refuse("PUT", kRemote, "That token belongs to another tunnel");
  run(model.saveNow(QStringLiteral("nas.example.com"), QStringLiteral("tok")));
  EXPECT_EQ(controller->state().error, QStringLiteral("That token belongs to another tunnel"));
  // No signal means the field keeps what was typed, so the token need not be entered again.
  EXPECT_EQ(*saved, 0);
  EXPECT_FALSE(model.saving());

  // The state still holds that error when the next save starts: the save's own state
  // change clears it, so a success empties the field.
  nas.server().clearFaults();
  // Confirms that the old error is still there when the second save starts; otherwise the case
  // would not be tested at all.
  ASSERT_TRUE(controller->state().error);
  run(model.saveNow(QStringLiteral("nas.example.com"), QStringLiteral("tok")));
  EXPECT_FALSE(controller->state().error);
  // The count goes from 0 to 1, so the signal belongs to the second save.
  EXPECT_EQ(*saved, 1);
  EXPECT_TRUE(controller->state().remoteAccess.cloudflareConfigured);
}

TEST_F(CloudflareNamedTunnelTest, AMalformedReplyEndsTheSaveWithoutEmptyingTheField) {
  remoteAccessAtNas({{"cloudflare_enabled", true}});
  loaded();
  CloudflareNamedTunnelModel& model = made();
  const auto saved = counted(&model, &CloudflareNamedTunnelModel::tokenSaved);
  // Status 200 with a text where a boolean belongs: the request itself succeeds and the failure
  // comes from reading the reply.
  nas.server().setFault("PUT", kRemote, fakes::Fault{.status = 200, .body = R"({"cloudflare_enabled":"yes"})"});
  run(model.saveNow(QStringLiteral("nas.example.com"), QStringLiteral("tok")));
  // The saving flag has to drop on this path too, or the form would stay locked after a bad reply.
  EXPECT_FALSE(model.saving());
  EXPECT_EQ(*saved, 0);
}

// Keeps the text field steady: a later change of the controller's state must not overwrite what
// the user is typing.
TEST_F(CloudflareNamedTunnelTest, TheHostNameIsReadOnceWhenTheFormIsMade) {
  remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_hostname", "first.example.com"}});
  loaded();
  CloudflareNamedTunnelModel& model = made();
  EXPECT_EQ(model.initialHostname(), QStringLiteral("first.example.com"));
  // The controller's host name changes while the same form is alive, which sets the two values
  // apart for the checks below.
  run(model.saveNow(QStringLiteral("second.example.com"), QString()));
  EXPECT_EQ(controller->state().remoteAccess.cloudflareHostname, QStringLiteral("second.example.com"));
  EXPECT_EQ(model.initialHostname(), QStringLiteral("first.example.com"));
  // A form made anew reads it again.
  EXPECT_EQ(made().initialHostname(), QStringLiteral("second.example.com"));
}

}  // namespace
}  // namespace lk
