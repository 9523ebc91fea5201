// The remote-access tab's tunnel card through LarkspenApp: the tunnel wizard and the
// named-tunnel form over the real settings controller against a fake NAS, on virtual
// time, with the bug reporter installed (its log and crumbs land in the test's folder),
// with screenshots.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/account/account_card_store.h"
#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/signal_registry.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Drives the remote-access tab's QML against a fake NAS and checks what the page shows, what the
// settings controller holds and which requests the NAS recorded. The fixture's constructor sets up
// the bug reporter, the fake's routes and the app graph on one virtual clock. A test then calls
// loaded() to sign in, seed the NAS's configuration and load the page, and works the page through
// type() and tap(). A tap that starts a request is followed by finish(), which runs the clock
// until the page is idle. The state the fake serves is shared with its routes, so tests change it
// under its mutex.
constexpr char kBody[] = R"(
    RemoteAccessTab {
        objectName: "page"
        anchors.fill: parent
    }
)";

// Read with GET and saved with PUT. The wizard POSTs to the other two: kZones lists the token's
// domains, kProvision sets the tunnel up.
const std::string kRemote = "/api/v1/admin/remote-access";
const std::string kZones = "/api/v1/admin/remote-access/cloudflare/zones";
const std::string kProvision = "/api/v1/admin/remote-access/cloudflare/provision";
// Long enough that no redaction rule or digit mask could hide a leak of it.
const char kApiToken[] = "cfApiTokenLeakCheckQxZv";

// Wraps the sleep in a task that runTaskVirtual() can run to its end. The timer source is held by
// reference, so it has to outlive the task.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

class CloudflareTunnelPageTest : public test::PageTest {
protected:
  // The member initialisers have run by now, so timers_, dir_, storage_ and cards_ are ready to be
  // handed to the reporter and the graph.
  CloudflareTunnelPageTest() {
    // Installed before the graph, so the NAS client carries the crumb interceptor.
    BugReportConfig config;
    // The graph gets the same folder below, so the one file search in placesHolding() covers what
    // both of them write.
    config.paths = std::make_shared<FixedAppPaths>(dir_.path());
    config.timers = timers_;
    // Gives each required name a reader that returns the name itself, so none is left
    // unregistered. The name is captured by value because the reader outlives the loop's pass.
    config.registerSignals = [](SignalRegistry& registry) {
      for (const QString& name : SignalRegistry::requiredNames())
        registry.registerSignal(name, [name]() -> std::optional<QString> { return name; });
    };
    test::runTaskVirtual(LarkspenBugReport::install(config), *timers_);
    fk::installSettingsRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The fixture keeps its own pointers to both stores: loaded() seeds the card store, and
    // placesHolding() reads the secure storage back.
    overrides.secureStorage = storage_;
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // Queued events run first, while the members they may use still exist. The reporter is checked
  // for because placesHolding() may already have removed it.
  ~CloudflareTunnelPageTest() override {
    test::drainEvents();
    if (LarkspenBugReport::isInstalled()) test::runTask(LarkspenBugReport::resetForTesting());
  }

  // The NAS's administrator, on the LAN, with this remote-access configuration.
  void loaded(nlohmann::ordered_json config) {
    // The account comes first, then its card for this NAS, then the LAN connection. Only after
    // that can reload() below fetch the settings.
    test::signInAs(*graph_, nas_, *timers_, "admin@example.test", "Ana Lima", "admin");
    test::seedActiveNas(*cards_, nas_, QStringLiteral("admin"));
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
    {
      // The block ends the lock before reload() sends its request to the same NAS.
      fk::SettingsNasState& st = fk::settingsState(nas_);
      std::lock_guard lock(st.mutex);
      st.remoteAccess = std::move(config);
      // With two zones a test can pick the second, which shows that the wizard sends the chosen
      // zone and not simply the first.
      st.zones = nlohmann::ordered_json::array(
          {{{"id", "zone-home"}, {"name", "example.com"}}, {{"id", "zone-family"}, {"name", "example.org"}}});
      st.cloudflareApiToken = kApiToken;
    }
    // This is the one GET of the settings that the wizard test counts at its end; another read
    // added here would change that count.
    test::runTaskVirtual(settings().reload(), *timers_);
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.RemoteAccess", kBody), 1280, 800));
    // The cast gives null when the QML fails to load, and the message then carries the engine's
    // error.
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
    settle();
  }
  SettingsController& settings() { return graph_->settings().settingsController(); }
  // Whatever a tap started, run to its end on the virtual clock: a save also follows
  // the change into the connection manager before it ends.
  void finish() {
    test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
    settle();
    // Waits at most 50 rounds of 100 ms, which is 5 seconds of virtual time, and not at all when
    // the page is already idle. A card that is absent reads as not busy, so the loop also works
    // with the tunnel off.
    for (int i = 0; i < 50 && (flag("cloudflare-wizard", "busy") || flag("cloudflare-named-tunnel-form", "saving"));
         ++i) {
      test::runTaskVirtual(pause(*timers_, 100), *timers_);
      settle();
    }
    // Work that outlasts the limit fails here, not in some later expectation.
    EXPECT_FALSE(flag("cloudflare-wizard", "busy"));
    EXPECT_FALSE(flag("cloudflare-named-tunnel-form", "saving"));
  }
  // A missing object and a false property give the same answer, so this can't tell whether the
  // item exists.
  bool flag(const char* name, const char* property) const {
    QObject* found = harness_.findObject(QString::fromLatin1(name));
    return found && found->property(property).toBool();
  }
  // Null when the page has no wizard, so tests also use it as a check for its presence.
  QObject* wizard() const { return harness_.findObject(QStringLiteral("cloudflare-wizard")); }
  QString step() const { return wizard() ? wizard()->property("step").toString() : QStringLiteral("<none>"); }
  // Replaces the field's whole text through its property, without key events, and keeps blanks as
  // given. The wait's condition is never true, so each call takes the full 300 ms of real time.
  void type(const QString& field, const QString& text) {
    QQuickItem* found = item(field);
    ASSERT_TRUE(found) << field.toStdString();
    found->setProperty("text", text);
    // The field's label floats onto its border in real time; it covers the text meanwhile.
    test::waitUntil([] { return false; }, 300);
    settle();
  }
  // Scrolls the tab so that the item stands near the top (it may be below the fold).
  void scrollTo(const QString& name) {
    QQuickItem* target = item(name);
    QQuickItem* scroller = item(QStringLiteral("remote-access-scroll"));
    ASSERT_TRUE(target && scroller) << name.toStdString();
    QQuickItem* content = scroller->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    // Measured within the scrolled content, so the present scroll position doesn't matter; 16
    // pixels stay free above the item.
    const qreal y = target->mapToItem(content, QPointF(0, 0)).y() - 16;
    // The furthest the tab can scroll. With content 1400 high in a view of 800 it is 600, so an
    // item at 900 asks for 884 and gets 600. Content shorter than the view would give a negative
    // limit, which std::clamp doesn't allow, hence the 0.
    const qreal most = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
    scroller->setProperty("contentY", std::clamp<qreal>(y, 0, most));
    settle();
  }
  // Hides the base's tap() and brings the item into view first, since a click needs it inside the
  // window. The qualified call keeps this from calling itself.
  void tap(const QString& name) {
    scrollTo(name);
    PageTest::tap(name);
  }
  // The callback scrolls to the given item again, so the picture doesn't depend on where the last
  // tap left the tab.
  void shots(const QString& name, const QString& near) {
    test::pageShots(harness_, root_, name, [this, near] {
      settle();
      scrollTo(near);
    });
  }
  // Counts what the fake's routes recorded; a request answered by a fault set on the server is not
  // among them.
  int posts(const std::string& path) { return static_cast<int>(fk::settingsCalls(nas_, "POST", path).size()); }

  // Every place this client keeps text: the log and crumbs in memory, the secure
  // storage, and every file under the test's data folder (the log store among them,
  // written out by uninstalling the reporter).
  QStringList placesHolding(const QString& secret) {
    QStringList found;
    // The log and crumbs must be read before the reset below, which removes the reporter, and the
    // files only after it. Call this last in a test that still needs the reporter.
    for (const LogEntry& e : LarkspenBugReport::logBuffer()->snapshot())
      if (e.toJson().contains(secret)) found << QStringLiteral("log: ") + e.message();
    for (const Breadcrumb& c : LarkspenBugReport::breadcrumbTrail()->snapshot())
      if (c.toJson().contains(secret)) found << QStringLiteral("crumb: ") + c.message();
    test::runTask(LarkspenBugReport::resetForTesting());
    const QMap<QString, QString> stored = test::runTaskVirtual(storage_->readAll(), *timers_);
    // A secret used as a key counts as well as one stored as a value.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
      if (it.key().contains(secret) || it.value().contains(secret))
        found << QStringLiteral("secure storage: ") + it.key();
    // Hidden files have to be asked for, as Qt leaves them out by default. Contents are compared
    // as raw UTF-8 bytes, so binary files are searched too.
    QDirIterator files(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
        found << QStringLiteral("file: ") + path;
    }
    return found;
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<test::SeededCardStore> cards_ = std::make_shared<test::SeededCardStore>();
  AppGraph* graph_ = nullptr;
};

TEST_F(CloudflareTunnelPageTest, TheWizardRunsForwardToTheReturnedHostAndTheTokenIsKeptNowhere) {
  loaded({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick-fox.example.net"}});
  {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // Differs on purpose from the den.example.org asked for below, so the final text can only come
    // from the NAS's reply.
    st.provisionReply = nlohmann::ordered_json{{"hostname", "den-2.example.org"}};
  }
  ASSERT_TRUE(wizard());
  EXPECT_EQ(step(), QStringLiteral("token"));
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-temporary-warning")));
  shots(QStringLiteral("cloudflare-wizard-token"), QStringLiteral("cloudflare-card"));

  // A blank token sends nothing; a wrong one shows the NAS's message and stays.
  type(QStringLiteral("cloudflare-wizard-token"), QStringLiteral("   "));
  tap(QStringLiteral("cloudflare-find-domains"));
  finish();
  // Checked after finish(), so a request sent with some delay would have been counted.
  EXPECT_EQ(posts(kZones), 0);
  type(QStringLiteral("cloudflare-wizard-token"), QStringLiteral("not-the-token"));
  tap(QStringLiteral("cloudflare-find-domains"));
  finish();
  EXPECT_EQ(step(), QStringLiteral("token"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-wizard-error"), "message"),
            QStringLiteral("Cloudflare did not accept this API token"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-wizard-token"), "text"), QStringLiteral("not-the-token"));
  shots(QStringLiteral("cloudflare-wizard-error"), QStringLiteral("cloudflare-wizard"));

  // Padded with blanks at both ends; the request body checked further down holds the bare token,
  // so the wizard trims it.
  type(QStringLiteral("cloudflare-wizard-token"), QStringLiteral("  ") + QString::fromLatin1(kApiToken) + u' ');
  tap(QStringLiteral("cloudflare-find-domains"));
  finish();
  EXPECT_EQ(step(), QStringLiteral("pickZone"));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-wizard-error")));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-wizard-token")));
  {
    // The field let go of the token though it is hidden now.
    QObject* field = harness_.findObject(QStringLiteral("cloudflare-wizard-token"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), QString());
  }
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-zone-zone-home")));
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-zone-zone-family")));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-no-zones")));
  shots(QStringLiteral("cloudflare-wizard-zones"), QStringLiteral("cloudflare-wizard"));

  tap(QStringLiteral("cloudflare-zone-zone-family"));
  // Picking a zone only moves the wizard on, so no finish() is needed before reading the step.
  EXPECT_EQ(step(), QStringLiteral("name"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-wizard-name-intro"), "text"),
            QStringLiteral("Pick a name for this NAS on example.org."));
  type(QStringLiteral("cloudflare-wizard-name"), QStringLiteral("  den "));
  shots(QStringLiteral("cloudflare-wizard-name"), QStringLiteral("cloudflare-wizard"));
  tap(QStringLiteral("cloudflare-set-up"));
  finish();
  EXPECT_EQ(step(), QStringLiteral("done"));
  const auto sent = fk::settingsCalls(nas_, "POST", kProvision);
  ASSERT_EQ(sent.size(), 1u);
  // The typed "  den " is trimmed and joined to the picked zone's name: den + example.org gives
  // den.example.org.
  EXPECT_EQ(sent[0].body["hostname"], "den.example.org");
  EXPECT_EQ(sent[0].body["zone_id"], "zone-family");
  // The field was emptied two steps ago, so the wizard itself has to hold the token until this
  // call.
  EXPECT_EQ(sent[0].body["api_token"], kApiToken);
  EXPECT_EQ(prop(QStringLiteral("cloudflare-wizard-done-text"), "text"),
            QStringLiteral("Your NAS is reachable at https://den-2.example.org"));
  // The wizard reads no settings again: the tab shows the new host after a full load.
  EXPECT_EQ(fk::settingsCalls(nas_, "GET", kRemote).size(), 1u);
  shots(QStringLiteral("cloudflare-wizard-done"), QStringLiteral("cloudflare-wizard"));

  // The crumbs saw the calls (by path), yet nothing the client keeps holds the token.
  bool crumbed = false;
  // Shows that crumbs were really recorded, without which finding no token in them would prove
  // nothing. It has to come before placesHolding(), which removes the reporter.
  for (const Breadcrumb& c : LarkspenBugReport::breadcrumbTrail()->snapshot())
    crumbed = crumbed || c.toJson().contains(QStringLiteral("cloudflare/provision"));
  EXPECT_TRUE(crumbed);
  const QStringList places = placesHolding(QString::fromLatin1(kApiToken));
  EXPECT_TRUE(places.isEmpty()) << places.join(u'\n').toStdString();
}

TEST_F(CloudflareTunnelPageTest, AnAccountWithoutDomainsEndsTheWizardAndTheTunnelOffOnAgainStartsItOver) {
  loaded({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick-fox.example.net"}});
  {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // Replaces the two zones seeded by loaded(), before the token is sent and the list is fetched.
    st.zones = nlohmann::ordered_json::array();
  }
  type(QStringLiteral("cloudflare-wizard-token"), QString::fromLatin1(kApiToken));
  tap(QStringLiteral("cloudflare-find-domains"));
  finish();
  // An empty list has no step of its own: the wizard stays at the zone step and shows a notice in
  // place of the list.
  EXPECT_EQ(step(), QStringLiteral("pickZone"));
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-no-zones")));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-wizard-zones")));
  shots(QStringLiteral("cloudflare-wizard-no-zones"), QStringLiteral("cloudflare-wizard"));

  tap(QStringLiteral("cloudflare-switch-control"));
  finish();
  EXPECT_FALSE(settings().state().remoteAccess.cloudflareEnabled);
  // With the tunnel off, the wizard and the form are gone from the page, not merely hidden. That
  // is why switching it on again gives a wizard at its first step.
  EXPECT_FALSE(wizard());
  EXPECT_FALSE(harness_.findObject(QStringLiteral("cloudflare-named-tunnel-form")));
  tap(QStringLiteral("cloudflare-switch-control"));
  finish();
  ASSERT_TRUE(wizard());
  EXPECT_EQ(step(), QStringLiteral("token"));
}

TEST_F(CloudflareTunnelPageTest, TheNamedTunnelFormSavesAndItsChipFollowsTheNas) {
  loaded({{"cloudflare_enabled", true},
          {"cloudflare_url", "https://quick-fox.example.net"},
          {"cloudflare_hostname", "home.example.com"}});
  EXPECT_EQ(prop(QStringLiteral("cloudflare-hostname"), "text"), QStringLiteral("home.example.com"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token-chip"), "label"), QStringLiteral("No token saved"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token"), "hint"),
            QStringLiteral("Paste the token from your Cloudflare dashboard"));
  shots(QStringLiteral("cloudflare-tunnel-temporary"), QStringLiteral("cloudflare-card"));

  // A refusal keeps the typed token for another try.
  nas_.server().setFault("PUT", kRemote,
                         fk::Fault{.status = 400,
                                   .body = R"({"error_code":"VALIDATION_TOKEN","message":"That token is not valid"})",
                                   .times = 1});
  type(QStringLiteral("cloudflare-token"), QStringLiteral("  eyJ-tunnel "));
  tap(QStringLiteral("cloudflare-save"));
  finish();
  EXPECT_EQ(settings().state().error, QStringLiteral("That token is not valid"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token"), "text"), QStringLiteral("  eyJ-tunnel "));

  // Nothing is typed again: this save sends the token the refusal left in the field, trimmed to
  // eyJ-tunnel.
  tap(QStringLiteral("cloudflare-save"));
  finish();
  const auto sent = fk::settingsCalls(nas_, "PUT", kRemote);
  ASSERT_EQ(sent.size(), 1u);  // the refused one never reached the route's record
  // The whole body is compared: the values loaded from the NAS go back unchanged, with the new
  // token beside them.
  EXPECT_EQ(sent[0].body, (nlohmann::ordered_json{{"cloudflare_enabled", true},
                                                  {"cloudflare_url", "https://quick-fox.example.net"},
                                                  {"cloudflare_hostname", "home.example.com"},
                                                  {"cloudflare_token", "eyJ-tunnel"}}));
  EXPECT_FALSE(settings().state().error);
  // A successful save empties the token field but keeps the hostname. From here the chip and the
  // hint tell that a token is stored.
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token"), "text"), QString());
  EXPECT_EQ(prop(QStringLiteral("cloudflare-hostname"), "text"), QStringLiteral("home.example.com"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token-chip"), "label"), QStringLiteral("Token saved"));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-token"), "hint"), QStringLiteral("Leave blank to keep the current token"));
  EXPECT_FALSE(shown(QStringLiteral("cloudflare-temporary-warning")));
  // The NAS still has the quick-fox address, but the named host is now the one shown.
  EXPECT_EQ(prop(QStringLiteral("cloudflare-address-text"), "text"), QStringLiteral("https://home.example.com"));
  shots(QStringLiteral("cloudflare-tunnel-named"), QStringLiteral("cloudflare-card"));
}

TEST_F(CloudflareTunnelPageTest, AProvisionedTunnelShowsItsHostAndTheFreeAddressHidesTheForm) {
  loaded({{"cloudflare_enabled", true},
          {"cloudflare_url", "https://quick-fox.example.net"},
          {"cloudflare_configured", true},
          {"cloudflare_hostname", "den.example.org"}});
  // A provisioned tunnel keeps both ways to change it, the wizard and the form for a tunnel of
  // one's own.
  EXPECT_TRUE(wizard());
  EXPECT_TRUE(shown(QStringLiteral("cloudflare-named-tunnel-form")));
  EXPECT_EQ(prop(QStringLiteral("cloudflare-address-text"), "text"), QStringLiteral("https://den.example.org"));
  shots(QStringLiteral("cloudflare-tunnel-provisioned"), QStringLiteral("cloudflare-card"));

  {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // Changes only the NAS's side; the page learns of it through the reload() below.
    st.remoteAccess["larkspen_address"] = true;
  }
  test::runTaskVirtual(settings().reload(), *timers_);
  settle();
  // The wizard replaces a free address; the form is for the user's own tunnel only.
  EXPECT_TRUE(wizard());
  EXPECT_FALSE(harness_.findObject(QStringLiteral("cloudflare-named-tunnel-form")));
}

}  // namespace
}  // namespace lk
