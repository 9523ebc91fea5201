/*
 * Builds clients of one account that share a fake NAS, a fake cloud and a virtual clock, so that
 * one can act on what another has stored. The dependencies handed to the module are callbacks that
 * look up the client's members when called. The fixture opens client A before a test and leaves B
 * to the tests that need it; tasks go through run, or through failure when an exception is
 * expected. Holding a derivation lets a test step in between its start and its end.
 */
#pragma once

// The encryption feature over a fake NAS and cloud: the module as the graph builds
// it, with a fast key deriver (counted, and held on request) unless a test asks for
// the real one.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/cloud_api_client.h"
#include "core/api/token_store.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/pending.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_flows.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::e2ee_test {

namespace fk = fakes;

// One client of the account: its own HTTP client, uploader, file API and module.
class E2eeClient {
public:
  // Defaults give the fast deriver and a signed-in cloud user; cloudUser = false leaves the
  // identity without a user, though the id token is still issued.
  struct Options {
    bool realDerivation = false;
    bool cloudUser = true;
  };

  E2eeClient(fk::FakeNas& nas, fk::FakeCloud& cloud, const std::string& userId, const std::string& uid,
             test::VirtualTimerSource& timers, QString privateFolder, Options options)
      : timers_(timers) {
    client_ = test::nasTestClient(nas.baseUrl(), nas.signIn(userId).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    files_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    idToken_ = QString::fromStdString(cloud.issueIdToken(uid));
    cloudClient_ = CloudApiClient::create(
        QString::fromStdString(cloud.baseUrl()), [this] { return idToken(); }, timers_);
    if (options.cloudUser) identity_->user = test::cloudUser(uid.c_str());
    // Written straight into the storage behind tokens_, so the token store finds this NAS as the
    // active device without a sign-in step.
    storage_->values()[QString::fromLatin1(NasTokenStore::kActiveDeviceIdKey)] = QString::fromStdString(nas.deviceId());
    E2eeDeps deps;
    deps.timers = &timers_;
    deps.mainClient = [this] { return client_; };
    deps.activeUploader = [this] { return uploader_.get(); };
    deps.uploaderFor = [this](const QString&) { return uploader_.get(); };
    deps.cloudApiClient = [this] { return cloudClient_; };
    deps.identity = [this]() -> std::shared_ptr<FirebaseAuthService> { return identity_; };
    deps.nasTokenStore = [this] { return tokens_; };
    deps.filesRepository = [this]() -> std::shared_ptr<FilesRepository> { return files_; };
    if (!options.realDerivation)
      deps.kekDeriver = [this](QString p, QByteArray s, KdfParams k) {
        return fastDerive(std::move(p), std::move(s), std::move(k));
      };
    deps.privateFolder = [privateFolder] { return privateFolder; };
    module_ = std::make_unique<E2eeModule>(std::move(deps));
  }
  // The module goes first because its callbacks use the uploader through a bare pointer, and the
  // uploader goes before the client it reaches is closed.
  ~E2eeClient() {
    module_.reset();
    uploader_.reset();
    client_->close();
  }

  E2eeSessionController& session() { return module_->e2eeSession(); }
  E2eeFlows& flows() { return *module_->e2eeFlows(); }
  E2eeModule& module() { return *module_; }
  FilesRepository& files() { return *files_; }
  test::ScriptedAuthService& identity() { return *identity_; }
  const QString& idTokenText() const { return idToken_; }

  // The next derivations wait until the gate is set.
  void holdDerivations() { gate_ = Pending<void>::create(); }
  void releaseDerivations() {
    if (gate_) gate_->set();
  }
  int derivations() const { return derivations_; }

private:
  QCoro::Task<std::optional<QString>> idToken() {
    const std::optional<QString> token = idToken_;
    co_return token;
  }
  // A quick stand-in for Argon2id: HKDF of the passphrase under the salt.
  QCoro::Task<QByteArray> fastDerive(QString passphrase, QByteArray salt, KdfParams) {
    // Counted before the gate, so a test can wait for the count and know that the derivation has
    // begun but not ended.
    ++derivations_;
    // The local pointer keeps this gate alive across the wait even if holdDerivations puts a new
    // one in gate_. The gate is read once here, so a hold set later does not stop this derivation.
    std::shared_ptr<Pending<void>> gate = gate_;
    if (gate) co_await *gate;
    // KD normalization makes the two spellings of an accented letter, one code point or letter
    // plus accent, give the same key. The result has 32 bytes.
    co_return hkdfSha256(passphrase.normalized(QString::NormalizationForm_KD).toUtf8(), salt, "fast-kek", 32);
  }

  test::VirtualTimerSource& timers_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> files_;
  QString idToken_;
  std::shared_ptr<CloudApiClient> cloudClient_;
  std::shared_ptr<test::ScriptedAuthService> identity_ = std::make_shared<test::ScriptedAuthService>();
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  // Initialized from storage_, which therefore has to be declared above it.
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::shared_ptr<Pending<void>> gate_;
  int derivations_ = 0;
  std::unique_ptr<E2eeModule> module_;
};

class E2eeFixture : public ::testing::Test {
public:
  void SetUp() override {
    fk::installCloudRoutes(cloud_);
    fk::installE2eeRoutes(nas_, &cloud_);
    uid_ = cloud_.addUser("me@example.test").uid;
    userId_ = fk::addMembership(nas_, uid_, "me@example.test", "owner");
    a_ = makeClient({});
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
  }

  // User, uid, clock and private folder are the same for each call, so two clients stand for two
  // apps of one account and differ in their options and in their own token storage.
  std::unique_ptr<E2eeClient> makeClient(E2eeClient::Options options) {
    return std::make_unique<E2eeClient>(nas_, cloud_, userId_, uid_, timers_, dir_.path(), options);
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // The type of failure a call ends with: "ok", or the what() of the exception.
  template <typename T>
  std::string failure(QCoro::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "ok";
  }
  std::optional<nlohmann::ordered_json> storedKeys() {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    // Returned as a copy made under the mutex, so comparisons need no lock; empty while the NAS
    // has no record.
    std::lock_guard lock(st.mutex);
    return st.keys;
  }
  // Sets encryption up on client A with "correct horse" and leaves it unlocked.
  E2eePendingSetup setUp() {
    E2eePendingSetup pending = run(a_->session().prepareSetup(QStringLiteral("correct horse")));
    run(a_->session().commitSetup(pending, false));
    return pending;
  }

  test::VirtualTimerSource timers_;
  test::TempDir dir_;
  fk::FakeCloud cloud_;
  fk::FakeNas nas_;
  std::string uid_;
  std::string userId_;
  // Declared after the fakes and the timers: members are destroyed in reverse order, so the
  // clients go before the things they refer to.
  std::unique_ptr<E2eeClient> a_;
  std::unique_ptr<E2eeClient> b_;
};

}  // namespace lk::e2ee_test
