/*
 * Gives card tests a working store whose two ends can be inspected without going through it.
 * Requests made by the store travel through the client to the fake cloud, with the user id and
 * token read from fixture fields through callbacks. putCloudCard, cloudCard and cloudVersion touch
 * the cloud's state directly, while cached() reads the raw storage value. Tasks are driven by
 * run() on the same virtual timers that the client was given.
 */
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/account/account_card_store.h"
#include "core/api/cloud_api_client.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// A signed-in user of the fake cloud, the real cloud client and card store over it,
// and secure storage in memory, on virtual time.
struct CardStoreFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the store and client fields below let go before the
  // timers and the cloud they work with.
  fakes::FakeCloud cloud;
  VirtualTimerSource timers;
  // The callbacks read these two fields at call time, so a test can change the session midway.
  // Clearing uid also withholds the token; clearing token alone leaves a user id without one.
  std::optional<QString> uid;
  std::optional<QString> token;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<CloudApiClient> client;
  std::shared_ptr<RestAccountCardStore> store;

  void SetUp() override {
    fakes::installCloudRoutes(cloud);
    const std::string id = cloud.addUser("ada@example.com", "Ada").uid;
    uid = QString::fromStdString(id);
    token = QString::fromStdString(cloud.issueIdToken(id));
    client = CloudApiClient::create(
        QString::fromStdString(cloud.baseUrl()), [this] { return idToken(); }, timers);
    // The callbacks capture the fixture itself, so neither the store nor the client may be called
    // after the test object is gone.
    store = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{[this] { return currentUid(); }, client, storage});
  }

  QCoro::Task<std::optional<QString>> currentUid() {
    const std::optional<QString> copy = uid;
    co_return copy;
  }
  QCoro::Task<std::optional<QString>> idToken() {
    const std::optional<QString> copy = uid ? token : std::nullopt;
    co_return copy;
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    return runTaskVirtual(std::move(task), timers);
  }

  // Needs uid to be set, and so do the cloud helpers below that call it; use them before a test
  // clears uid.
  std::string uidText() const { return uid->toStdString(); }
  void putCloudCard(const AccountCard& card) {
    // The document form drops pending marks, so a card placed here never carries them. The ordered
    // JSON type keeps the keys as written, which matters because their order is the order of the
    // NASes.
    const std::string text = card.toDocJson().toText().toStdString();
    cloud.withState([&](fakes::CloudState& s) {
      s.writeCard(uidText(), nlohmann::ordered_json::parse(text), std::nullopt, false);
    });
  }
  std::optional<AccountCard> cloudCard() {
    // The return type is spelled out because the lambda returns either nullopt or a string. The
    // document is copied out as text while the state is held and parsed afterwards.
    const std::optional<std::string> text = cloud.withState([&](fakes::CloudState& s) -> std::optional<std::string> {
      auto it = s.cards.find(uidText());
      if (it == s.cards.end()) return std::nullopt;
      return it->second.doc.dump();
    });
    if (!text) return std::nullopt;
    return AccountCard::fromDocJson(QByteArray::fromStdString(*text));
  }
  int64_t cloudVersion() {
    return cloud.withState([&](fakes::CloudState& s) { return s.cards[uidText()].version; });
  }
  std::optional<AccountCard> cached() {
    // A missing key yields an empty string, which is reported as no cached card instead of being
    // handed to the parser.
    const QString text = storage->values().value(QStringLiteral("cached_account_card"));
    if (text.isEmpty()) return std::nullopt;
    return AccountCard::fromCacheJson(text.toUtf8());
  }
  void fault(const char* method, int status, std::string body = "{}", int times = -1) {
    cloud.server().setFault(method, "/v1/account-card",
                            fakes::Fault{.status = status, .body = std::move(body), .times = times});
  }
  int requests(const char* method) { return cloud.server().requestCount(method, "/v1/account-card"); }
};

// The id, name, address and time are fixed by the arguments and constants, so two entries made
// from the same arguments compare equal.
inline CardNasEntry nasEntry(const char* id, const char* role = "member") {
  CardNasEntry e;
  e.deviceId = QString::fromLatin1(id);
  e.name = QStringLiteral("NAS ") + e.deviceId;
  e.role = QString::fromLatin1(role);
  e.lan.ips = {QStringLiteral("192.0.2.10")};
  e.lastSeen = CardTime::fromMicros(1'767'225'600'000'000);
  return e;
}

inline QStringList idsOf(const AccountCard& card) {
  QStringList out;
  for (const CardNasEntry& e : card.nases) out.append(e.deviceId);
  return out;
}

}  // namespace lk::test
