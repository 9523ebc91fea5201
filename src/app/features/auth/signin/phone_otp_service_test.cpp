/*
 * Checks the phone-code client against a fake cloud: error texts, ID-token use, confirming a code,
 * and the choice of implementation. The fixture builds a real PhoneOtpService whose requests reach
 * the fake cloud, runs its tasks with runTaskVirtual, and then looks at both sides: what the
 * identity recorded and what the cloud saw. A test that needs a given answer queues it with script
 * before the call.
 */
#include "features/auth/signin/phone_otp_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/identity/mock_firebase_auth_service.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/cloud_otp_routes.h"
#include "fakes/fake_cloud.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
using test::runTaskVirtual;

// An identity whose ID token is the fake cloud's, and which records custom tokens.
class CloudTokenIdentity final : public FirebaseAuthService {
public:
  std::optional<QString> token;
  bool tokenFails = false;
  QStringList customTokens;
  // Counts attempts, so a read that then throws is counted too.
  int tokenReads = 0;

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> getIdToken() override {
    ++tokenReads;
    // A plain std::runtime_error, not a PhoneOtpException, so the catch-all in post is what has to
    // absorb it.
    if (tokenFails) throw std::runtime_error("no network");
    co_return std::optional<QString>(token);
  }
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString, QString) override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString customToken) override {
    customTokens << customToken;
    co_return {};
  }
  QCoro::Task<void> updateProfile(QString, QString) override { co_return; }
  QCoro::Task<void> signOut() override { co_return; }
  bool signsInThroughBrowser() const override { return false; }
};

// Opens nothing and returns false; it fills openUrl for the desktop identity, whose browser
// sign-in is not exercised here.
QCoro::Task<bool> noBrowser(QUrl) { co_return false; }

class PhoneOtpTest : public ::testing::Test {
protected:
  void SetUp() override {
    fk::installCloudOtpRoutes(cloud);
    uid = cloud.addUser("ada@example.test").uid;
    identity.token = QString::fromStdString(cloud.issueIdToken(uid));
  }
  std::unique_ptr<PhoneOtpService> serviceFor(FirebaseAuthService& who) {
    const QUrl base(QString::fromStdString(cloud.baseUrl()));
    // The client gets the same timers that runTaskVirtual is given, so its timeouts and the task
    // follow one virtual clock.
    return std::make_unique<PhoneOtpService>(HttpClient::create(PhoneOtpService::clientOptions(base), timers), who,
                                             base);
  }
  // Queues one answer for the send route; call it before the request meant to receive it.
  void script(int status, const nlohmann::json& body) {
    std::lock_guard lock(fk::cloudOtp(cloud).mutex);
    fk::cloudOtp(cloud).sendAnswers.push_back(fk::HttpResponse::json(status, body));
  }
  std::vector<nlohmann::json> seen() {
    std::lock_guard lock(fk::cloudOtp(cloud).mutex);
    return fk::cloudOtp(cloud).seen;
  }
  // The text a requestCode fails with.
  std::string failureOf(PhoneOtpClient& service, OtpPurpose purpose = OtpPurpose::signIn) {
    // Only PhoneOtpException is caught: a different exception escapes and fails the test, and a
    // call that succeeds returns a text that no case expects.
    try {
      runTaskVirtual(service.requestCode(purpose, QStringLiteral("+919876543210")), timers);
    } catch (const PhoneOtpException& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Services are locals of each test, so they are destroyed before these members, and identity
  // outlives the service that refers to it.
  test::VirtualTimerSource timers;
  fk::FakeCloud cloud;
  CloudTokenIdentity identity;
  std::string uid;
};

TEST_F(PhoneOtpTest, ErrorAnswersBecomeTheirTexts) {
  const std::string generic = "Something went wrong. Please try again.";
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    std::string text;
  };
  // The delay cases pin the rounding: 61 s reads as 2 minutes, 60 s as 1, and a delay given as
  // text or a fraction counts as missing. The 2xx cases turn on shape: a 201 with {"code":
  // "RATE_LIMITED"} gets past otpAnswerOf as an object, then fails for want of requestId, so its
  // code is not used and the generic text appears.
  const Case cases[] = {
      {"rate limit 61 s",
       429,
       {{"code", "RATE_LIMITED"}, {"retryAfterSec", 61}},
       "Too many codes. Try again in 2 minutes."},
      {"rate limit 60 s",
       429,
       {{"code", "RATE_LIMITED"}, {"retryAfterSec", 60}},
       "Too many codes. Try again in 1 minute."},
      {"rate limit no delay", 429, {{"code", "RATE_LIMITED"}}, "Too many codes. Try again in 1 minute."},
      {"rate limit 600 s",
       429,
       {{"code", "RATE_LIMITED"}, {"retryAfterSec", 600}},
       "Too many codes. Try again in 10 minutes."},
      {"rate limit as text",
       429,
       {{"code", "RATE_LIMITED"}, {"retryAfterSec", "600"}},
       "Too many codes. Try again in 1 minute."},
      {"rate limit fraction",
       429,
       {{"code", "RATE_LIMITED"}, {"retryAfterSec", 90.5}},
       "Too many codes. Try again in 1 minute."},
      {"paused", 503, {{"code", "SMS_PAUSED"}}, "Codes are paused for a short while. Please try again later."},
      {"in use", 409, {{"code", "PHONE_IN_USE"}}, "This number is already used by another Larkspen account."},
      {"not allowed", 400, {{"code", "PHONE_NOT_ALLOWED"}}, "Enter a valid Indian mobile number."},
      {"unavailable",
       503,
       {{"code", "OTP_UNAVAILABLE"}},
       "Phone codes are not available right now. Please try again later."},
      {"locked", 423, {{"code", "OTP_LOCKED"}}, "Too many wrong codes. Try again in an hour."},
      {"unknown code", 400, {{"code", "WHATEVER"}}, generic},
      {"numeric code", 400, {{"code", 42}}, generic},
      {"2xx list", 200, nlohmann::json::array({"requestId", "r"}), generic},
      {"2xx resend as text", 200, {{"requestId", "r"}, {"last2", "10"}, {"resendAfterSec", "30"}}, generic},
      {"2xx without last2", 200, {{"requestId", "r"}, {"resendAfterSec", 30}}, generic},
      {"2xx with a code", 201, {{"code", "RATE_LIMITED"}}, generic},
  };
  auto service = serviceFor(identity);
  for (const Case& c : cases) {
    script(c.status, c.body);
    EXPECT_EQ(failureOf(*service), c.text) << c.name;
  }
  // A dropped connection gives no answer to read and takes the HttpFailure path in post; the 502
  // below has a status but a body that does not parse.
  cloud.server().setFault("POST", "/v1/otp/send", fk::Fault{.drop = true});
  EXPECT_EQ(failureOf(*service), generic) << "transport failure";
  cloud.server().setFault("POST", "/v1/otp/send",
                          fk::Fault{.status = 502, .body = "<html>", .contentType = "text/html"});
  EXPECT_EQ(failureOf(*service), generic) << "not JSON";
}

TEST_F(PhoneOtpTest, OnlyLinkAndReauthCarryTheIdTokenAndOnlyWhenOneCanBeHad) {
  auto service = serviceFor(identity);
  const OtpRequest signIn =
      runTaskVirtual(service->requestCode(OtpPurpose::signIn, QStringLiteral("+919876543210")), timers);
  EXPECT_EQ(signIn.last2, "10");
  EXPECT_EQ(signIn.purpose, OtpPurpose::signIn);
  EXPECT_EQ(signIn.phone, "+919876543210");
  // Sign-in must not even ask for a token: the count shows the read was skipped, not just that the
  // header was left off.
  EXPECT_EQ(identity.tokenReads, 0);
  runTaskVirtual(service->requestCode(OtpPurpose::link, QStringLiteral("+14155552671")), timers);
  runTaskVirtual(service->requestCode(OtpPurpose::reauth), timers);
  // The token read now throws, yet the request still goes out: it is the fourth one seen, with an
  // empty authorization. The error text comes from the answer to it.
  identity.tokenFails = true;
  EXPECT_EQ(failureOf(*service, OtpPurpose::reauth), "Something went wrong. Please try again.");

  const auto requests = seen();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["authorization"], "");
  EXPECT_EQ(requests[0]["body"], (nlohmann::json{{"purpose", "sign_in"}, {"phone", "+919876543210"}}));
  EXPECT_EQ(requests[1]["authorization"], "Bearer " + identity.token->toStdString());
  EXPECT_EQ(requests[2]["authorization"], "Bearer " + identity.token->toStdString());
  // Without a phone the body holds the purpose alone; a null phone key would fail this comparison.
  EXPECT_EQ(requests[2]["body"], (nlohmann::json{{"purpose", "reauth"}}));
  EXPECT_EQ(requests[3]["authorization"], "");
}

TEST_F(PhoneOtpTest, AConfirmedCodeSignsTheIdentityInWithItsCustomToken) {
  auto service = serviceFor(identity);
  const OtpRequest request =
      runTaskVirtual(service->requestCode(OtpPurpose::signIn, QStringLiteral("+919876543210")), timers);
  try {
    // The wrong try must not use up the request, as the same one is confirmed below.
    runTaskVirtual(service->confirmCode(request, QStringLiteral("000000")), timers);
    ADD_FAILURE() << "a wrong code was accepted";
  } catch (const PhoneOtpException& e) {
    EXPECT_STREQ(e.what(), "That code is not right or has expired. Request a new one.");
  }
  runTaskVirtual(service->confirmCode(request, QString::fromStdString(fk::cloudOtp(cloud).code)), timers);
  // Exactly one token: the refused code did not get as far as signInWithCustomToken.
  ASSERT_EQ(identity.customTokens.size(), 1);
  EXPECT_TRUE(identity.customTokens[0].startsWith("custom-"));
  // Calls with the signIn purpose read no ID token in post, so the single read is the one that
  // ends confirmCode.
  EXPECT_EQ(identity.tokenReads, 1);  // read afresh after the sign-in
  const auto requests = seen();
  EXPECT_EQ(requests.back()["body"]["phone"], "+919876543210");
}

TEST_F(PhoneOtpTest, OnTheDesktopConfirmingFailsAfterTheCloudAcceptedTheCode) {
  MemorySecureStorage storage;
  BrowserLoopbackAuthService::Options options;
  options.openUrl = &noBrowser;
  BrowserLoopbackAuthService desktop(options, storage, HttpClient::create({}, timers), timers);
  auto service = serviceFor(desktop);
  const OtpRequest request =
      runTaskVirtual(service->requestCode(OtpPurpose::signIn, QStringLiteral("+919876543210")), timers);
  try {
    // The right code is sent, so the failure comes from the identity check after the cloud's
    // answer and is an UnsupportedOperation, not a PhoneOtpException.
    runTaskVirtual(service->confirmCode(request, QString::fromStdString(fk::cloudOtp(cloud).code)), timers);
    ADD_FAILURE() << "confirmed on the desktop";
  } catch (const UnsupportedOperation& e) {
    EXPECT_STREQ(e.what(), "Custom-token sign-in is not used on desktop");
  }
  std::lock_guard lock(fk::cloudOtp(cloud).mutex);
  EXPECT_TRUE(fk::cloudOtp(cloud).requests.empty());  // spent at the cloud
}

TEST_F(PhoneOtpTest, TheChoiceFollowsTheIdentityAndTheTestRun) {
  MockFirebaseAuthService testIdentity;
  const QUrl base(QString::fromStdString(cloud.baseUrl()));
  int clients = 0;
  auto make = [&](HttpClientOptions o) {
    ++clients;
    EXPECT_EQ(o.connectTimeoutMs, 10000);
    EXPECT_EQ(o.receiveTimeoutMs, 20000);
    EXPECT_EQ(o.sendTimeoutMs, 20000);
    return HttpClient::create(std::move(o), timers);
  };
  auto mock = choosePhoneOtpService(testIdentity, true, base, make);
  auto unavailable = choosePhoneOtpService(testIdentity, false, base, make);
  // The identity outweighs testRun: this one is not a test substitute, so it gets the real service
  // even in a test run.
  auto real = choosePhoneOtpService(identity, true, base, make);
  EXPECT_TRUE(dynamic_cast<MockPhoneOtpService*>(mock.get()));
  EXPECT_TRUE(dynamic_cast<UnavailablePhoneOtpService*>(unavailable.get()));
  EXPECT_TRUE(dynamic_cast<PhoneOtpService*>(real.get()));
  EXPECT_EQ(clients, 1);

  EXPECT_EQ(failureOf(*unavailable), "Phone codes are not available right now. Please try again later.");
  EXPECT_THROW(runTaskVirtual(unavailable->confirmCode({}, QStringLiteral("907431")), timers), PhoneOtpException);

  struct Digits {
    std::optional<QString> phone;
    const char* last2;
  };
  // Separators are skipped before the last two digits are taken, so "(1)0" gives 10; "+1" has a
  // single digit and falls back to 00.
  const Digits digits[] = {
      {QStringLiteral("+91 98765-432(1)0"), "10"}, {QStringLiteral("+1"), "00"}, {std::nullopt, "00"}};
  for (const Digits& d : digits) {
    const OtpRequest r = runTaskVirtual(mock->requestCode(OtpPurpose::link, d.phone), timers);
    EXPECT_EQ(r.last2, d.last2);
    EXPECT_EQ(r.requestId, "mock-request");
  }
  // The mock looks at the code alone, so an empty request is enough here and below.
  EXPECT_THROW(runTaskVirtual(mock->confirmCode({}, QStringLiteral("123456")), timers), PhoneOtpException);
  EXPECT_FALSE(testIdentity.currentUser());
  runTaskVirtual(mock->confirmCode({}, QStringLiteral("907431")), timers);
  ASSERT_TRUE(testIdentity.currentUser());
  EXPECT_TRUE(seen().empty());  // nothing reached the cloud
}

TEST(PhoneOtpTexts, MaskedPhoneShowsTheLastTwoDigits) {
  // The bullets are written as UTF-8 here and as escapes in maskedPhone; both spellings must give
  // the same characters.
  EXPECT_EQ(maskedPhone(QStringLiteral("42")), QString::fromUtf8("•••• ••• •42"));
}

}  // namespace
}  // namespace lk
