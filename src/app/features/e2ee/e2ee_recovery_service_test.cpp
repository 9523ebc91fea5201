/*
 * Runs the recovery service against an in-process fake cloud and fake NAS, in virtual time. The
 * service comes out of a real E2eeModule, whose dependencies read the fixture's fields, so a test
 * changes the signed-in user, the stored device id or the ID token between calls. Tests plant
 * one-time faults on the servers, reduce a call's result to a short word with outcome(), and then
 * compare the halves each side stores and the requests it received.
 */
#include "features/e2ee/e2ee_recovery_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/cloud_api_client.h"
#include "core/api/token_store.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/secure_storage.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/recovery_escrow.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

constexpr const char* kCloudHalfRoute = "/v1/e2ee-recovery/{id}";

// The stored JSON carries binary fields as base64 text; this gives the raw bytes that unwrapEscrow
// takes.
QByteArray bytesOf(const nlohmann::json& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
}

class E2eeRecoveryTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installCloudRoutes(cloud_);
    fk::installE2eeRoutes(nas_, &cloud_);
    // The same uid is used for the cloud user, the NAS membership and the identity below, so all
    // three describe one account.
    uid_ = cloud_.addUser("me@example.test").uid;
    const std::string userId = fk::addMembership(nas_, uid_, "me@example.test", "owner");
    // The 250 ms are there for the created_at check: a value cut to whole seconds would not match.
    timers_.setWallClock(QDateTime(QDate(2026, 12, 28), QTime(13, 0, 0, 250), Qt::UTC));
    nasClient_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(userId).accessToken, timers_);
    idToken_ = QString::fromStdString(cloud_.issueIdToken(uid_));
    cloud_client_ = CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [this] { return idToken(); }, timers_);
    identity_->user = test::cloudUser(uid_.c_str());
    // The service finds its device id through the token store, so the fake NAS's id is put in the
    // storage beneath it.
    storage_->values()[QString::fromLatin1(NasTokenStore::kActiveDeviceIdKey)] =
        QString::fromStdString(nas_.deviceId());
    E2eeDeps deps;
    deps.timers = &timers_;
    deps.mainClient = [this] { return nasClient_; };
    deps.cloudApiClient = [this] { return cloud_client_; };
    deps.identity = [this]() -> std::shared_ptr<FirebaseAuthService> { return identity_; };
    deps.nasTokenStore = [this] { return tokens_; };
    module_ = std::make_unique<E2eeModule>(std::move(deps));
  }
  void TearDown() override {
    // Destroyed while the client that its dependencies hand out is still open.
    module_.reset();
    nasClient_->close();
  }

  QCoro::Task<std::optional<QString>> idToken() {
    const std::optional<QString> token = idToken_;
    co_return token;
  }

  E2eeRecoveryService& service() { return *module_->e2eeRecoveryService(); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // "ok", "enable", "disable" or the other failure's what().
  QString outcome(QCoro::Task<void> task) {
    // The two recovery exceptions are caught ahead of std::exception, so what() is returned for
    // other failures only.
    try {
      run(std::move(task));
    } catch (const E2eeRecoveryEnableException&) {
      return QStringLiteral("enable");
    } catch (const E2eeRecoveryDisableException&) {
      return QStringLiteral("disable");
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return QStringLiteral("ok");
  }

  std::optional<nlohmann::ordered_json> nasHalf() {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    // The state is shared with the fake server's routes, so it is read under the lock and returned
    // as a copy.
    std::lock_guard lock(st.mutex);
    return st.recovery;
  }
  // The cloud's halves by path value.
  std::map<std::string, nlohmann::json> cloudHalves() {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    std::map<std::string, nlohmann::json> halves;
    // An entry holds more than the half itself, so just its "half" part is taken.
    for (const auto& [id, entry] : st.recoveryHalves) halves[id] = entry.at("half");
    return halves;
  }
  // Counts both servers together, so zero means that neither side was contacted.
  int requests() { return static_cast<int>(nas_.server().requests().size() + cloud_.server().requests().size()); }
  void fail(fk::FakeHttpServer& server, const char* method, const char* path, int status, std::string body = "{}") {
    // times = 1 makes the first matching request fail and lets the next through. That is how an
    // enable's first cloud delete can fail while its clean-up delete succeeds.
    server.setFault(method, path, fk::Fault{.status = status, .body = std::move(body), .times = 1});
  }

  test::VirtualTimerSource timers_;
  fk::FakeCloud cloud_;
  fk::FakeNas nas_;
  std::string uid_;
  QString idToken_;
  std::shared_ptr<HttpClient> nasClient_;
  std::shared_ptr<CloudApiClient> cloud_client_;
  std::shared_ptr<test::ScriptedAuthService> identity_ = std::make_shared<test::ScriptedAuthService>();
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  // Built from storage_, which must therefore stay declared above it.
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::unique_ptr<E2eeModule> module_;
  const QByteArray master_ = generateRandomKey();
};

TEST_F(E2eeRecoveryTest, AFirstEnableSplitsOneEscrowAndASecondReplacesIt) {
  run(service().enablePhoneRecovery(master_));
  std::optional<nlohmann::ordered_json> nas = nasHalf();
  ASSERT_TRUE(nas);
  std::map<std::string, nlohmann::json> cloud = cloudHalves();
  ASSERT_EQ(cloud.size(), 1u);
  ASSERT_EQ(cloud.begin()->first, nas_.deviceId()) << "kept under the NAS's device id";
  // A copy, because the map it comes from is overwritten after the second enable.
  const nlohmann::json first = cloud.begin()->second;
  EXPECT_EQ(first["escrow_id"], (*nas)["escrow_id"]);
  EXPECT_EQ(first["created_at"], timers_.now().toMSecsSinceEpoch()) << "whole milliseconds, UTC";
  EXPECT_EQ(bytesOf(first["escrow_id"]).size(), 16);
  // Unwrapping takes the cloud's key half together with the NAS's fields, so getting master_ back
  // shows that the two sides belong to one escrow.
  EXPECT_EQ(unwrapEscrow(bytesOf(first["rk_cloud"]), bytesOf((*nas)["rk_nas"]), bytesOf((*nas)["escrow_id"]),
                         bytesOf((*nas)["wrapped_master_key"])),
            master_);

  run(service().enablePhoneRecovery(master_));
  nas = nasHalf();
  cloud = cloudHalves();
  ASSERT_TRUE(nas);
  ASSERT_EQ(cloud.size(), 1u);
  const nlohmann::json second = cloud.begin()->second;
  EXPECT_NE(second["escrow_id"], first["escrow_id"]);
  EXPECT_NE(second["rk_cloud"], first["rk_cloud"]);
  EXPECT_EQ(second["escrow_id"], (*nas)["escrow_id"]) << "only the second escrow is left on both sides";
  EXPECT_EQ(unwrapEscrow(bytesOf(second["rk_cloud"]), bytesOf((*nas)["rk_nas"]), bytesOf((*nas)["escrow_id"]),
                         bytesOf((*nas)["wrapped_master_key"])),
            master_);
}

TEST_F(E2eeRecoveryTest, WithoutACloudUserOrADeviceIdNothingIsTouched) {
  const QString key = QString::fromLatin1(NasTokenStore::kActiveDeviceIdKey);
  struct Case {
    const char* label;
    bool user;
    std::optional<QString> deviceId;
  };
  // The first case does have a device id: it shows that a missing user alone is enough to give
  // none.
  const Case cases[] = {
      {"no cloud user", false, QStringLiteral("nas-1")},
      {"an empty device id", true, QString()},
      {"no active NAS", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    identity_->user = c.user ? std::optional(test::cloudUser(uid_.c_str())) : std::nullopt;
    // Removed first so that the "no active NAS" case finds no key at all, unlike the empty value
    // of the case before it.
    storage_->values().remove(key);
    if (c.deviceId) storage_->values()[key] = *c.deviceId;
    // The first call gets the lookup function from the module, the second starts the lookup.
    EXPECT_EQ(run(module_->e2eeRecoveryNasDeviceId()()), std::nullopt);
    EXPECT_EQ(outcome(service().enablePhoneRecovery(master_)), QLatin1String("enable"));
    EXPECT_EQ(outcome(service().deleteCloudHalf()), QLatin1String("disable"));
    // The count is never cleared in this test, so it covers the earlier cases too.
    EXPECT_EQ(requests(), 0);
  }
}

TEST_F(E2eeRecoveryTest, FailuresLeaveTheHalvesAsEachStepPromises) {
  enum class Cloud { newHalf, none };
  struct Case {
    const char* label;
    bool nasServer;  // else the cloud's
    const char* method;
    const char* path;
    int status;
    bool oldNasHalfLeft;
    Cloud cloud;
    int cloudDeletes;
  };
  // The last number counts cloud deletes during the failing enable. A failed NAS put gives 1, the
  // clearing of the old half. A failed NAS delete also gives 1, but that is the clean-up, since
  // the clearing was never reached. The cloud failures give 2, the clearing and the clean-up. In
  // the 503 case the first of those two fails and the second removes the old half.
  const Case cases[] = {
      {"the NAS half's put fails", true, "PUT", fk::kE2eeRecoveryRoute, 500, false, Cloud::newHalf, 1},
      {"the old NAS half cannot be cleared", true, "DELETE", fk::kE2eeRecoveryRoute, 500, true, Cloud::none, 1},
      {"the cloud put fails", false, "PUT", kCloudHalfRoute, 500, false, Cloud::none, 2},
      {"the cloud put needs the phone again", false, "PUT", kCloudHalfRoute, 403, false, Cloud::none, 2},
      {"the old cloud half cannot be cleared", false, "DELETE", kCloudHalfRoute, 503, false, Cloud::none, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A successful enable puts a full escrow on both sides, whatever the previous case left
    // behind.
    run(service().enablePhoneRecovery(master_));
    const nlohmann::json oldCloud = cloudHalves().at(nas_.deviceId());
    const nlohmann::ordered_json oldNas = *nasHalf();
    // Drops the requests of that first enable, so the delete count below covers the failing one
    // alone.
    nas_.server().clearRequests();
    cloud_.server().clearRequests();
    fail(c.nasServer ? nas_.server() : cloud_.server(), c.method, c.path, c.status,
         c.status == 403 ? R"({"code":"PHONE_REAUTH_REQUIRED"})" : "{}");

    // Which step failed does not show in the result: the caller gets the same exception for all
    // five cases.
    EXPECT_EQ(outcome(service().enablePhoneRecovery(master_)), QLatin1String("enable"));
    const std::optional<nlohmann::ordered_json> nas = nasHalf();
    if (c.oldNasHalfLeft) {
      ASSERT_TRUE(nas);
      EXPECT_EQ((*nas)["escrow_id"], oldNas["escrow_id"]);
    } else {
      EXPECT_FALSE(nas) << "the old NAS half is gone from the first write on";
    }
    EXPECT_EQ(cloud_.server().requestCount("DELETE", kCloudHalfRoute), c.cloudDeletes);
    const std::map<std::string, nlohmann::json> cloud = cloudHalves();
    if (c.cloud == Cloud::newHalf) {
      ASSERT_EQ(cloud.size(), 1u);
      // A differing id tells the new half from the old one, which a count of one could not.
      EXPECT_NE(cloud.begin()->second["escrow_id"], oldCloud["escrow_id"]) << "the new cloud half stays";
    } else {
      EXPECT_TRUE(cloud.empty()) << "deleted once more";
    }
    // No fault may carry over, or the next case's opening enable could fail.
    nas_.server().clearFaults();
    cloud_.server().clearFaults();
  }
}

TEST_F(E2eeRecoveryTest, DisableNeedsOnlyTheNasHalfToGo) {
  run(service().enablePhoneRecovery(master_));
  // Hits the second step of the disable, after the NAS half has gone, so the call still succeeds.
  fail(cloud_.server(), "DELETE", kCloudHalfRoute, 500);
  EXPECT_EQ(outcome(service().disablePhoneRecovery()), QLatin1String("ok"));
  EXPECT_FALSE(nasHalf());
  EXPECT_EQ(cloudHalves().size(), 1u) << "the cloud kept its half";

  // Replaces the cloud half left over from above and gives both sides a matching pair again.
  run(service().enablePhoneRecovery(master_));
  cloud_.server().clearRequests();
  fail(nas_.server(), "DELETE", fk::kE2eeRecoveryRoute, 500);
  EXPECT_EQ(outcome(service().disablePhoneRecovery()), QLatin1String("disable"));
  EXPECT_TRUE(nasHalf());
  // With the NAS half still in place the disable stops before the cloud, so the pair stays usable.
  EXPECT_EQ(cloud_.server().requestCount("DELETE", kCloudHalfRoute), 0);

  // The fault is used up by now, so simply calling again completes the disable on both sides.
  EXPECT_EQ(outcome(service().disablePhoneRecovery()), QLatin1String("ok"));
  EXPECT_FALSE(nasHalf());
  EXPECT_TRUE(cloudHalves().empty());
}

TEST_F(E2eeRecoveryTest, DeletingTheCloudHalfTurnsEveryCloudFailureIntoADisableFailure) {
  run(service().enablePhoneRecovery(master_));
  {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    // The inner block releases the lock before the service sends its request.
    std::lock_guard lock(st.mutex);
    st.phoneReauthRequired.insert(uid_);
  }
  EXPECT_EQ(outcome(service().deleteCloudHalf()), QLatin1String("disable")) << "403 PHONE_REAUTH_REQUIRED";
  {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    st.phoneReauthRequired.clear();
  }
  // Succeeds because the refused delete above left the half in place; the call after it then finds
  // none.
  EXPECT_EQ(outcome(service().deleteCloudHalf()), QLatin1String("ok"));
  EXPECT_EQ(outcome(service().deleteCloudHalf()), QLatin1String("disable")) << "404: nothing to delete";
  idToken_.clear();
  EXPECT_EQ(outcome(service().deleteCloudHalf()), QLatin1String("disable")) << "no cloud ID token";

  // A failure that is not the cloud's passes.
  storage_->failWithOther(MemorySecureStorage::kRead);
  // The storage fails while the device id is being read, which deleteHalf awaits outside its try,
  // so the error arrives as neither "disable" nor "ok".
  const QString other = outcome(service().deleteCloudHalf());
  EXPECT_NE(other, QLatin1String("disable"));
  EXPECT_NE(other, QLatin1String("ok"));
}

}  // namespace
}  // namespace lk
