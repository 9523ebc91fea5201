/*
 * Runs the account lock against an in-process NAS and cloud, with the real token store, HTTP
 * clients, sign-in repository and recovery service between them. The fixture signs one user in,
 * then builds services whose operations read its members when called, so a test can change the
 * current NAS or the repository under a service that already exists. Some tests await the lock
 * directly; the others drive the dialog's content object and poll its phase. Outcomes are judged
 * by the result, the stored token and the requests the fakes counted. The use count of the
 * recovery service tells when a detached lock has ended.
 */
#include "features/notifications/lock/account_lock_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/api/cloud_api_client.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/identity/fixed_device_model_test_fake.h"
#include "core/identity/install_identity.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "features/auth/auth_repository.h"
#include "features/e2ee/e2ee_recovery_service.h"
#include "features/notifications/lock/lock_account_content.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// The active NAS signed in through the token store, the lock over the real sign-in
// repository, and phone recovery's cloud half at the fake cloud.
class AccountLockTest : public ::testing::Test {
protected:
  // The order matters: the user must exist in the cloud before its uid can become a NAS
  // membership, and the NAS must sign that member in before there is a pair to save. The
  // repository and the recovery service come last because they take the clients made just before.
  AccountLockTest() {
    fk::installNasAuthRoutes(nas_);
    fk::installCloudRoutes(cloud_);
    uid_ = cloud_.addUser("me@example.test").uid;
    userId_ = fk::addMembership(nas_, uid_, "me@example.test", "owner");
    deviceId_ = QString::fromStdString(nas_.deviceId());
    storage_->values()[QString::fromLatin1(NasTokenStore::kActiveDeviceIdKey)] = deviceId_;
    const auto pair = nas_.signIn(userId_);
    // Kept so that a test can tell a replaced token from the one of the first sign-in.
    firstAccess_ = QString::fromStdString(pair.accessToken);
    test::runTaskVirtual(tokens_->save(deviceId_, firstAccess_, QString::fromStdString(pair.refreshToken)), timers_);
    client_ = buildNasDio(QUrl(QString::fromStdString(nas_.baseUrl())), active_, {}, timers_);
    cloudClient_ = CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [this] { return idToken(); }, timers_);
    repository_ = std::make_shared<AuthRepository>(client_, active_, identity_);
    recovery_ = std::make_shared<E2eeRecoveryService>(nullptr, cloudClient_, [this] { return recoveryDevice(); });
    // By default the current NAS is the one an alert names, so the NAS check passes unless a test
    // changes this.
    current_ = deviceId_;
  }
  ~AccountLockTest() override {
    // A lock whose dialog went runs on unseen, holding the recovery service (its copy of
    // the operations) until it ends: it must end while the clients' timers are still here.
    EXPECT_TRUE(test::waitUntil([this] { return recovery_.use_count() == 1; }));
    client_->close();
    if (refusedClient_) refusedClient_->close();
    test::drainEvents();
  }

  QCoro::Task<std::optional<QString>> idToken() { co_return QString::fromStdString(cloud_.issueIdToken(uid_)); }
  QCoro::Task<std::optional<QString>> recoveryDevice() { co_return std::optional<QString>(deviceId_); }
  // The unreachable co_return makes this a coroutine: the exception is stored in the task and
  // surfaces where it is awaited. Without it, the call itself would throw before any task existed.
  static QCoro::Task<std::optional<QString>> failingToken() {
    throw std::runtime_error("no push here");
    co_return std::nullopt;
  }

  // The first three operations go through `this`, so replacing current_ or repository_ also
  // affects services made earlier. The try-again steps below depend on that.
  std::shared_ptr<const AccountLockService> service() {
    AccountLockService::Operations ops;
    ops.currentNasId = [this] { return current_; };
    ops.pushToken = [this]() -> QCoro::Task<std::optional<QString>> {
      ++tokenReads_;
      return failingToken();
    };
    ops.lockCall = [this](QString id, std::optional<QString> token) {
      return repository_->lockAccount(std::move(id), std::move(token));
    };
    // Captured by value, unlike the others: each copy of the operations adds one owner to
    // recovery_. Its use count is therefore back at 1 only when the services and the locks still
    // running have all gone.
    ops.deleteCloudHalf = [svc = recovery_] { return svc->deleteCloudHalf(); };
    return std::make_shared<AccountLockService>(std::move(ops));
  }
  // Stores a recovery half under this NAS's device id. Planting again overwrites the entry, so
  // there is at most one half to remove.
  void plantCloudHalf() {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    st.recoveryHalves[deviceId_.toStdString()] = {{"uid", uid_}, {"half", {{"escrow_id", "e"}}}};
  }
  bool cloudHalfKept() {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    return st.recoveryHalves.count(deviceId_.toStdString()) > 0;
  }
  // Counts from the start of the test and for whichever id was in the path; a loop over cases has
  // to compare with the count before its own step.
  int cloudDeletes() { return cloud_.server().requestCount("DELETE", "/v1/e2ee-recovery/{id}"); }
  int locks() { return nas_.server().requestCount("POST", "/api/v1/auth/lock"); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // The dialog's content through to the end of its run.
  void startAndSettle(LockAccountContent& content) {
    // The wait only looks for a phase other than working, so it relies on start() entering that
    // phase before it returns. If confirm or an earlier error were still showing, the wait would
    // end at once.
    content.start();
    ASSERT_TRUE(test::waitUntil([&] { return content.phaseValue() != LockAccountContent::Phase::working; }));
  }

  // Members are destroyed in reverse order, so the timers and the two fakes, declared first,
  // outlive the clients that use them.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  fk::FakeCloud cloud_;
  std::string uid_;
  std::string userId_;
  QString deviceId_;
  QString firstAccess_;
  std::optional<QString> current_;
  int tokenReads_ = 0;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::shared_ptr<ActiveNasTokenStore> active_ = std::make_shared<ActiveNasTokenStore>(tokens_);
  test::FixedDeviceModel model_;
  // Binds to the storage object and the model, so both must be declared above it; the token stores
  // above depend on storage_ in the same way.
  InstallIdentity identity_{*storage_, model_};
  std::shared_ptr<HttpClient> client_;
  // Set only by the refused-connection case. It is held here so that the destructor can close it
  // after repository_ has moved back to the normal client.
  std::shared_ptr<HttpClient> refusedClient_;
  std::shared_ptr<CloudApiClient> cloudClient_;
  std::shared_ptr<AuthRepository> repository_;
  std::shared_ptr<E2eeRecoveryService> recovery_;
};

TEST_F(AccountLockTest, ALockSendsTheNotificationAloneAndStoresTheNewPair) {
  const AccountLockResult result = run(service()->lock(QStringLiteral("n-1"), deviceId_));
  EXPECT_EQ(result, AccountLockResult{});
  EXPECT_EQ(tokenReads_, 1);  // asked, failed, counted as none
  const auto sent = nas_.server().requests("POST", "/api/v1/auth/lock");
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so a push token field, even a null one, would fail here.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"notification_id", "n-1"}}));
  const std::optional<QString> stored = run(tokens_->access(deviceId_));
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, firstAccess_);
  EXPECT_EQ(cloudDeletes(), 0);  // no recovery_was_on: no cloud call
}

TEST_F(AccountLockTest, TheNasCheckAndTheCloudHalfDecideTheOutcome) {
  struct Case {
    const char* label;
    std::optional<QString> current;
    std::optional<QString> alertNas;
    // None leaves the flag unset at the NAS, which the lock treats like false: no cloud call and a
    // default result.
    std::optional<bool> recoveryWasOn;
    // True plants a half before the case; false does not remove one that an earlier case left.
    bool cloudHalf;
    // Expected.
    bool mismatch;
    AccountLockResult result;
    int cloudDeletes;
  };
  const QString other = QStringLiteral("another-nas");
  // The order of the last two cases matters. Halves planted for the mismatch and not-on cases are
  // never deleted there, so one is still stored until "half removed" takes it. Only then does the
  // last case find nothing and get {true, true}; placed earlier, it would delete a leftover and
  // get {true, false}.
  const Case cases[] = {
      {"another NAS's alert", deviceId_, other, true, true, true, {}, 0},
      {"an alert with a NAS id and no current NAS", std::nullopt, deviceId_, true, true, true, {}, 0},
      {"an alert without a NAS id skips the check", std::nullopt, std::nullopt, std::nullopt, false, false, {}, 0},
      {"recovery was not on", deviceId_, deviceId_, false, true, false, {}, 0},
      {"recovery was on, half removed", deviceId_, deviceId_, true, true, false, {true, false}, 1},
      {"recovery was on, no half to remove", deviceId_, deviceId_, true, false, false, {true, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    current_ = c.current;
    fk::nasAuthState(nas_).recoveryWasOn = c.recoveryWasOn;
    if (c.cloudHalf) plantCloudHalf();
    const int locksBefore = locks();
    const int deletesBefore = cloudDeletes();
    try {
      const AccountLockResult result = run(service()->lock(QStringLiteral("n-2"), c.alertNas));
      EXPECT_FALSE(c.mismatch);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(locks() - locksBefore, 1);
    } catch (const LockNasMismatch&) {
      // The mismatch must come before the request: the lock count is unchanged here, while a
      // matching case raises it by exactly 1.
      EXPECT_TRUE(c.mismatch);
      EXPECT_EQ(locks(), locksBefore);  // nothing sent
    }
    EXPECT_EQ(cloudDeletes() - deletesBefore, c.cloudDeletes);
    if (c.result.recoveryWasOn) {
      EXPECT_FALSE(cloudHalfKept());
    }
    // Every case signed in again for the next.
    current_ = deviceId_;
  }
}

TEST_F(AccountLockTest, TheDialogShowsEachFailureByItsText) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::optional<QString> alertNas;
    QString text;
  };
  const Case cases[] = {
      {"install too new", [&] { fk::nasAuthState(nas_).lockInstallTooNew = true; }, deviceId_,
       QString::fromLatin1(LockAccountContent::kInstallTooNewText)},
      {"another NAS error: its message",
       [&] {
         // The fault applies once, so the first lock gets the 429 and its message, and the second
         // attempt reaches the normal route.
         nas_.server().setFault("POST", "/api/v1/auth/lock",
                                fk::Fault{.status = 429,
                                          .body = R"({"error_code":"RATE_LIMIT_LOCK","message":"Slow down, please"})",
                                          .times = 1});
       },
       deviceId_, QStringLiteral("Slow down, please")},
      {"another NAS", [] {}, QStringLiteral("elsewhere"), QString::fromLatin1(LockAccountContent::kMismatchText)},
      {"an answer that never comes",
       [&] { nas_.server().setFault("POST", "/api/v1/auth/lock", fk::Fault{.drop = true, .times = 1}); }, deviceId_,
       QString::fromLatin1(LockAccountContent::kUnreachableText)},
      {"a refused connection",
       [&] {
         const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(fk::closedLoopbackPort()));
         refusedClient_ = buildNasDio(closed, active_, {}, timers_);
         // Replaced before the content is made, but the lock operation would pick it up later too,
         // as it reads repository_ at each call.
         repository_ = std::make_shared<AuthRepository>(refusedClient_, active_, identity_);
       },
       deviceId_, QString::fromLatin1(LockAccountContent::kUnreachableText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fk::nasAuthState(nas_).lockInstallTooNew = false;
    c.arrange();
    LockAccountContent content(service(), QStringLiteral("n-3"), c.alertNas);
    EXPECT_EQ(content.phase(), QStringLiteral("confirm"));
    startAndSettle(content);
    EXPECT_EQ(content.phase(), QStringLiteral("error"));
    EXPECT_EQ(content.errorText(), c.text);
    // "Try again" runs the whole lock again, NAS check included.
    fk::nasAuthState(nas_).lockInstallTooNew = false;
    // Undoes the refused connection for the existing content, whose service now calls through this
    // repository.
    repository_ = std::make_shared<AuthRepository>(client_, active_, identity_);
    // Stands for switching to the alert's NAS. In the mismatch case both sides become "elsewhere"
    // and the check passes; in the others this is deviceId_ again.
    current_ = c.alertNas;
    startAndSettle(content);
    EXPECT_EQ(content.phase(), QStringLiteral("done"));
    EXPECT_FALSE(content.hasError());
    current_ = deviceId_;
  }
}

// No half is planted at first, so the cloud removal fails while the lock itself succeeds: the
// phase is done, not error, with the failure flag set.
TEST_F(AccountLockTest, ACloudHalfLeftBehindCanBeRetriedUntilItGoes) {
  fk::nasAuthState(nas_).recoveryWasOn = true;
  LockAccountContent content(service(), QStringLiteral("n-4"), std::nullopt);
  startAndSettle(content);
  EXPECT_EQ(content.phase(), QStringLiteral("done"));
  EXPECT_TRUE(content.recoveryWasOn());
  EXPECT_TRUE(content.cloudHalfFailed());

  // A failed retry leaves the failure line; the button is disabled while it runs.
  content.retryCloudHalf();
  EXPECT_TRUE(content.retrying());
  content.retryCloudHalf();  // ignored while retrying
  ASSERT_TRUE(test::waitUntil([&] { return !content.retrying(); }));
  EXPECT_TRUE(content.cloudHalfFailed());
  // One delete from the lock and one from the first retry; the call made while retrying sent
  // nothing.
  EXPECT_EQ(cloudDeletes(), 2);

  plantCloudHalf();
  content.retryCloudHalf();
  ASSERT_TRUE(test::waitUntil([&] { return !content.retrying(); }));
  // A successful retry clears only the failure flag; the result still says that recovery was on.
  EXPECT_TRUE(content.recoveryWasOn());
  EXPECT_FALSE(content.cloudHalfFailed());
  EXPECT_FALSE(cloudHalfKept());
}

TEST_F(AccountLockTest, ALockWhoseDialogWentFinishesUnseen) {
  fk::nasAuthState(nas_).recoveryWasOn = true;
  plantCloudHalf();
  // The delay keeps the answer pending long enough for the content to be destroyed between the
  // request's arrival and its reply.
  nas_.server().setFault("POST", "/api/v1/auth/lock", fk::Fault{.delayMs = 300, .times = 1});
  // The content is the only holder of this service, so reset() drops both, and the lock goes on
  // with its own copy of the operations.
  auto content = std::make_unique<LockAccountContent>(service(), QStringLiteral("n-5"), deviceId_);
  content->start();
  ASSERT_TRUE(test::waitUntil([&] { return locks() == 1; }));
  content.reset();
  // The NAS's answer still stores its pair, and the cloud half still goes (the run holds
  // the recovery service until its end).
  ASSERT_TRUE(test::waitUntil([&] { return recovery_.use_count() == 1; }));
  EXPECT_EQ(cloudDeletes(), 1);
  EXPECT_FALSE(cloudHalfKept());
  EXPECT_NE(run(tokens_->access(deviceId_)), firstAccess_);
}

}  // namespace
}  // namespace lk
