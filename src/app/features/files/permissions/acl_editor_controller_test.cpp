/*
 * Runs AclEditorController against a fake NAS and checks the rows it shows, the requests it sends
 * and how it reacts when the NAS refuses or announces a change. A test puts users and entries into
 * the fake, then calls open(), which signs in, builds the editor and returns once its first load
 * has ended. From there tests read rows through row() and, where they change something, look at
 * the PUT requests the fake recorded. A change is shown before its answer arrives, so rows are
 * checked right after the call and again once pending events have run.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>

#include "core/api/fixed_realtime_token_test_fake.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_client.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/acl_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kFolder = QStringLiteral("folder-1");

class AclEditorTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installAclRoutes(nas_);
    fk::installEventRoutes(nas_);
  }
  // The editor goes first because its Deps hold a plain pointer to events_.
  // LoadFailuresShowTheirState also calls this by hand before anything was opened, so it has to
  // cope with empty members: reset() on an empty pointer does nothing, and client_ is tested
  // first.
  void TearDown() override {
    editor_.reset();
    events_.reset();
    if (client_) client_->close();
  }

  // Signs in as a user of that role and opens the editor of kFolder.
  AclEditorController& open(const std::string& role = "owner", bool live = false) {
    // The signed-in user is added to the fake like the others. A test that adds nobody else
    // therefore has this one user only, which is how the "only admins" case comes about.
    const auto me = nas_.addUser("me@example.test", "Me", role);
    const std::string token = nas_.signIn(me.id).accessToken;
    client_ = test::nasTestClient(nas_.baseUrl(), token, timers_);
    if (live) {
      tokens_ = std::make_unique<test::FixedRealtimeToken>(QString::fromStdString(token));
      events_ = std::make_unique<RealtimeEvents>(
          timers_, *tokens_, dispatcher_,
          [this](const QString& base, const QString& t) { return std::make_shared<SseClient>(base, t, timers_); });
    }
    AclEditorController::Deps deps;
    // The lambda reads client_ whenever the repository asks for it, so client_ has to be set
    // before the editor is built and starts loading.
    deps.repository = std::make_shared<SharingRepository>([this] { return client_; });
    // Null unless live was asked for, and then the editor runs without live reload.
    deps.events = events_.get();
    deps.notices = &notices_;
    editor_ = std::make_unique<AclEditorController>(kFolder, std::move(deps));
    if (events_) {
      events_->setConnectionState(QString::fromStdString(nas_.baseUrl()));
      // A test may push events as soon as open() returns, so the stream has to be connected by
      // then.
      EXPECT_TRUE(test::waitUntil([&] { return fk::openEventStreams(nas_) == 1; }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return editor_->status() != QLatin1String("loading"); }));
    return *editor_;
  }

  // The pointer leads into the editor's own list, so fetch it again after a change or a reload
  // instead of keeping it.
  const AclRow* row(const std::string& uid) const {
    for (const AclRow& r : editor_->rows())
      if (r.entry.userId == QString::fromStdString(uid)) return &r;
    return nullptr;
  }

  // Order matters: notices_ and dispatcher_ are built from members declared above them, and
  // editor_ comes last so that it is destroyed before what it points to.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  NoticeQueue notices_{timers_};
  RealtimeSignals counters_;
  RealtimeDispatcher dispatcher_{counters_};
  std::unique_ptr<test::FixedRealtimeToken> tokens_;
  std::unique_ptr<RealtimeEvents> events_;
  std::unique_ptr<AclEditorController> editor_;
};

// Roles are given as "Admin" and "GUEST" on purpose of the check: the administrator still gets no
// row and the guest still loses "allow", so the case of the letters must not count.
TEST_F(AclEditorTest, RowsOfferWhatTheMemberAndTheEntryAllow) {
  const auto admin = nas_.addUser("admin@example.test", "Admin", "Admin");
  const auto plain = nas_.addUser("plain@example.test", "Plain", "member");
  const auto guest = nas_.addUser("guest@example.test", "Guest", "GUEST");
  const auto blocked = nas_.addUser("blocked@example.test", "Blocked", "member");
  fk::putAclEntry(nas_, kFolder.toStdString(), {blocked.id, "Blocked", "deny", "allow", "allow"});
  fk::putAclEntry(nas_, kFolder.toStdString(), {guest.id, "Guest", "allow", "allow", "allow"});
  fk::putAclEntry(nas_, kFolder.toStdString(), {admin.id, "Admin", "allow", "allow", "allow"});
  open();
  ASSERT_EQ(editor_->status(), QStringLiteral("ready"));
  EXPECT_EQ(row(admin.id), nullptr);

  const QStringList all = {"allow", "deny", "inherit"};
  const QStringList noAllow = {"deny", "inherit"};
  struct Case {
    std::string uid;
    const char* kind;
    QStringList options;
    QString selected;
  };
  // For example, blocked has read "deny", write "allow" and manage "allow". Write follows read, so
  // it loses "allow" and its stored value shows as "inherit". Manage follows write, whose stored
  // value is still "allow", so manage keeps all three options and shows "allow".
  const std::vector<Case> cases = {
      {plain.id, acl::kRead, all, "inherit"},        {plain.id, acl::kWrite, all, "inherit"},
      {plain.id, acl::kManage, all, "inherit"},      {guest.id, acl::kRead, all, "allow"},
      {guest.id, acl::kWrite, noAllow, "inherit"},   {guest.id, acl::kManage, noAllow, "inherit"},
      {blocked.id, acl::kWrite, noAllow, "inherit"}, {blocked.id, acl::kManage, all, "allow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid + " " + c.kind);
    const AclRow* r = row(c.uid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(acl::options(QString::fromLatin1(c.kind), r->entry, r->role), c.options);
    EXPECT_EQ(acl::selected(QString::fromLatin1(c.kind), r->entry, r->role), c.selected);
  }
  // This member has no entry in the fake, so the name can only come from the member list.
  EXPECT_EQ(row(plain.id)->entry.displayName, QStringLiteral("Plain"));
}

// Starts from allow, allow, allow and denies read. Only the next line is dropped, so the row and
// the request become deny, inherit, allow: manage stays as it was.
TEST_F(AclEditorTest, BlockingViewSendsTheDroppedEditAndKeepsWhatWasSent) {
  const auto member = nas_.addUser("m@example.test", "Member", "member");
  fk::putAclEntry(nas_, kFolder.toStdString(), {member.id, "Member", "allow", "allow", "allow"});
  open();
  editor_->setPermission(QString::fromStdString(member.id), QStringLiteral("read"), QStringLiteral("deny"));
  // Shown before the NAS answers.
  EXPECT_EQ(row(member.id)->entry.write, QStringLiteral("inherit"));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().requests("PUT", fk::kAclRoute).size() == 1; }));
  const auto body = nas_.server().requests("PUT", fk::kAclRoute)[0].json();
  EXPECT_EQ(body,
            nlohmann::json({{"user_id", member.id}, {"read", "deny"}, {"write", "inherit"}, {"manage", "allow"}}));
  const AclRow* r = row(member.id);
  EXPECT_FALSE(acl::options(QStringLiteral("write"), r->entry, r->role).contains(QStringLiteral("allow")));
  // Lets the answer to the PUT be handled, so the checks below would notice a row taken back or a
  // notice shown after a successful change.
  test::drainEvents();
  EXPECT_EQ(row(member.id)->entry.read, QStringLiteral("deny"));
  EXPECT_FALSE(notices_.showing());
}

TEST_F(AclEditorTest, ARefusedChangeRevertsTheRowWithTheNasMessage) {
  const auto member = nas_.addUser("m@example.test", "Member", "member");
  open();
  fk::Fault refuse;
  refuse.status = 403;
  refuse.body = R"({"error_code":"PERMISSION_DENIED","message":"Only owners can change this","request_id":"r1"})";
  // Set after open(), so that only the change meets the refusal.
  nas_.server().setFault("PUT", fk::kAclRoute, refuse);
  const QString uid = QString::fromStdString(member.id);
  editor_->setPermission(uid, QStringLiteral("write"), QStringLiteral("allow"));
  EXPECT_EQ(row(member.id)->entry.write, QStringLiteral("allow"));
  ASSERT_TRUE(test::waitUntil([&] { return notices_.showing(); }));
  test::drainEvents();
  // Exactly one request: a refusal must not be sent again.
  EXPECT_EQ(nas_.server().requests("PUT", fk::kAclRoute).size(), 1u);
  // The whole entry is compared, so the revert has to restore the row the member had without an
  // entry, with the name included.
  EXPECT_EQ(row(member.id)->entry, (AclEntry{uid, QStringLiteral("Member"), "inherit", "inherit", "inherit"}));
  EXPECT_EQ(notices_.message(), QStringLiteral("Only owners can change this"));
  EXPECT_TRUE(fk::aclOf(nas_, kFolder.toStdString()).empty());
}

TEST_F(AclEditorTest, LoadFailuresShowTheirState) {
  struct Case {
    const char* name;
    std::string role;
    int membersStatus;  // 0: answered
    bool onlyAdmins;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"not allowed", "member", 0, false, "hidden"},
      {"members fail", "owner", 500, false, "failed"},
      {"only admins", "admin", 0, true, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the previous editor and client are taken down before the
    // users and faults they worked with are cleared.
    TearDown();
    nas_.withState([](fk::NasState& s) { s.users.clear(); });
    nas_.server().clearFaults();
    if (c.membersStatus) {
      fk::Fault fault;
      fault.status = c.membersStatus;
      fault.body = R"({"error_code":"INTERNAL","message":"boom","request_id":"r1"})";
      nas_.server().setFault("GET", fk::kMembersRoute, fault);
    }
    if (!c.onlyAdmins) nas_.addUser("other@example.test", "Other", "member");
    open(c.role);
    EXPECT_EQ(editor_->status(), QString::fromLatin1(c.status));
    EXPECT_TRUE(editor_->rows().isEmpty());
  }
}

TEST_F(AclEditorTest, AnAclChangeOfThisFolderReloadsOnceAndOfAnotherNot) {
  const auto member = nas_.addUser("m@example.test", "Member", "member");
  open("owner", true);
  ASSERT_EQ(editor_->loads(), 1);
  const QString uid = QString::fromStdString(member.id);
  fk::Fault refuse;
  refuse.status = 200;  // the NAS "stores" it without the fake keeping it
  refuse.body = "{}";
  nas_.server().setFault("PUT", fk::kAclRoute, refuse);
  editor_->setPermission(uid, QStringLiteral("read"), QStringLiteral("deny"));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().requests("PUT", fk::kAclRoute).size() == 1; }));

  // Neither of the next two events may reload: the first has the right type but another folder,
  // the second this folder but another type. They are sent ahead of the matching event, so a load
  // they caused would show in the count below.
  ASSERT_EQ(fk::pushEvent(nas_, {{"type", "acl:changed"}, {"data", {{"folder_id", "another"}}}}), 1);
  ASSERT_EQ(fk::pushEvent(nas_, {{"type", "file:created"}, {"data", {{"folder_id", kFolder.toStdString()}}}}), 1);
  fk::putAclEntry(nas_, kFolder.toStdString(), {member.id, "Member", "allow", "deny", "inherit"});
  ASSERT_EQ(fk::pushEvent(nas_, {{"type", "acl:changed"}, {"data", {{"folder_id", kFolder.toStdString()}}}}), 1);
  // Write "deny" was never set through the editor, so seeing it proves that the row came from a
  // new load.
  ASSERT_TRUE(test::waitUntil([&] { return row(member.id) && row(member.id)->entry.write == "deny"; }));
  test::drainEvents();
  // One load from opening and one from the matching event.
  EXPECT_EQ(editor_->loads(), 2);
  // The editor was showing its own "deny" for read. The reloaded entry says "allow", and the NAS's
  // value has to win over the local one.
  EXPECT_EQ(row(member.id)->entry.read, QStringLiteral("allow"));
}

}  // namespace
}  // namespace lk
