// The users tab's model over the real settings controller at the fake NAS: the rows as
// drawn, the tab's invite code and role, the copy, and which snack bars each outcome
// shows.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <ctime>
#include <memory>
#include <string>

#include "core/theme/app_status_tone.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/member_admin_routes.h"
#include "features/admin/members/users_tab_model.h"
#include "features/settings/settings_controller_test_fixture.h"
#include "support/memory_clipboard.h"

namespace lk {
namespace {

namespace fk = fakes;

// The timer source is held by reference across the suspension, so it must outlive the wait.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// Builds the controller and the model on the first m(), so a test can prepare the fake NAS
// beforehand. Notices are dismissed as they appear, which leaves their texts in shownTexts in the
// order shown.
class UsersTabModelTest : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    fk::installMemberAdminRoutes(nas);
    // The fixture's NAS already has one user, so this one is row 1 in the tests that keep both.
    two = nas.addUser("two@example.test", "Member Two", "member").id;
  }
  void TearDown() override {
    // The model goes before the base fixture's teardown, since it follows the controller that the
    // fixture owns.
    model.reset();
    SettingsControllerFixture::TearDown();
  }

  UsersTabModel& m() {
    // The controller must exist before the model does: no watchReplaced is set here, so the model
    // would never notice one that came later.
    if (!controller) loaded();
    if (!model) {
      UsersTabDeps deps;
      deps.controller = [this] { return controller.get(); };
      deps.notices = &notices;
      deps.clipboard = [this]() -> std::shared_ptr<Clipboard> { return clipboard; };
      model = std::make_unique<UsersTabModel>(std::move(deps));
      // With the model as context, the connection ends when the model is destroyed.
      QObject::connect(&notices, &NoticeQueue::currentChanged, model.get(), [this] {
        // The queue also signals when its notice goes away, for instance after the dismiss()
        // below; this check keeps that from being recorded as a text.
        if (notices.showing()) {
          shownTexts.append(notices.message());
          notices.dismiss();
        }
      });
    }
    return *model;
  }
  // The index must be below the number of members, as QList::at() accepts no other.
  QVariantMap row(int i) { return m().members().at(i).toMap(); }
  // Runs what the model started until the NAS has answered and the loop is quiet.
  void settle() { run(pause(timers, 10)); }
  // Sets a user's joining date in the fake NAS under its lock. The rows test does this before its
  // first m(), so that the dates are there when the members are loaded.
  void joined(const std::string& id, const char* at) {
    fk::SettingsNasState& st = fk::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.joinedAt[id] = at;
  }

  // Declared before the model because members are destroyed in reverse order and the model holds a
  // plain pointer to this queue.
  NoticeQueue notices{timers};
  std::shared_ptr<test::MemoryClipboard> clipboard = std::make_shared<test::MemoryClipboard>();
  std::unique_ptr<UsersTabModel> model;
  QStringList shownTexts;
  std::string two;
};

// The offsets are chosen to cross midnight: 23:30 at -05:00 is 04:30 UTC on the next day, so 2
// March reads as 3 March, and 00:10 at +09:00 is 15:10 UTC on the day before, so 18 June reads as
// 17 June. The 02:05 without an offset would fall on 6 January if it were moved from UTC to Los
// Angeles. The names cover plain, empty, accented and surrogate-pair initials.
TEST_F(UsersTabModelTest, RowsShowTheInitialTheDateAsWrittenAndAMenuOnlyForNonAdministrators) {
  struct Case {
    const char* name;
    const char* role;
    const char* joinedAt;
    const char* initial;
    const char* joinedLine;
    int tone;
    bool manageable;
  };
  // A time with an offset reads as its UTC instant, one without as written; neither
  // moves to this computer's zone (set far west of UTC here, so a shift would show).
  const Case cases[] = {
      {"ana", "admin", "2024-03-02T23:30:00-05:00", "A", "Joined: 2024-03-03", int(AppStatusTone::success), false},
      {"", "member", "2024-06-18T00:10:00+09:00", "", "Joined: 2024-06-17", int(AppStatusTone::neutral), true},
      {"\xC3\xA9lodie", "guest", "2025-01-07T02:05:00", "\xC3\x89", "Joined: 2025-01-07", int(AppStatusTone::warning),
       true},
      {"\xF0\x9F\x98\x80 smile", "member", "2023-12-31T23:59:59Z", "\xF0\x9F\x98\x80", "Joined: 2023-12-31",
       int(AppStatusTone::neutral), true},
  };
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "America/Los_Angeles");
  // Makes the C runtime take up the TZ value just set; the second call does the same for the
  // restored one.
  tzset();
  // Removes the users from the setup, so that row i belongs to cases[i].
  nas.withState([](fk::NasState& s) { s.users.clear(); });
  for (const Case& one : cases)
    joined(nas.addUser(std::string("u") + one.joinedAt + "@x.test", one.name, one.role).id, one.joinedAt);
  // An assertion that stops the test, because the loop below reads rows 0 to 3.
  ASSERT_EQ(m().members().size(), 4);
  for (int i = 0; i < 4; ++i) {
    const Case& one = cases[i];
    SCOPED_TRACE(one.joinedAt);
    const QVariantMap r = row(i);
    EXPECT_EQ(r.value("displayName").toString(), QString::fromUtf8(one.name));
    EXPECT_EQ(r.value("initial").toString(), QString::fromUtf8(one.initial));
    EXPECT_EQ(r.value("joined").toString(), QString::fromLatin1(one.joinedLine));
    EXPECT_EQ(r.value("role").toString(), QString::fromLatin1(one.role));
    EXPECT_EQ(r.value("tone").toInt(), one.tone);
    EXPECT_EQ(r.value("manageable").toBool(), one.manageable);
  }
  // qgetenv() returns a null array for a variable that was not set; it is then removed again
  // instead of being left behind as an empty one.
  if (zone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", zone);
  tzset();
}

TEST_F(UsersTabModelTest, TheInviteRoleIsKeptAndNeverBecomesAdministrator) {
  // Calling m() here creates the model before any role is set, so the spy sees each change from
  // the start.
  QSignalSpy changed(&m(), &UsersTabModel::inviteChanged);
  EXPECT_EQ(m().inviteRole(), QStringLiteral("member"));
  m().setInviteRole(QStringLiteral("guest"));
  EXPECT_EQ(m().inviteRole(), QStringLiteral("guest"));
  m().setInviteRole(QStringLiteral("guest"));
  // The second "guest" changed nothing and so emitted nothing.
  EXPECT_EQ(changed.count(), 1);
  m().setInviteRole(QStringLiteral("admin"));
  EXPECT_EQ(m().inviteRole(), QStringLiteral("member"));
  m().setInviteRole(QStringLiteral("guest"));
  // Forgets the requests made while loading, so that what is found below comes from the invite.
  nas.server().clearRequests();
  m().generateInvite();
  settle();
  const auto posts = nas.server().requests("POST", "/api/v1/invites");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"role":"guest"})");
}

// The cases share one model and depend on their order: the second stores an empty code, and the
// refused and unreadable replies after it expect that same empty code to be still there.
TEST_F(UsersTabModelTest, EachInviteOutcomeShowsItsTextAndACopyTakesExactlyTheCode) {
  struct Case {
    const char* name;
    fk::Fault fault;
    bool hasCode;
    const char* code;
    QStringList texts;
  };
  const Case cases[] = {
      {"a code",
       fk::Fault{.status = 200, .body = R"({"code":"042917"})"},
       true,
       "042917",
       {QStringLiteral("Invite code generated: 042917")}},
      {"no code in the reply",
       fk::Fault{.status = 200, .body = R"({"role":"member"})"},
       true,
       "",
       {QStringLiteral("Invite code generated: ")}},
      // Refused: the tab's text, and the state's error for the frame; the last code stays.
      {"refused",
       fk::Fault{.status = 403, .body = R"({"error_code":"P","message":"Nope"})"},
       true,
       "",
       {QStringLiteral("Failed to create invite")}},
      // A reply of the wrong shape ends quietly.
      {"unreadable", fk::Fault{.status = 200, .body = R"({"code":7})"}, true, "", {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    shownTexts.clear();
    nas.server().setFault("POST", "/api/v1/invites", one.fault);
    m().generateInvite();
    settle();
    EXPECT_EQ(m().hasInviteCode(), one.hasCode);
    EXPECT_EQ(m().inviteCode(), QString::fromLatin1(one.code));
    EXPECT_EQ(shownTexts, one.texts);
  }
  // The refusal in the third case had put an error into the state; after the fourth call it is
  // gone, and the unreadable reply has put none in its place.
  EXPECT_EQ(controller->state().error, std::nullopt);

  // With the fault lifted, the fake NAS's own route answers and issues a six-character code.
  nas.server().clearFaults();
  m().generateInvite();
  settle();
  const QString code = m().inviteCode();
  ASSERT_EQ(code.size(), 6);
  shownTexts.clear();
  m().copyInviteCode();
  // Comparing the whole list also proves that the code was copied just once.
  EXPECT_EQ(clipboard->copied, QStringList{code});
  EXPECT_EQ(shownTexts, QStringList{QStringLiteral("Invite code copied")});
}

TEST_F(UsersTabModelTest, NothingIsCopiedBeforeACodeExists) {
  // A clipboard is available here, so it is the missing code alone that stops the copy.
  m().copyInviteCode();
  EXPECT_TRUE(clipboard->copied.isEmpty());
  EXPECT_TRUE(shownTexts.isEmpty());
}

// The confirmations follow what the NAS did: a refused change says nothing of its own
// (its message is the state's error, shown by the frame).
TEST_F(UsersTabModelTest, ConfirmationsShowOnlyWhenTheNasTookTheChange) {
  const QString id = QString::fromStdString(two);
  const std::string memberPath = "/api/v1/users/" + two;
  m();
  refuse("PUT", memberPath + "/role", "Role refused");
  m().changeRole(id, QStringLiteral("guest"));
  settle();
  refuse("DELETE", memberPath, "Removal refused");
  m().removeMember(id, QStringLiteral("Member Two"));
  settle();
  EXPECT_TRUE(shownTexts.isEmpty());
  EXPECT_EQ(m().members().size(), 2);
  // The state holds one error at a time: the refused removal has replaced the refused role change.
  EXPECT_EQ(controller->state().error, QStringLiteral("Removal refused"));

  nas.server().clearFaults();
  m().changeRole(id, QStringLiteral("guest"));
  settle();
  EXPECT_EQ(row(1).value("role").toString(), QStringLiteral("guest"));
  m().removeMember(id, QStringLiteral("Member Two"));
  settle();
  // shownTexts was not cleared after the refusals, so this also shows that they added nothing.
  EXPECT_EQ(shownTexts, (QStringList{QStringLiteral("Role updated to guest"), QStringLiteral("Member Two removed")}));
  EXPECT_EQ(m().members().size(), 1);
}

}  // namespace
}  // namespace lk
