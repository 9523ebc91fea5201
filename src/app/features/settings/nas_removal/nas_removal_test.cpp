/*
 * Runs the leave, forget and reset dialogs against loopback NAS servers and a fake cloud, after
 * two plain checks of name order and reply parsing. A test adds NAS entries to a local card,
 * publishes it, makes one NAS active and then drives a dialog through providers bound to the
 * fixture. Providers for local steps append to one shared log, so their order is compared as a
 * string list, while effects at the NAS and in the cloud are read back from the fakes. Time-outs
 * run on virtual timers that a test advances by hand; real socket traffic is awaited with
 * waitUntil.
 */
#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "core/account/account_card_notifier.h"
#include "core/account/account_card_test_fixture.h"
#include "core/account/revocation_store.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/network/connection_manager.h"
#include "core/network/nas_probes.h"
#include "core/utils/pending.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/membership_routes.h"
#include "features/settings/nas_removal/forget_nas_dialog.h"
#include "features/shell/card_picture_test_fake.h"
#include "features/settings/nas_removal/leave_nas_dialog.h"
#include "features/settings/nas_removal/nas_removal_module.h"
#include "features/settings/nas_removal/reset_device_dialog.h"
#include "features/settings/settings_repository.h"
#include "support/nas_test_client.h"

namespace lk {
namespace {

using test::nasEntry;

// Capital letters have lower code units than small ones ('Z' is 90, 'a' is 97), so "Zed" comes
// before "alpha". A locale-aware or case-blind sort would put it last and fail here.
TEST(NasRemovalOrder, NamesSortByCodeUnit) {
  AccountCard card;
  for (const char* name : {"beta", "Zed", "alpha", "Alpha"}) {
    CardNasEntry entry;
    entry.deviceId = QString::fromLatin1(name);
    entry.name = QString::fromLatin1(name);
    card.nases.append(entry);
  }
  QStringList names;
  for (const CardNasEntry& entry : nas_removal::sortedEntries(card)) names.append(entry.name);
  EXPECT_EQ(names, (QStringList{"Alpha", "Zed", "alpha", "beta"}));
}

// A missing claim code reads as an empty string, but a field that is present with the wrong kind
// is refused. That holds for device_id too, although only the code is compared.
TEST(DeviceResetReply, ReadsTheClaimCodeAndRefusesWrongShapes) {
  struct Case {
    const char* json;
    std::optional<const char*> code;  // none: refused
  };
  const Case cases[] = {
      {R"({"claim_code":"123456","device_id":"nas-1"})", "123456"},
      {R"({"device_id":"nas-1"})", ""},
      {R"({})", ""},
      {R"({"claim_code":123456})", std::nullopt},
      {R"({"claim_code":null})", std::nullopt},
      {R"({"claim_code":"1","device_id":7})", std::nullopt},
      {R"(["claim_code"])", std::nullopt},
      {R"("123456")", std::nullopt},
  };
  for (const Case& c : cases) {
    const QJsonValue json = json_read::parse(QByteArray(c.json));
    // This tests whether the optional is set, not whether the text is empty: the "" rows must
    // parse, and only the nullopt rows must throw.
    if (c.code) {
      EXPECT_EQ(DeviceResetResult::fromJson(json).claimCode, QString::fromLatin1(*c.code)) << c.json;
    } else {
      EXPECT_THROW(DeviceResetResult::fromJson(json), JsonFormatError) << c.json;
    }
  }
}

// The flows over the real cloud card store and revocations (fake cloud), a real
// connection manager probing fake NAS servers on 127.0.N.x, and the real settings
// endpoints; sign-in's ends, the gate and the local stores are recorded.
class NasRemoval : public test::CardStoreFixture {
protected:
  // One server with its single user and that user's access token, which activate() puts into the
  // main client. The unique_ptr makes it move-only.
  struct Nas {
    std::unique_ptr<fakes::FakeNas> server;
    std::string userId;
    std::string token;
  };

  void SetUp() override {
    // The base goes first, because the storage, client and store used below come from it.
    CardStoreFixture::SetUp();
    pending = std::make_shared<RevocationPendingStore>(storage);
    // The revocation store gets the same pending store that deps() hands to the flows, so a test
    // reading it sees what either of them queued.
    revocations = std::make_shared<RestRevocationStore>(
        RestRevocationStore::Deps{[this] { return currentUid(); }, client, store, pending, &timers});
    ConnectionManager::Deps d;
    d.timers = &timers;
    d.probes = &probes;
    d.tokens = std::make_shared<NasTokenStore>(storage);
    d.probeClientFactory = [this] {
      // Each client made for the manager is also kept here, so that TearDown can close it after
      // the manager is gone.
      probeClients.push_back(HttpClient::create(HttpClientOptions{}, timers));
      return probeClients.back();
    };
    manager = std::make_unique<ConnectionManager>(d);
    notifier = std::make_unique<AccountCardNotifier>(store);
  }

  void TearDown() override {
    // Dialogs go first, while the manager and notifier that their providers reach still exist.
    dialogs.clear();
    if (nasClient) nasClient->close();
    manager.reset();
    // Requests still on the wire must not outlive the virtual timers.
    for (const auto& made : probeClients) made->close();
  }

  // A NAS at 127.0.<n>.1 where the user has that role, and its card entry.
  Nas& addNas(int n, const char* id, const char* role, const char* name) {
    // The number picks the loopback host, so 41 listens at 127.0.41.1. The entry made below goes
    // only into the local card; dialogs see it after publishCard().
    fakes::FakeNas::Options options;
    options.host = "127.0." + std::to_string(n) + ".1";
    options.deviceId = id;
    options.name = name;
    Nas nas{std::make_unique<fakes::FakeNas>(options), {}, {}};
    fakes::installMembershipRoutes(*nas.server);
    nas.userId = nas.server->addUser("ada@example.com", "Ada", role).id;
    nas.token = nas.server->signIn(nas.userId).accessToken;
    // The entry takes the same id as the server, because activate() finds the entry by the
    // server's device id.
    CardNasEntry entry = nasEntry(id, role);
    entry.name = QString::fromLatin1(name);
    entry.lan.ips = {QString::fromStdString(options.host)};
    // The port is read back from the running server, so the card leads probes and connections to
    // where it really listens.
    entry.lan.port = nas.server->port();
    // For "home" this gives "reg-home"; revocationsAt() builds the same key, so the two must
    // change together.
    entry.registryKey = QStringLiteral("reg-") + QString::fromLatin1(id);
    cloud.withState([&](fakes::CloudState& s) { s.members[entry.registryKey->toStdString()] = {{"members", {}}}; });
    card.nases.append(entry);
    servers.push_back(std::move(nas));
    return servers.back();
  }

  // The card goes to the cloud and the notifier reads it.
  void publishCard() {
    // The cloud is written before the refresh; the other way round the notifier would keep showing
    // the earlier card.
    putCloudCard(card);
    run(notifier->refresh());
  }

  // The NAS becomes the active one (its client the main client); offline when its
  // route answers nothing.
  void activate(Nas& nas) {
    if (nasClient) nasClient->close();
    nasClient = test::nasTestClient(nas.server->baseUrl(), nas.token, timers);
    // The NAS must be in the current local card, as the entry is used straight away. A test that
    // starts a fresh card has to add its NAS again first.
    const CardNasEntry* entry = card.find(QString::fromStdString(nas.server->deviceId()));
    std::optional<ConnectionProfile> profile = entry->toConnectionProfile();
    // Configuring is run to its end, so tests can read the manager's state as soon as this
    // returns.
    run(manager->configure(std::move(profile)));
  }

  // The connection, card, revocations, settings calls and health probe are real; the other
  // providers only record. The lambdas hold the fixture's pointer, so a dialog must not outlive
  // it.
  NasRemovalDeps deps() {
    NasRemovalDeps d;
    d.preflight = [this](QQuickItem*) -> QCoro::Task<void> { return gate(); };
    d.repository = [this] {
      log << QStringLiteral("repository");
      // The repository gets a getter instead of a client, so nasClient is read when it asks. After
      // a switch of the active NAS that is the new NAS's client, which the gate test relies on.
      return std::make_shared<SettingsRepository>([this] { return nasClient; });
    };
    d.connection = manager.get();
    d.accountCard = [this] { return notifier.get(); };
    d.cardStore = [this]() -> std::shared_ptr<AccountCardStore> { return store; };
    d.revocations = [this]() -> std::shared_ptr<RevocationStore> { return revocations; };
    d.pendingRevocations = [this] { return pending; };
    d.clearActiveTokens = [this] { return logged(QStringLiteral("tokens")); };
    d.clearConnectionCache = [this] { return logged(QStringLiteral("cache")); };
    d.beginForget = [this](const QString& id) { log << QStringLiteral("beginForget ") + id; };
    d.purgeNas = [this](QString id) { return logged(QStringLiteral("purge ") + id); };
    d.probeNasHealth = [this](QString url) { return probes.probeNasHealth(std::move(url)); };
    d.invalidateCardAndDashboard = [this] { log << QStringLiteral("invalidate"); };
    d.handleNasLeave = [this] { log << QStringLiteral("handleNasLeave"); };
    d.handleDeviceReset = [this](QString id) { return logged(QStringLiteral("handleDeviceReset ") + id); };
    d.notice = [this](const QString& text, qint64 ms) { notices << QStringLiteral("%1 %2").arg(ms).arg(text); };
    return d;
  }
  std::shared_ptr<const NasRemovalDeps> sharedDeps() { return std::make_shared<const NasRemovalDeps>(deps()); }

  // Stands in for the pre-flight. With gateHeld empty it passes at once; otherwise it waits until
  // the test sets it, so gateHeld has to be in place before the confirm starts.
  QCoro::Task<void> gate() {
    log << QStringLiteral("gate");
    if (gateHeld) co_await *gateHeld;
  }
  // A turn of virtual time for what the released gate lets go on.
  QCoro::Task<void> pause() { co_await timers.sleep(1); }
  // The text is taken by value, so the coroutine owns it and callers may pass a temporary.
  QCoro::Task<void> logged(QString step) {
    log << step;
    co_return;
  }
  // Steps after the gate (the repository lookups left out).
  QStringList steps() const {
    // Filters a copy, leaving the log whole. How often a flow looks up the repository is no part
    // of the order under test.
    QStringList out = log;
    out.removeAll(QStringLiteral("repository"));
    return out;
  }

  // The fixture owns the dialog until TearDown, so the raw pointer stays usable after the dialog
  // asked to close. Close requests of all dialogs kept this way add up in one counter.
  template <typename Dialog>
  Dialog* keep(std::unique_ptr<Dialog> dialog) {
    Dialog* raw = dialog.get();
    QObject::connect(raw, &Dialog::closeRequested, raw, [this] { ++closes; });
    dialogs.push_back(std::unique_ptr<QObject>(dialog.release()));
    return raw;
  }
  LeaveNasDialog* leave(const char* id) {
    return keep(std::make_unique<LeaveNasDialog>(sharedDeps(), QString::fromLatin1(id), nullptr));
  }
  ForgetNasDialog* forget() { return keep(std::make_unique<ForgetNasDialog>(sharedDeps(), nullptr)); }
  // Stored without keep(), so its close requests are not counted in closes. The default argument
  // makes a new result holder for each call.
  ResetDeviceDialog* reset(DeviceResetCompleted completed = std::make_shared<std::optional<QString>>()) {
    auto dialog = std::make_unique<ResetDeviceDialog>(sharedDeps(), std::move(completed), nullptr);
    ResetDeviceDialog* raw = dialog.get();
    dialogs.push_back(std::move(dialog));
    return raw;
  }

  bool inCloudCard(const char* id) {
    // Looks at the cloud's copy, not the notifier's, so a change made only locally still counts as
    // present. No card at all counts as absent.
    const std::optional<AccountCard> now = cloudCard();
    return now && now->find(QString::fromLatin1(id));
  }
  int revocationsAt(const char* id) {
    const std::string key = std::string("reg-") + id;
    return cloud.withState([&](fakes::CloudState& s) { return static_cast<int>(s.revocations[key].size()); });
  }
  int revocationPuts() {
    int puts = 0;
    // Counts attempts since the cloud started, whatever their answer. Card writes are PUTs as
    // well, so the path tells them apart.
    for (const auto& request : cloud.server().requests())
      if (request.method == "PUT" && request.path.find("revocation") != std::string::npos) ++puts;
    return puts;
  }

  // Shares the virtual timers, so a probe's time limit passes only when a test advances them.
  NasProbes probes{timers};
  std::shared_ptr<RevocationPendingStore> pending;
  std::shared_ptr<RestRevocationStore> revocations;
  std::unique_ptr<ConnectionManager> manager;
  std::unique_ptr<AccountCardNotifier> notifier;
  std::shared_ptr<HttpClient> nasClient;
  std::vector<std::shared_ptr<HttpClient>> probeClients;
  std::deque<Nas> servers;  // references stay valid as NAS are added
  AccountCard card;
  std::shared_ptr<Pending<>> gateHeld;
  QStringList log;
  // Each entry is the duration, a space and the text, so a queued revocation's notice would begin
  // with "9000 ".
  QStringList notices;
  int closes = 0;
  // Declared last and so destroyed first, before the members that the dialogs' providers use.
  std::vector<std::unique_ptr<QObject>> dialogs;
};

// --- leave

TEST_F(NasRemoval, LeaveRunsItsStepsInOrderAfterTheGate) {
  Nas& home = addNas(41, "home", "member", "Home");
  publishCard();
  activate(home);
  LeaveNasDialog* dialog = leave("home");
  run(dialog->runConfirm());
  EXPECT_EQ(fakes::usersWhoLeft(*home.server), std::vector<std::string>{home.userId});
  // The local clean-up starts with the tokens, and sign-in's end comes last, when nothing of the
  // NAS is left. Leaving does not ask for "invalidate", unlike forgetting the active NAS.
  EXPECT_EQ(steps(), (QStringList{"gate", "tokens", "cache", "beginForget home", "purge home", "handleNasLeave"}));
  EXPECT_FALSE(manager->profile().has_value());  // configured with none
  EXPECT_FALSE(inCloudCard("home"));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(dialog->errorText().isEmpty());
}

// The call to the NAS is the first step after the gate, so its failure leaves the profile, the
// card and the local stores as they were. A refusal shows the NAS's own message; no answer shows
// the fixed text.
TEST_F(NasRemoval, LeaveFailuresKeepTheDialogAndChangeNothing) {
  struct Case {
    const char* name;
    const char* role;
    bool offline;
    const char* text;
  };
  const Case cases[] = {
      {"refused", "admin", false, "An administrator cannot leave this NAS. Reset the device instead."},
      {"no network", "member", true, nas_removal::kUnreachableText},
  };
  int n = 42;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Both rounds use the id nas-x, so the card starts empty to keep a lookup by id from finding
    // the first round's server.
    card = AccountCard();
    Nas& nas = addNas(n++, "nas-x", c.role, "X");
    publishCard();
    activate(nas);
    // Only the main client is pointed at a closed port; the manager stays connected. The failure
    // therefore comes from the leave request itself, not from an earlier connection check.
    if (c.offline) nasClient->close();
    if (c.offline)
      nasClient =
          test::nasTestClient("http://127.0.0.1:" + std::to_string(fakes::closedLoopbackPort()), nas.token, timers);
    LeaveNasDialog* dialog = leave("nas-x");
    run(dialog->runConfirm());
    EXPECT_EQ(dialog->errorText(), QString::fromUtf8(c.text));
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(steps(), QStringList{"gate"});
    EXPECT_TRUE(manager->profile().has_value());
    EXPECT_TRUE(inCloudCard("nas-x"));
    EXPECT_EQ(closes, 0);
  }
}

TEST_F(NasRemoval, LeaveCompletesWhenOnlyTheLocalCardChanged) {
  Nas& home = addNas(44, "home", "member", "Home");
  publishCard();
  activate(home);
  // The same fault stops a forget, but here the NAS has already let the user go, so the flow
  // carries on to its end.
  fault("PUT", 503);
  LeaveNasDialog* dialog = leave("home");
  run(dialog->runConfirm());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(steps().contains(QStringLiteral("handleNasLeave")));
  EXPECT_TRUE(dialog->errorText().isEmpty());
}

// While the gate shows, the active NAS can change or the dialog can close. The flow has to check
// again afterwards: the repository now reaches the other NAS, and going on would leave the wrong
// one.
TEST_F(NasRemoval, LeaveSendsNothingWhenTheGateOutlivedItsNasOrItsDialog) {
  Nas& home = addNas(45, "home", "member", "Home");
  Nas& other = addNas(46, "other", "member", "Other");
  publishCard();
  for (const bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "closed" : "switched");
    log.clear();
    // The first round ends with the other NAS active, so home is made active again.
    activate(home);
    gateHeld = Pending<>::create();
    LeaveNasDialog* dialog = leave("home");
    // Starts the confirm without waiting for it, so the test can act while it is stopped at the
    // gate.
    test::Started<void> confirming(dialog->runConfirm());
    if (closeInstead)
      dialog->dialogClosed();
    else
      activate(other);
    gateHeld->set();
    gateHeld.reset();
    run(pause());
    ASSERT_TRUE(confirming.done());
    EXPECT_TRUE(fakes::usersWhoLeft(*home.server).empty());
    EXPECT_TRUE(fakes::usersWhoLeft(*other.server).empty());
    EXPECT_EQ(steps(), QStringList{"gate"});
    // A closed dialog has nobody to tell and keeps its error empty; a switched one reports that
    // its NAS cannot be reached.
    EXPECT_EQ(dialog->errorText(), closeInstead ? QString() : QString::fromUtf8(nas_removal::kUnreachableText));
  }
}

// --- forget

TEST_F(NasRemoval, ForgetListsTheConnectedNasButWillNotForgetIt) {
  Nas& home = addNas(47, "home", "admin", "home");
  addNas(48, "attic", "member", "Attic");
  publishCard();
  activate(home);
  ForgetNasDialog* dialog = forget();
  QStringList shown;
  for (const QVariant& option : dialog->options()) {
    const QVariantMap row = option.toMap();
    shown << row.value(QStringLiteral("name")).toString() +
                 (row.value(QStringLiteral("connected")).toBool() ? "*" : "");
  }
  // The star marks the connected NAS. "Attic" sorts before "home" since 'A' is 65 and 'h' is 104.
  EXPECT_EQ(shown, (QStringList{"Attic", "home*"}));
  // The connected NAS can be picked, so the dialog can tell it apart, but the pick alone does not
  // allow a forget.
  dialog->select(QStringLiteral("home"));
  EXPECT_TRUE(dialog->selectedConnected());
  EXPECT_FALSE(dialog->canForget());
  dialog->select(QStringLiteral("attic"));
  EXPECT_TRUE(dialog->canForget());
}

TEST_F(NasRemoval, ForgettingTheOfflineActiveNasRevokesAndReturnsToCloudOnly) {
  Nas& home = addNas(49, "home", "member", "Home");
  publishCard();
  // Set before activation, so the manager's own probes fail and the NAS is active but offline, the
  // one state in which an active NAS may be forgotten.
  home.server->server().setFault("*", "*", fakes::Fault{.drop = true});
  activate(home);
  ASSERT_EQ(manager->state().transport, ConnTransport::offline);
  ForgetNasDialog* dialog = forget();
  dialog->select(QStringLiteral("home"));
  ASSERT_TRUE(dialog->canForget());
  run(dialog->runConfirm(QStringLiteral("home")));
  // The NAS cannot be told directly, so its removal is left in the cloud as a revocation.
  EXPECT_EQ(revocationsAt("home"), 1);
  EXPECT_FALSE(inCloudCard("home"));
  // The forget and purge come before the tokens and cache here; in a leave the tokens and cache go
  // first.
  EXPECT_EQ(steps(),
            (QStringList{"gate", "beginForget home", "purge home", "tokens", "cache", "invalidate", "handleNasLeave"}));
  EXPECT_FALSE(manager->profile().has_value());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(notices.isEmpty());
}

// Whether to leave at the NAS is settled by the state after the gate, not at the pick. Both rounds
// pick while offline and go on connected: the member gives connected and not admin, so one leave
// and no revocation; the admin gives no leave and one revocation.
TEST_F(NasRemoval, ForgetDecidesAfterTheGateWhetherToLeaveAtTheNas) {
  struct Case {
    const char* role;
    int leaves;
    int revocations;
  };
  const Case cases[] = {{"member", 1, 0}, {"admin", 0, 1}};
  int n = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    log.clear();
    card = AccountCard();
    // Both rounds share the key reg-nas-y, so a revocation left from one would be counted in the
    // next.
    cloud.withState([](fakes::CloudState& s) { s.revocations.clear(); });
    Nas& nas = addNas(n++, "nas-y", c.role, "Y");
    publishCard();
    // Offline when picked; the connection comes up while the gate shows.
    fakes::Fault down{.drop = true};
    nas.server->server().setFault("GET", "/api/v1/health", down);
    activate(nas);
    ForgetNasDialog* dialog = forget();
    dialog->select(QStringLiteral("nas-y"));
    ASSERT_TRUE(dialog->canForget());
    gateHeld = Pending<>::create();
    test::Started<void> confirming(dialog->runConfirm(QStringLiteral("nas-y")));
    nas.server->server().clearFault("GET", "/api/v1/health");
    run(manager->reconnect());
    ASSERT_NE(manager->state().transport, ConnTransport::offline);
    gateHeld->set();
    gateHeld.reset();
    run(pause());
    // Real requests follow the gate, so one turn of virtual time may not finish the flow.
    ASSERT_TRUE(test::waitUntil([&] { return confirming.done(); }));
    EXPECT_EQ(static_cast<int>(fakes::usersWhoLeft(*nas.server).size()), c.leaves);
    EXPECT_EQ(revocationsAt("nas-y"), c.revocations);
    EXPECT_FALSE(inCloudCard("nas-y"));
    EXPECT_TRUE(steps().contains(QStringLiteral("handleNasLeave")));
  }
}

TEST_F(NasRemoval, AFailedCardWriteTakesBackTheRevocation) {
  addNas(52, "attic", "member", "Attic");
  publishCard();
  ForgetNasDialog* dialog = forget();
  dialog->select(QStringLiteral("attic"));
  // Only the card write fails. The revocation has its own route and gets through first, so it must
  // be withdrawn again, or a NAS still on the card would drop its member.
  fault("PUT", 503);
  run(dialog->runConfirm(QStringLiteral("attic")));
  EXPECT_EQ(revocationsAt("attic"), 0);  // written, then withdrawn
  EXPECT_EQ(revocationPuts(), 1);
  EXPECT_EQ(dialog->errorText(), QString::fromUtf8(nas_removal::kAccountErrorText));
  EXPECT_FALSE(dialog->busy());
  EXPECT_EQ(dialog->selectedId(), QStringLiteral("attic"));
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(run(pending->read()).isEmpty());
}

TEST_F(NasRemoval, AnUnreachableCloudLeavesNoRevocationForTheNextStart) {
  addNas(53, "attic", "member", "Attic");
  publishCard();
  ForgetNasDialog* dialog = forget();
  dialog->select(QStringLiteral("attic"));
  // The revocation and the card write fail as if the cloud were down.
  fault("PUT", 503);
  // With this route down too, the revocation can only be queued. The queue must be emptied once
  // the card write fails, or the next start would revoke a NAS the user still has.
  cloud.server().setFault("PUT", "/v1/registry/{key}/revocations/me", fakes::Fault{.status = 503});
  run(dialog->runConfirm(QStringLiteral("attic")));
  EXPECT_EQ(dialog->errorText(), QString::fromUtf8(nas_removal::kAccountErrorText));
  EXPECT_TRUE(run(pending->read()).isEmpty());
  // The next start finds nothing to send.
  cloud.server().clearFaults();
  // Taken after the failed attempts, so only a send by the retry could raise the number.
  const int before = revocationPuts();
  run(retryPendingRevocationsBestEffort(revocations, pending));
  EXPECT_EQ(revocationPuts(), before);
  EXPECT_EQ(revocationsAt("attic"), 0);
}

// --- reset

TEST_F(NasRemoval, ResetProbesEveryAddressAtOnceWithinThreeSeconds) {
  // Three NAS with two addresses each (127.0.N.1 and 127.0.N.2, one port), every
  // health answer held: all of them settle together at the probes' 3 s.
  std::vector<std::unique_ptr<fakes::FakeNas>> seconds;
  for (int n : {60, 61, 62}) {
    Nas& nas = addNas(n, ("r" + std::to_string(n)).c_str(), "admin", "R");
    fakes::FakeNas::Options other;
    other.host = "127.0." + std::to_string(n) + ".2";
    // An entry has one port for all its addresses, so the second server must listen on the first
    // one's port number.
    other.port = nas.server->port();
    seconds.push_back(std::make_unique<fakes::FakeNas>(other));
    card.nases.last().lan.ips.append(QString::fromStdString(other.host));
    for (fakes::FakeNas* server : {nas.server.get(), seconds.back().get()})
      server->server().setFault("GET", "/api/v1/health", fakes::Fault{.hold = true});
  }
  publishCard();
  ResetDeviceDialog* dialog = reset();
  dialog->startProbes();
  // Six requests held at the same time (three NAS with two addresses) prove that the probes run
  // together. Run one after another, only the first would arrive and this wait would fail.
  ASSERT_TRUE(test::waitUntil([&] {
    int held = 0;
    for (Nas& nas : servers) held += nas.server->server().heldCount("GET", "/api/v1/health");
    for (auto& server : seconds) held += server->server().heldCount("GET", "/api/v1/health");
    return held == 6;
  }));
  // 2,999 ms must settle nothing, and one more reaches the 3,000 ms limit. Draining events in
  // between lets a probe that ended too early show itself.
  timers.advance(2'999);
  test::drainEvents();
  EXPECT_FALSE(dialog->probesDone());
  timers.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
  for (const QVariant& option : dialog->options()) EXPECT_FALSE(option.toMap().value("reachable").toBool());
  for (Nas& nas : servers) nas.server->server().release("GET", "/api/v1/health");
  for (auto& server : seconds) server->server().release("GET", "/api/v1/health");
}

// The pick's spinner shows only while the first read of the card runs; a failed one
// gives the empty list's text.
TEST_F(NasRemoval, ResetPickLoadsUntilTheCardReadEnds) {
  auto unreadable =
      std::make_shared<test::ReadOnlyCardStore>([]() -> AccountCard { throw std::runtime_error("unreadable"); });
  // Replaces the notifier before the dialog exists. It has read nothing yet, so the pick is
  // loading until build() ends, here with a failure and no card.
  notifier = std::make_unique<AccountCardNotifier>(unreadable);
  ResetDeviceDialog* dialog = reset();
  EXPECT_TRUE(dialog->loading());
  run(notifier->build());
  ASSERT_TRUE(notifier->failed());
  EXPECT_FALSE(dialog->loading());
  EXPECT_TRUE(dialog->options().isEmpty());
}

TEST_F(NasRemoval, ResetPickShowsWhoAnswersAndSkipsTheActiveProbe) {
  Nas& home = addNas(63, "home", "admin", "Home");
  addNas(64, "attic", "admin", "Attic");
  Nas& gone = addNas(65, "gone", "admin", "Gone");
  // The first address answers 503 and no server is started on the second, so neither gives the 200
  // that counts as reachable.
  card.nases.last().lan.ips = {QStringLiteral("127.0.65.1"), QStringLiteral("127.0.65.2")};
  gone.server->server().setFault("GET", "/api/v1/health", fakes::Fault{.status = 503});
  CardNasEntry bare = nasEntry("bare", "admin");
  bare.name = QStringLiteral("Bare");
  bare.lan.ips.clear();
  card.nases.append(bare);
  publishCard();
  activate(home);
  // Connecting asks for health itself, so the count is taken after activation; an equal count
  // later shows that the dialog sent none.
  const int homeProbes = home.server->server().requestCount("GET", "/api/v1/health");
  ResetDeviceDialog* dialog = reset();
  dialog->startProbes();
  ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
  QStringList shown;
  for (const QVariant& option : dialog->options()) {
    const QVariantMap row = option.toMap();
    shown << row.value("id").toString() + (row.value("reachable").toBool() ? "+" : "-") +
                 (row.value("connected").toBool() ? "c" : "");
  }
  // Rows follow the names, Attic to Home. The entry without an address is listed but unreachable,
  // and the active NAS is reachable because it is connected.
  EXPECT_EQ(shown, (QStringList{"attic+", "bare-", "gone-", "home+c"}));
  EXPECT_EQ(home.server->server().requestCount("GET", "/api/v1/health"), homeProbes);
  // Picking an unreachable NAS does not move on; a reachable one leads to the confirm step.
  dialog->select(QStringLiteral("gone"));
  EXPECT_EQ(dialog->stepValue(), ResetDeviceDialog::Step::pick);
  dialog->select(QStringLiteral("home"));
  EXPECT_EQ(dialog->stepValue(), ResetDeviceDialog::Step::confirm);
}

TEST_F(NasRemoval, ResetNeedsTheWordThenShowsTheClaimCode) {
  Nas& home = addNas(66, "home", "admin", "Home");
  publishCard();
  activate(home);
  auto completed = std::make_shared<std::optional<QString>>();
  ResetDeviceDialog* dialog = reset(completed);
  dialog->startProbes();
  ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
  dialog->select(QStringLiteral("home"));
  // Small letters, an extra character and inner spaces are all refused; only spaces around the
  // word are forgiven, as the next input shows.
  for (const char* text : {"reset", "RESET!", "R E S E T"}) {
    dialog->setConfirmText(QString::fromLatin1(text));
    EXPECT_FALSE(dialog->canErase()) << text;
  }
  dialog->setConfirmText(QStringLiteral("  RESET "));
  EXPECT_TRUE(dialog->canErase());
  run(dialog->runSubmit(QStringLiteral("home")));
  const auto sent = home.server->server().requests("POST", "/api/v1/admin/device/reset-claim");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the bare word, without the spaces that were typed.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"confirm", "RESET"}}));
  EXPECT_EQ(dialog->stepValue(), ResetDeviceDialog::Step::done);
  EXPECT_EQ(dialog->claimCode().size(), 6);
  // The shared optional carries the reset NAS's id out of the dialog. It stays empty when the
  // reset fails, as the next test checks.
  EXPECT_EQ(*completed, std::optional<QString>(QStringLiteral("home")));
  EXPECT_FALSE(dialog->busy());
}

TEST_F(NasRemoval, ResetFailuresStayOnTheConfirmStep) {
  struct Case {
    const char* name;
    fakes::Fault fault;
    std::optional<std::string> reply;
    const char* text;  // empty: done with an empty code
  };
  // Both 400 codes about the confirm word get the dialog's own text, the 403 shows the NAS's
  // message, and a malformed reply reads as unreachable.
  const Case cases[] = {
      {"rejected",
       {.status = 400, .body = R"({"error_code":"VALIDATION_CONFIRM_REQUIRED","message":"x"})"},
       {},
       ResetDeviceDialog::kRejectedText},
      {"missing field",
       {.status = 400, .body = R"({"error_code":"VALIDATION_MISSING_FIELD","message":"x"})"},
       {},
       ResetDeviceDialog::kRejectedText},
      {"refused",
       {.status = 403, .body = R"({"error_code":"PERMISSION_DENIED","message":"Admins only"})"},
       {},
       "Admins only"},
      {"not an object", {}, "[1]", nas_removal::kUnreachableText},
      {"code of another kind", {}, R"({"claim_code":5})", nas_removal::kUnreachableText},
      {"no code", {}, R"({"device_id":"nas-z"})", ""},
  };
  int n = 67;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card = AccountCard();
    Nas& nas = addNas(n++, "nas-z", "admin", "Z");
    publishCard();
    activate(nas);
    // A row without a status leaves the route working; such a row changes only the reply body.
    if (c.fault.status) nas.server->server().setFault("POST", "/api/v1/admin/device/reset-claim", c.fault);
    if (c.reply) fakes::membershipRouteState(*nas.server).resetReplyBody = *c.reply;
    auto completed = std::make_shared<std::optional<QString>>();
    ResetDeviceDialog* dialog = reset(completed);
    dialog->startProbes();
    ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
    dialog->select(QStringLiteral("nas-z"));
    dialog->setConfirmText(QStringLiteral("RESET"));
    run(dialog->runSubmit(QStringLiteral("nas-z")));
    // A reply without a code still means the reset happened, so the dialog moves to done with an
    // empty code instead of offering a retry.
    if (std::string(c.text).empty()) {
      EXPECT_EQ(dialog->stepValue(), ResetDeviceDialog::Step::done);
      EXPECT_EQ(dialog->claimCode(), QString());
      continue;
    }
    EXPECT_EQ(dialog->stepValue(), ResetDeviceDialog::Step::confirm);
    EXPECT_EQ(dialog->errorText(), QString::fromUtf8(c.text));
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(dialog->submitting());
    EXPECT_FALSE(completed->has_value());
  }
}

TEST_F(NasRemoval, AHeldResetFailsAfterTenMinutes) {
  Nas& home = addNas(75, "home", "admin", "Home");
  publishCard();
  activate(home);
  home.server->server().setFault("POST", "/api/v1/admin/device/reset-claim", fakes::Fault{.hold = true});
  ResetDeviceDialog* dialog = reset();
  dialog->startProbes();
  ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
  dialog->select(QStringLiteral("home"));
  dialog->setConfirmText(QStringLiteral("RESET"));
  test::Started<void> submitting(dialog->runSubmit(QStringLiteral("home")));
  // Time moves only once the server holds the request, so the limit is measured on a call that is
  // really under way.
  ASSERT_TRUE(test::waitUntil(
      [&] { return home.server->server().heldCount("POST", "/api/v1/admin/device/reset-claim") == 1; }));
  EXPECT_TRUE(dialog->busy());
  // 599 s must leave the call waiting; one more second makes 600 s, the ten minutes.
  timers.advance(599'000);
  test::drainEvents();
  EXPECT_FALSE(submitting.done());
  timers.advance(1'000);
  ASSERT_TRUE(test::waitUntil([&] { return submitting.done(); }));
  EXPECT_EQ(dialog->errorText(), QString::fromUtf8(nas_removal::kUnreachableText));
  EXPECT_FALSE(dialog->busy());
  home.server->server().release("POST", "/api/v1/admin/device/reset-claim");
}

TEST_F(NasRemoval, ResetOfAnOfflineOtherNasRestoresTheActiveOne) {
  Nas& home = addNas(76, "home", "admin", "Home");
  Nas& attic = addNas(77, "attic", "admin", "Attic");
  publishCard();
  activate(home);
  ResetDeviceDialog* dialog = reset();
  dialog->startProbes();
  ASSERT_TRUE(test::waitUntil([&] { return dialog->probesDone(); }));
  dialog->select(QStringLiteral("attic"));
  dialog->setConfirmText(QStringLiteral("RESET"));
  // The fault comes after the probes, so the NAS was pickable and fails only when the submit tries
  // to connect to it.
  attic.server->server().setFault("*", "*", fakes::Fault{.drop = true});
  run(dialog->runSubmit(QStringLiteral("attic")));
  EXPECT_EQ(dialog->errorText(), QStringLiteral("Could not connect to Attic. Check it is online and try again."));
  ASSERT_TRUE(manager->profile().has_value());
  // The submit had to switch the connection to the picked NAS; after the failure the earlier
  // profile must be back.
  EXPECT_EQ(manager->profile()->deviceId, QStringLiteral("home"));
  // The main client still points at home, so a reset sent despite the failed switch would erase
  // the wrong NAS.
  EXPECT_EQ(fakes::resetCount(*home.server), 0);
}

}  // namespace
}  // namespace lk
