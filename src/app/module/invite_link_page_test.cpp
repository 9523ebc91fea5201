/*
 * Drives the invite form by taps and compares three views of the same invitation: the text on the
 * page, the JSON the fake server received and the state of the page's model. The fixture's
 * constructor signs in and loads the page, so each test starts from the untouched form. From there
 * a test adjusts the form or plants a server fault, sends the request, and reads the outcome from
 * the page. The whole suite runs once per theme parameter.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include <nlohmann/json.hpp>

#include "features/sharing/members/invite_link_model.h"
#include "module/sharing_members_page_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;

constexpr char kPage[] = R"(
    InviteLinkScreen {
        anchors.fill: parent
    }
)";

constexpr char kInvites[] = "/api/v1/invites/link";

// The invite page signed in as an administrator (the admin panel pushes it; here it
// is the whole window).
class InviteLinkPageTest : public test::SharingMembersPageTest {
protected:
  InviteLinkPageTest() { signIn("admin", "Admin", kPage); }

  // Looks the page up afresh on each call and gives null while it can't be found, which is why
  // create() tests the pointer before asking for busy().
  InviteLinkModel* model() const {
    QObject* page = harness_.findObject(QStringLiteral("invite-link-screen"));
    return page ? qvariant_cast<InviteLinkModel*>(page->property("invite")) : nullptr;
  }
  // Returns once the model is no longer busy, whether the server granted or refused the
  // invitation, so the caller must check which of the two it got. Frames are drawn inside the wait
  // to keep the page moving.
  void create() {
    tap(QStringLiteral("invite-create"));
    ASSERT_TRUE(test::waitUntil([&] {
      harness_.frame();
      return model() && !model()->busy();
    }));
  }
  nlohmann::json lastPost() const { return SharingMembersPageTest::lastPost(kInvites); }
  void shot(const QString& name) { SharingMembersPageTest::shot(QStringLiteral("invite-link"), name); }
};

TEST_P(InviteLinkPageTest, DefaultsMakeAnInvitationShownOnceAndCopied) {
  ASSERT_TRUE(model());
  EXPECT_EQ(textOf(QStringLiteral("invite-link-title")), QStringLiteral("Invite link"));
  EXPECT_EQ(textOf(QStringLiteral("invite-uses-value")), QStringLiteral("1"));
  EXPECT_EQ(textOf(QStringLiteral("invite-days-value")), QStringLiteral("Expires in 7 days"));
  // One use is the lowest value, so its minus starts disabled, while seven days can still go down.
  EXPECT_FALSE(enabled(QStringLiteral("invite-uses-dec")));
  EXPECT_TRUE(enabled(QStringLiteral("invite-days-dec")));
  shot(QStringLiteral("form"));
  create();
  // The lifetime travels in seconds: 7 days × 86400 = 604800.
  EXPECT_EQ(lastPost(), nlohmann::json::parse(R"({"role":"member","max_uses":1,"ttl_seconds":604800})"));
  ASSERT_TRUE(shown(QStringLiteral("invite-reveal")));
  EXPECT_FALSE(shown(QStringLiteral("invite-form")));
  const QString token = textOf(QStringLiteral("invite-token"));
  EXPECT_FALSE(token.isEmpty());
  EXPECT_EQ(item(QStringLiteral("invite-token"))->property("maximumLineCount").toInt(), 1);
  EXPECT_EQ(textOf(QStringLiteral("invite-summary")), QStringLiteral("Role: Member · Up to 1 use · Expires in 7 days"));
  tap(QStringLiteral("invite-copy-token"));
  EXPECT_EQ(clipboard_->text(), token);
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Invite link copied"));
  shot(QStringLiteral("reveal"));
}

TEST_P(InviteLinkPageTest, OneUseOneDayDisablesBothMinusesAndReadsSingular) {
  tap(QStringLiteral("segment-guest"));
  // Six steps down from the default of 7 leave 1 day, the lower limit.
  for (int i = 0; i < 6; ++i) tap(QStringLiteral("invite-days-dec"));
  EXPECT_FALSE(enabled(QStringLiteral("invite-uses-dec")));
  EXPECT_FALSE(enabled(QStringLiteral("invite-days-dec")));
  EXPECT_EQ(textOf(QStringLiteral("invite-days-value")), QStringLiteral("Expires in 1 day"));
  shot(QStringLiteral("one-day"));
  create();
  EXPECT_EQ(lastPost()["ttl_seconds"], 86400);
  EXPECT_EQ(textOf(QStringLiteral("invite-summary")), QStringLiteral("Role: Guest · Up to 1 use · Expires in 1 day"));

  // Done: the form with the values as they were, and a new invitation next time.
  const QString first = textOf(QStringLiteral("invite-token"));
  tap(QStringLiteral("invite-done"));
  ASSERT_TRUE(shown(QStringLiteral("invite-form")));
  // Done drops the token but keeps the role and lifetime chosen before.
  EXPECT_TRUE(model()->token().isEmpty());
  EXPECT_EQ(model()->role(), QStringLiteral("guest"));
  EXPECT_EQ(textOf(QStringLiteral("invite-days-value")), QStringLiteral("Expires in 1 day"));
  // Two steps up from 1 give the max_uses of 3 expected below.
  tap(QStringLiteral("invite-uses-inc"));
  tap(QStringLiteral("invite-uses-inc"));
  EXPECT_TRUE(enabled(QStringLiteral("invite-uses-dec")));
  create();
  EXPECT_EQ(nas_.server().requestCount("POST", kInvites), 2);
  EXPECT_EQ(lastPost()["max_uses"], 3);
  EXPECT_NE(textOf(QStringLiteral("invite-token")), first);
  EXPECT_EQ(textOf(QStringLiteral("invite-summary")), QStringLiteral("Role: Guest · Up to 3 uses · Expires in 1 day"));
}

TEST_P(InviteLinkPageTest, TheNasUsesAndARefusalInTheBanner) {
  nas_.server().setFault(
      "POST", kInvites,
      fk::Fault{.status = 403, .body = R"({"error_code":"PERMISSION_DENIED","message":"Not yours"})"});
  create();
  ASSERT_TRUE(shown(QStringLiteral("invite-error")));
  EXPECT_EQ(item(QStringLiteral("invite-error"))->property("message").toString(), QStringLiteral("Not yours"));
  EXPECT_TRUE(shown(QStringLiteral("invite-form")));
  shot(QStringLiteral("refused"));

  // The answer grants 5 uses though the form asked for 1, and the summary must show the server's
  // number. The answer carries no role or lifetime, so those still read as in the form.
  nas_.server().setFault("POST", kInvites, fk::Fault{.status = 200, .body = R"({"token":"tok-5","max_uses":5})"});
  create();
  EXPECT_EQ(textOf(QStringLiteral("invite-token")), QStringLiteral("tok-5"));
  EXPECT_EQ(textOf(QStringLiteral("invite-summary")),
            QStringLiteral("Role: Member · Up to 5 uses · Expires in 7 days"));
}

TEST_P(InviteLinkPageTest, WhileCreatingTheButtonSaysSoAndIgnoresTaps) {
  // Holding the answer keeps the request in flight, so the button can be examined and tapped again
  // in that state.
  nas_.server().setFault("POST", kInvites, fk::Fault{.hold = true});
  tap(QStringLiteral("invite-create"));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", kInvites) == 1; }));
  harness_.frame();
  EXPECT_EQ(item(QStringLiteral("invite-create"))->property("label").toString(), QStringLiteral("Creating…"));
  tap(QStringLiteral("invite-create"));
  shot(QStringLiteral("creating"));
  nas_.server().clearFault("POST", kInvites);
  nas_.server().release("POST", kInvites);
  ASSERT_TRUE(test::waitUntil([&] {
    harness_.frame();
    return model()->hasResult();
  }));
  // Lets pending events run before counting, so that a second POST from the extra tap would have a
  // chance to show up.
  test::drainEvents();
  EXPECT_EQ(nas_.server().requestCount("POST", kInvites), 1);
}

// Parameter 2 names the run Dark and 1 names it Light.
INSTANTIATE_TEST_SUITE_P(Themes, InviteLinkPageTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
}  // namespace lk
