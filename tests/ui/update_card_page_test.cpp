// The settings' update card and phone-app notice through LarkspenApp: the card against
// a fake NAS's update API over its statuses and states (the body, banners, texts and
// which buttons are enabled), a refused apply's banner, and the notice on this
// desktop build (nothing, no request to the feed) and with a phone build injected
// against the fake cloud's release feed; screenshots in both themes.

#include <gtest/gtest.h>

#include <QQuickItem>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/release_feed_routes.h"
#include "fakes/update_routes.h"
#include "features/update/apk_update.h"
#include "features/update/update_controller.h"
#include "features/update/update_repository.h"
#include "ui/fakes_page_test_fixture.h"

namespace lk {
namespace {

constexpr char kImports[] = "import Larkspen.Update\n";
// "holder" is an id of the wrapper that pageWithNotices puts around this text. The column keeps 24
// free on both sides and is at most 560 wide: a page of 800 gives min(560, 752) = 560, and it
// starts to shrink below 608. The notice stands above the card, and the Column sets no spacing, so
// any gap between them is the notice's own.
constexpr char kBody[] = R"(
    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }
    Column {
        x: 24
        y: 24
        width: Math.min(560, holder.width - 48)
        ApkUpdateNotice {
            objectName: "notice"
            width: parent.width
        }
        UpdateCard {
            width: parent.width
        }
    }
)";

// Names F-Droid's package as the installer, a store other than Google Play. The phone test relies
// on this to get the notice with its download button.
QCoro::Task<std::optional<QString>> sideloaded() { co_return QStringLiteral("org.fdroid.fdroid"); }

// The constructor only adds routes. The graph and page are made in start(), so a test can first
// set a fault or a feed answer that must be in place for the app's earliest requests.
class UpdateCardPageTest : public test::FakesPageTest {
protected:
  UpdateCardPageTest() {
    fakes::installUpdateRoutes(nas_);
    fakes::installReleaseFeedRoutes(cloud_);
  }

  // The graph (a phone build when asked) and the page.
  void start(bool android = false) {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    AppConfig config = AppConfig::defaults();
    // The feed address leads to the fake cloud, whose request counter the notice tests read. The
    // page address is not fetched; it is what the download button is expected to open.
    config.releaseFeedUrl = QString::fromStdString(fakes::releaseFeedUrl(cloud_));
    config.releasePageUrl = QStringLiteral("https://downloads.example/releases/latest");
    overrides.config = config;
    // Keeps the test from opening a real browser. The lambda hands over to a member coroutine,
    // whose frame holds the fixture pointer and the URL itself, so nothing depends on the lambda's
    // lifetime.
    overrides.urlOpener = [this](QUrl url) { return opened(std::move(url)); };
    // Without this block the platform stays at its default, which is the desktop case of the
    // notice tests.
    if (android) {
      overrides.appUpdatePlatform.target = AppTargetPlatform::android;
      overrides.appUpdatePlatform.installerStore = [] { return sideloaded(); };
    }
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices(kImports, kBody), 800, 900));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
  }
  // Records the URL and reports success, as if the system had opened it.
  QCoro::Task<bool> opened(QUrl url) {
    openedUrls_.push_back(url);
    co_return true;
  }

  UpdateController& controller() { return graph_->update().updateController(); }
  // The NAS reports this status, and the card has read it.
  void report(const nlohmann::ordered_json& status) {
    fakes::setUpdateStatus(nas_, status);
    test::runTaskVirtual(controller().load(), *timers_);
    settle();
  }
  // The single size is the one start() loads the page with.
  void shots(const QString& name) {
    test::pageShots(harness_, root_, name, [&] { settle(); }, {QSize(800, 900)});
  }

  std::vector<QUrl> openedUrls_;
};

// The tests walk this whole list to prove that one body shows and the others do not. A new body
// must be added here, or it could show beside another one unnoticed.
const char* const kBodies[] = {"update-up-to-date-body", "update-available-body", "update-installing-body",
                               "update-waiting-body",    "update-failed-body",    "update-dev-body"};

// The cases run one after another on the same page, so each also checks that nothing of the status
// before it stays on screen.
TEST_F(UpdateCardPageTest, ShowsOneBodyPerStatusWithItsBannersAndButtons) {
  // An empty expected text means that the item must be shown, without comparing its words.
  // enabledButtons names the buttons that must be enabled and says nothing of others, while the
  // two flags are checked both when true and when false.
  struct Case {
    const char* name;
    nlohmann::ordered_json status;
    const char* body;
    std::vector<std::pair<const char*, const char*>> texts;  // item, text
    std::vector<const char*> enabledButtons;
    bool staleBanner;
    bool appLine;
  };
  // The application's own version here is 1.0.6. So the tag v1.0.7 brings the "New app version"
  // line, also on a development build, while v1.0.6 and 1.0.6 do not: a leading v makes no
  // difference. A missing check time and one in the year 1 both read "Never checked", an empty
  // current_version falls back to 1.0.6, and an unknown state is shown as up to date.
  const std::vector<Case> cases = {
      {"idle, never checked",
       {{"state", "idle"}, {"current_version", "2.3.0"}},
       "update-up-to-date-body",
       {{"update-current-version", "Current version 2.3.0"}, {"update-checked-at", "Never checked"}},
       {"update-check-btn"},
       false,
       false},
      {"idle without a version: this application's",
       {{"state", "idle"}, {"current_version", ""}, {"checked_at", "0001-01-01T00:00:00Z"}},
       "update-up-to-date-body",
       {{"update-current-version", "Current version 1.0.6"}, {"update-checked-at", "Never checked"}},
       {"update-check-btn"},
       false,
       false},
      {"a state the client does not know",
       {{"state", "exploding"}, {"current_version", "2.3.0"}},
       "update-up-to-date-body",
       {{"update-current-version", "Current version 2.3.0"}},
       {"update-check-btn"},
       false,
       false},
      {"available, with the desktop app",
       {{"state", "available"}, {"latest_tag", "v1.0.7"}, {"frontend_supported", true}},
       "update-available-body",
       {{"update-available-text", "Update available: v1.0.7"},
        {"update-available-frontend", "Desktop app updates on next launch"},
        {"update-app-version-line", "New app version v1.0.7 available"}},
       {"update-apply-btn"},
       false,
       true},
      {"available, this application's version with a v",
       {{"state", "available"}, {"latest_tag", "v1.0.6"}},
       "update-available-body",
       {{"update-available-text", "Update available: v1.0.6"}},
       {"update-apply-btn"},
       false,
       false},
      {"available on a development build",
       {{"state", "available"}, {"latest_tag", "v1.0.7"}, {"dev_build", true}},
       "update-dev-body",
       {},
       {},
       false,
       true},
      {"installing with a stale service unit",
       {{"state", "installing"},
        {"latest_tag", "1.0.6"},
        {"service_unit_stale", true},
        {"service_unit_hint", "run larkspen-setup --unit"}},
       "update-installing-body",
       {{"update-unit-stale-banner", ""}},
       {},
       true,
       false},
      {"waiting for internet by itself",
       {{"state", "waiting_network"}},
       "update-waiting-body",
       {{"update-waiting-text", "Waiting for internet — the update will continue by itself"}},
       {},
       false,
       false},
      {"waiting for the user",
       {{"state", "waiting_network"}, {"needs_user", true}},
       "update-waiting-body",
       {{"update-waiting-needs-user", "The NAS has no internet. Connect it to a working internet connection."}},
       {"update-network-retry-btn"},  // always enabled, busy or not
       false,
       false},
      {"failed without a text",
       {{"state", "failed"}, {"error", ""}},
       "update-failed-body",
       {{"update-failed-error", "Unknown error"}},
       {"update-retry-btn"},
       false,
       false},
      {"failed with the NAS's text",
       {{"state", "failed"}, {"error", "<b>disk full</b>"}},
       "update-failed-body",
       {{"update-failed-error", "<b>disk full</b>"}},
       {"update-retry-btn"},
       false,
       false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report(c.status);
    // The names are compared as strings, since comparing two char pointers would compare
    // addresses.
    for (const char* body : kBodies) EXPECT_EQ(shown(body), std::string(body) == c.body) << body;
    for (const auto& [name, expected] : c.texts) {
      ASSERT_TRUE(shown(name)) << name;
      if (*expected) {
        EXPECT_EQ(text(name), QString::fromUtf8(expected)) << name;
      }
    }
    for (const char* button : c.enabledButtons) EXPECT_TRUE(enabled(button)) << button;
    EXPECT_EQ(shown("update-unit-stale-banner"), c.staleBanner);
    if (c.staleBanner) {
      // The NAS's hint is placed after the banner's fixed words. The banner keeps its words in
      // "message", which is why the table leaves its text empty.
      EXPECT_EQ(item("update-unit-stale-banner")->property("message").toString(),
                QStringLiteral("Service definition out of date — run larkspen-setup --unit"));
    }
    EXPECT_EQ(shown("update-app-version-line"), c.appLine);
    // This banner is for errors of the client's own requests. A status of "failed" has its own
    // body and must not raise it.
    EXPECT_FALSE(shown("update-error-banner"));
    // Outside text is never read as markup.
    QQuickItem* failed = item("update-failed-error");
    // Looked up in each case, also when another body is showing, so the item has to exist while
    // hidden.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->property("textFormat").toInt(), int(Qt::PlainText));
  }
  // Screenshots of each body and banner.
  const std::string twoHoursAgo = timers_->now().addSecs(-7200).toUTC().toString(Qt::ISODate).toStdString();
  // The check time is 7200 seconds before the virtual clock's now, hence "2h ago". Taken from the
  // system clock, it would not fit the page's idea of the time.
  report({{"state", "idle"}, {"current_version", "2.3.0"}, {"checked_at", twoHoursAgo}});
  EXPECT_EQ(text("update-checked-at"), QStringLiteral("Checked 2h ago"));
  shots(QStringLiteral("update-card-up-to-date"));
  report({{"state", "available"}, {"latest_tag", "v1.0.7"}, {"frontend_supported", true}});
  shots(QStringLiteral("update-card-available"));
  report({{"state", "installing"}, {"service_unit_stale", true}, {"service_unit_hint", "run larkspen-setup --unit"}});
  shots(QStringLiteral("update-card-installing-stale"));
  report({{"state", "waiting_network"}, {"needs_user", true}});
  shots(QStringLiteral("update-card-waiting-user"));
  report({{"state", "waiting_network"}});
  shots(QStringLiteral("update-card-waiting"));
  report({{"state", "failed"}, {"error", ""}});
  shots(QStringLiteral("update-card-failed"));
  report({{"state", "idle"}, {"dev_build", true}});
  shots(QStringLiteral("update-card-dev"));
}

TEST_F(UpdateCardPageTest, ButtonsWaitWhileBusyAndARefusedApplyShowsUntilTheNextChange) {
  start();
  report(fakes::availableUpdate("v1.0.7"));
  {
    // The lock ends with the braces, before the tap sends the request that reads this error.
    std::lock_guard lock(fakes::updateApi(nas_).mutex);
    fakes::updateApi(nas_).applyError = fakes::UpdateApiError{409, "CONFLICT_UPDATE_BUSY", "Another update runs"};
  }
  tap("update-apply-btn");
  ASSERT_TRUE(test::settleUntil([&] { settle(); }, [&] { return shown("update-error-banner"); }));
  EXPECT_EQ(item("update-error-banner")->property("message").toString(), QStringLiteral("Another update runs"));
  // A refused apply leaves the status as it was: the same body stays, and the button works again
  // so that the user can retry.
  EXPECT_TRUE(shown("update-available-body"));
  EXPECT_TRUE(enabled("update-apply-btn"));
  shots(QStringLiteral("update-card-refused"));
  // The next state change that sets no error takes the banner away.
  report(fakes::availableUpdate("v1.0.7"));
  EXPECT_FALSE(shown("update-error-banner"));

  // A check under way disables "Check for updates".
  report({{"state", "idle"}, {"current_version", "2.3.0"}});
  fakes::Fault hold;
  // A held request stays unanswered until release(), which keeps the controller busy long enough
  // to look at the button. The fault must be set before the tap.
  hold.hold = true;
  nas_.server().setFault("POST", "/api/v1/admin/update/check", hold);
  tap("update-check-btn");
  EXPECT_TRUE(controller().state().busy);
  EXPECT_FALSE(enabled("update-check-btn"));
  // Clearing the fault lets later checks through; release() then answers the one being held. Busy
  // ends when that answer arrives, so the test waits for it.
  nas_.server().clearFaults();
  nas_.server().release("POST", "/api/v1/admin/update/check");
  ASSERT_TRUE(test::settleUntil([&] { settle(); }, [&] { return !controller().state().busy; }));
  EXPECT_TRUE(enabled("update-check-btn"));
}

TEST_F(UpdateCardPageTest, BeforeTheFirstStatusItReadsAsUpToDateWithThisApplicationsVersion) {
  fakes::Fault hold;
  hold.hold = true;
  // Set before start(), because the first status request goes out during it. The application's
  // version does not depend on that answer and still arrives.
  nas_.server().setFault("GET", UpdateRepository::kStatusPath, hold);
  start();
  ASSERT_TRUE(test::settleUntil([&] { settle(); }, [&] { return controller().state().appVersion == "1.0.6"; }));
  // Makes sure the checks below really see the state without a status, and not an "idle" one that
  // looks the same.
  ASSERT_FALSE(controller().state().status.has_value());
  for (const char* body : kBodies) EXPECT_EQ(shown(body), std::string(body) == "update-up-to-date-body") << body;
  EXPECT_EQ(text("update-current-version"), QStringLiteral("Current version 1.0.6"));
  EXPECT_EQ(text("update-checked-at"), QStringLiteral("Never checked"));
  EXPECT_TRUE(enabled("update-check-btn"));
  EXPECT_FALSE(shown("update-unit-stale-banner"));
  EXPECT_FALSE(shown("update-app-version-line"));
  // Lets the held request finish, so none is left waiting when the fixture is taken down.
  nas_.server().clearFaults();
  nas_.server().release("GET", UpdateRepository::kStatusPath);
  settle();
}

// Each button is first seen enabled and then looked at again during a held check, so a change can
// come only from being busy. Apply and retry turn off; the network retry stays on.
TEST_F(UpdateCardPageTest, WhileBusyOnlyTheNetworkRetryStaysEnabled) {
  struct Case {
    const char* name;
    nlohmann::ordered_json status;
    const char* body;
    const char* button;
    bool enabledWhileBusy;
  };
  const std::vector<Case> cases = {
      {"available", fakes::availableUpdate("v1.0.7"), "update-available-body", "update-apply-btn", false},
      {"failed", {{"state", "failed"}, {"error", "disk full"}}, "update-failed-body", "update-retry-btn", false},
      {"waiting for the user",
       {{"state", "waiting_network"}, {"needs_user", true}},
       "update-waiting-body",
       "update-network-retry-btn",
       true},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report(c.status);
    ASSERT_TRUE(shown(c.body));
    ASSERT_TRUE(enabled(c.button));
    // A check under way makes the controller busy while the body stays.
    fakes::Fault hold;
    hold.hold = true;
    nas_.server().setFault("POST", UpdateRepository::kCheckPath, hold);
    // Started on the controller directly, so it works the same whichever body is showing. The wait
    // for one held request proves that the check has reached the NAS and is still open.
    controller().startCheckNow();
    ASSERT_TRUE(test::settleUntil([&] { settle(); },
                                  [&] { return nas_.server().heldCount("POST", UpdateRepository::kCheckPath) == 1; }));
    ASSERT_TRUE(controller().state().busy);
    EXPECT_TRUE(shown(c.body));
    EXPECT_EQ(enabled(c.button), c.enabledWhileBusy);
    nas_.server().clearFaults();
    nas_.server().release("POST", UpdateRepository::kCheckPath);
    // The next case's report() must not begin while this check is still running.
    ASSERT_TRUE(test::settleUntil([&] { settle(); }, [&] { return !controller().state().busy; }));
  }
}

TEST_F(UpdateCardPageTest, NoticeIsNothingOnTheDesktopAndAsksNoFeed) {
  start();
  QQuickItem* notice = item("notice");
  ASSERT_TRUE(notice);
  // With no height, the notice leaves no gap above the card.
  EXPECT_EQ(notice->height(), 0);
  EXPECT_FALSE(shown("settings-apk-update-card"));
  // Moves the virtual clock on in three steps, so a delayed or repeated feed request would have
  // had its chance before the count is read.
  for (int i = 0; i < 3; ++i) {
    timers_->advance(10'000);
    settle();
  }
  EXPECT_EQ(cloud_.server().requestCount("GET", fakes::kReleaseFeedPath), 0);
  EXPECT_FALSE(graph_->update().apkUpdate().playManagedAndroid());
}

TEST_F(UpdateCardPageTest, NoticeOfASideloadedPhoneBuildOffersTheDownload) {
  // The feed's answer must be there before start(), since the notice asks for it once and the
  // count at the end allows no second request.
  fakes::setReleaseFeed(cloud_, 200, R"({"tag_name":"v1.0.7"})");
  start(true);
  ASSERT_TRUE(test::settleUntil([&] { settle(); }, [&] { return shown("settings-apk-update-card"); }));
  EXPECT_EQ(text("apk-update-text"), QStringLiteral("A new version of Larkspen (v1.0.7) is available."));
  QQuickItem* notice = item("notice");
  QQuickItem* card = item("settings-apk-update-card");
  // The notice brings its own 16 of space: a card 100 high makes it 116. On the desktop both the
  // card and this space are gone.
  EXPECT_EQ(notice->height(), card->height() + 16);
  // On an Android build the card shows no "New app version" line.
  report({{"state", "available"}, {"latest_tag", "v1.0.7"}});
  EXPECT_FALSE(shown("update-app-version-line"));
  shots(QStringLiteral("update-apk-notice"));
  tap("apk-update-download");
  // Stops the test if nothing was opened, because front() on an empty vector is undefined.
  ASSERT_EQ(openedUrls_.size(), 1u);
  EXPECT_EQ(openedUrls_.front(), QUrl(QStringLiteral("https://downloads.example/releases/latest")));
  // One request in the whole test: neither the status load, the screenshots nor the download asks
  // the feed again.
  EXPECT_EQ(cloud_.server().requestCount("GET", fakes::kReleaseFeedPath), 1);
}

}  // namespace
}  // namespace lk
