// The admin panel's "Users" tab through LarkspenApp over the real settings controller
// against the fake NAS's member administration, on virtual time: the wide and the
// (forced) mobile layout, the invite, role and remove dialogs, with screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/member_admin_routes.h"
#include "fakes/settings_routes.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The frame's surface under the tab: mounted bare, the dark shots would draw light
// text on the window's white.
constexpr char kTab[] = R"(
    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }
    UsersTab {
        objectName: "page"
        anchors.fill: parent
    }
)";
// The page is still loaded into a 1280 by 800 window, so it is forceMobile and not the width that
// selects the stacked layout here.
constexpr char kMobileTab[] = R"(
    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }
    UsersTab {
        objectName: "page"
        anchors.fill: parent
        forceMobile: true
    }
)";

// A test calls signIn() and then load(), in that order: signIn() fills the fake NAS and sets two_
// and guest_, and load() ends by looking for Member Two's row. After that the tests tap items by
// object name and compare three sides: the items on screen, the requests the NAS got, and the
// notices collected in notices_.
class UsersTabPageTest : public test::PageTest {
protected:
  UsersTabPageTest() {
    tapsShownOnly_ = true;
    fk::installMemberAdminRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The fixture keeps its own reference to the clipboard, so a test can read what the app
    // copied.
    overrides.clipboard = clipboard_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // Every notice the tab shows, each dismissed so the next can come.
    QObject::connect(&graph_->notices(), &NoticeQueue::currentChanged, &graph_->notices(), [this] {
      NoticeQueue& notices = graph_->notices();
      // Dismissing changes the current notice too, so a change that leaves nothing showing has to
      // be skipped here. With keepNotice_ set the notice stays on screen and is not recorded.
      if (!notices.showing() || keepNotice_) return;
      // The text is read before the dismissal, after which the queue may already have moved on.
      notices_.append(notices.message());
      notices.dismiss();
    });
  }
  // A destructor body runs before the members are destroyed, so events still pending are delivered
  // while the NAS, the timers and notices_ exist.
  ~UsersTabPageTest() override { test::drainEvents(); }

  // Ana (administrator, signed in), Member Two, a guest without a name; their joined dates.
  void signIn() {
    // Ana has to be added first: the wide layout test finds her id as the front of the NAS's user
    // list.
    const auto ana = nas_.addUser("ana@example.test", "ana lima", "admin");
    two_ = nas_.addUser("two@example.test", "Member Two", "member").id;
    // The empty name is deliberate. It gives the row an empty initial and the role dialog the text
    // "Select role for :".
    guest_ = nas_.addUser("guest@example.test", "", "guest").id;
    {
      fk::SettingsNasState& st = fk::settingsState(nas_);
      // The inner block ends the lock before the sign-in steps below run.
      std::lock_guard lock(st.mutex);
      // Times are full UTC stamps, while the row shows the date alone: this one is expected as
      // "Joined: 2024-03-02".
      st.joinedAt[ana.id] = "2024-03-02T09:15:00Z";
      st.joinedAt[two_] = "2024-06-18T17:40:00Z";
      st.joinedAt[guest_] = "2025-01-07T08:05:00Z";
    }
    test::saveTokensOf(*graph_, nas_, *timers_, ana.id);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  void load(const char* body = kTab) {
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.Admin.Members", body), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    // The member list is fetched here explicitly, with the virtual timers driving the task until
    // it is done.
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    settle();
    // Proves that the rows exist before a test taps one. A failed ASSERT returns from load() and
    // not from the test that called it.
    ASSERT_TRUE(shown("member-" + two()));
  }
  QString two() const { return QString::fromStdString(two_); }
  QString guest() const { return QString::fromStdString(guest_); }
  // A property of the named item inside the member's row.
  QVariant inRow(const QString& userId, const char* name, const char* property) const {
    QQuickItem* row = item("member-" + userId);
    if (!row) return QStringLiteral("<no row>");
    QObject* found = row->findChild<QObject*>(QString::fromLatin1(name));
    return found ? found->property(property) : QVariant(QStringLiteral("<none>"));
  }
  QVariant prop(const QString& name, const char* property) const {
    QObject* found = harness_.findObject(name);
    return found ? found->property(property) : QVariant(QStringLiteral("<none>"));
  }
  // Tells whether the dialog object exists, which is not the same as being open: its "opened"
  // property can be false while the object is still there. Tests that care about the moment of
  // closing read "opened" first and then call waitForNoModal().
  bool modalOpen() const { return harness_.findObject(QStringLiteral("appModal")) != nullptr; }
  void waitForNoModal() {
    ASSERT_TRUE(PageTest::waitFor([this] { return !modalOpen(); }));
  }
  // Opens the member's menu and picks an entry (0: Change Role, 1: Remove).
  void pick(const QString& userId, int entry) {
    // Both entries lead to a dialog, so pick() returns once that dialog is up and the caller can
    // tap its buttons straight away.
    tap("member-menu-" + userId);
    ASSERT_TRUE(PageTest::waitFor([&] { return shown(QStringLiteral("context-menu-item-%1").arg(entry)); }));
    tap(QStringLiteral("context-menu-item-%1").arg(entry));
    waitForModal();
  }
  // Hides the base class's waitFor, which returns a bool, hence the explicit PageTest:: in the
  // helpers. A wait that fails is recorded as a fatal failure, but only this helper returns early.
  void waitFor(const std::function<bool()>& condition) { ASSERT_TRUE(PageTest::waitFor(condition)); }
  void shots(const QString& name, const QList<QSize>& sizes = {QSize(1280, 800), QSize(900, 700)}) {
    PageTest::shots(root_, name, sizes);
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  AppGraph* graph_ = nullptr;
  std::string two_;
  std::string guest_;
  // Oldest first, so last() is the latest notice.
  QStringList notices_;
  // Set just before a screenshot that should include the notice.
  bool keepNotice_ = false;
};

TEST_F(UsersTabPageTest, TheWideLayoutListsMembersBesideTheInvitesCard) {
  signIn();
  load();
  const QQuickItem* list = item(QStringLiteral("users-members"));
  const QQuickItem* invites = item(QStringLiteral("users-invites"));
  ASSERT_TRUE(list && invites);
  EXPECT_EQ(prop(QStringLiteral("users-heading"), "text").toString(), QStringLiteral("Device Members"));
  // Three fifths and two fifths of the row, side by side.
  EXPECT_NEAR(list->width() / (list->width() + invites->width()), 0.6, 0.02);
  // Strictly greater, so there must be a gap: with the list ending at 600, an invites card at 600
  // would fail. Both x values are relative to the parent item, so the comparison relies on the two
  // cards sharing one.
  EXPECT_GT(invites->x(), list->x() + list->width());
  EXPECT_EQ(invites->y(), list->y());

  const QString ana = QString::fromStdString(nas_.withState([](const fk::NasState& s) { return s.users.front().id; }));
  struct Row {
    QString id;
    const char* initial;
    const char* email;
    const char* joined;
    const char* role;
    int tone;
    bool menu;
  };
  // The guest's initial is expected to be empty, not taken from the email, and Ana's own row is
  // expected to have no menu.
  const Row rows[] = {
      {ana, "A", "ana@example.test", "Joined: 2024-03-02", "admin", int(AppStatusTone::success), false},
      {two(), "M", "two@example.test", "Joined: 2024-06-18", "member", int(AppStatusTone::neutral), true},
      {guest(), "", "guest@example.test", "Joined: 2025-01-07", "guest", int(AppStatusTone::warning), true},
  };
  for (const Row& r : rows) {
    // Each row has a different role, so the role is enough to name the failing row.
    SCOPED_TRACE(r.role);
    EXPECT_EQ(inRow(r.id, "member-initial", "text").toString(), QString::fromLatin1(r.initial));
    EXPECT_EQ(inRow(r.id, "member-email", "text").toString(), QString::fromLatin1(r.email));
    EXPECT_EQ(inRow(r.id, "member-joined", "text").toString(), QString::fromLatin1(r.joined));
    EXPECT_EQ(inRow(r.id, "member-role", "label").toString(), QString::fromLatin1(r.role));
    EXPECT_EQ(inRow(r.id, "member-role", "tone").toInt(), r.tone);
    EXPECT_EQ(shown("member-menu-" + r.id), r.menu);
  }
  // No code yet; the requests block is always the empty state.
  EXPECT_FALSE(shown(QStringLiteral("invite-recent")));
  EXPECT_EQ(prop(QStringLiteral("invites-pending-empty"), "title").toString(), QStringLiteral("No requests"));
  shots(QStringLiteral("users-tab"));
}

TEST_F(UsersTabPageTest, TheMobileLayoutStacksTheInvitesCardBelowTheList) {
  signIn();
  load(kMobileTab);
  const QQuickItem* list = item(QStringLiteral("users-members"));
  const QQuickItem* invites = item(QStringLiteral("users-invites"));
  ASSERT_TRUE(list && invites);
  EXPECT_EQ(invites->x(), list->x());
  EXPECT_EQ(invites->width(), list->width());
  // Touching is allowed here, unlike the side by side case: a list from 0 to 300 accepts an
  // invites card at 300.
  EXPECT_GE(invites->y(), list->y() + list->height());
  shots(QStringLiteral("users-tab-mobile"), {QSize(420, 800)});
}

TEST_F(UsersTabPageTest, AnInviteClosesItsDialogFirstKeepsTheRoleAndCopiesExactlyTheCode) {
  signIn();
  load();
  tap(QStringLiteral("invite-user"));
  waitForModal();
  EXPECT_EQ(prop(QStringLiteral("appModal"), "title").toString(), QStringLiteral("Invite User"));
  EXPECT_TRUE(prop(QStringLiteral("invite-role-member"), "selected").toBool());
  EXPECT_FALSE(shown(QStringLiteral("invite-role-admin")));
  tap(QStringLiteral("invite-role-guest"));
  EXPECT_TRUE(prop(QStringLiteral("invite-role-guest"), "selected").toBool());
  shots(QStringLiteral("users-invite-dialog"));

  // The POST waits at the NAS: the dialog is gone before it goes.
  nas_.server().setFault("POST", "/api/v1/invites", fk::Fault{.hold = true});
  tap(QStringLiteral("invite-generate"));
  waitFor([&] { return nas_.server().heldCount("POST", "/api/v1/invites") == 1; });
  EXPECT_FALSE(prop(QStringLiteral("appModal"), "opened").toBool());
  waitForNoModal();
  nas_.server().release("POST", "/api/v1/invites");
  waitFor([&] { return shown(QStringLiteral("invite-recent")); });
  const auto posts = nas_.server().requests("POST", "/api/v1/invites");
  ASSERT_EQ(posts.size(), 1u);
  // The whole body is compared, so an additional field or a role in capitals would fail.
  EXPECT_EQ(posts[0].body, R"({"role":"guest"})");
  // The code is read from the screen and then expected unchanged in the notice and on the
  // clipboard, so the test depends on its length but not on its value.
  const QString code = prop(QStringLiteral("invite-code"), "text").toString();
  EXPECT_EQ(code.size(), 6);
  // Comparing the full list also proves that no other notice came before this one.
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Invite code generated: ") + code});

  tap(QStringLiteral("invite-copy"));
  // One entry equal to the code: a second copy, a label or surrounding space would fail.
  EXPECT_EQ(clipboard_->copied, QStringList{code});
  EXPECT_EQ(notices_.last(), QStringLiteral("Invite code copied"));

  // Opened again, the dialog starts at GUEST.
  tap(QStringLiteral("invite-user"));
  waitForModal();
  EXPECT_TRUE(prop(QStringLiteral("invite-role-guest"), "selected").toBool());
  EXPECT_FALSE(prop(QStringLiteral("invite-role-member"), "selected").toBool());
  tap(QStringLiteral("invite-cancel"));
  waitForNoModal();
  // Has to come before showText(), or the handler in the constructor would dismiss the notice
  // before the screenshot.
  keepNotice_ = true;
  graph_->notices().showText(QStringLiteral("Invite code generated: ") + code);
  settle();
  shots(QStringLiteral("users-recent-code"));
}

TEST_F(UsersTabPageTest, AReplyWithoutACodeShowsAnEmptyCode) {
  signIn();
  load();
  // The reply succeeds but carries only the role, so the card must appear even though there is no
  // code to put in it.
  nas_.server().setFault("POST", "/api/v1/invites", fk::Fault{.status = 200, .body = R"({"role":"member"})"});
  tap(QStringLiteral("invite-user"));
  waitForModal();
  tap(QStringLiteral("invite-generate"));
  waitForNoModal();
  waitFor([&] { return shown(QStringLiteral("invite-recent")); });
  EXPECT_EQ(prop(QStringLiteral("invite-code"), "text").toString(), QString());
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Invite code generated: ")});
}

TEST_F(UsersTabPageTest, ARefusedRemovalBringsTheRowBackAndSaysNothingRemoved) {
  signIn();
  load();
  pick(two(), 1);
  EXPECT_EQ(prop(QStringLiteral("remove-dialog-text"), "text").toString(),
            QStringLiteral("Are you sure you want to remove Member Two? They will lose all access to files on this "
                           "device."));
  shots(QStringLiteral("users-remove-dialog"));
  const std::string path = "/api/v1/users/" + two_;
  // The refusal is held back as well, so the test can see the list while the removal is still
  // undecided.
  nas_.server().setFault(
      "DELETE", path,
      fk::Fault{
          .status = 409, .body = R"({"error_code":"CONFLICT","message":"Member Two owns shares"})", .hold = true});
  tap(QStringLiteral("member-remove-confirm"));
  waitFor([&] { return nas_.server().heldCount("DELETE", path) == 1; });
  EXPECT_FALSE(prop(QStringLiteral("appModal"), "opened").toBool());
  waitForNoModal();
  // The row disappears before the NAS has answered. Only the 409 released below brings it back,
  // with the NAS's message as the controller's error.
  EXPECT_FALSE(shown("member-" + two()));
  nas_.server().release("DELETE", path);
  waitFor([&] { return shown("member-" + two()); });
  EXPECT_EQ(graph_->settings().settingsController().state().error, QStringLiteral("Member Two owns shares"));
  EXPECT_FALSE(notices_.contains(QStringLiteral("Member Two removed")));

  // Without this the second DELETE would meet the same held 409 and the removal could not succeed.
  nas_.server().clearFaults();
  pick(two(), 1);
  tap(QStringLiteral("member-remove-confirm"));
  waitForNoModal();
  waitFor([&] { return notices_.contains(QStringLiteral("Member Two removed")); });
  EXPECT_FALSE(shown("member-" + two()));
}

TEST_F(UsersTabPageTest, ARoleChangeStartsAtTheCurrentRoleSendsPutThenGet) {
  signIn();
  load();
  pick(guest(), 0);
  EXPECT_EQ(prop(QStringLiteral("appModal"), "title").toString(), QStringLiteral("Change Member Role"));
  EXPECT_EQ(prop(QStringLiteral("role-dialog-text"), "text").toString(), QStringLiteral("Select role for :"));
  EXPECT_TRUE(prop(QStringLiteral("role-choice-guest"), "selected").toBool());
  EXPECT_EQ(prop(QStringLiteral("role-choice-admin"), "title").toString(), QStringLiteral("ADMIN"));
  tap(QStringLiteral("role-choice-member"));
  shots(QStringLiteral("users-role-dialog"));
  // Drops the requests made while loading, so the list below starts with what Save sends.
  nas_.server().clearRequests();
  tap(QStringLiteral("role-change-save"));
  waitFor([&] { return notices_.contains(QStringLiteral("Role updated to member")); });
  std::vector<std::string> wire;
  // rfind with position 0 matches only at the start of the path, so requests to other routes are
  // left out while "/api/v1/users" and the paths below it are kept, in order of arrival.
  for (const fk::HttpRequest& r : nas_.server().requests())
    if (r.path.rfind("/api/v1/users", 0) == 0) wire.push_back(r.method + " " + r.path);
  EXPECT_EQ(wire, (std::vector<std::string>{"PUT /api/v1/users/" + guest_ + "/role", "GET /api/v1/users"}));
  // The row shows the new role after the list was fetched again.
  EXPECT_EQ(inRow(guest(), "member-role", "label").toString(), QStringLiteral("member"));
}

TEST_F(UsersTabPageTest, CreateReusableLinkPushesTheInviteLinkScreen) {
  signIn();
  load();
  // The tab is mounted without its screen, so the router is first put on the admin route; the link
  // screen then has the admin panel beneath it in the stack.
  graph_->router().go(QStringLiteral("/settings/admin"));
  settle();
  tap(QStringLiteral("invite-create-link"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/settings/admin/invite-link"));
  const auto stack = graph_->router().rootStack();
  // Guards the two reads below, since size() - 2 is a valid index only with two or more entries.
  ASSERT_GE(stack.size(), 2);
  EXPECT_EQ(stack.last().page(), QStringLiteral("InviteLinkScreen"));
  EXPECT_EQ(stack.at(stack.size() - 2).page(), QStringLiteral("AdminPanelScreen"));
}

}  // namespace
}  // namespace lk
