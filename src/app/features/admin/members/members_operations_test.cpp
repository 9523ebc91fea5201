// The member operations of the settings repository and controller against the fake
// NAS's member administration, on virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/member_admin_routes.h"
#include "fakes/nas_auth_routes.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;

// Sets up a fake NAS with three accounts: the fixture's own user, who may administer members, then
// a member and a guest. The tests rely on that order when they compare memberIds() or index the
// member list.
class MemberOperations : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    fk::installMemberAdminRoutes(nas);
    two = nas.addUser("two@example.test", "Member Two", "member").id;
    three = nas.addUser("three@example.test", "Guest Three", "guest").id;
  }

  // Uses the controller already held, or calls loaded() when there is none. The accounts added in
  // SetUp are thus on the NAS before the first load.
  SettingsController& c() { return controller ? *controller : loaded(); }
  const SettingsState& state() { return c().state(); }
  QStringList memberIds() {
    QStringList ids;
    for (const settings::NasMember& m : state().members) ids.append(m.userId);
    return ids;
  }
  static QString q(const std::string& id) { return QString::fromStdString(id); }
  std::string path(const std::string& id) { return "/api/v1/users/" + id; }
  // Method and path of every member-administration request, in order.
  std::vector<std::string> wire() {
    // Other traffic is left out, so a test can compare the whole list. The users path matches as a
    // prefix, which takes in "/api/v1/users/<id>/role"; the invites path must match exactly.
    std::vector<std::string> out;
    for (const fk::HttpRequest& r : nas.server().requests())
      if (r.path.rfind("/api/v1/users", 0) == 0 || r.path == "/api/v1/invites") out.push_back(r.method + " " + r.path);
    return out;
  }

  std::string two;
  std::string three;
};

// --- repository: what goes on the wire

TEST_F(MemberOperations, EachOperationSendsItsRequestWithTheRoleAsItsBody) {
  const QString id = q(two);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string method;
    std::string target;
    const char* body;
  };
  // The cases share one NAS and run in order. The removal comes last because the role change
  // before it needs the member to exist.
  const std::vector<Case> cases = {
      {"invite a member", [&] { run(repository()->createInvite(DeviceRole::member)); }, "POST", "/api/v1/invites",
       R"({"role":"member"})"},
      {"invite a guest", [&] { run(repository()->createInvite(DeviceRole::guest)); }, "POST", "/api/v1/invites",
       R"({"role":"guest"})"},
      {"make an administrator", [&] { run(repository()->changeRole(id, DeviceRole::admin)); }, "PUT",
       "/api/v1/users/" + two + "/role", R"({"role":"admin"})"},
      {"remove", [&] { run(repository()->removeMember(id)); }, "DELETE", "/api/v1/users/" + two, ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    nas.server().clearRequests();
    one.call();
    const auto seen = nas.server().requests();
    // An assertion that stops the test, since the lines below index the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, one.method);
    EXPECT_EQ(seen[0].target, one.target);
    EXPECT_EQ(seen[0].body, one.body);
  }
  // The removal also took effect at the fake NAS, beyond being sent in the right form.
  EXPECT_EQ(nas.withState([&](const fk::NasState& s) { return s.user(two) == nullptr; }), true);
}

TEST_F(MemberOperations, AnIdIsOneEncodedSegmentAndAPathStepIsNeverSent) {
  // The wildcard faults answer 204 for any path, so the made-up ids below need not belong to real
  // members.
  nas.server().setFault("DELETE", "*", fk::Fault{.status = 204});
  nas.server().setFault("PUT", "*", fk::Fault{.status = 204});
  run(repository()->removeMember(QStringLiteral("a/b?c#d e")));
  run(repository()->changeRole(QStringLiteral("../x"), DeviceRole::guest));
  const auto seen = nas.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  // The slash, question mark, hash and space become %2F, %3F, %23 and %20. Left raw, they would
  // split the path, start a query or cut off the rest as a fragment.
  EXPECT_EQ(seen[0].target, "/api/v1/users/a%2Fb%3Fc%23d%20e");
  // Percent-encoding leaves dots alone, but with the slash encoded "..%2Fx" is one segment and no
  // step upwards.
  EXPECT_EQ(seen[1].target, "/api/v1/users/..%2Fx/role");
  nas.server().clearRequests();
  // Encoding cannot help with these three: the empty id would leave no segment, and "." and ".."
  // would still be path steps. They have to be refused before anything is sent.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    try {
      run(repository()->removeMember(QString::fromLatin1(id)));
      // Reached only if the call did not throw.
      ADD_FAILURE() << "sent";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), QStringLiteral("VALIDATION_ID_INVALID"));
    }
    try {
      run(repository()->changeRole(QString::fromLatin1(id), DeviceRole::member));
      ADD_FAILURE() << "sent";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), QStringLiteral("VALIDATION_ID_INVALID"));
    }
  }
  EXPECT_TRUE(nas.server().requests().empty());
}

TEST_F(MemberOperations, TheInviteCodeIsTheRepliesCodeEmptyWhenAbsent) {
  struct Case {
    const char* body;
    const char* code;  // nullptr: JsonFormatError
  };
  // An absent, null or empty code reads as an empty string. A code of another type, or a reply
  // that is not an object, throws. The code is text because a number could not keep the leading
  // zero of "042917".
  const Case cases[] = {
      {R"({"code":"042917"})", "042917"},
      {R"({"code":""})", ""},
      {R"({})", ""},
      {R"({"code":null,"role":"guest"})", ""},
      {R"({"code":42917})", nullptr},
      {R"(["042917"])", nullptr},
      {R"("042917")", nullptr},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.body);
    nas.server().setFault("POST", "/api/v1/invites", fk::Fault{.status = 200, .body = one.body});
    if (one.code) {
      EXPECT_EQ(run(repository()->createInvite(DeviceRole::member)), QString::fromLatin1(one.code));
    } else {
      EXPECT_THROW(run(repository()->createInvite(DeviceRole::member)), JsonFormatError);
    }
  }
}

// --- controller

TEST_F(MemberOperations, AnInviteCodeJoinsWithItsRoleAndARefusalLandsInTheError) {
  const std::optional<QString> code = run(c().createInvite(DeviceRole::guest));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 6);
  {
    // The block ends the lock before the next operation, so the test does not hold the mutex while
    // the fake NAS serves requests.
    fk::NasAuthState& auth = fk::nasAuthState(nas);
    std::lock_guard lock(auth.mutex);
    EXPECT_EQ(auth.invites[code->toStdString()], "guest");
  }
  EXPECT_FALSE(state().error);

  // A member may not invite: the NAS's message, no code.
  client->close();
  // Only the client is replaced, now signed in as the plain member. The controller stays the same,
  // so the refusal lands in the state that the next operation must clear.
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(two).accessToken, timers);
  EXPECT_EQ(run(c().createInvite(DeviceRole::member)), std::nullopt);
  EXPECT_EQ(state().error, QStringLiteral("Only an administrator can manage members"));
  // The next operation starts without it.
  client->close();
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  EXPECT_TRUE(run(c().createInvite(DeviceRole::member)));
  EXPECT_FALSE(state().error);
}

// Follows a removal through both outcomes: the row disappears before the NAS answers, returns on a
// refusal and stays away once the removal is taken.
TEST_F(MemberOperations, ARemovalShowsAtOnceAndARefusalBringsTheRowBackInItsPlace) {
  ASSERT_EQ(memberIds(), (QStringList{q(user), q(two), q(three)}));
  const std::string held = path(two);
  nas.server().setFault(
      "DELETE", held,
      fk::Fault{
          .status = 409, .body = R"({"error_code":"CONFLICT","message":"Member Two owns shares"})", .hold = true});
  test::Started<bool> removal(c().removeMember(q(two)));
  // Waits until the request is held at the server. The list checked next is then surely the one
  // shown before any reply.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", held) == 1; }));
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(three)}));
  nas.server().release("DELETE", held);
  ASSERT_TRUE(test::waitUntil([&] { return removal.done(); }));
  EXPECT_FALSE(removal.result());
  // The member is back at index 1, between the other two, and not appended at the end.
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(two), q(three)}));
  EXPECT_EQ(state().error, QStringLiteral("Member Two owns shares"));

  // Taken: gone here and at the NAS, the error cleared.
  nas.server().clearFaults();
  EXPECT_TRUE(run(c().removeMember(q(three))));
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(two)}));
  EXPECT_FALSE(state().error);
  // A fresh read from the NAS shows that the removal happened there and not just in the local
  // list.
  run(c().reload());
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(two)}));
}

// Only the refused member comes back: another removal that the NAS took meanwhile
// stays, and a reload that read the member back meanwhile does not show it twice.
TEST_F(MemberOperations, ARefusedRemovalPutsBackOnlyItsMemberAndOnlyOnce) {
  const std::string held = path(two);
  const auto holdRefusal = [&] {
    nas.server().setFault("DELETE", held,
                          fk::Fault{.status = 403, .body = R"({"error_code":"X","message":"No"})", .hold = true});
  };
  holdRefusal();
  test::Started<bool> refused(c().removeMember(q(two)));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", held) == 1; }));
  // This second removal starts and finishes while the first is still held, so the two overlap.
  EXPECT_TRUE(run(c().removeMember(q(three))));
  nas.server().release("DELETE", held);
  ASSERT_TRUE(test::waitUntil([&] { return refused.done(); }));
  EXPECT_FALSE(refused.result());
  // The third member was still listed when the refused removal began. Putting back a whole list
  // saved at that point would wrongly revive it.
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(two)}));

  holdRefusal();
  test::Started<bool> again(c().removeMember(q(two)));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", held) == 1; }));
  // The NAS has not removed the member while the request is held, so the reload brings the row
  // back before the refusal arrives.
  run(c().reload());
  ASSERT_EQ(memberIds(), (QStringList{q(user), q(two)}));
  nas.server().release("DELETE", held);
  ASSERT_TRUE(test::waitUntil([&] { return again.done(); }));
  // The refusal finds the member already listed and must not insert it a second time.
  EXPECT_EQ(memberIds(), (QStringList{q(user), q(two)}));
}

TEST_F(MemberOperations, ARoleChangeSendsThePutThenReadsTheListAgain) {
  // Loads the controller first, so that its opening requests are cleared below and do not appear
  // in wire().
  c();
  nas.server().clearRequests();
  EXPECT_TRUE(run(c().changeRole(q(two), DeviceRole::guest)));
  EXPECT_EQ(wire(), (std::vector<std::string>{"PUT " + path(two) + "/role", "GET /api/v1/users"}));
  // Index 1 is the member whose role was changed, after the fixture's own user.
  EXPECT_EQ(state().members.at(1).role, DeviceRole::guest);
  EXPECT_FALSE(state().error);
}

TEST_F(MemberOperations, ARefusedOrUnreadRoleChangeLeavesTheListAndSaysWhatTheNasTook) {
  // A copy taken before any change; both cases must leave the list equal to it.
  const QList<settings::NasMember> before = c().state().members;
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    bool taken;
    const char* error;
  };
  // In the second case the PUT succeeds and only the read after it is refused. The result is then
  // true, because the NAS took the change, although the list still shows the old role and the
  // error is set.
  const Case cases[] = {
      {"the change refused", "PUT", path(two) + "/role", false, "Not allowed"},
      {"the re-read refused", "GET", "/api/v1/users", true, "Not allowed"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // Drops the previous case's refusal. Otherwise the PUT would still be refused in the second
    // case, and its read would never be reached.
    nas.server().clearFaults();
    nas.server().clearRequests();
    refuse(one.method, one.path, "Not allowed");
    EXPECT_EQ(run(c().changeRole(q(two), DeviceRole::guest)), one.taken);
    EXPECT_EQ(state().members, before);
    EXPECT_EQ(state().error, QString::fromLatin1(one.error));
    // A refused change is not followed by a read.
    EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/users"), one.taken ? 1 : 0);
  }
}

// Destroys the controller while its DELETE is in flight, then lets the reply through. The
// coroutine must still come to an end without touching the destroyed controller.
TEST_F(MemberOperations, AControllerDiscardedDuringARemovalEndsItQuietly) {
  const std::string held = path(two);
  nas.server().setFault("DELETE", held, fk::Fault{.status = 500, .hold = true});
  test::Started<bool> removal(c().removeMember(q(two)));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", held) == 1; }));
  controller.reset();
  nas.server().release("DELETE", held);
  // Checks only that the operation ends. Its result is not read, since the test sets no
  // expectation for it.
  EXPECT_TRUE(test::waitUntil([&] { return removal.done(); }));
}

}  // namespace
}  // namespace lk
