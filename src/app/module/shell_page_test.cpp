/*
 * Drives the application shell in a test window: sidebar, navigation between branches, search
 * overlay, avatar menu and keyboard focus. The QML view gets a router built by the test, while the
 * shell's controllers come from an app graph provided to the harness's engine. A test calls load
 * first, then acts through taps, key chords or the router, and compares the items on screen with
 * the state of the router and the controllers. A frame has to pass after a change before items are
 * read, which tap and chord see to themselves. Debounce timers run on a virtual clock.
 */
#include <gtest/gtest.h>

#include <QEasingCurve>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/theme/theme_mode_controller.h"
#include "features/search/global_search.h"
#include "features/shell/card_picture_test_fake.h"
#include "features/shell/shell_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// The module's types, linked in statically (the host loads them from the plugin).
namespace lk {
namespace {

// The router's view with the shell around its branches, on a router of the test's.
constexpr char kView[] = R"(
import Larkspen
import Larkspen.Shell
RouterView {
    id: view
    property var filesState: ({ currentFolderId: "" })
    // A page's own text field, which claims Ctrl+K as editing platforms bind it.
    TextInput {
        id: field
        objectName: "page-field"
        x: 400
        y: 300
        width: 200
        height: 24
        z: 10
        opacity: 0  // out of the screenshots
        text: "report draft"
        Keys.onShortcutOverride: event => {
            if (event.key === Qt.Key_K && event.modifiers === Qt.ControlModifier)
                event.accepted = true
        }
        Keys.onPressed: event => {
            if (event.key === Qt.Key_K && event.modifiers === Qt.ControlModifier) {
                field.remove(field.cursorPosition, field.length)
                event.accepted = true
            }
        }
    }
    shellFrame: Component {
        AppShell {
            router: view.router
            filesState: view.filesState
            animated: false
        }
    }
}
)";

class ShellPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The theme mode goes straight to the harness: 1 by default for the light theme, 2 from the dark
  // fixture.
  explicit ShellPageTest(int themeMode = 1) : harness_(themeMode) {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Counts the requests to log out and drops the callback, so the log-out goes no further and
    // one test can ask for it more than once.
    overrides.seams.presentLogoutGate = [this](std::function<void()>) { ++gates_; };
    overrides.accountCardStore = std::make_shared<test::PictureCardStore>();
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // The router gets these through a callback that returns a copy of inputs_, so they describe a
    // signed-in user with a verified phone from its first question on.
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }
  ~ShellPageTest() override {
    // The bug report is reached through static functions and not through the fixture, so an
    // installation would carry over into the next test of the process. The reset runs on timers_,
    // which is still alive in the destructor's body.
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  // Null after a failed load, with the failure already recorded, which is why tests wrap the call
  // in ASSERT_TRUE: the helpers after it need view_.
  QQuickItem* load(int width = 1280, int height = 800) {
    view_ = qobject_cast<QQuickItem*>(harness_.loadKit(kView, width, height));
    if (!view_) {
      ADD_FAILURE() << harness_.lastError().toStdString();
      return nullptr;
    }
    // Passed as a plain QObject pointer, the form in which QML takes an object; router_ keeps the
    // ownership. It can be set only now, since the view exists only after the load.
    view_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    settle();
    return view_;
  }
  void settle() { harness_.frame(); }
  // Searches the items under the window's content item. The overlay and the menu entries are
  // fetched through harness_.findObject instead, which also finds objects that are not items.
  QQuickItem* item(const char* name) const {
    return test::findItem(harness_.window()->contentItem(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Depth 1 is the branch's root page alone; -1 means that the branch has no stack on screen, so
  // it cannot be taken for a real depth.
  int depth(int branch) const {
    // The temporary byte array lives until the end of this full expression, so the pointer stays
    // valid throughout the item call.
    QQuickItem* stack = item(QStringLiteral("routerBranch%1").arg(branch).toLatin1().constData());
    return stack ? stack->property("depth").toInt() : -1;
  }
  // A failed ASSERT leaves this helper but not the test that called it, so the checks after a tap
  // still run.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  QObject* overlay() const { return harness_.findObject(QStringLiteral("search-overlay")); }
  bool overlayOpen() const {
    QObject* popup = overlay();
    return popup && popup->property("opened").toBool();
  }
  // The key goes to the window and not to an item, so it takes the usual way through shortcuts and
  // active focus.
  void chord(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(harness_.window(), key, modifiers);
    settle();
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QObject messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  // Declared before router_, whose callback reads it, and so destroyed after it.
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  QQuickItem* view_ = nullptr;
  int gates_ = 0;
};

class ShellPageDarkTest : public ShellPageTest {
protected:
  ShellPageDarkTest() : ShellPageTest(2) {}
};

// The sidebar at each width: expanded with labels and the toggle at 1024 and above,
// collapsed by the toggle, and always compact without a toggle below.
TEST_F(ShellPageTest, TheSidebarExpandsCollapsesAndStaysCompactOnNarrowWindows) {
  ASSERT_TRUE(load(1280, 800));
  // The sidebar and the toggle move together: 200 ms, ease-out cubic (the test reads
  // their end states).
  const QVariantList animations = item("app-shell")->property("animations").toList();
  // Without a fixed count an empty list would pass the loop below with nothing checked.
  ASSERT_EQ(animations.size(), 2);
  for (const QVariant& each : animations) {
    QObject* animation = each.value<QObject*>();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->property("duration").toInt(), 200);
    EXPECT_EQ(animation->property("easing").value<QEasingCurve>().type(), QEasingCurve::OutCubic);
  }
  graph_->shell().shellController().setDashboardSummary(true, 0.42);
  settle();
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->width(), 232);
  EXPECT_TRUE(shown("shell-collapse-toggle"));
  // The toggle's x is the sidebar's width less 13 in both states: 232 - 13 = 219 here, 72 - 13 =
  // 59 once collapsed.
  EXPECT_DOUBLE_EQ(item("shell-collapse-toggle")->x(), 232 - 13);
  EXPECT_DOUBLE_EQ(item("shell-collapse-toggle")->y(), 24);
  EXPECT_TRUE(shown("shell-footer-name"));
  EXPECT_TRUE(shown("shell-nav-admin"));
  EXPECT_TRUE(shown("shell-storage-bar"));
  EXPECT_EQ(item("shell-footer-name")->property("text").toString(), QStringLiteral("Account"));
  // Nothing in this fixture connects to a NAS, so the chip has no connection to name.
  EXPECT_EQ(item("shell-connection-chip")->property("label").toString(), QStringLiteral("Offline"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-1280-expanded-light")).isEmpty());

  tap("shell-collapse-toggle");
  EXPECT_TRUE(graph_->shell().shellController().sidebarCollapsed());
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->width(), 72);
  EXPECT_DOUBLE_EQ(item("shell-collapse-toggle")->x(), 72 - 13);
  EXPECT_FALSE(shown("shell-footer-name"));
  EXPECT_FALSE(shown("shell-storage-bar"));
  EXPECT_TRUE(shown("shell-nav-admin"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-1280-collapsed-light")).isEmpty());

  // Below 1024 the collapse does not apply: compact, no toggle.
  tap("shell-collapse-toggle");
  // The tap just before this expanded the sidebar again, so the 72 read below comes from the
  // window's width and is no leftover of the collapse.
  harness_.window()->resize(900, 700);
  view_->setSize(QSizeF(900, 700));
  settle();
  EXPECT_DOUBLE_EQ(item("shell-sidebar")->width(), 72);
  EXPECT_FALSE(shown("shell-collapse-toggle"));
  EXPECT_FALSE(shown("shell-footer-name"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-900-light")).isEmpty());

  // The admin entry was still shown in the collapsed sidebar, so its absence now comes from the
  // summary's false and not from the compact layout.
  graph_->shell().shellController().setDashboardSummary(false, std::nullopt);
  settle();
  EXPECT_FALSE(shown("shell-nav-admin"));
}

TEST_F(ShellPageTest, TheAdminEntryOpensTheAdminPanel) {
  ASSERT_TRUE(load(1280, 800));
  graph_->shell().shellController().setDashboardSummary(true, 0.42);
  settle();
  ASSERT_TRUE(shown("shell-nav-admin"));
  tap("shell-nav-admin");
  EXPECT_EQ(router_->location(), QStringLiteral("/settings/admin"));
  // The location changes with the tap, but the page may need further turns of the event loop, so
  // events and frames alternate until it is visible.
  EXPECT_TRUE(test::settleUntil(
      [this] {
        test::drainEvents();
        settle();
      },
      [this] { return shown("admin-panel-screen"); }));
}

// Takes the same three layouts as the light test but checks just the pictures, since the sizes are
// measured there.
TEST_F(ShellPageDarkTest, TheShellInTheDarkTheme) {
  ASSERT_TRUE(load(1280, 800));
  graph_->shell().shellController().setDashboardSummary(true, 0.42);
  settle();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-1280-expanded-dark")).isEmpty());
  tap("shell-collapse-toggle");
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-1280-collapsed-dark")).isEmpty());
  harness_.window()->resize(900, 700);
  view_->setSize(QSizeF(900, 700));
  settle();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-900-dark")).isEmpty());
}

TEST_F(ShellPageTest, SelectingTheBranchOnScreenPopsItAndOthersKeepTheirStacks) {
  ASSERT_TRUE(load());
  router_->go(QStringLiteral("/files/browse/d1"));
  router_->push(QStringLiteral("/files/folder?id=f2"));
  settle();
  // Three pages deep: the root at /files, the drive page that go put on top of it, and the pushed
  // folder.
  ASSERT_EQ(depth(1), 3);
  tap("shell-nav-media");
  ASSERT_EQ(router_->currentBranch(), 2);
  EXPECT_EQ(graph_->shell().shellController().activeBranch(), 2);
  // The first tap comes from the media branch, so it only switches back and finds all three pages.
  // The second, further down, hits the branch already on screen and pops it from 3 to 1.
  tap("shell-nav-files");
  EXPECT_EQ(router_->currentBranch(), 1);
  EXPECT_EQ(depth(1), 3);
  EXPECT_EQ(graph_->shell().shellController().activeBranch(), 1);

  tap("shell-nav-files");
  EXPECT_EQ(depth(1), 1);
  EXPECT_EQ(router_->location(), QStringLiteral("/files"));

  tap("shell-nav-media");
  EXPECT_EQ(router_->currentBranch(), 2);
  EXPECT_EQ(graph_->shell().shellController().activeBranch(), 2);
}

TEST_F(ShellPageTest, BackShowsAwayFromTheBranchRootAndPops) {
  ASSERT_TRUE(load());
  struct Step {
    const char* location;
    bool back;
  };
  const Step steps[] = {{"/", false}, {"/files", false}, {"/settings", false}, {"/trash", false}};
  // Going to any of these locations shows no back button; the contrary case is the drive page
  // pushed on top of /files after the loop.
  for (const Step& step : steps) {
    router_->go(QString::fromLatin1(step.location));
    settle();
    EXPECT_EQ(shown("shell-back"), step.back) << step.location;
  }
  router_->go(QStringLiteral("/files"));
  router_->push(QStringLiteral("/files/browse/d1"));
  settle();
  EXPECT_TRUE(shown("shell-back"));
  tap("shell-back");
  EXPECT_EQ(router_->location(), QStringLiteral("/files"));
  EXPECT_FALSE(shown("shell-back"));
}

TEST_F(ShellPageTest, CtrlKOnAFolderPageOpensAScopedOverlayAndEscapeClosesIt) {
  ASSERT_TRUE(load());
  // Set by hand in place of a files page reporting its folder. The map replaces the whole
  // filesState property, and the view's binding hands it on to the shell.
  view_->setProperty("filesState", QVariantMap{{QStringLiteral("currentFolderId"), QStringLiteral("f7")}});
  router_->go(QStringLiteral("/files/folder?id=f7"));
  settle();
  chord(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(overlayOpen());
  EXPECT_EQ(overlay()->property("folderId").toString(), QStringLiteral("f7"));
  QQuickItem* input = item("searchInput");
  ASSERT_TRUE(input);
  EXPECT_TRUE(input->hasActiveFocus());
  // The card at the top centre, 32 px down, at most 560 px wide.
  QQuickItem* card = item("search-card");
  ASSERT_TRUE(card);
  const QPointF corner = card->mapToScene(QPointF(0, 0));
  EXPECT_DOUBLE_EQ(corner.y(), 32);
  EXPECT_DOUBLE_EQ(card->width(), 560);
  // (1280 - 560) / 2 = 360 px free on either side of the card.
  EXPECT_DOUBLE_EQ(corner.x(), (1280 - 560) / 2.0);
  EXPECT_GT(card->height(), 100);
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-search-overlay")).isEmpty());
  // While it is open the shortcut opens no second one.
  chord(Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(overlayOpen());
  // One Escape is enough because the field is empty; with text in it, the first press clears the
  // text and a second one closes.
  chord(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(overlayOpen());

  // Elsewhere, unscoped; Meta+K as well.
  router_->go(QStringLiteral("/"));
  settle();
  chord(Qt::Key_K, Qt::MetaModifier);
  ASSERT_TRUE(overlayOpen());
  // filesState still names f7 at this point, so the empty scope follows from the location and not
  // from a cleared folder.
  EXPECT_EQ(overlay()->property("folderId").toString(), QString());
  chord(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(overlayOpen());
}

// The search wins over a focused text field that claims Ctrl+K for itself (delete to
// the end of the line): the overlay opens and the field's text stays.
TEST_F(ShellPageTest, TheSearchShortcutWinsOverAFocusedTextFieldsClaim) {
  ASSERT_TRUE(load());
  QQuickItem* field = item("page-field");
  ASSERT_TRUE(field);
  // With the focus here, the field accepts the ShortcutOverride event, which normally makes Qt
  // deliver the chord to the field as a plain key press instead of triggering a shortcut.
  field->forceActiveFocus();
  // Position 6 is just behind "report". Had the field's own handler run, it would have removed the
  // rest and left "report", so the full text afterwards proves that the key never got there.
  field->setProperty("cursorPosition", 6);
  chord(Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(overlayOpen());
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("report draft"));
}

// The result area follows the controller: nothing while blank, three skeleton lines
// while searching, "No results" after a failed search (no NAS here); reopened, the
// field is empty over the last state.
TEST_F(ShellPageTest, TheResultAreaFollowsTheSearchAndOutlivesTheOverlay) {
  ASSERT_TRUE(load());
  tap("shell-search");
  ASSERT_TRUE(overlayOpen());
  EXPECT_FALSE(shown("search-skeleton"));
  EXPECT_FALSE(shown("search-empty"));
  // The key codes of the letters are consecutive: 'r' - 'a' is 17, and Key_A + 17 is Key_R. The
  // clicks reach the search field through its focus.
  for (const char key : {'r', 'e', 'p', 'o', 'r', 't'})
    QTest::keyClick(harness_.window(), static_cast<Qt::Key>(Qt::Key_A + (key - 'a')), Qt::NoModifier);
  settle();
  // The state turns to searching as soon as something is typed, before the debounce has run out,
  // so the skeleton is up while no search has started yet.
  EXPECT_TRUE(graph_->search().globalSearch().state().searching);
  EXPECT_TRUE(shown("search-skeleton"));
  // Advancing the virtual clock ends the debounce; the search's outcome still arrives through the
  // event loop, hence the wait after it.
  timers_->advance(GlobalSearchController::kDebounceMs);
  ASSERT_TRUE(test::waitUntil([this] { return !graph_->search().globalSearch().state().searching; }));
  settle();
  EXPECT_FALSE(shown("search-skeleton"));
  EXPECT_TRUE(shown("search-empty"));
  EXPECT_FALSE(shown("search-results"));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-search-no-results")).isEmpty());

  chord(Qt::Key_Escape, Qt::NoModifier);  // clears the field
  chord(Qt::Key_Escape, Qt::NoModifier);  // closes
  EXPECT_FALSE(overlayOpen());
  // Sets the query on the controller while the overlay is closed. The reopened field can then be
  // told apart from the state beneath it: empty text over the query "report" and its empty result.
  graph_->search().globalSearch().setQuery(QStringLiteral("report"), QString());
  timers_->advance(GlobalSearchController::kDebounceMs);
  ASSERT_TRUE(test::waitUntil([this] { return !graph_->search().globalSearch().state().searching; }));
  tap("shell-search");
  ASSERT_TRUE(overlayOpen());
  EXPECT_EQ(item("searchInput")->property("text").toString(), QString());
  EXPECT_EQ(graph_->search().globalSearch().state().query, QStringLiteral("report"));
  EXPECT_TRUE(shown("search-empty"));
}

TEST_F(ShellPageTest, AHitClosesTheOverlayAndGoesToItsFolder) {
  ASSERT_TRUE(load());
  tap("shell-search");
  ASSERT_TRUE(overlayOpen());
  // The overlay object survives closing, so one pointer serves all three cases and each reopens it
  // through its visible property.
  QObject* popup = overlay();
  struct Case {
    bool isFolder;
    const char* parentId;
    const char* location;
  };
  // A folder hit opens itself (id=hit), a file opens the folder that holds it (id=p), and a file
  // without a parent opens the folder page with no id at all.
  const Case cases[] = {
      {true, "p", "/files/folder?id=hit"}, {false, "p", "/files/folder?id=p"}, {false, "", "/files/folder"}};
  for (const Case& c : cases) {
    popup->setProperty("visible", true);
    settle();
    const QVariantMap hit{{QStringLiteral("id"), QStringLiteral("hit")},
                          {QStringLiteral("isFolder"), c.isFolder},
                          {QStringLiteral("parentId"), QString::fromLatin1(c.parentId)}};
    // Calls the overlay's QML function directly, so no search result is needed. Untyped QML
    // parameters are QVariants, and the argument has to be wrapped as one for the call to match.
    QMetaObject::invokeMethod(popup, "openHit", Q_ARG(QVariant, hit));
    settle();
    EXPECT_FALSE(overlayOpen());
    EXPECT_EQ(router_->location(), QString::fromLatin1(c.location)) << c.parentId;
    // Gone to, not pushed: the drives page and the folder, whatever came before.
    EXPECT_EQ(depth(1), 2) << c.parentId;
  }
}

// The footer's avatar is the card's picture (bytes first, the address beside them).
TEST_F(ShellPageTest, TheFooterShowsTheAccountCardsPicture) {
  ASSERT_TRUE(load());
  QQuickItem* menu = item("shell-avatar-menu");
  ASSERT_TRUE(menu);
  ASSERT_TRUE(test::waitUntil([&] { return !menu->property("imageBytes").toString().isEmpty(); }));
  // The .invalid domain is reserved and never resolves, so the image can become ready below only
  // from the bytes.
  EXPECT_EQ(menu->property("imageUrl").toString(), QStringLiteral("https://pictures.invalid/ada.png"));
  EXPECT_EQ(menu->property("imageBytes").toString(),
            QStringLiteral("data:image/png;base64,") + QString::fromLatin1(test::samplePng().toBase64()));
  QQuickItem* picture = test::findItem(menu, QStringLiteral("avatarImage"));
  ASSERT_TRUE(picture);
  EXPECT_TRUE(test::waitUntil([&] { return picture->property("status").toInt() == 1; }));  // Ready
}

TEST_F(ShellPageTest, TheAvatarMenuTogglesTheThemeAndLogsOutThroughTheGate) {
  ASSERT_TRUE(load());
  const int before = graph_->themeMode().state().modeIndex();
  QObject* themeItem = harness_.findObject(QStringLiteral("shell-menu-theme"));
  QObject* logoutItem = harness_.findObject(QStringLiteral("shell-menu-logout"));
  ASSERT_TRUE(themeItem && logoutItem);
  // Emits the entry's clicked signal by name, so the menu need not be open; the way through the
  // open menu has its own test.
  QMetaObject::invokeMethod(themeItem, "clicked");
  EXPECT_NE(graph_->themeMode().state().modeIndex(), before);
  QMetaObject::invokeMethod(logoutItem, "clicked");
  EXPECT_EQ(gates_, 1);
}

// Every Tab stop of the shell (the sidebar's tiles and toggle, the top bar's buttons,
// the avatar) shows the focus ring, in the light and the dark theme.
void expectRingsOnEveryStop(test::KitHarness& harness, const QString& shot) {
  harness.window()->requestActivate();
  const std::vector<test::FocusStop> stops = test::tabStops(harness.window());
  // A lower bound, so the shell may gain stops, while a Tab chain that breaks off early fails
  // instead of passing a short loop.
  EXPECT_GE(stops.size(), 8u);
  for (const test::FocusStop& stop : stops) EXPECT_TRUE(stop.ringShown) << stop.name.toStdString();
  EXPECT_FALSE(harness.saveScreenshot(shot).isEmpty());
}

TEST_F(ShellPageTest, EveryTabStopShowsTheFocusRing) {
  ASSERT_TRUE(load());
  expectRingsOnEveryStop(harness_, QStringLiteral("shell-focus-light"));
}

TEST_F(ShellPageDarkTest, EveryTabStopShowsTheFocusRing) {
  ASSERT_TRUE(load());
  expectRingsOnEveryStop(harness_, QStringLiteral("shell-focus-dark"));
}

// The avatar sits at the foot of the sidebar: its menu opens above it, every entry
// inside the window, in the wide and the compact sidebar; a click and the keyboard
// (Tab to the avatar, Enter, arrows, Enter; Escape closes) both reach "Log out".
TEST_F(ShellPageTest, TheAvatarMenuOpensInsideTheWindowAndTheKeyboardReachesLogOut) {
  ASSERT_TRUE(load(1280, 800));
  // 1280 gives the expanded sidebar and logs out with a click; 800 is below 1024, so it gives the
  // compact one and goes on to the keyboard. Both turns share one fixture, so gates_ goes from 1
  // to 2.
  for (const int width : {1280, 800}) {
    harness_.window()->resize(width, 800);
    view_->setSize(QSizeF(width, 800));
    settle();
    QQuickItem* menu = item("shell-avatar-menu");
    ASSERT_TRUE(menu);
    tap("shell-avatar-menu");
    ASSERT_TRUE(test::waitUntil([&] { return menu->property("menuOpen").toBool(); }));
    settle();
    // The window in scene coordinates, with its origin at 0,0, to match the mapped boxes; an entry
    // sticking out by any part fails the contains check.
    const QRectF window(QPointF(0, 0), harness_.window()->size());
    for (const char* key : {"shell-menu-profile", "shell-menu-theme", "shell-menu-logout"}) {
      QQuickItem* entry = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(key)));
      ASSERT_TRUE(entry) << key;
      const QRectF box = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
      EXPECT_TRUE(window.contains(box)) << key << " at " << width << ": " << box.y() << "+" << box.height();
    }
    EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("shell-%1-avatar-menu").arg(width)).isEmpty());
    if (width == 1280) {
      QQuickItem* logout = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("shell-menu-logout")));
      harness_.click(harness_.at(logout, 24, logout->height() / 2));
      EXPECT_EQ(gates_, 1);
      EXPECT_TRUE(test::waitUntil([&] { return !menu->property("menuOpen").toBool(); }));
      continue;
    }
    chord(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(test::waitUntil([&] { return !menu->property("menuOpen").toBool(); }));

    QQuickItem* button = test::findItem(menu, QStringLiteral("avatarMenuButton"));
    ASSERT_TRUE(button);
    // The avatar is in the Tab chain.
    EXPECT_TRUE(button->activeFocusOnTab());
    // The focus is given with Tab as its reason, because the ring is meant for focus from the
    // keyboard.
    button->forceActiveFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(test::findItem(menu, QStringLiteral("avatarMenuFocusRing"))->isVisible());
    chord(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(test::waitUntil([&] { return menu->property("menuOpen").toBool(); }));
    auto focused = [&](const char* key) {
      auto* entry = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(key)));
      return entry && entry->hasActiveFocus();
    };
    // The menu opens on its first entry and wraps around: Up goes from profile to log-out, two
    // Downs pass profile and end on theme, and one more reaches log-out.
    EXPECT_TRUE(focused("shell-menu-profile"));
    chord(Qt::Key_Up, Qt::NoModifier);
    EXPECT_TRUE(focused("shell-menu-logout"));
    chord(Qt::Key_Down, Qt::NoModifier);
    chord(Qt::Key_Down, Qt::NoModifier);
    EXPECT_TRUE(focused("shell-menu-theme"));
    chord(Qt::Key_Down, Qt::NoModifier);
    EXPECT_TRUE(focused("shell-menu-logout"));
    chord(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(gates_, 2);
    EXPECT_TRUE(test::waitUntil([&] { return !menu->property("menuOpen").toBool(); }));
  }
}

}  // namespace
}  // namespace lk
