/*
 * Checks the member choices at two levels. Plain tests feed memberChoicesOf() and initialOf() with
 * tables of cases, while the fixture goes through the sharing module to a fake NAS, with faults on
 * the two routes that the choices read. A watch on the module's family creates the choices and
 * keeps them; once it is gone and the events are drained, the next watch makes new ones. The tests
 * therefore put watches in inner blocks and drain events before they count requests or start
 * another round.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "fakes/acl_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "features/sharing/members/member_choices.h"
#include "features/sharing/members/share_with_user_dialog_model.h"
#include "features/sharing/sharing_module.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Values are filled by position, so the order uid, display name, role has to match the fields of
// NasMember.
NasMember member(const char* uid, const char* name, const char* role) {
  return NasMember{QString::fromUtf8(uid), QString::fromUtf8(name), QString::fromUtf8(role)};
}

// The id is the one profile field that memberChoicesOf() reads, so the rest stays at its defaults.
UserProfile profileOf(const char* id) {
  UserProfile profile;
  profile.id = QString::fromUtf8(id);
  return profile;
}

TEST(MemberChoicesOf, LeavesTheUserOutAndReadsAdminFromTheOwnRowInAnyCase) {
  struct Case {
    const char* what;
    QList<NasMember> members;
    const char* me;
    bool isAdmin;
    QStringList others;
  };
  const QList<Case> cases = {
      {"admin in upper case, the others in the NAS's order",
       {member("b", "Bea", "member"), member("me", "Me", "ADMIN"), member("a", "Al", "guest")},
       "me",
       true,
       {"b", "a"}},
      {"a member", {member("me", "Me", "member"), member("b", "Bea", "admin")}, "me", false, {"b"}},
      {"only the user, an admin", {member("me", "Me", "Admin")}, "me", true, {}},
      {"only the user, a guest", {member("me", "Me", "guest")}, "me", false, {}},
      {"the user not listed", {member("b", "Bea", "admin")}, "me", false, {"b"}},
      {"an \"owner\" is no admin", {member("me", "Me", "owner")}, "me", false, {}},
      {"a role with spaces is no admin", {member("me", "Me", " admin")}, "me", false, {}},
      {"nobody", {}, "me", false, {}},
  };
  for (const Case& c : cases) {
    const MemberChoiceList list = memberChoicesOf(c.members, profileOf(c.me));
    EXPECT_EQ(list.isAdmin, c.isAdmin) << c.what;
    QStringList uids;
    // Comparing the list of ids checks both who is left and their order; \"b\" before \"a\" in the
    // first case shows that nothing is sorted.
    for (const NasMember& m : list.others) uids.append(m.uid);
    EXPECT_EQ(uids, c.others) << c.what;
  }
}

// The last case begins with a character that takes four bytes in UTF-8 and two QChars in a
// QString; cutting after one QChar would leave half of it.
TEST(ShareWithUserInitial, IsTheFirstCharacterInUpperCaseOrAQuestionMark) {
  const QList<std::pair<QString, QString>> cases = {
      {QStringLiteral("member two"), QStringLiteral("M")},
      {QStringLiteral(""), QStringLiteral("?")},
      {QStringLiteral("ümit"), QStringLiteral("Ü")},
      {QStringLiteral("7 of nine"), QStringLiteral("7")},
      // A character outside the basic plane stays whole.
      {QString::fromUtf8("\xF0\x9D\x90\x80x"), QString::fromUtf8("\xF0\x9D\x90\x80")},
  };
  for (const auto& [name, initial] : cases)
    EXPECT_EQ(ShareWithUserDialogModel::initialOf(name), initial) << name.toStdString();
}

// The choices as the sharing module keeps them, against the fake NAS's members and
// profile.
class MemberChoicesTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installAclRoutes(nas_);
    fk::installDataPlaneRoutes(nas_);
    // The role is stored in capitals so that the comparison without regard to case is also tested
    // over the whole path from the NAS.
    me_ = nas_.addUser("me@example.test", "Me", "ADMIN").id;
    other_ = nas_.addUser("two@example.test", "Member Two", "member").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
    SharingDeps deps;
    deps.timers = &timers_;
    // Reads client_ at each call, so the module gets whatever client the fixture holds at that
    // time.
    deps.mainClient = [this] { return client_; };
    module_ = std::make_unique<SharingModule>(std::move(deps));
  }
  void TearDown() override {
    // The module goes first, since its repositories may still use the client that is closed next.
    module_.reset();
    client_->close();
  }

  // Watches the choices until they settle; the status they settled on.
  MemberChoices::Status settle(MemberChoicesFamily::Watch& watch) {
    // The choices start out loading, so any other status means that both reads have ended. An
    // empty watch never settles and makes the wait fail; the line below then returns loading
    // instead of following a null pointer.
    EXPECT_TRUE(test::waitUntil([&] { return watch && watch->status() != MemberChoices::Status::loading; }));
    return watch ? watch->status() : MemberChoices::Status::loading;
  }
  int reads(const char* path) const { return nas_.server().requestCount("GET", path); }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string me_;
  std::string other_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<SharingModule> module_;
};

TEST_F(MemberChoicesTest, ReadsMembersAndProfileAndAfreshAfterTheLastWatchWent) {
  {
    auto watch = module_->memberChoices().watch();
    ASSERT_EQ(settle(watch), MemberChoices::Status::ready);
    EXPECT_TRUE(watch->value().isAdmin);
    ASSERT_EQ(watch->value().others.size(), 1);
    EXPECT_EQ(watch->value().others[0].uid, QString::fromStdString(other_));
    EXPECT_EQ(watch->value().others[0].displayName, QStringLiteral("Member Two"));
  }
  // Disposed once the loop turns: the next opening reads both again.
  test::drainEvents();
  // An empty family proves that the old choices are gone, so the second watch cannot be served
  // from them.
  EXPECT_EQ(module_->memberChoices().size(), 0);
  auto again = module_->memberChoices().watch();
  ASSERT_EQ(settle(again), MemberChoices::Status::ready);
  // One read for each of the two openings.
  EXPECT_EQ(reads("/api/v1/users/members"), 2);
  EXPECT_EQ(reads("/api/v1/me"), 2);
}

TEST_F(MemberChoicesTest, FailsWhenEitherReadFails) {
  // One path fails in each round while the other answers, so a single good read must not be enough
  // for ready.
  for (const char* path : {"/api/v1/users/members", "/api/v1/me"}) {
    nas_.server().setFault("GET", path, fk::Fault{.status = 500, .body = R"({"error_code":"X","message":"m"})"});
    {
      auto watch = module_->memberChoices().watch();
      EXPECT_EQ(settle(watch), MemberChoices::Status::failed) << path;
      EXPECT_TRUE(watch->value().others.isEmpty()) << path;
    }
    // Lets the failed choices be disposed of, so that the next round's watch makes new ones
    // instead of finding the failed status.
    test::drainEvents();
    nas_.server().clearFault("GET", path);
  }
}

TEST_F(MemberChoicesTest, AnAnswerThatIsNoObjectFailsWithoutACrash) {
  // The status is 200, so the failure has to come from reading the body: a bare list where an
  // object is expected.
  nas_.server().setFault("GET", "/api/v1/users/members", fk::Fault{.status = 200, .body = "[]"});
  auto watch = module_->memberChoices().watch();
  EXPECT_EQ(settle(watch), MemberChoices::Status::failed);
}

}  // namespace
}  // namespace lk
