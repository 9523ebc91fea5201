/*
 * Opens the cloud members sheet from a small QML page and checks what it shows for a member list
 * served by an in-process fake cloud. The fixture seeds two lists, builds an AppGraph with virtual
 * timers and an API client aimed at the fake, and gives that graph to the QML engine. A test then
 * goes through load, open and settle in that order, because open needs the loaded page and the
 * rows depend on the finished read. Request counts tell whether an event or a reopening read the
 * list again.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/api/cloud_api_client.h"
#include "core/api/realtime_dispatcher.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "features/members/cloud_member_lists.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

void qml_register_types_Larkspen();

namespace lk {
namespace {

// `showCloudMembersSheet` returns the modal, which `open` keeps in `page.modal`. The tests watch
// `modalOpen`, which stays false until the modal reports itself opened, and `close` does nothing
// while no modal has been made.
constexpr char kPage[] = R"(
import Larkspen.Members
Item {
    id: page
    anchors.fill: parent
    property var modal: null
    readonly property bool modalOpen: modal !== null && modal.opened
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    CloudMembers { id: members }
    function open(key) { page.modal = members.showCloudMembersSheet(page, key) }
    function close() { if (page.modal) page.modal.close() }
}
)";

// The "Members" sheet over the fake cloud, through LarkspenApp.
class CloudMembersSheetTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Reading the address into a volatile local forces a real reference to the registration
    // function, so a linker that drops unused objects from a static library keeps the one with the
    // QML types.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  // A `themeMode` of 1 gives the light theme and 2 the dark one. The order matters: the routes,
  // the user and the token exist before the client is made, and the graph is handed to the engine
  // before a page is loaded.
  explicit CloudMembersSheetTest(int themeMode = 1) : harness_(themeMode) {
    fakes::installCloudRoutes(cloud_);
    uid_ = cloud_.addUser("ada@example.test").uid;
    token_ = QString::fromStdString(cloud_.issueIdToken(uid_));
    nlohmann::json members = nlohmann::json::object();
    // Ada is the signed-in user, since her entry is keyed by `uid_`. Her join time is in
    // milliseconds: 1700000000000 is 2023-11-14 22:13:20 UTC, which gives the date the row test
    // expects.
    members[uid_] = {
        {"role", "admin"}, {"status", "active"}, {"display_name", "Ada <b>Lovelace</b>"}, {"joined_at", 1700000000000}};
    // Bob has no display name, so his row falls back to the first eight characters of the id:
    // "bob-00000042" becomes "bob-0000". His join time is later than Ada's, which puts him second.
    members["bob-00000042"] = {{"role", "member"}, {"status", "invited"}, {"joined_at", 1710000000000}};
    members["cy"] = {{"role", "member"}, {"status", "active"}, {"display_name", "Cy"}};
    cloud_.withState([&](fakes::CloudState& s) {
      s.members["nas-1"] = {{"members", members}};
      // The signed-in user is missing from this second list, so reading it is refused and the
      // sheet has its unavailable state to show.
      nlohmann::json others = nlohmann::json::object();
      others["someone"] = {{"role", "admin"}, {"status", "active"}};
      s.members["not-mine"] = {{"members", others}};
    });
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = std::make_shared<MemorySecureStorage>();
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    // The client asks for the token through the callback instead of holding one. The lambda
    // captures `this`, so the client must not make requests after the fixture is gone.
    cloudApi_ = CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [this] { return token(); }, *timers_, [] {});
    overrides.cloudApi = cloudApi_;
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // The raw pointer is taken before the move, as the unique_ptr is empty afterwards.
    graph_ = graph.get();
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
  }
  ~CloudMembersSheetTest() override {
    // The bug report is static state shared by the tests of this process. Its reset is a coroutine
    // that may wait on timers, so it is run with the virtual ones while `timers_` still exists.
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  // Has no suspension point, so it finishes at once. It returns a copy, which leaves `token_` in
  // place for later requests.
  QCoro::Task<std::optional<QString>> token() {
    const std::optional<QString> copy = token_;
    co_return copy;
  }

  bool load(int width, int height) {
    page_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    if (!page_) ADD_FAILURE() << harness_.lastError().toStdString();
    return page_ != nullptr;
  }
  // The result of `invokeMethod` is not looked at; a call that failed shows up as the wait for
  // `modalOpen` running out.
  void open(const QString& key) {
    QMetaObject::invokeMethod(page_, "open", Q_ARG(QVariant, key));
    EXPECT_TRUE(test::waitUntil([&] { return page_->property("modalOpen").toBool(); }, 3000));
    harness_.frame();
  }
  void close() {
    QMetaObject::invokeMethod(page_, "close");
    // Waits until the sheet has left the item tree, not just turned invisible, so a following
    // `open` cannot find items of the old one.
    EXPECT_TRUE(test::waitUntil([&] { return !overlayItem(QStringLiteral("cloud-members-sheet")); }, 3000));
    harness_.frame();
  }
  // Shown and read.
  void settle(const QString& key) {
    // The ASSERT returns from this helper alone; the calling test goes on. The frame afterwards
    // lets the rows catch up with the list that was read.
    ASSERT_TRUE(test::waitUntil([&] { return !graph_->members().cloudMemberLists().loading(key); }));
    harness_.frame();
  }
  // The modal's items sit in the window's overlay, under its content item.
  QQuickItem* overlayItem(const QString& name) const { return test::findItem(harness_.window()->contentItem(), name); }
  // False both for an item that does not exist and for one that is hidden. Use `overlayItem` where
  // the difference matters.
  bool shown(const QString& name) const {
    QQuickItem* found = overlayItem(name);
    return found && found->isVisible();
  }
  int gets() const { return cloud_.server().requestCount("GET", "/v1/registry/{key}/members"); }
  void shot(const QString& name) { EXPECT_FALSE(harness_.saveScreenshot(name).isEmpty()) << name.toStdString(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fakes::FakeCloud cloud_;
  std::string uid_;
  std::optional<QString> token_;
  std::shared_ptr<CloudApiClient> cloudApi_;
  QObject messenger_;
  QTemporaryDir dir_;
  // Declared after the timers, the cloud, the client, the messenger and the directory, so it is
  // destroyed before them and the QML side goes while they still exist.
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  QQuickItem* page_ = nullptr;
};

TEST_F(CloudMembersSheetTest, RowsInOrderWithTheirChipsAndJoinDates) {
  ASSERT_TRUE(load(1280, 800));
  open(QStringLiteral("nas-1"));
  settle(QStringLiteral("nas-1"));
  ASSERT_TRUE(shown(QStringLiteral("cloud-members-sheet")));
  QQuickItem* ada = overlayItem(QStringLiteral("cloud-member-") + QString::fromStdString(uid_));
  QQuickItem* bob = overlayItem(QStringLiteral("cloud-member-bob-00000042"));
  QQuickItem* cy = overlayItem(QStringLiteral("cloud-member-cy"));
  ASSERT_TRUE(ada && bob && cy);
  EXPECT_LT(ada->y(), bob->y());  // by join time
  EXPECT_LT(bob->y(), cy->y());   // no join time: last
  // Markup in a name is text.
  QQuickItem* name = test::findItem(ada, QStringLiteral("cloudMemberName"));
  EXPECT_EQ(name->property("text").toString(), QStringLiteral("Ada <b>Lovelace</b>"));
  EXPECT_EQ(name->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_EQ(test::findItem(ada, QStringLiteral("cloudMemberJoined"))->property("text").toString(),
            QStringLiteral("Joined 2023-11-14"));
  EXPECT_EQ(test::findItem(bob, QStringLiteral("cloudMemberName"))->property("text").toString(),
            QStringLiteral("bob-0000"));
  // The item exists for Cy too and is merely hidden, so the lookup must succeed before its
  // visibility can be read.
  EXPECT_FALSE(test::findItem(cy, QStringLiteral("cloudMemberJoined"))->isVisible());
  EXPECT_EQ(test::findItem(ada, QStringLiteral("cloudMemberRole"))->property("label").toString(), "Admin");
  EXPECT_EQ(test::findItem(bob, QStringLiteral("cloudMemberRole"))->property("label").toString(), "Member");
  // The status chip shows the stored word unchanged, while the role chip turns "admin" into
  // "Admin".
  EXPECT_EQ(test::findItem(bob, QStringLiteral("cloudMemberStatus"))->property("label").toString(), "invited");
  shot(QStringLiteral("members-dialog-rows-light"));

  // An acl:changed of the NAS while shown reads again; closed, none; reopened, the
  // kept list.
  const QJsonObject aclChanged{{QStringLiteral("type"), QStringLiteral("acl:changed")}};
  graph_->realtimeDispatcher().dispatch(aclChanged);
  settle(QStringLiteral("nas-1"));
  // One read came from opening the sheet and the second from the event.
  EXPECT_EQ(gets(), 2);
  close();
  EXPECT_FALSE(shown(QStringLiteral("cloud-members-sheet")));
  graph_->realtimeDispatcher().dispatch(aclChanged);
  // Lets work queued by the event run first, so a read wrongly started while the sheet is closed
  // has a chance to be counted.
  test::drainEvents();
  open(QStringLiteral("nas-1"));
  test::drainEvents();
  EXPECT_EQ(gets(), 2);
  EXPECT_TRUE(overlayItem(QStringLiteral("cloud-member-cy")));
}

TEST_F(CloudMembersSheetTest, LoadingUnavailableAndEmpty) {
  ASSERT_TRUE(load(480, 900));
  cloud_.server().setFault("GET", "/v1/registry/{key}/members", {.hold = true});
  open(QStringLiteral("nas-1"));
  // The reply is held back, so once the fake reports one waiting request the sheet is sure to be
  // in its loading state.
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.server().heldCount("GET", "/v1/registry/{key}/members") == 1; }));
  harness_.frame();
  QQuickItem* loading = overlayItem(QStringLiteral("cloud-members-loading"));
  ASSERT_TRUE(loading);
  EXPECT_TRUE(loading->isVisible());
  EXPECT_DOUBLE_EQ(loading->height(), 96);
  shot(QStringLiteral("members-sheet-loading-light"));
  // The fault goes first so that later reads are not held as well; then the waiting request is let
  // through.
  cloud_.server().clearFaults();
  cloud_.server().release("GET", "/v1/registry/{key}/members");
  settle(QStringLiteral("nas-1"));
  shot(QStringLiteral("members-sheet-rows-light"));
  close();

  open(QStringLiteral("not-mine"));  // 403
  settle(QStringLiteral("not-mine"));
  EXPECT_TRUE(shown(QStringLiteral("cloud-members-unavailable")));
  shot(QStringLiteral("members-sheet-unavailable-light"));
  close();

  // A successful reply without members must show the empty state, not the unavailable one. The key
  // "fresh" is not seeded, so the answer comes from this fault.
  cloud_.server().setFault("GET", "/v1/registry/{key}/members", {.status = 200, .body = "{}"});
  open(QStringLiteral("fresh"));
  settle(QStringLiteral("fresh"));
  EXPECT_TRUE(shown(QStringLiteral("cloud-members-empty")));
  shot(QStringLiteral("members-sheet-empty-light"));
}

class CloudMembersSheetDarkTest : public CloudMembersSheetTest {
protected:
  // Mode 2 is the dark theme; the seeded data and helpers are those of the base fixture.
  CloudMembersSheetDarkTest() : CloudMembersSheetTest(2) {}
};

TEST_F(CloudMembersSheetDarkTest, TheDialogInTheDarkTheme) {
  ASSERT_TRUE(load(1280, 800));
  open(QStringLiteral("nas-1"));
  settle(QStringLiteral("nas-1"));
  shot(QStringLiteral("members-dialog-rows-dark"));
}

TEST_F(CloudMembersSheetDarkTest, TheNarrowSheetInTheDarkTheme) {
  // At 480 wide the members appear as the narrow sheet, at 1280 as the dialog, so both layouts get
  // a dark screenshot.
  ASSERT_TRUE(load(480, 900));
  open(QStringLiteral("nas-1"));
  settle(QStringLiteral("nas-1"));
  shot(QStringLiteral("members-sheet-rows-dark"));
  close();
  open(QStringLiteral("not-mine"));
  settle(QStringLiteral("not-mine"));
  shot(QStringLiteral("members-sheet-unavailable-dark"));
}

}  // namespace
}  // namespace lk
