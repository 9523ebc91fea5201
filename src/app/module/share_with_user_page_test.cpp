/*
 * Drives the dialog that shares a folder with another member, from the file browser's seam to the
 * body the fake NAS receives. The base fixture brings the graph, the NAS and the tap and lookup
 * helpers; signIn() loads the host and must come before open(). Faults that hold or refuse a
 * request on the members, share or own-user route freeze the dialog in its loading, busy and
 * failed states, which the tests check before letting the answer go. Each test runs for theme
 * parameters 1 and 2, where 2 is dark.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include <string>

#include <nlohmann/json.hpp>

#include "app/app_seams.h"
#include "features/sharing/members/share_with_user_dialog_model.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_module.h"
#include "module/sharing_members_page_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;

// Only the host element, without imports or a root item; it is handed to the base fixture's
// signIn() as it stands.
constexpr char kHost[] = R"(
    ShareWithUserDialogHost {
        anchors.fill: parent
        requests: LarkspenApp.shareDialogRequests
    }
)";

constexpr char kMembers[] = "/api/v1/users/members";
constexpr char kShares[] = "/api/v1/shares/user";

// The member "Share" modal, opened through the file browser's seam.
class ShareWithUserPageTest : public test::SharingMembersPageTest {
protected:
  // Hides the base class's version, so the tests below get this dialog's host without naming it.
  std::string signIn(const std::string& role, const std::string& name = "User") {
    return SharingMembersPageTest::signIn(role, name, kHost);
  }

  // Opens the dialog as the Files screen's menu does, and waits for the modal.
  void open(const QString& face = QStringLiteral("form"), const QString& members = QStringLiteral("list")) {
    // The seam is a callable that may be unset, so it is checked before the call.
    ASSERT_TRUE(graph_->seams().showShareWithUserDialog);
    graph_->seams().showShareWithUserDialog(QStringLiteral("folder-1"), QStringLiteral("Photos"));
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      ShareWithUserDialogModel* m = model();
      // The members' status counts only for the form. The guest and loading faces are accepted
      // whatever the member list is doing.
      return m && m->face() == face && (face != QStringLiteral("form") || m->membersStatus() == members);
    }));
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    ASSERT_TRUE(modal);
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return modal->property("opacity").toReal() >= 1.0;
    }));
  }
  ShareWithUserDialogModel* model() const {
    QObject* dialog = harness_.findObject(QStringLiteral("share-with-user-dialog"));
    return dialog ? qvariant_cast<ShareWithUserDialogModel*>(dialog->property("model")) : nullptr;
  }
  // Returns the outcome instead of asserting it, so that the caller's ASSERT_TRUE ends the test
  // itself and not just a helper.
  bool modalGone() {
    return test::waitUntil([&] {
      harness_.frame();
      return harness_.findObject(QStringLiteral("appModal")) == nullptr;
    });
  }
  void shot(const QString& name) { SharingMembersPageTest::shot(QStringLiteral("share-with-user"), name); }
};

TEST_P(ShareWithUserPageTest, SharesAFolderWithTheChosenMemberAndCloses) {
  const std::string me = signIn("admin", "Me");
  const std::string two = nas_.addUser("two@example.test", "Member Two", "member").id;
  const std::string nameless = nas_.addUser("anon@example.test", "", "guest").id;
  open();
  EXPECT_EQ(harness_.findObject(QStringLiteral("appModal"))->property("title").toString(),
            QStringLiteral("Share \"Photos\""));
  // The user is never a choice; the others keep the NAS's order.
  EXPECT_FALSE(harness_.findObject(QStringLiteral("member-") + QString::fromStdString(me)));
  ASSERT_TRUE(shown(QStringLiteral("member-") + QString::fromStdString(two)));
  // The avatar shows the first letter of the name, M for "Member Two", and a question mark for a
  // member whose name is empty.
  EXPECT_EQ(textOf(QStringLiteral("member-initial-") + QString::fromStdString(two)), QStringLiteral("M"));
  EXPECT_EQ(textOf(QStringLiteral("member-initial-") + QString::fromStdString(nameless)), QStringLiteral("?"));
  // Nobody is chosen yet, so there is nothing to send.
  EXPECT_FALSE(enabled(QStringLiteral("user-share-create")));
  shot(QStringLiteral("list"));

  tap(QStringLiteral("member-") + QString::fromStdString(two));
  tap(QStringLiteral("segment-edit"));
  EXPECT_EQ(model()->permission(), QStringLiteral("edit"));
  ASSERT_TRUE(enabled(QStringLiteral("user-share-create")));
  shot(QStringLiteral("chosen"));

  // Holding the answer keeps the share in flight, so the busy state and the early list entry can
  // be checked.
  nas_.server().setFault("POST", kShares, fk::Fault{.hold = true});
  tap(QStringLiteral("user-share-create"));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", kShares) == 1; }));
  harness_.frame();
  EXPECT_TRUE(model()->busy());
  EXPECT_FALSE(model()->canShare());
  // The new share is listed at once.
  ASSERT_FALSE(graph_->sharing().sharingController().state().userShares.isEmpty());
  // The row already carries the member's name while the NAS has not answered, so it is filled from
  // what the dialog knows.
  EXPECT_EQ(graph_->sharing().sharingController().state().userShares[0].sharedWith.displayName,
            QStringLiteral("Member Two"));
  // Clearing the fault keeps later posts from being held; the one already waiting goes on only
  // with release().
  nas_.server().clearFault("POST", kShares);
  nas_.server().release("POST", kShares);
  ASSERT_TRUE(modalGone());
  // Compares the whole object, so an additional key would fail as well.
  EXPECT_EQ(lastPost(kShares),
            nlohmann::json({{"folder_id", "folder-1"}, {"shared_with", two}, {"permission", "edit"}}));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Shared \"Photos\" with Member Two"));
}

TEST_P(ShareWithUserPageTest, ARefusalKeepsTheDialogWithItsChoices) {
  signIn("member");
  const std::string two = nas_.addUser("two@example.test", "Member Two", "member").id;
  // No number of uses is given, so the refusal stays in force until it is cleared before the
  // second try.
  nas_.server().setFault(
      "POST", kShares,
      fk::Fault{.status = 403,
                .body = R"({"error_code":"PERMISSION_DENIED","message":"You cannot share this folder"})"});
  open();
  tap(QStringLiteral("member-") + QString::fromStdString(two));
  tap(QStringLiteral("user-share-create"));
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return graph_->notices().message() == QStringLiteral("You cannot share this folder");
  }));
  ASSERT_TRUE(model());
  EXPECT_FALSE(model()->busy());
  EXPECT_EQ(model()->chosenUid(), QString::fromStdString(two));
  EXPECT_TRUE(enabled(QStringLiteral("user-share-create")));
  // The row that is listed as soon as a share is sent must be taken out again once the NAS refuses
  // it.
  EXPECT_TRUE(graph_->sharing().sharingController().state().userShares.isEmpty());
  shot(QStringLiteral("refused"));
  // Tried again, it goes through.
  nas_.server().clearFault("POST", kShares);
  tap(QStringLiteral("user-share-create"));
  ASSERT_TRUE(modalGone());
  // The refused post and the repeated one.
  EXPECT_EQ(nas_.server().requestCount("POST", kShares), 2);
}

TEST_P(ShareWithUserPageTest, AnEmptyNasShowsTheAdminHintOnlyToAnAdmin) {
  struct Case {
    const char* role;
    bool hint;
  };
  // The admin role is written in capitals here, so the hint must not depend on the case of the
  // role. Users are cleared at the start of each round; otherwise the admin of the first would be
  // a choice in the second.
  for (const Case c : {Case{"ADMIN", true}, Case{"member", false}}) {
    // A NAS of one member: the user.
    nas_.withState([](fk::NasState& s) { s.users.clear(); });
    signIn(c.role);
    open(QStringLiteral("form"), QStringLiteral("empty"));
    EXPECT_TRUE(shown(QStringLiteral("user-share-no-members"))) << c.role;
    EXPECT_EQ(item(QStringLiteral("user-share-no-members"))->property("message").toString(),
              c.hint ? QStringLiteral("Invite members from the Admin panel") : QString())
        << c.role;
    EXPECT_FALSE(enabled(QStringLiteral("user-share-create")));
    shot(QStringLiteral("empty-") + QString::fromLatin1(c.role).toLower());
    tap(QStringLiteral("user-share-cancel"));
    ASSERT_TRUE(modalGone());
    // Lets pending events, deferred deletions among them, finish before the next round looks items
    // up by the same names.
    test::drainEvents();
  }
}

TEST_P(ShareWithUserPageTest, LoadingAndFailedMembers) {
  signIn("member");
  // Held while the skeletons show, then refused.
  nas_.server().setFault("GET", kMembers,
                         fk::Fault{.status = 500, .body = R"({"error_code":"X","message":"m"})", .hold = true});
  // The form is already up while its member list is still loading, so the two are waited for
  // separately.
  open(QStringLiteral("form"), QStringLiteral("loading"));
  EXPECT_TRUE(shown(QStringLiteral("user-share-skeletons")));
  EXPECT_EQ(test::findItems(item(QStringLiteral("user-share-skeletons")), QStringLiteral("skeletonBar")).size(), 3);
  shot(QStringLiteral("loading"));
  // Released without clearing the fault, so the waiting request is answered with its status 500.
  nas_.server().release("GET", kMembers);
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return model()->membersStatus() == QStringLiteral("failed");
  }));
  EXPECT_TRUE(shown(QStringLiteral("user-share-members-failed")));
  EXPECT_FALSE(enabled(QStringLiteral("user-share-create")));
  shot(QStringLiteral("failed"));
  tap(QStringLiteral("user-share-cancel"));
  ASSERT_TRUE(modalGone());
  // The next opening reads afresh.
  test::drainEvents();
  nas_.server().clearFault("GET", kMembers);
  open(QStringLiteral("form"), QStringLiteral("empty"));
  // A second request shows that the failed result is not kept for the next opening.
  EXPECT_EQ(nas_.server().requestCount("GET", kMembers), 2);
}

TEST_P(ShareWithUserPageTest, AGuestSeesOnlyReadOnlyAccessAlsoWhileMembersLoad) {
  // Set before signing in, so a member request is held however early it is sent.
  nas_.server().setFault("GET", kMembers, fk::Fault{.hold = true});
  signIn("guest");
  nas_.addUser("two@example.test", "Member Two", "member");
  open(QStringLiteral("guest"));
  EXPECT_TRUE(shown(QStringLiteral("user-share-guest")));
  EXPECT_FALSE(shown(QStringLiteral("user-share-form")));
  EXPECT_FALSE(shown(QStringLiteral("user-share-skeletons")));
  shot(QStringLiteral("guest"));
  nas_.server().clearFault("GET", kMembers);
  nas_.server().release("GET", kMembers);
  // The member list does arrive for a guest too, and the dialog must still not change over to the
  // form.
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return model()->membersStatus() == QStringLiteral("list");
  }));
  EXPECT_TRUE(shown(QStringLiteral("user-share-guest")));
  EXPECT_FALSE(shown(QStringLiteral("user-share-form")));
}

TEST_P(ShareWithUserPageTest, TheRoleLoadingShowsTheIndicator) {
  signIn("member");
  // Set between signIn() and open(), so that the hold catches the answer the dialog needs to know
  // the user's role. Until then neither the form nor the guest face can be chosen.
  nas_.server().setFault("GET", "/api/v1/me", fk::Fault{.hold = true});
  open(QStringLiteral("loading"));
  EXPECT_TRUE(shown(QStringLiteral("user-share-role-loading")));
  EXPECT_FALSE(shown(QStringLiteral("user-share-form")));
  nas_.server().clearFault("GET", "/api/v1/me");
  nas_.server().release("GET", "/api/v1/me");
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return model()->face() == QStringLiteral("form");
  }));
}

TEST_P(ShareWithUserPageTest, AShareThatAnswersAfterTheDialogWentOnlyUpdatesTheList) {
  signIn("member");
  const std::string two = nas_.addUser("two@example.test", "Member Two", "member").id;
  open();
  tap(QStringLiteral("member-") + QString::fromStdString(two));
  nas_.server().setFault("POST", kShares, fk::Fault{.hold = true});
  tap(QStringLiteral("user-share-create"));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", kShares) == 1; }));
  // Closes the modal while its post is still held, so the answer comes when there is no dialog
  // left to receive it.
  QMetaObject::invokeMethod(harness_.findObject(QStringLiteral("appModal")), "done", Q_ARG(QVariant, QVariant()));
  ASSERT_TRUE(modalGone());
  // From here on, a notice could only come from the late answer.
  graph_->notices().clearAll();
  nas_.server().clearFault("POST", kShares);
  nas_.server().release("POST", kShares);
  ASSERT_TRUE(test::waitUntil([&] {
    const auto& rows = graph_->sharing().sharingController().state().userShares;
    // A row is listed before the NAS answers, so a list that is not empty proves nothing yet; the
    // "us-" prefix marks the row the NAS has confirmed.
    return !rows.isEmpty() && rows[0].id.startsWith(QStringLiteral("us-"));
  }));
  // Gives a late notice the chance to appear before the test says there is none.
  test::drainEvents();
  EXPECT_FALSE(graph_->notices().showing());
}

INSTANTIATE_TEST_SUITE_P(Themes, ShareWithUserPageTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
}  // namespace lk
