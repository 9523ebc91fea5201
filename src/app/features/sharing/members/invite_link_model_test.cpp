/*
 * Drives the invite form's model through an HTTP client against a fake NAS, and checks the JSON it
 * posts, the result card, the error text and the busy state. The fixture signs in as an
 * administrator, and each test steps the form, calls create() and turns the event loop until the
 * model is no longer busy. Faults set on the POST route stand in for refusals, odd answers,
 * dropped connections and requests held open. The model reaches the repository and the client
 * through callbacks that read the fixture's fields, so it has to go before the client is closed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/members/invite_link_model.h"
#include "features/sharing/sharing_repository.h"
#include "support/memory_clipboard.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

constexpr char kInvites[] = "/api/v1/invites/link";

// The invite form against the fake NAS, signed in as an administrator.
class InviteLinkModelTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSharingRoutes(nas_);
    signIn("admin");
  }
  void TearDown() override {
    model_.reset();
    if (client_) client_->close();
  }

  // Can be called again within a test to change the user: the old model goes first, then its
  // client is closed, and a new chain of client, repository and model is built. On the first call
  // from SetUp both are still null, so the clean-up does nothing.
  void signIn(const std::string& role) {
    model_.reset();
    if (client_) client_->close();
    const std::string uid = nas_.addUser(role + "@example.test", "User", role).id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(uid).accessToken, timers_);
    repository_ = std::make_shared<SharingRepository>([this] { return client_; });
    InviteLinkDeps deps;
    deps.repository = [this] { return repository_; };
    deps.clipboard = clipboard_;
    deps.notices = &notices_;
    model_ = std::make_unique<InviteLinkModel>(std::move(deps));
  }
  // Busy must be set before create() returns, since it is checked before the event loop turns. The
  // ASSERTs leave this helper alone, not the calling test.
  void create() {
    model_->create();
    ASSERT_TRUE(model_->busy());
    ASSERT_TRUE(test::waitUntil([&] { return !model_->busy(); }));
  }
  // Gives a null JSON value when nothing was posted, so a comparison fails instead of back() being
  // called on an empty list.
  nlohmann::json lastPost() const {
    const auto seen = nas_.server().requests("POST", kInvites);
    return seen.empty() ? nlohmann::json() : nlohmann::json::parse(seen.back().body);
  }
  int posts() const { return nas_.server().requestCount("POST", kInvites); }

  // Declared before notices_, which is built from it; members are initialised in the order of
  // their declaration.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<SharingRepository> repository_;
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  NoticeQueue notices_{timers_};
  std::unique_ptr<InviteLinkModel> model_;
};

TEST_F(InviteLinkModelTest, DefaultsPostAMemberForOneUseAndSevenDays) {
  EXPECT_EQ(model_->role(), QStringLiteral("member"));
  EXPECT_EQ(model_->daysText(), QStringLiteral("Expires in 7 days"));
  create();
  // The form counts in days and the NAS in seconds: 7 × 86400 = 604800.
  EXPECT_EQ(lastPost(), nlohmann::json::parse(R"({"role":"member","max_uses":1,"ttl_seconds":604800})"));
  ASSERT_TRUE(model_->hasResult());
  EXPECT_FALSE(model_->token().isEmpty());
  EXPECT_EQ(model_->resultLine(), QStringLiteral("Role: Member · Up to 1 use · Expires in 7 days"));

  model_->copyToken();
  EXPECT_EQ(clipboard_->text(), model_->token());
  EXPECT_EQ(notices_.message(), QStringLiteral("Invite link copied"));
}

TEST_F(InviteLinkModelTest, StepsStopAtOneAndTheCardCountsAsItWasAtCreation) {
  model_->decreaseUses();
  model_->decreaseDays();
  // With the call above this makes seven steps down from 7 days, which would reach 0; the count
  // stays at 1.
  for (int i = 0; i < 6; ++i) model_->decreaseDays();
  EXPECT_EQ(model_->maxUses(), 1);
  EXPECT_EQ(model_->days(), 1);
  EXPECT_EQ(model_->daysText(), QStringLiteral("Expires in 1 day"));
  model_->setRole(QStringLiteral("guest"));
  create();
  EXPECT_EQ(lastPost()["ttl_seconds"], 86400);
  EXPECT_EQ(model_->resultLine(), QStringLiteral("Role: Guest · Up to 1 use · Expires in 1 day"));

  // "Done" gives the form back as it was; a second creation is a new invitation.
  const QString first = model_->token();
  model_->done();
  EXPECT_FALSE(model_->hasResult());
  EXPECT_TRUE(model_->token().isEmpty());
  EXPECT_EQ(model_->role(), QStringLiteral("guest"));
  // done() kept the form's values, so the uses go from 1 to 1 + 41 = 42 and the days from 1 to 2,
  // posted as 172800 seconds.
  for (int i = 0; i < 41; ++i) model_->increaseUses();
  model_->increaseDays();
  model_->setRole(QStringLiteral("admin"));
  model_->setRole(QStringLiteral("owner"));  // not a choice
  create();
  EXPECT_EQ(posts(), 2);
  EXPECT_EQ(lastPost(), nlohmann::json::parse(R"({"role":"admin","max_uses":42,"ttl_seconds":172800})"));
  EXPECT_NE(model_->token(), first);
  EXPECT_EQ(model_->resultLine(), QStringLiteral("Role: Admin · Up to 42 uses · Expires in 2 days"));
  // The card keeps the days it was made with.
  model_->increaseDays();
  EXPECT_EQ(model_->resultLine(), QStringLiteral("Role: Admin · Up to 42 uses · Expires in 2 days"));
}

TEST_F(InviteLinkModelTest, TheCardShowsTheUsesTheNasAnswered) {
  // The form asks for 1 use and the answer says 5. The answer names no lifetime, so the card's 7
  // days come from the form.
  nas_.server().setFault("POST", kInvites, fk::Fault{.status = 200, .body = R"({"token":"tok-1","max_uses":5})"});
  create();
  EXPECT_EQ(model_->token(), QStringLiteral("tok-1"));
  EXPECT_EQ(model_->resultLine(), QStringLiteral("Role: Member · Up to 5 uses · Expires in 7 days"));
}

TEST_F(InviteLinkModelTest, FailuresKeepTheFormWithTheirText) {
  struct Case {
    const char* what;
    fk::Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {"a refusal", fk::Fault{.status = 409, .body = R"({"error_code":"CONFLICT","message":"Too many invites"})"},
       "Too many invites"},
      {"an answer that is no object", fk::Fault{.status = 200, .body = "[1]"}, InviteLinkModel::kCreateFailed},
      {"a dropped connection", fk::Fault{.drop = true}, nullptr},
  };
  // Each round adds one use before it fails, so the form stands at 1 + 3 = 4 afterwards, which
  // shows that a failure does not reset it. A null error text means that any message will do.
  for (const Case& c : cases) {
    nas_.server().setFault("POST", kInvites, c.fault);
    model_->increaseUses();
    create();
    EXPECT_FALSE(model_->hasResult()) << c.what;
    if (c.error)
      EXPECT_EQ(model_->error(), QString::fromUtf8(c.error)) << c.what;
    else
      EXPECT_FALSE(model_->error().isEmpty()) << c.what;
    // The next try clears the banner.
    nas_.server().clearFault("POST", kInvites);
  }
  EXPECT_EQ(model_->maxUses(), 4);
  // Called directly rather than through the helper, because the error has to be gone as soon as
  // the new try starts, before any answer.
  model_->create();
  EXPECT_TRUE(model_->error().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] { return !model_->busy(); }));
  EXPECT_TRUE(model_->hasResult());
  EXPECT_EQ(lastPost()["max_uses"], 4);
}

TEST_F(InviteLinkModelTest, ANonAdministratorIsRefusedByTheNas) {
  signIn("member");
  create();
  EXPECT_EQ(model_->error(), QStringLiteral("Only administrators may invite"));
}

TEST_F(InviteLinkModelTest, TapsWhileCreatingAreIgnoredAndALeftScreenDropsTheAnswer) {
  nas_.server().setFault("POST", kInvites, fk::Fault{.hold = true});
  model_->create();
  // Waits until the NAS holds the request, so that the taps below fall while the creation is under
  // way.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", kInvites) == 1; }));
  model_->create();
  model_->increaseUses();
  model_->decreaseDays();
  EXPECT_EQ(model_->maxUses(), 1);
  EXPECT_EQ(model_->days(), 7);
  // The model goes while its request is still held. The answer is released afterwards and the
  // events drained, so a late resume that touched the destroyed model would happen inside this
  // test.
  model_.reset();
  nas_.server().release("POST", kInvites);
  test::drainEvents();
  EXPECT_EQ(posts(), 1);
}

}  // namespace
}  // namespace lk
