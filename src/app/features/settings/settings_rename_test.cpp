// The rename of the active NAS: what the NAS's answer confirms, and how the confirmed
// name reaches the cached profile, the connection manager, the account card (through
// the store's own merge) and the dashboard, at the fake NAS on virtual time.

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/rename_routes.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// A card held in memory and changed by the store's own merge; a read can fail.
class MergingCardStore final : public AccountCardStore {
public:
  // None until a test sets it or the first upsert creates it.
  std::optional<AccountCard> card;
  bool readFails = false;
  // Each upsert in call order, with its makeActive flag.
  QList<QPair<CardNasEntry, bool>> upserts;

  QCoro::Task<CardReadResult> readDetailed(bool) override {
    // Thrown inside the coroutine, so the failure reaches whoever awaits the read.
    if (readFails) throw std::runtime_error("the card is out of reach");
    CardReadResult result;
    result.authoritative = true;
    result.card = card;
    co_return result;
  }
  QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) override {
    upserts.append({entry, makeActive});
    // With no card yet the merge starts from an empty one. What an existing entry keeps is
    // therefore decided by the real merge code, not by this fake.
    card = card_changes::upsertNas(card.value_or(AccountCard()), entry, makeActive);
    co_return true;
  }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  QCoro::Task<bool> writeProfile(CardProfile) override { co_return false; }
  QCoro::Task<void> clearLocal() override { co_return; }
};

// The profile and the existing card entry both use this block, so a P2P block that was lost or
// altered shows up as an inequality.
P2PDetails p2pBlock() {
  P2PDetails p2p;
  p2p.enabled = true;
  p2p.publicKey = QStringLiteral("pk-1");
  p2p.certFingerprint = QStringLiteral("fp-1");
  p2p.signalKey = QStringLiteral("sk-1");
  return p2p;
}

class SettingsRename : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    // The base goes first: the routes and the profile below need its fake NAS.
    SettingsControllerFixture::SetUp();
    fk::installRenameRoutes(nas);
    profile = ConnectionProfile();
    profile->deviceId = QString::fromStdString(nas.deviceId());
    profile->deviceName = QStringLiteral("Larkspen NAS");
    profile->lan.ips = {QStringLiteral("192.0.2.7")};
    profile->lan.port = 7070;
    profile->p2p = p2pBlock();
    // The controller is built with the rename's dependencies and loaded once, so each test starts
    // from a loaded state.
    controller = std::make_unique<SettingsController>(renameDeps());
    run(controller->reload());
  }
  SettingsControllerDeps renameDeps() {
    SettingsControllerDeps d = deps();
    // The callbacks look at the fixture's members when called, so a test can still swap the
    // profile or the card after SetUp.
    d.accountCardStore = [this]() -> std::shared_ptr<AccountCardStore> { return store; };
    d.currentProfile = [this] { return profile; };
    d.persistProfile = [this](ConnectionProfile p) { return record(persisted, std::move(p)); };
    d.configure = [this](std::optional<ConnectionProfile> p) { return record(configured, *p); };
    d.focusDashboardOn = [this](const QString& id) { focused.append(id); };
    return d;
  }
  // The list is held by reference and must outlive the task; the fixture's own lists do. Nothing
  // is written back to `profile`, so it keeps its old name throughout a test.
  static QCoro::Task<void> record(QList<ConnectionProfile>& into, ConnectionProfile p) {
    into.append(std::move(p));
    co_return;
  }
  // The failure of a rename, as its kind: "api:<code>", "format" or "" for none.
  std::string renameFailure(const QString& name) {
    // Only these two kinds are turned into text; any other exception escapes and fails the test.
    try {
      run(controller->renameDevice(name));
    } catch (const ApiException& e) {
      return "api:" + e.code().toStdString();
    } catch (const JsonFormatError&) {
      return "format";
    }
    return "";
  }
  // The name the fake NAS itself holds, whatever the profile or the card say.
  QString deviceName() {
    return QString::fromStdString(nas.withState([](const fk::NasState& s) { return s.device.name; }));
  }

  std::optional<ConnectionProfile> profile;
  std::shared_ptr<MergingCardStore> store = std::make_shared<MergingCardStore>();
  QList<ConnectionProfile> persisted;
  QList<ConnectionProfile> configured;
  QStringList focused;
};

// What the NAS's answer confirms: its `name`, the name sent without one; any other
// shape fails without touching anything local.
TEST_F(SettingsRename, TheReplyDecidesTheConfirmedName) {
  struct Case {
    const char* reply;  // nullptr: the route's own {"name": <sent>}
    const char* confirmed;
    std::string failure;
  };
  // A missing `name` confirms the "Den" that was sent, but a null one counts as not text and
  // fails. The first two good cases tell the sent name from the answered one.
  const Case cases[] = {
      {nullptr, "Den", ""},
      {R"j({"name":"Den (NAS)"})j", "Den (NAS)", ""},
      {"{}", "Den", ""},
      {R"({"name":7})", nullptr, "format"},
      {R"({"name":null})", nullptr, "format"},
      {R"(["Den"])", nullptr, "format"},
      {R"("Den")", nullptr, "format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "route's own");
    {
      // The inner block ends the lock before the rename is sent, so it is not held while the NAS
      // answers.
      std::lock_guard lock(fk::renameRouteState(nas).mutex);
      fk::renameRouteState(nas).replyBody = c.reply ? std::optional<std::string>(c.reply) : std::nullopt;
    }
    // All cases share one fixture, so the records of the previous case are emptied first.
    persisted.clear();
    configured.clear();
    focused.clear();
    EXPECT_EQ(renameFailure(QStringLiteral("Den")), c.failure);
    if (c.confirmed) {
      // Asserted, not expected: front() on an empty list is not allowed.
      ASSERT_EQ(configured.size(), 1);
      EXPECT_EQ(configured.front().deviceName, QString::fromUtf8(c.confirmed));
      ASSERT_EQ(persisted.size(), 1);
      EXPECT_EQ(persisted.front().deviceName, QString::fromUtf8(c.confirmed));
      EXPECT_EQ(focused, QStringList{profile->deviceId});
    } else {
      EXPECT_TRUE(configured.isEmpty());
      EXPECT_TRUE(persisted.isEmpty());
      EXPECT_TRUE(focused.isEmpty());
    }
  }
  // What went on the wire each time: the one key `name`.
  EXPECT_EQ(fk::renamedTo(nas).size(), std::size(cases));
}

TEST_F(SettingsRename, ARefusalOrNoAnswerChangesNothingHere) {
  const std::string member = nas.addUser("member@example.test", "Member", "member").id;
  // The administrator's client gives way to one signed in as a plain member after the controller
  // was built, so the rename has to use the client current at the call.
  client->close();
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(member).accessToken, timers);
  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "api:PERMISSION_DENIED");
  // The second failure is of another kind: no answer comes at all.
  unreachable();
  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "api:RUNTIME_NETWORK");
  EXPECT_TRUE(persisted.isEmpty());
  EXPECT_TRUE(configured.isEmpty());
  EXPECT_TRUE(store->upserts.isEmpty());
  EXPECT_TRUE(focused.isEmpty());
  // The refused name did not reach the NAS's own state either.
  EXPECT_EQ(deviceName(), QStringLiteral("Larkspen NAS"));
}

TEST_F(SettingsRename, WithoutAProfileOnlyTheNasChanges) {
  // Having no profile is not an error: the NAS is renamed and the local steps are skipped.
  profile.reset();
  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "");
  EXPECT_EQ(deviceName(), QStringLiteral("Den"));
  EXPECT_TRUE(persisted.isEmpty());
  EXPECT_TRUE(configured.isEmpty());
  EXPECT_TRUE(store->upserts.isEmpty());
  EXPECT_TRUE(focused.isEmpty());
}

// The profile keeps its id, addresses and P2P details (so a P2P session stays open);
// a "member" entry keeps its role, registry key, custom domain and P2P block.
TEST_F(SettingsRename, AnExistingEntryKeepsItsRoleAndRemoteDetails) {
  CardNasEntry entry;
  entry.deviceId = profile->deviceId;
  entry.name = QStringLiteral("Larkspen NAS");
  entry.role = QStringLiteral("member");
  entry.lan.ips = {QStringLiteral("198.51.100.4")};
  entry.lan.port = 7071;
  entry.registryKey = QStringLiteral("reg-1");
  entry.customDomain.domain = QStringLiteral("nas.example.test");
  entry.customDomain.enabled = true;
  entry.p2p = p2pBlock();
  CardNasEntry other;
  other.deviceId = QStringLiteral("nas-other");
  other.role = QStringLiteral("admin");
  AccountCard card;
  card.nases = {other, entry};
  // The other NAS starts as the active one, which makes the switch to the renamed NAS visible.
  card.activeDeviceId = other.deviceId;
  store->card = card;
  const QDateTime now = timers.now();

  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "");

  ASSERT_EQ(configured.size(), 1);
  // Comparing whole profiles catches any field besides the name that changed on the way.
  ConnectionProfile expected = *profile;
  expected.deviceName = QStringLiteral("Den");
  EXPECT_EQ(configured.front(), expected);
  ASSERT_EQ(store->upserts.size(), 1);
  // The flag is makeActive.
  EXPECT_TRUE(store->upserts.front().second);
  const CardNasEntry* stored = store->card->find(profile->deviceId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, QStringLiteral("Den"));
  EXPECT_EQ(stored->role, QStringLiteral("member"));
  EXPECT_EQ(stored->lan, entry.lan);
  EXPECT_EQ(stored->registryKey, entry.registryKey);
  EXPECT_EQ(stored->customDomain, entry.customDomain);
  EXPECT_EQ(stored->p2p, entry.p2p);
  // The second of slack lets a time cut to whole seconds pass.
  EXPECT_GE(stored->lastSeen.toDateTime(), now.addSecs(-1));
  EXPECT_EQ(store->card->activeDeviceId, profile->deviceId);
  EXPECT_EQ(focused, QStringList{profile->deviceId});
}

TEST_F(SettingsRename, ANewEntryIsAnAdministratorsOnTheProfilesRoutes) {
  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "");
  // The store starts without a card, so the rename has to create both the card and its entry.
  const CardNasEntry* stored = store->card ? store->card->find(profile->deviceId) : nullptr;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, QStringLiteral("Den"));
  EXPECT_EQ(stored->role, QStringLiteral("admin"));
  // Unlike an existing entry, a new one takes its addresses from the profile.
  EXPECT_EQ(stored->lan, profile->lan);
  EXPECT_FALSE(stored->registryKey);
  // A new entry is made without the remote blocks.
  EXPECT_EQ(stored->p2p, P2PDetails());
  EXPECT_EQ(stored->customDomain, CustomDomainDetails());
}

TEST_F(SettingsRename, ACardThatCannotBeReadStillFocusesTheDashboard) {
  store->readFails = true;
  // The failed read stays inside the rename: the caller sees success, and no upsert is tried on a
  // card whose contents are unknown.
  EXPECT_EQ(renameFailure(QStringLiteral("Den")), "");
  EXPECT_EQ(configured.size(), 1);
  EXPECT_TRUE(store->upserts.isEmpty());
  EXPECT_EQ(focused, QStringList{profile->deviceId});
}

}  // namespace
}  // namespace lk
