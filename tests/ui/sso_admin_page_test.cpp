// The single-sign-on screen through LarkspenApp over the graph's controller against
// fake NAS devices, on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "core/network/connection_manager.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "fakes/sso_routes.h"
#include "features/admin/sso/sso_admin_controller.h"
#include "features/settings/settings_module.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The QML that goes inside the page built by test::pageWithNotices; the same text serves a first
// load, a reopened page and the load that is made to wait.
constexpr char kBody[] = R"(
    SsoAdminScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";

// Each test adds a fake NAS to nases_, makes it active with useNas, opens the screen with load and
// then finds controls by object name. Configuration and faults meant for the first read must be in
// place before the page loads. The graph lives as long as the test, not the page, so what its
// controller holds outlasts dropPage.
class SsoAdminPageTest : public ::testing::Test {
protected:
  // googletest runs this once, before the first test of the suite, so the style is set before any
  // engine is made.
  static void SetUpTestSuite() { test::prepareStyledPageSuite(); }

  SsoAdminPageTest() {
    // timers_, messenger_ and dir_ are already built here, since members are initialised before
    // the constructor body runs. The overrides must be complete before the next call, which moves
    // them into the graph.
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = std::make_shared<test::SeededCardStore>();
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // Records each notice's text and dismisses it at once, so two equal messages in a row count as
    // two entries in notices_. The engine is the context object, which ends the connection when
    // the engine goes.
    QObject::connect(&graph_->notices(), &NoticeQueue::currentChanged, &harness_.engine(), [this] {
      // A change that leaves nothing on display, such as one caused by a dismissal, adds no entry.
      if (!graph_->notices().showing()) return;
      notices_.append(graph_->notices().message());
      graph_->notices().dismiss();
    });
  }
  // Queued events are delivered here, while the members they may refer to still exist; those are
  // destroyed only after this body ends.
  ~SsoAdminPageTest() override { test::drainEvents(); }

  // The administrator signed in on that NAS, which becomes the active one.
  void useNas(fk::FakeNas& nas) {
    // Both sets of routes go in before the NAS becomes active, so requests that activation sets
    // off already have handlers.
    fk::installSettingsRoutes(nas);
    fk::installSsoRoutes(nas);
    const auto user = nas.addUser("admin@example.test", "Admin", "admin");
    const auto pair = nas.signIn(user.id);
    // The token pair is stored under this NAS's device id before activation, so the session is
    // there once the NAS is the active one.
    test::runTaskVirtual(
        graph_->nasTokenStore()->save(QString::fromStdString(nas.deviceId()), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)),
        *timers_, 300);
    test::activateOnLan(*graph_, nas, *timers_);
    test::markSignedIn(*graph_);
  }
  // Events run first, so the frame is drawn from the state they leave behind. The tests pass this
  // as the step that settleUntil repeats.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  // Closes the screen but leaves the graph alone. The window pointer is fetched while the page
  // still exists, the page is deleted before its window, and clearing root_ makes a second call do
  // nothing.
  void dropPage() {
    if (!root_) return;
    QQuickWindow* window = harness_.window();
    delete root_;
    root_ = nullptr;
    delete window;
    test::drainEvents();
  }
  // The page, and its controller's first load over.
  QQuickItem* load() {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Sso", kBody), 1280, 800));
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    EXPECT_TRUE(test::settleUntil([this] { settle(); }, [this] { return !controller().state().isLoading; }));
    // The controller can finish between two frames; this last round lets the form built from its
    // state reach the scene before a test looks for fields.
    settle();
    return root_;
  }
  SsoAdminController& controller() { return graph_->ssoAdminController(); }
  // Gives nullptr for an item that is not there or not visible, which is how the tests check that
  // the form is gone.
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  // Looked up afresh on each call, because adding or deleting a mapping changes the row items;
  // callers should not keep the list across such a step.
  QList<QQuickItem*> rows() const {
    QList<QQuickItem*> out;
    for (QQuickItem* row : test::findItems(harness_.window()->contentItem(), QStringLiteral("sso-mapping-row")))
      if (row->isVisible()) out.append(row);
    return out;
  }
  QVariant prop(const QString& name, const char* property) const {
    QQuickItem* found = item(name);
    return found ? found->property(property) : QVariant(QStringLiteral("<none>"));
  }
  // Scrolls the page until the item is in view.
  void reveal(QQuickItem* target) {
    QQuickItem* list = item(QStringLiteral("sso-admin-list"));
    // The list's contentItem is the flickable, whose own contentItem holds the rows. If a link in
    // this chain is missing, the page is left where it is.
    auto* flick = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    auto* content = flick ? flick->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content) return;
    // Mapped into the content, not the window, so the result does not depend on how far the page
    // is already scrolled.
    const qreal y = target->mapToItem(content, QPointF()).y();
    // Content shorter than the view would give a negative limit; the floor of 0 keeps the upper
    // bound of the clamp from falling below its lower one.
    const qreal maxY = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
    // Aims to leave 120 above the target. With content 1500 high in a view of 800, maxY is 700: a
    // target at 900 asks for 780 and gets 700, one at 50 asks for -70 and gets 0.
    flick->setProperty("contentY", std::clamp(y - 120, 0.0, maxY));
    settle();
  }
  // Clicks the centre of the item at its window position, hence the scroll first. A null target
  // fails the test but returns only from this helper.
  void tap(QQuickItem* target) {
    ASSERT_TRUE(target);
    reveal(target);
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  void tap(const QString& name) { tap(item(name)); }
  // Sets the text property instead of sending keys, so the field needs no focus and need not be in
  // view, and the new text replaces the old.
  void type(QQuickItem* field, const QString& text) {
    ASSERT_TRUE(field);
    field->setProperty("text", text);
    settle();
  }
  void type(const QString& name, const QString& text) { type(item(name), text); }
  // The rows share the object names of their controls, so the search starts at one row. Callers
  // pass the result to tap or type, which reject null.
  QQuickItem* inRow(QQuickItem* row, const char* name) {
    const QList<QQuickItem*> found = test::findItems(row, QString::fromLatin1(name));
    return found.isEmpty() ? nullptr : found.front();
  }
  // The newest PUT body, or a null JSON value when none was sent. Parsing it makes comparisons
  // independent of key order.
  nlohmann::json lastPut(fk::FakeNas& nas) {
    const std::vector<std::string> bodies = fk::ssoPutBodies(nas);
    return bodies.empty() ? nlohmann::json() : nlohmann::json::parse(bodies.back());
  }
  void saveAndWait(fk::FakeNas& nas) {
    // Counted before the tap, so a request that arrives at once is still seen as new.
    const size_t before = fk::ssoPutBodies(nas).size();
    tap(QStringLiteral("sso-save"));
    // A recorded request only shows that the NAS got the save. The page has handled the answer
    // once the button is no longer busy, so both are awaited.
    ASSERT_TRUE(test::settleUntil(
        [this] { settle(); },
        [&] { return fk::ssoPutBodies(nas).size() > before && !prop(QStringLiteral("sso-save"), "busy").toBool(); }));
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  test::KitHarness harness_;
  QTemporaryDir dir_;
  QObject messenger_;
  // A deque keeps references to its elements valid when another is added at the end; tests hold
  // the first NAS by reference while they add a second.
  std::deque<fk::FakeNas> nases_;
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
  QStringList notices_;
};

TEST_F(SsoAdminPageTest, ANasWithoutAConfigurationAndATestButtonThatFollowsTheFields) {
  fk::FakeNas& nas = nases_.emplace_back();
  useNas(nas);
  load();
  EXPECT_EQ(prop(QStringLiteral("sso-status-chip"), "label").toString(), QStringLiteral("Not configured"));
  // An empty hint: with no configuration there is no stored secret to keep.
  EXPECT_EQ(prop(QStringLiteral("sso-client-secret"), "hint").toString(), QString());
  EXPECT_TRUE(prop(QStringLiteral("sso-client-secret"), "obscure").toBool());
  EXPECT_EQ(prop(QStringLiteral("sso-issuer"), "hint").toString(), QStringLiteral("https://login.example.com"));
  struct Case {
    const char* issuer;
    const char* clientId;
    bool enabled;
  };
  // Blanks count as empty, so three spaces with a client id leave the button off, while values
  // with spaces around them turn it on. Both fields need content.
  for (const Case& c : {Case{"", "", false}, Case{"   ", "client", false}, Case{"https://id.example.com", "  ", false},
                        Case{" https://id.example.com ", " client ", true}}) {
    type(QStringLiteral("sso-issuer"), QString::fromLatin1(c.issuer));
    type(QStringLiteral("sso-client-id"), QString::fromLatin1(c.clientId));
    EXPECT_EQ(item(QStringLiteral("sso-test"))->isEnabled(), c.enabled) << c.issuer << "|" << c.clientId;
  }
}

TEST_F(SsoAdminPageTest, RowsGoInTheirOrderAndASaveEmptiesOnlyTheSecret) {
  fk::FakeNas& nas = nases_.emplace_back();
  useNas(nas);
  load();
  type(QStringLiteral("sso-issuer"), QStringLiteral("  https://id.example.com "));
  type(QStringLiteral("sso-client-id"), QStringLiteral("larkspen"));
  type(QStringLiteral("sso-client-secret"), QStringLiteral("s3cret"));
  type(QStringLiteral("sso-display-name"), QStringLiteral("Acme"));
  for (int i = 0; i < 3; ++i) tap(QStringLiteral("sso-add-mapping"));
  ASSERT_EQ(rows().size(), 3);
  type(inRow(rows()[0], "sso-mapping-group"), QStringLiteral("first"));
  // The spaces around the group are there to show that the value is trimmed when sent.
  type(inRow(rows()[1], "sso-mapping-group"), QStringLiteral(" second "));
  // The third stays empty; the first goes at once.
  tap(inRow(rows()[0], "sso-mapping-delete"));
  ASSERT_EQ(rows().size(), 2);
  saveAndWait(nas);
  const nlohmann::json sent = lastPut(nas);
  // The request carries the trimmed issuer, while the field checked below keeps the spaces as they
  // were typed.
  EXPECT_EQ(sent["issuer"], "https://id.example.com");
  EXPECT_EQ(sent["client_secret"], "s3cret");
  // Rows are sent in screen order without the deleted one. The row left empty is sent too, with
  // the role a new row starts with.
  EXPECT_EQ(sent["mappings"], nlohmann::json::parse(R"([{"group_value":"second","role":"member"},
                                                         {"group_value":"","role":"member"}])"));
  // The secret reached the NAS, so the empty field checked next means it was cleared after use and
  // not lost.
  EXPECT_EQ(fk::ssoClientSecret(nas), "s3cret");
  EXPECT_EQ(prop(QStringLiteral("sso-client-secret"), "text").toString(), QString());
  EXPECT_EQ(prop(QStringLiteral("sso-issuer"), "text").toString(), QStringLiteral("  https://id.example.com "));
  EXPECT_EQ(prop(QStringLiteral("sso-display-name"), "text").toString(), QStringLiteral("Acme"));
  EXPECT_EQ(prop(QStringLiteral("sso-status-chip"), "label").toString(), QStringLiteral("Configured"));
  EXPECT_EQ(prop(QStringLiteral("sso-client-secret"), "hint").toString(),
            QStringLiteral("Leave blank to keep the current secret"));

  // Reopened: the kept configuration, no new request.
  const size_t gets = nas.server().requests("GET", "/api/v1/admin/sso").size();
  // Only the page goes; the controller in the graph keeps the saved configuration for the next
  // load.
  dropPage();
  load();
  EXPECT_EQ(nas.server().requests("GET", "/api/v1/admin/sso").size(), gets);
  // The new form is filled from the saved configuration, so the issuer now appears without the
  // typed spaces.
  EXPECT_EQ(prop(QStringLiteral("sso-issuer"), "text").toString(), QStringLiteral("https://id.example.com"));
  EXPECT_EQ(rows().size(), 2);
}

TEST_F(SsoAdminPageTest, ARefusedSaveKeepsTheSecretAndARepeatShowsTheSnackBarAgain) {
  fk::FakeNas& nas = nases_.emplace_back();
  useNas(nas);
  load();
  type(QStringLiteral("sso-client-secret"), QStringLiteral("typed"));
  // Set after the load and without a limit on its uses, so both saves below are refused.
  nas.server().setFault(
      "PUT", "/api/v1/admin/sso",
      fk::Fault{.status = 400, .body = R"({"error_code":"VALIDATION_ERROR","message":"Bad issuer"})"});
  tap(QStringLiteral("sso-save"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return notices_.size() == 1; }));
  tap(QStringLiteral("sso-save"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return notices_.size() == 2; }));
  // The same text twice: the second refusal is announced again even though its message has not
  // changed.
  EXPECT_EQ(notices_, (QStringList{QStringLiteral("Bad issuer"), QStringLiteral("Bad issuer")}));
  // A refused save must not clear the secret, or the administrator would have to type it again.
  EXPECT_EQ(prop(QStringLiteral("sso-client-secret"), "text").toString(), QStringLiteral("typed"));
}

TEST_F(SsoAdminPageTest, TheConfiguredFormWithTwoRowsAndAFailedTest) {
  fk::FakeNas& nas = nases_.emplace_back();
  useNas(nas);
  // Seeded before the load, so the first read already returns this configuration.
  fk::seedSsoConfig(
      nas,
      {{"issuer", "https://login.example.com"},
       {"client_id", "larkspen-nas"},
       {"display_name", "Acme Studio"},
       {"enabled", true},
       {"groups_claim_name", "groups"},
       {"extra_scopes", "groups"},
       {"mappings", nlohmann::ordered_json::array({{{"group_value", "studio-admins"}, {"role", "admin"}},
                                                   {{"group_value", "<b>guests</b>"}, {"role", "guest"}}})}},
      "kept");
  {
    fk::SsoRouteState& st = fk::ssoRouteState(nas);
    // The route state is changed under its own mutex, and the block releases it before the page
    // starts to send requests.
    std::lock_guard lock(st.mutex);
    st.testRefusal =
        std::make_pair(std::string("SSO_PROVIDER_UNREACHABLE"), std::string("The identity provider did not answer"));
  }
  load();
  EXPECT_EQ(prop(QStringLiteral("sso-status-chip"), "label").toString(), QStringLiteral("Configured"));
  ASSERT_EQ(rows().size(), 2);
  // A group name that looks like markup must come back unchanged as field text.
  EXPECT_EQ(inRow(rows()[1], "sso-mapping-group")->property("text").toString(), QStringLiteral("<b>guests</b>"));
  tap(QStringLiteral("sso-test"));
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [this] { return prop(QStringLiteral("sso-test-failure"), "visible").toBool(); }));
  EXPECT_EQ(prop(QStringLiteral("sso-test-failure"), "message").toString(),
            QStringLiteral("The identity provider did not answer"));
  const auto sent = nas.server().requests("POST", "/api/v1/admin/sso/test");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as raw text, so an additional key would fail here: the test request carries the
  // issuer and client id and no secret.
  EXPECT_EQ(sent.back().body, R"({"issuer":"https://login.example.com","client_id":"larkspen-nas"})");
  test::pageShots(harness_, root_, QStringLiteral("sso-configured-failed-test"), [this] { settle(); });
  // A save leaves the result shown.
  saveAndWait(nas);
  EXPECT_TRUE(prop(QStringLiteral("sso-test-failure"), "visible").toBool());
}

TEST_F(SsoAdminPageTest, AnotherActiveNasIsReadBeforeTheFormShows) {
  fk::FakeNas& first = nases_.emplace_back();
  useNas(first);
  fk::seedSsoConfig(first, {{"issuer", "https://first.example.com"}}, "kept");
  load();
  EXPECT_EQ(prop(QStringLiteral("sso-issuer"), "text").toString(), QStringLiteral("https://first.example.com"));
  // The first page is closed before the switch, so this test covers a fresh page on another NAS;
  // the next one covers a page left open.
  dropPage();

  fk::FakeNas& second = nases_.emplace_back();
  useNas(second);
  second.server().setFault("GET", "/api/v1/admin/sso", fk::Fault{.hold = true});
  // Loaded directly because load() waits for the controller to finish, which it cannot do while
  // the read is held.
  root_ =
      qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Sso", kBody), 1280, 800));
  ASSERT_TRUE(root_);
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [&] { return second.server().heldCount("GET", "/api/v1/admin/sso") >= 1; }));
  EXPECT_TRUE(prop(QStringLiteral("sso-admin-loading"), "visible").toBool());
  // No form while the read is pending, so the first NAS's values cannot be seen or edited on the
  // second.
  EXPECT_EQ(item(QStringLiteral("sso-issuer")), nullptr);
  // The fault is removed before the release, so a further read would not be held again.
  second.server().clearFaults();
  second.server().release("GET", "/api/v1/admin/sso");
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [this] { return !controller().state().isLoading; }));
  settle();
  // The second NAS has no configuration; an empty issuer shows that nothing was carried over from
  // the first.
  EXPECT_EQ(prop(QStringLiteral("sso-issuer"), "text").toString(), QString());
  EXPECT_EQ(prop(QStringLiteral("sso-status-chip"), "label").toString(), QStringLiteral("Not configured"));
}

// The screen stays open while the active NAS changes: the form read from the first NAS
// goes at once, with what was typed into it, and the second NAS's configuration fills a
// new form once sign-in has its session; a save then writes only what that form shows.
TEST_F(SsoAdminPageTest, ASwitchWhileOpenShowsAndSavesTheNewNasOnly) {
  fk::FakeNas& first = nases_.emplace_back();
  useNas(first);
  fk::seedSsoConfig(first, {{"issuer", "https://first.example.com"}, {"client_id", "first"}}, "kept");
  load();
  type(QStringLiteral("sso-display-name"), QStringLiteral("typed on first"));
  graph_->settings().settingsController();  // the settings screen below reads it

  fk::FakeNas& second = nases_.emplace_back();
  // Seeded before useNas, because the page is open and the change of NAS may start a read at once.
  fk::seedSsoConfig(second, {{"issuer", "https://second.example.com"}, {"client_id", "second"}}, "kept");
  useNas(second);
  settle();
  EXPECT_EQ(item(QStringLiteral("sso-issuer")), nullptr);
  EXPECT_TRUE(prop(QStringLiteral("sso-admin-loading"), "visible").toBool());
  // Sign-in's re-sync on the new NAS.
  graph_->settings().invalidateSettingsController();
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [this] {
                                  return prop(QStringLiteral("sso-issuer"), "text").toString() ==
                                         QStringLiteral("https://second.example.com");
                                }));
  EXPECT_EQ(prop(QStringLiteral("sso-client-id"), "text").toString(), QStringLiteral("second"));
  // The second NAS was seeded without a display name, so an empty field shows that the text typed
  // on the first is gone.
  EXPECT_EQ(prop(QStringLiteral("sso-display-name"), "text").toString(), QString());

  saveAndWait(second);
  EXPECT_EQ(lastPut(second)["issuer"], "https://second.example.com");
  EXPECT_EQ(lastPut(second)["display_name"], "");
  // The first NAS received no save at any point, neither from the switch nor from the button.
  EXPECT_TRUE(fk::ssoPutBodies(first).empty());
}

}  // namespace
}  // namespace lk
