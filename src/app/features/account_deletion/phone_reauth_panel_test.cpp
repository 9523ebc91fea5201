// The phone re-confirmation panel's model: the browser confirmation on the fake web
// login and identity, and the texted code with the test run's substitutes.

#include "features/account_deletion/phone_reauth_panel.h"

#include <gtest/gtest.h>

#include "core/identity/mock_firebase_auth_service.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/browser_driver.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Puts the panel on a browser-based identity backed by the fakes. The cloud holds two users, so a
// hand-off can come back for the signed-in account or for a different one.
class BrowserReauthTest : public ::testing::Test {
protected:
  BrowserReauthTest() {
    uid_ = cloud_.addUser("ada@example.test", "Ada").uid;
    otherUid_ = cloud_.addUser("bo@example.test", "Bo").uid;
    service_ = test::browserIdentityFor(identity_.baseUrl(), browser_, storage_, timers_);
  }
  // The login finishes only once a payload arrives, so it is started first, then answered through
  // post(), and only then awaited.
  void signIn() {
    test::Started<FirebaseAuthCredential> run(service_->signInWithBrowser());
    post(identity_.handoffPayload(uid_));
    ASSERT_TRUE(test::waitUntil([&] { return run.done(); }));
    ASSERT_FALSE(run.failed());
  }
  // Answers the next hand-off. opened_ is the number of pages expected so far, and waiting for the
  // browser to reach it keeps the payload from being posted too early. Each call accounts for one
  // opened page, so a test that opens one without answering it has to raise opened_ itself.
  void post(nlohmann::json payload) {
    const size_t opened = ++opened_;
    ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == opened; }));
    auto answer = browser_.post(std::move(payload));
    test::awaitFuture(answer);
  }
  std::unique_ptr<PhoneReauthPanelModel> panel() {
    std::shared_ptr<BrowserLoopbackAuthService> service = service_;
    // The lambda holds its own shared_ptr, so the identity lives as long as the panel. The null
    // phone-code client is enough, since the browser action does not ask for one.
    return std::make_unique<PhoneReauthPanelModel>(PhoneReauthDeps{
        .identity = [service]() -> std::shared_ptr<FirebaseAuthService> { return service; },
        .phoneOtp = []() -> PhoneOtpClient* { return nullptr; },
    });
  }

  // These come before service_, which is built from them: members are destroyed in reverse order,
  // so the service goes first.
  test::VirtualTimerSource timers_;
  fk::FakeCloud cloud_;
  fk::FakeIdentity identity_{cloud_};
  fk::BrowserDriver browser_;
  MemorySecureStorage storage_;
  std::shared_ptr<BrowserLoopbackAuthService> service_;
  std::string uid_, otherUid_;
  size_t opened_ = 0;
};

TEST_F(BrowserReauthTest, TheSameAccountConfirmsAndAnotherShowsItsTextWithTheButtonBack) {
  signIn();
  auto model = panel();
  EXPECT_EQ(model->mode(), QStringLiteral("browser"));
  int confirmed = 0;
  QObject::connect(model.get(), &PhoneReauthPanelModel::confirmed, [&] { ++confirmed; });

  model->continueInBrowser();
  EXPECT_TRUE(model->busy());
  // The hand-off itself succeeds but brings the wrong account, so the panel shows the
  // re-confirmation text and becomes usable again.
  post(identity_.handoffPayload(otherUid_));
  EXPECT_EQ(browser_.purpose(), "phone-reauth");
  ASSERT_TRUE(test::waitUntil([&] { return !model->busy(); }));
  EXPECT_EQ(model->error(), QString::fromUtf8(PhoneReauthException::kText));
  EXPECT_EQ(confirmed, 0);

  model->continueInBrowser();
  EXPECT_TRUE(model->error().isEmpty()) << "a new attempt clears the error";
  post(identity_.handoffPayload(uid_));
  ASSERT_TRUE(test::waitUntil([&] { return confirmed == 1; }));
  // run() returns on success without resetting busy, so no second attempt can start in the
  // meantime.
  EXPECT_TRUE(model->busy()) << "busy stays set as the modal closes";
  EXPECT_TRUE(model->error().isEmpty());
}

// No signIn() here, so the panel passes on an empty uid. The account posted exists in the cloud,
// yet the confirmation is still refused.
TEST_F(BrowserReauthTest, WithoutASignedInUserTheHandOffRunsAndFails) {
  auto model = panel();
  model->continueInBrowser();
  post(identity_.handoffPayload(uid_));
  ASSERT_TRUE(test::waitUntil([&] { return !model->busy(); }));
  EXPECT_EQ(model->error(), QString::fromUtf8(PhoneReauthException::kText));
}

TEST_F(BrowserReauthTest, ALaterAttemptReplacingTheFirstShowsTheGenericText) {
  signIn();
  auto first = panel();
  auto second = panel();
  first->continueInBrowser();
  // Waits for the first panel's page without answering it, then counts it by hand. After signIn()
  // opened_ is 1, this page makes it 2, and the later post() waits for page 3, the second panel's.
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == opened_ + 1; }));
  ++opened_;
  second->continueInBrowser();  // supersedes the first hand-off
  // The replaced attempt fails with an exception that has no text of its own, so run() falls back
  // to the generic one.
  ASSERT_TRUE(test::waitUntil([&] { return !first->busy(); }));
  EXPECT_EQ(first->error(), QString::fromUtf8(PhoneReauthPanelModel::kGenericError));
  second.reset();  // a result after the panel went is dropped
  post(identity_.handoffPayload(uid_));
  // Gives a late result the chance to arrive before checking that the first panel still shows its
  // own error.
  test::drainEvents();
  EXPECT_EQ(first->error(), QString::fromUtf8(PhoneReauthPanelModel::kGenericError));
}

class CodeReauthTest : public ::testing::Test {
protected:
  // `otp` is captured as a bare pointer, so the caller has to keep the client alive for as long as
  // the panel.
  std::unique_ptr<PhoneReauthPanelModel> panel(PhoneOtpClient* otp, bool checkRequired = false) {
    std::shared_ptr<MockFirebaseAuthService> identity = identity_;
    return std::make_unique<PhoneReauthPanelModel>(PhoneReauthDeps{
        .identity = [identity]() -> std::shared_ptr<FirebaseAuthService> { return identity; },
        .phoneOtp = [otp] { return otp; },
        .handoffHost = std::nullopt,
        .humanCheckRequired = checkRequired,
    });
  }
  // Declared before mock_, whose initializer dereferences it.
  std::shared_ptr<MockFirebaseAuthService> identity_ = std::make_shared<MockFirebaseAuthService>();
  MockPhoneOtpService mock_{*identity_};
};

TEST_F(CodeReauthTest, ACodeWithBlanksAroundConfirmsAndAWrongOneShowsItsText) {
  auto model = panel(&mock_);
  // Code mode is the fallback: there is no handoffHost, and this identity does not sign in through
  // the browser.
  EXPECT_EQ(model->mode(), QStringLiteral("code"));
  EXPECT_FALSE(model->codeSent());
  int confirmed = 0;
  QObject::connect(model.get(), &PhoneReauthPanelModel::confirmed, [&] { ++confirmed; });
  model->sendCode();
  ASSERT_TRUE(test::waitUntil([&] { return model->codeSent(); }));
  EXPECT_FALSE(model->busy());

  // A wrong code leaves the stored request in place, so the next attempt below needs no new
  // sendCode().
  model->confirmCode(QStringLiteral("111111"));
  ASSERT_TRUE(test::waitUntil([&] { return !model->busy(); }));
  EXPECT_EQ(model->error(), PhoneOtpException::textFor(QStringLiteral("OTP_INVALID"), std::nullopt));
  EXPECT_EQ(confirmed, 0);

  model->confirmCode(QStringLiteral(" 907431 "));
  ASSERT_TRUE(test::waitUntil([&] { return confirmed == 1; }));
  EXPECT_TRUE(model->error().isEmpty());
}

// A programming error is logged and goes on: it never shows as the generic text.
TEST_F(CodeReauthTest, AProgrammingErrorIsNotShownAsAFailure) {
  class BrokenOtp final : public PhoneOtpClient {
  public:
    QCoro::Task<OtpRequest> requestCode(OtpPurpose, std::optional<QString>) override {
      ++calls;
      throw std::logic_error("otp wired wrong");
      // Not reached, but it makes the function a coroutine: the exception is kept in the task and
      // comes out where the task is awaited, not at the call.
      co_return OtpRequest{};
    }
    QCoro::Task<void> confirmCode(OtpRequest, QString) override { co_return; }
    int calls = 0;
  } broken;
  auto model = panel(&broken);
  model->sendCode();
  test::drainEvents();
  // Shows that the request really ran, so the empty error below is not just the result of nothing
  // having happened.
  EXPECT_EQ(broken.calls, 1);
  EXPECT_TRUE(model->error().isEmpty()) << model->error().toStdString();
}

TEST_F(CodeReauthTest, WithoutPhoneCodesTheUnavailableTextShows) {
  UnavailablePhoneOtpService unavailable;
  auto model = panel(&unavailable);
  model->sendCode();
  ASSERT_TRUE(test::waitUntil([&] { return !model->busy(); }));
  // The request threw before anything was stored, so the panel does not move on to entering a
  // code.
  EXPECT_FALSE(model->codeSent());
  EXPECT_EQ(model->error(), PhoneOtpException::textFor(QStringLiteral("OTP_UNAVAILABLE"), std::nullopt));
}

TEST_F(CodeReauthTest, ARequiredHumanCheckHoldsSendingUntilItsTokenAndTheTokenIsUsedOnce) {
  auto model = panel(&mock_, true);
  EXPECT_FALSE(model->sendEnabled());
  // sendCode() checks sendEnabled() itself, so calling it past a disabled button starts nothing.
  model->sendCode();
  EXPECT_FALSE(model->busy()) << "nothing sent without a token";
  model->humanCheckPassed(QStringLiteral("t"));
  EXPECT_TRUE(model->sendEnabled());
  model->humanCheckExpired();
  EXPECT_FALSE(model->sendEnabled());
  model->humanCheckPassed(QStringLiteral("t"));
  model->sendCode();
  // The token is consumed before the request is awaited, so it is gone even while the request is
  // still running.
  EXPECT_FALSE(model->sendEnabled()) << "busy, and the token is used up";
  ASSERT_TRUE(test::waitUntil([&] { return model->codeSent(); }));
  // With the panel no longer busy, only the used-up token holds sending back; a resend needs a new
  // humanCheckPassed().
  EXPECT_FALSE(model->sendEnabled());
}

}  // namespace
}  // namespace lk
