#pragma once

// The settings controller at the fake NAS on virtual time: a signed-in administrator,
// a card store whose reads can be slowed down on the virtual clock, the test run's
// cloud identity, and a controller made over them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/account/account_card_store.h"
#include "core/http/http_client.h"
#include "core/identity/mock_firebase_auth_service.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// The card as a test sets it; a read may take readDelayMs of virtual time; profile
// writes land on the card and answer whether "the cloud took them".
class TestCardStore final : public AccountCardStore {
public:
  explicit TestCardStore(TimerSource& timers) : timers_(timers) {}

  std::optional<AccountCard> card;
  qint64 readDelayMs = 0;
  bool cloudTakes = true;
  QList<CardProfile> written;
  int reads = 0;

  QCoro::Task<CardReadResult> readDetailed(bool) override {
    ++reads;
    if (readDelayMs > 0) co_await timers_.sleep(readDelayMs);
    CardReadResult result;
    result.authoritative = true;
    result.card = card;
    co_return result;
  }
  QCoro::Task<bool> writeProfile(CardProfile profile) override {
    written.append(profile);
    AccountCard next = card.value_or(AccountCard());
    next.profile = profile;
    card = next;
    const bool taken = cloudTakes;
    co_return taken;
  }
  QCoro::Task<bool> upsertNas(CardNasEntry, bool) override { co_return false; }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  QCoro::Task<void> clearLocal() override { co_return; }

private:
  TimerSource& timers_;
};

inline AccountCard cardNamed(const QString& name, const QString& email = QString()) {
  AccountCard card;
  CardProfile profile;
  profile.displayName = name;
  profile.email = email;
  card.profile = profile;
  return card;
}

// A card whose profile holds a photo and whose active NAS entry records a role.
inline AccountCard cardWithPhoto(const QByteArray& photo, const QString& role) {
  AccountCard card = cardNamed(QStringLiteral("Ana"));
  card.profile->avatarB64 = QString::fromLatin1(photo.toBase64());
  CardNasEntry entry;
  entry.deviceId = QStringLiteral("nas-1");
  entry.role = role;
  card.nases = {entry};
  card.activeDeviceId = entry.deviceId;
  return card;
}

class SettingsControllerFixture : public ::testing::Test {
protected:
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return runTaskVirtual(std::move(task), timers);
  }

  void SetUp() override {
    fakes::installSettingsRoutes(nas);
    nas.withState([](fakes::NasState& s) { s.drives.clear(); });
    user = nas.addUser("owner@example.test", "Owner", "admin").id;
    client = nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  }
  void TearDown() override {
    controller.reset();
    client->close();
  }

  // The repository over whatever client is current.
  std::shared_ptr<SettingsRepository> repository() {
    return std::make_shared<SettingsRepository>([this] { return client; });
  }
  SettingsControllerDeps deps() {
    SettingsControllerDeps d;
    d.timers = &timers;
    d.repository = [this] { return repository(); };
    d.accountCardStore = [this]() -> std::shared_ptr<AccountCardStore> { return cards; };
    d.identity = [this]() -> std::shared_ptr<FirebaseAuthService> { return identity; };
    d.refreshAccountCard = [this] { ++cardRefreshes; };
    return d;
  }
  // A new controller (its load starts), loaded.
  SettingsController& loaded() {
    controller = std::make_unique<SettingsController>(deps());
    run(controller->reload());
    return *controller;
  }
  // Nothing answers at the NAS's address.
  void unreachable() {
    client->close();
    const std::string base = "http://127.0.0.1:" + std::to_string(fakes::closedLoopbackPort());
    client = nasTestClient(base, "token", timers);
  }
  void fail(const char* method, const std::string& path, int status = 500) {
    nas.server().setFault(
        method, path,
        fakes::Fault{.status = status, .body = R"({"error_code":"INTERNAL","message":"The NAS failed"})"});
  }
  void refuse(const char* method, const std::string& path, const char* message) {
    const std::string body = std::string(R"({"error_code":"VALIDATION_REFUSED","message":")") + message + "\"}";
    nas.server().setFault(method, path, fakes::Fault{.status = 400, .body = body});
  }
  // The cloud identity's user: "Mock User", e-mail kIdentityEmail.
  void signInIdentity() { run(identity->signInWithEmailAndPassword(kIdentityEmail, QStringLiteral("pw"))); }
  const QString kIdentityEmail = QStringLiteral("cloud@example.test");

  VirtualTimerSource timers;
  fakes::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<TestCardStore> cards = std::make_shared<TestCardStore>(timers);
  std::shared_ptr<MockFirebaseAuthService> identity = std::make_shared<MockFirebaseAuthService>();
  int cardRefreshes = 0;
  std::unique_ptr<SettingsController> controller;
};

}  // namespace lk::test
