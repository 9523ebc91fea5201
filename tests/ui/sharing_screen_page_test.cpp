// The sharing screen of "/shared-with-me" through LarkspenApp and the router's view,
// offscreen, against a fake NAS on virtual time: the tabs by the query, the rows and
// their actions, the empty, loading and load-error states, the "Open a link" modal's
// three faces, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "fakes/album_import_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/landing/share_landing_extra.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The body holds nothing but the router's view, so whatever location the router is at becomes the
// page under test; the tests change pages through the router and load no screen directly.
constexpr char kBody[] = R"(
    RouterView {
        anchors.fill: parent
        router: LarkspenApp.router
    }
)";

// Each test gets its own NAS, clock, clipboard and graph. The constructor leaves an owner signed
// in and no shares, so a test adds its records first, then calls open(), which loads the page on
// first use.
class SharingScreenPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The order matters: the extra routes and the wall clock are in place before the graph is built,
  // and the graph has to exist before the sign-in and LAN steps, which take it by reference.
  SharingScreenPageTest() {
    fk::installPublicShareRoutes(nas_);
    fk::installAlbumImportRoutes(nas_);
    fk::installEventRoutes(nas_);
    timers_->setWallClock(QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Set before the overrides are moved into the graph. The fixture keeps its own pointer to the
    // same clipboard, which is how a test can read what the page copied.
    overrides.clipboard = clipboard_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    me_ = test::signInOwner(*graph_, nas_, *timers_);
    // The second member is the other party of the folder shares in fill(); the display name given
    // here is what a row shows in "Shared with Member Two".
    two_ = nas_.addUser("two@example.test", "Member Two", "member").id;
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  // A destructor's body runs before the members are destroyed, so events still queued are handled
  // while the NAS, the timers and the temporary directory exist.
  ~SharingScreenPageTest() override { test::drainEvents(); }

  // The QML is loaded on the first call only; a later call in the same test navigates the page
  // that is already there. Returns null if the load failed, so callers wrap it in ASSERT_TRUE
  // before touching any item.
  QQuickItem* open(const QString& location) {
    if (!root_) {
      root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("", kBody), 1280, 800));
      EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    }
    graph_->router().go(location);
    settle();
    // Waits for the end of loading, whether it succeeded or failed. The result is not checked
    // here: a caller that needs a certain state asserts it itself.
    waitFor([this] { return !graph_->sharing().sharingController().state().isLoading; });
    for (int i = 0; i < 5; ++i) settle();
    return root_;
  }
  QQuickItem* page() const { return item(QStringLiteral("shared-with-me-screen")); }
  // -1 stands for a missing screen. It equals neither tab index, so an expectation on the tab
  // fails with a readable value instead of dereferencing null.
  int tab() const { return page() ? page()->property("currentTab").toInt() : -1; }
  // Sets the property directly instead of tapping the tab, and needs the screen to be present, as
  // page() is not checked for null.
  void showTab(int index) {
    page()->setProperty("currentTab", index);
    for (int i = 0; i < 5; ++i) settle();
    // The predicate is never true, so the wait runs to its full limit of 400 and serves as a plain
    // delay.
    waitFor([] { return false; }, 400);  // the swipe's animation
  }
  // An empty string means that nothing is showing, so a test can wait for a message with
  // !notice().isEmpty(). A message left from an earlier step would satisfy that wait, hence the
  // clearAll() calls between steps.
  QString notice() const { return graph_->notices().showing() ? graph_->notices().message() : QString(); }
  // Takes the screen at a wide and a narrow size, under a name with the "sharing-" prefix:
  // "empty-mine" becomes "sharing-empty-mine". The callback lets bindings and animations come to
  // rest.
  void shots(const QString& name) {
    test::pageShots(harness_, root_, QStringLiteral("sharing-") + name,
                    [this] {
                      settle();
                      waitFor([] { return false; }, 300);
                    },
                    {QSize(1280, 800), QSize(600, 800)});
  }
  // Links always belong to the signed-in owner and share one creation date, which the row test
  // expects back as "Created: 2026-04-02". A limit of nullopt means no download limit.
  void addLink(const char* id, const char* name, std::optional<int64_t> limit, int64_t count) {
    fk::FakePublicShare link;
    link.id = id;
    link.ownerId = me_;
    link.fileName = name;
    link.createdAt = "2026-04-02T09:00:00Z";
    link.downloadLimit = limit;
    link.downloadCount = count;
    fk::addPublicShare(nas_, link);
  }
  // The two ids decide the tab: a folder shared by me_ is listed under the first tab, one shared
  // with me_ under the second. The file id is derived from the share id, so "us-family" gives
  // "f-us-family".
  void shareFolder(const char* id, const char* name, const std::string& with, const std::string& by,
                   const char* permission) {
    fk::SharingState& st = fk::sharingState(nas_);
    // The list belongs to the fake NAS, which guards it with this mutex; hold it for any change to
    // the list.
    std::lock_guard lock(st.mutex);
    st.userShares.push_back(fk::FakeUserShare{id, std::string("f-") + id, name, with, by, permission, ""});
  }
  // One record for each case the rows must tell apart: a link without a limit, a link used up at 3
  // of 3 downloads, a folder given away with "edit" and a folder received with "view".
  void fill() {
    addLink("l-open", "Plan.pdf", std::nullopt, 0);
    addLink("l-used", "Budget.xlsx", 3, 3);
    shareFolder("us-family", "Family", two_, me_, "edit");
    shareFolder("us-recipes", "Recipes", me_, two_, "view");
  }
  // Makes a route answer with an error, once unless told otherwise. The path is the route's
  // pattern, so "{id}" is passed literally and the fault is not tied to one share.
  void fault(const char* method, const char* path, int status, const std::string& code, const std::string& message,
             int times = 1) {
    fk::Fault f;
    f.status = status;
    // The code and message are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes. "INTERNAL" and "Asleep" give {"error_code":"INTERNAL","message":"Asleep"}.
    f.body = R"({"error_code":")" + code + R"(","message":")" + message + R"("})";
    f.times = times;
    nas_.server().setFault(method, path, f);
  }

  QTemporaryDir dir_;
  QObject messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  fk::FakeNas nas_;
  // Set by providePageGraph() in the constructor and not deleted by the fixture.
  AppGraph* graph_ = nullptr;
  std::string me_;
  std::string two_;
};

TEST_F(SharingScreenPageTest, TheQueryPicksTheFirstTabAndANewValueRebuildsOnIt) {
  struct Case {
    const char* location;
    int tab;
  };
  // The page is loaded once, by the first case. The last case repeats the first location after two
  // that give tab 0, which proves that a changed query moves a page already on screen. It also
  // leaves tab 1 open for the checks after the loop.
  for (const Case& c : {Case{"/shared-with-me?tab=with-me", 1}, Case{"/shared-with-me", 0},
                        Case{"/shared-with-me?tab=other", 0}, Case{"/shared-with-me?tab=with-me", 1}}) {
    SCOPED_TRACE(c.location);
    ASSERT_TRUE(open(QString::fromLatin1(c.location)));
    EXPECT_EQ(tab(), c.tab);
    // The page's own property and the view's index are checked separately, since one could change
    // without the other following.
    EXPECT_EQ(item(QStringLiteral("sharing-tab-view"))->property("currentIndex").toInt(), c.tab);
  }
  // Nothing shared: both empty states, and the lists can still be pulled.
  EXPECT_TRUE(shown(QStringLiteral("with-me-empty")));
  shots(QStringLiteral("empty-with-me"));
  showTab(0);
  EXPECT_TRUE(shown(QStringLiteral("my-shares-empty")));
  EXPECT_TRUE(item(QStringLiteral("my-shares-refresh")));
  shots(QStringLiteral("empty-mine"));
}

// The steps build on each other: the copy of "l-open" has to come before its revoke, which removes
// the copy button, and the used-up link is left alone so that its analytics can be opened later.
TEST_F(SharingScreenPageTest, RowsShowTheirStateAndTheirActionsAct) {
  fill();
  ASSERT_TRUE(open(QStringLiteral("/shared-with-me")));
  EXPECT_EQ(text(QStringLiteral("public-share-created-l-open")), QStringLiteral("Created: 2026-04-02"));
  EXPECT_EQ(item(QStringLiteral("public-share-status-l-used"))->property("label").toString(),
            QStringLiteral("Revoked/Expired"));
  // A link at 3 of 3 downloads counts as ended: its analytics stay reachable, while copying and
  // revoking are no longer offered.
  EXPECT_TRUE(shown(QStringLiteral("public-share-analytics-l-used")));
  EXPECT_FALSE(shown(QStringLiteral("public-share-copy-l-used")));
  EXPECT_FALSE(shown(QStringLiteral("public-share-revoke-l-used")));
  EXPECT_TRUE(shown(QStringLiteral("public-share-copy-l-open")));
  EXPECT_EQ(text(QStringLiteral("user-share-with-us-family")), QStringLiteral("Shared with Member Two"));
  EXPECT_EQ(item(QStringLiteral("user-share-permission-us-family"))->property("label").toString(),
            QStringLiteral("Edit"));
  shots(QStringLiteral("mine-filled"));

  // No public base on a LAN-only NAS: the text, and the clipboard as it was.
  tap(QStringLiteral("public-share-copy-l-open"));
  EXPECT_TRUE(notice().startsWith(QStringLiteral("Your NAS has no web address")));
  EXPECT_TRUE(clipboard_->copied.isEmpty());
  graph_->notices().clearAll();

  // A revoke turns the row at once.
  tap(QStringLiteral("public-share-revoke-l-open"));
  // Checked straight after the tap, without a waitFor, because the row is expected to change
  // without waiting for a reload.
  EXPECT_EQ(item(QStringLiteral("public-share-status-l-open"))->property("label").toString(),
            QStringLiteral("Revoked/Expired"));
  EXPECT_FALSE(shown(QStringLiteral("public-share-copy-l-open")));
  EXPECT_FALSE(shown(QStringLiteral("public-share-revoke-l-open")));

  // A refused revoke brings the row back and its message once.
  fault("DELETE", "/api/v1/shares/user/{id}", 403, "PERMISSION_DENIED", "Only the owner can stop sharing");
  tap(QStringLiteral("user-share-revoke-us-family"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("user-share-us-family")); }));
  EXPECT_EQ(notice(), QStringLiteral("Only the owner can stop sharing"));
  // notice() sees only the message on show; the empty queue proves that a second copy is not
  // waiting behind it.
  EXPECT_EQ(graph_->notices().queued(), 0);
  graph_->notices().clearAll();

  // The analytics page of that link, on the sharing branch.
  tap(QStringLiteral("public-share-analytics-l-used"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("share-analytics-screen")); }));
  QQuickItem* analytics = item(QStringLiteral("share-analytics-screen"));
  EXPECT_EQ(analytics->property("linkId").toString(), QStringLiteral("l-used"));
  EXPECT_EQ(analytics->property("fileName").toString(), QStringLiteral("Budget.xlsx"));
  // Leaves the analytics page, so that showTab() works on the sharing screen again.
  graph_->router().pop();
  settle();

  // Shared with me: the fixed sharer name, a tap names the folder and stays.
  showTab(1);
  // The folder was shared by "Member Two", yet the row does not use that name, unlike the "Shared
  // with" row of the first tab.
  EXPECT_EQ(text(QStringLiteral("shared-from-us-recipes")), QStringLiteral("From Shared User"));
  EXPECT_TRUE(shown(QStringLiteral("with-me-info")));
  shots(QStringLiteral("with-me-filled"));
  tap(QStringLiteral("shared-us-recipes"));
  EXPECT_EQ(notice(), QStringLiteral("Open \"Recipes\""));
  EXPECT_TRUE(shown(QStringLiteral("shared-with-me-screen")));
}

TEST_F(SharingScreenPageTest, LoadingAndTheLoadErrorStateAndAnErrorOverLists) {
  fault("GET", "/api/v1/shares", 500, "INTERNAL", "Asleep", -1);
  ASSERT_TRUE(open(QStringLiteral("/shared-with-me")));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sharing-load-error")); }));
  EXPECT_FALSE(shown(QStringLiteral("sharing-tab-view")));
  // Read from the controller instead of spelled out, so the check is that the snack bar and the
  // state carry the same text.
  const QString error = graph_->sharing().sharingController().state().errorText();
  EXPECT_EQ(notice(), error);
  shots(QStringLiteral("load-error"));
  graph_->notices().clearAll();

  // Retry: skeletons while the NAS holds the answer.
  fk::Fault hold;
  // A held request gets no answer until release() is called with the same method and path. That
  // keeps the loading state still long enough to be checked and photographed.
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares", hold);
  // The records are added before the retry, so the released answer already contains them and
  // "l-open" can appear.
  fill();
  tap(QStringLiteral("sharing-retry"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("sharing-skeleton")); }));
  EXPECT_FALSE(shown(QStringLiteral("sharing-load-error")));
  shots(QStringLiteral("loading"));
  nas_.server().release("GET", "/api/v1/shares");
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("public-share-l-open")); }));

  // With lists shown an error does not replace them: the tabs stay, one snack bar.
  fault("GET", "/api/v1/shares", 500, "INTERNAL", "Asleep");
  // Asks the controller directly, so the reload fails while the lists from the retry are still on
  // the page.
  graph_->sharing().sharingController().requestReload();
  ASSERT_TRUE(waitFor([this] { return !notice().isEmpty(); }));
  EXPECT_TRUE(shown(QStringLiteral("sharing-tab-view")));
  EXPECT_FALSE(shown(QStringLiteral("sharing-load-error")));
  EXPECT_EQ(graph_->notices().queued(), 0);
}

TEST_F(SharingScreenPageTest, AlbumImportsSitAboveTheTabsAndScrollInsideTheirShare) {
  fill();
  // Job 1 waits for a password and the others run. Their progress goes from 0 to 21 of 24 files,
  // so none of them looks finished.
  for (int i = 0; i < 8; ++i) {
    const std::string id = "job-" + std::to_string(i);
    fk::addAlbumImport(nas_, {{"id", id},
                              {"album_name", i == 1 ? "Grandma's birthday" : "Summer wedding " + std::to_string(i)},
                              {"target_folder_id", "demo-photos"},
                              {"target_folder_name", "Photos"},
                              {"state", i == 1 ? "needs_password" : "running"},
                              {"failure_reason", nullptr},
                              {"files_total", 24},
                              {"files_done", 3 * i},
                              {"files_failed", 0},
                              {"files_refused", 0},
                              {"files_unverified", 0}});
  }
  ASSERT_TRUE(open(QStringLiteral("/shared-with-me")));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("album-imports-section")); }));
  QQuickItem* box = item(QStringLiteral("sharing-imports-box"));
  QQuickItem* body = item(QStringLiteral("sharing-body"));
  ASSERT_TRUE(box && body);
  // Eight jobs are taller than 40 % of the window: the box stops there and scrolls.
  EXPECT_DOUBLE_EQ(box->height(), 800 * 0.4);
  EXPECT_GT(box->property("contentHeight").toDouble(), box->height());
  EXPECT_TRUE(box->property("interactive").toBool());
  // Both edges are mapped to scene coordinates, as the items may have different parents. The
  // body's top must not lie above the box's bottom, or the two would overlap.
  EXPECT_GE(body->mapToScene({0, 0}).y(), box->mapToScene({0, box->height()}).y());
  EXPECT_TRUE(shown(QStringLiteral("public-share-l-open")));

  // The panel titles keep the kit's inset from the panel's edge.
  for (const char* name : {"public-links", "user-shares"}) {
    SCOPED_TRACE(name);
    QQuickItem* panel = item(QString::fromLatin1(name) + QStringLiteral("-panel"));
    QQuickItem* title = item(QString::fromLatin1(name) + QStringLiteral("-title"));
    ASSERT_TRUE(panel && title);
    // The padding is added before mapping, so the text's edge is measured and not the item's. A
    // title at 0 with a left padding of 16 passes just like one at 16 without padding.
    const QPointF at = title->mapToItem(panel, {title->property("leftPadding").toDouble(), 0});
    EXPECT_GE(at.x(), 16);
    EXPECT_GE(title->mapToItem(panel, {0, title->property("topPadding").toDouble()}).y(), 16);
  }
  shots(QStringLiteral("imports-above-tabs"));
}

TEST_F(SharingScreenPageTest, OpenALinkShowsItsThreeFacesAndOpensInsideTheApplication) {
  const std::string base = nas_.baseUrl();
  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.sources[base + "/s/album1"] = fk::FakeAlbumSource{"Wedding", nas_.server().host(), "", true, 12};
  }
  ASSERT_TRUE(open(QStringLiteral("/shared-with-me")));
  tap(QStringLiteral("open-share-link"));
  ASSERT_TRUE(shown(QStringLiteral("open-share-link-field")));
  // The path has the form of a share link, so it is the scheme that must get it refused.
  item(QStringLiteral("open-share-link-field"))->setProperty("text", QStringLiteral("ftp://host/s/abc"));
  tap(QStringLiteral("open-share-link-submit"));
  EXPECT_EQ(item(QStringLiteral("open-share-link-field"))->property("errorText").toString(),
            QStringLiteral("That is not a Larkspen share link"));
  shots(QStringLiteral("open-link-entry"));

  // A downloadable album: the album face, then the save sheet.
  item(QStringLiteral("open-share-link-field"))->setProperty("text", QString::fromStdString(" " + base + "/s/album1 "));
  tap(QStringLiteral("open-share-link-submit"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("open-share-link-save")); }));
  shots(QStringLiteral("open-link-album"));
  tap(QStringLiteral("open-share-link-save"));
  // The page holds the sheet in this property while it is open. Waiting for null and for the modal
  // to go makes sure the next tap reaches the page's button and not something on top of it.
  ASSERT_TRUE(waitFor([this] { return page()->property("albumSheet").value<QObject*>() != nullptr; }));
  QMetaObject::invokeMethod(page()->property("albumSheet").value<QObject*>(), "close");
  ASSERT_TRUE(waitFor([this] { return page()->property("albumSheet").value<QObject*>() == nullptr; }));
  ASSERT_TRUE(waitFor([this] { return !shown(QStringLiteral("appModal")); }));

  // The save check fails: the failed face, whose "Open link" still opens the landing page.
  fault("POST", "/api/v1/album-imports/preview", 500, "INTERNAL", "Broken");
  tap(QStringLiteral("open-share-link"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("open-share-link-field")); }));
  item(QStringLiteral("open-share-link-field"))->setProperty("text", QString::fromStdString(base + "/s/tok9"));
  tap(QStringLiteral("open-share-link-submit"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("open-share-link-save-error")); }));
  // Only the fixed opening is compared; the text after it comes from the error.
  EXPECT_TRUE(item(QStringLiteral("open-share-link-save-error"))
                  ->property("message")
                  .toString()
                  .startsWith(QStringLiteral("Could not check saving this link. ")));
  shots(QStringLiteral("open-link-failed"));
  tap(QStringLiteral("open-share-link-open"));
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("share-landing-screen")); }));
  // The landing page lies on the root stack. Its location carries just the path, "/s/tok9", so the
  // NAS address has to travel in the extra as the origin.
  const RouteEntry top = graph_->router().rootStack().last();
  EXPECT_EQ(top.location, QStringLiteral("/s/tok9"));
  const std::optional<ShareLandingExtra> extra = ShareLandingExtra::from(top.extra);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->origin, QString::fromStdString(base));
}

}  // namespace
}  // namespace lk
