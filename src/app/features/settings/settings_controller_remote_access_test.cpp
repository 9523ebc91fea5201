// The settings controller's remote-access changes at the fake NAS, followed into the
// real connection manager (its route to a second fake NAS, on virtual time).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/http/http_client.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "support/connection_manager_fixture.h"
#include "support/nas_test_client.h"

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

const std::string kRemote = "/api/v1/admin/remote-access";
const std::string kProfilePath = "/api/v1/device/connection-profile";
const std::string kFreeAddress = "/api/v1/admin/remote-access/larkspen-address";

// Builds an error answer in the NAS's format; the message is what ends up in state.error for a
// refused change. The strings are inserted without JSON escaping, so they must not contain quotes
// or backslashes.
fakes::Fault status(int code, const char* errorCode = "VALIDATION_REFUSED", const char* message = "Refused here") {
  fakes::Fault f;
  f.status = code;
  f.body = std::string(R"({"error_code":")") + errorCode + R"(","message":")" + message + "\"}";
  return f;
}

// The server keeps such a request open until release() is called for its method and path, which
// lets a test act while the answer is pending.
fakes::Fault held() {
  fakes::Fault f;
  f.hold = true;
  return f;
}

// `lan_` is the route the manager keeps to the NAS; `api_` answers the settings calls
// (its connection profile names the same device), so the route can drop while the
// settings stay reachable and the other way round.
class RemoteAccessChangesTest : public ConnectionManagerFixture {
protected:
  // The user must exist before signIn can issue the token, and the token before the client is
  // built.
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    fakes::installSettingsRoutes(api_);
    const std::string user = api_.addUser("owner@example.test", "Owner", "admin").id;
    token_ = api_.signIn(user).accessToken;
    client_ = test::nasTestClient(api_.baseUrl(), token_, timers_);
  }
  // The controller goes first: it holds a raw pointer to the manager and is connected to its
  // signal, and it uses the client through the repository.
  void TearDown() override {
    controller_.reset();
    client_->close();
    ConnectionManagerFixture::TearDown();
  }

  // Sets what the NAS holds without going through a request, so the controller does not learn of
  // it until it reads again. The lock is the one the fake's state carries.
  void remoteAccessAtNas(nlohmann::ordered_json config) {
    fakes::SettingsNasState& st = fakes::settingsState(api_);
    std::lock_guard lock(st.mutex);
    st.remoteAccess = std::move(config);
  }
  nlohmann::ordered_json remoteAccessAtNas() {
    fakes::SettingsNasState& st = fakes::settingsState(api_);
    std::lock_guard lock(st.mutex);
    return st.remoteAccess;
  }
  // The manager on the LAN route, with P2P keys (so a P2P switch reaches its block).
  void onLan() {
    // Must run before loaded(), which hands the controller the manager pointer as it is at that
    // moment.
    start();
    ConnectionProfile p = profile(lan_);
    p.p2p = p2pOn();
    // Keys present but the switch off, so a test that turns P2P on can see the change arrive in
    // the manager's block.
    p.p2p.enabled = false;
    run(manager_->configure(p));
    ASSERT_EQ(manager_->state().transport, ConnTransport::lan);
  }
  SettingsController& loaded() {
    SettingsControllerDeps d;
    d.timers = &timers_;
    // A new repository for each request, and the inner lambda reads client_ when it is called.
    // That is why unreachable() and reachable() take effect on a controller that already exists.
    d.repository = [this] { return std::make_shared<SettingsRepository>([this] { return client_; }); };
    d.connection = manager_.get();
    controller_ = std::make_unique<SettingsController>(std::move(d));
    // Loads the settings from api_ first, so the tests start from what the NAS holds and not from
    // defaults.
    run(controller_->reload());
    return *controller_;
  }
  // Points the settings client at a closed local port, so requests fail without an answer. The
  // manager's route to lan_ is not touched and stays up.
  void unreachable() {
    client_->close();
    client_ = test::nasTestClient("http://127.0.0.1:" + std::to_string(fakes::closedLoopbackPort()), token_, timers_);
  }
  void reachable() {
    client_->close();
    client_ = test::nasTestClient(api_.baseUrl(), token_, timers_);
  }
  // Whether the manager installed (and the card recorded) a profile with that tunnel.
  bool rememberedTunnel(const QString& url) const {
    for (const ConnectionProfile& p : account_->remembered)
      if (p.cloudflare.enabled && p.cloudflare.url == url) return true;
    return false;
  }
  // Counts requests, including those answered with a fault, so a failed rehydration adds one as
  // well.
  int profileReads() const { return api_.server().requestCount("GET", kProfilePath); }
  // The manager's profile, its cache and the account card saw nothing new.
  struct Untouched {
    std::optional<ConnectionProfile> profile;
    int remembered = 0;
    int cacheWrites = 0;
  };
  // Take it after the setup steps, since configuring the manager writes to the cache and the card
  // itself.
  Untouched snapshot() const {
    return {manager_ ? manager_->profile() : std::nullopt, static_cast<int>(account_->remembered.size()), cacheWrites_};
  }
  // Comparing the counts as well as the profile also catches a write that stored the same values
  // again.
  void expectUntouched(const Untouched& before) const {
    EXPECT_EQ(manager_->profile(), before.profile);
    EXPECT_EQ(account_->remembered.size(), before.remembered);
    EXPECT_EQ(cacheWrites_, before.cacheWrites);
  }

  // Both fakes are built from the same options and so carry the same device id; the controller
  // would otherwise take api_'s profile for another NAS's.
  FakeNas lan_{nasOptions()};
  FakeNas api_{nasOptions()};
  std::string token_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<SettingsController> controller_;
};

TEST_F(RemoteAccessChangesTest, RefusedSwitchOffShowsOffAtOnceAndOnAfterTheReRead) {
  onLan();
  remoteAccessAtNas({{"p2p_enabled", true}, {"nat_type", "cone"}});
  SettingsController& c = loaded();
  ASSERT_TRUE(c.state().remoteAccess.p2pEnabled);
  // Records the switch at each state change. The first entry is the early display; the state after
  // the run is what the re-read left.
  QList<bool> shown;
  QObject::connect(&c, &SettingsController::stateChanged, [&] { shown << c.state().remoteAccess.p2pEnabled; });
  const Untouched before = snapshot();
  // The fault covers just the PUT, so the GET that follows the refusal still works.
  api_.server().setFault("PUT", kRemote, status(400, "VALIDATION_REFUSED", "Direct connections are locked"));

  run(c.updateRemoteAccess(std::nullopt, false));
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_FALSE(shown.first());
  EXPECT_TRUE(c.state().remoteAccess.p2pEnabled);
  EXPECT_EQ(c.state().remoteAccess.natType, QStringLiteral("cone"));
  EXPECT_EQ(c.state().error, QStringLiteral("Direct connections are locked"));
  EXPECT_FALSE(c.state().remoteAccessUnconfirmed);
  // A refusal is not followed into the manager, even though the settings were read again.
  expectUntouched(before);
}

TEST_F(RemoteAccessChangesTest, NoAnswerWhileUnreachableKeepsThePreviousSettingsUntilARecheck) {
  onLan();
  remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_url", "https://a.example.org"}});
  SettingsController& c = loaded();
  const RemoteAccessConfig previous = c.state().remoteAccess;
  const Untouched before = snapshot();
  // Swapped after the load, so both the PUT and the read after it go unanswered and the controller
  // falls back to `previous`.
  unreachable();

  run(c.updateRemoteAccess(false, std::nullopt));
  EXPECT_EQ(c.state().remoteAccess, previous);
  EXPECT_TRUE(c.state().remoteAccessUnconfirmed);
  EXPECT_EQ(c.state().error, QStringLiteral("Could not confirm the change. Check again once the NAS is reachable."));

  // Still unreachable: the flag stays and the recheck says so.
  run(c.recheckRemoteAccess());
  EXPECT_TRUE(c.state().remoteAccessUnconfirmed);
  EXPECT_EQ(c.state().error, QStringLiteral("Still could not reach the NAS. Check again once it is reachable."));

  // The NAS had applied it after all: the recheck shows that and clears the flag, and
  // the connection manager is left alone.
  reachable();
  // Changes the fake directly, standing for a change that took effect although its answer was
  // lost.
  remoteAccessAtNas({{"cloudflare_enabled", false}});
  run(c.recheckRemoteAccess());
  EXPECT_FALSE(c.state().remoteAccessUnconfirmed);
  EXPECT_FALSE(c.state().error);
  EXPECT_FALSE(c.state().remoteAccess.cloudflareEnabled);
  // A recheck updates the shown settings and leaves it at that.
  expectUntouched(before);
}

TEST_F(RemoteAccessChangesTest, NoAnswerButAReReadFollowsWhatTheNasShows) {
  onLan();
  SettingsController& c = loaded();
  // The NAS applies the change, then the answer is lost.
  remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_hostname", "nas.example.org"}});
  // Just the PUT is dropped. The GET succeeds and shows the hostname set above, so the outcome is
  // known and the flag stays off.
  api_.server().setFault("PUT", kRemote, dropAll());

  run(c.saveCloudflareTunnel(QStringLiteral("nas.example.org"), QStringLiteral("tunnel-token")));
  EXPECT_EQ(c.state().error, QStringLiteral("The NAS did not answer, so its settings were read again. Check that "
                                            "your change is shown."));
  EXPECT_FALSE(c.state().remoteAccessUnconfirmed);
  EXPECT_EQ(c.state().remoteAccess.cloudflareHostname, QStringLiteral("nas.example.org"));
  // The re-read's blocks went into the manager (and then the NAS's own profile).
  EXPECT_TRUE(rememberedTunnel(QStringLiteral("https://nas.example.org")));
  // A single read shows that following the re-read went on to the rehydration step, and that
  // nothing repeated it.
  EXPECT_EQ(profileReads(), 1);
}

TEST_F(RemoteAccessChangesTest, AcceptedChangeReachesTheManagerThenTheNasProfile) {
  onLan();
  remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick.example.org"}});
  SettingsController& c = loaded();
  // The NAS's own view: the tunnel healthy with a port note, its P2P keys, its name.
  nlohmann::json nasProfile = fakes::connectionProfileJson(api_);
  // The name, the port note and the P2P keys come from this profile and not from the settings
  // reply, so finding them in the manager later proves that the second step ran.
  nasProfile["device_name"] = "Attic";
  nasProfile["cloudflare"] = {
      {"enabled", true}, {"url", "https://quick.example.org"}, {"healthy", true}, {"port_note", "Port 443 is closed"}};
  nasProfile["p2p"] = {
      {"enabled", true}, {"public_key", "pk-nas"}, {"cert_fingerprint", "fp-nas"}, {"signal_key", "sk-nas"}};
  {
    fakes::DataPlaneNasState& st = fakes::dataPlaneState(api_);
    std::lock_guard lock(st.mutex);
    st.connectionProfile = nasProfile;
  }
  // Copied by value before the change, to compare the parts that must survive the merge.
  const ConnectionProfile kept = *manager_->profile();

  run(c.saveCustomDomain(QStringLiteral("files.example.org"), QStringLiteral("me@example.org"), true));
  // The body repeats the tunnel switch and address.
  const auto puts = fakes::settingsCalls(api_, "PUT", kRemote);
  // Exactly one PUT: a repeated request would show up here.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body["cloudflare_enabled"], true);
  EXPECT_EQ(puts[0].body["cloudflare_url"], "https://quick.example.org");
  EXPECT_EQ(puts[0].body["custom_domain"], "files.example.org");
  EXPECT_TRUE(c.state().remoteAccess.customDomainEnabled);
  // The profile was read successfully, so no subscription is left behind.
  EXPECT_FALSE(controller_->remoteAccessRetryWaiting());

  // Device id and LAN stay the manager's; the remote blocks and name are the NAS's.
  const ConnectionProfile now = *manager_->profile();
  EXPECT_EQ(now.deviceId, kept.deviceId);
  EXPECT_EQ(now.lan, kept.lan);
  EXPECT_EQ(now.deviceName, QStringLiteral("Attic"));
  EXPECT_EQ(now.cloudflare.portNote, QStringLiteral("Port 443 is closed"));
  EXPECT_TRUE(now.cloudflare.healthy);
  EXPECT_EQ(now.p2p.publicKey, QStringLiteral("pk-nas"));
  // The cache and the account card must end on the same merged profile as the manager, not on the
  // intermediate one that had just the change's blocks.
  EXPECT_EQ(cached_, now);
  EXPECT_EQ(account_->remembered.last(), now);
}

TEST_F(RemoteAccessChangesTest, WithoutAProfileTheNasAndStateChangeButTheManagerIsUntouched) {
  // Started but not configured, so there is a manager without a profile and the device id noted
  // for the change is empty.
  start();
  ASSERT_FALSE(manager_->profile());
  SettingsController& c = loaded();
  const Untouched before = snapshot();

  run(c.updateRemoteAccess(true, true));
  EXPECT_EQ(remoteAccessAtNas()["cloudflare_enabled"], true);
  EXPECT_TRUE(c.state().remoteAccess.cloudflareEnabled);
  EXPECT_TRUE(c.state().remoteAccess.p2pEnabled);
  const auto code = run(c.provisionLarkspenAddress());
  EXPECT_FALSE(code);
  EXPECT_TRUE(c.state().remoteAccess.larkspenAddress);
  expectUntouched(before);
  // followRemoteAccess stops before both steps, so there is no profile read and nothing to retry.
  EXPECT_EQ(profileReads(), 0);
  EXPECT_FALSE(c.remoteAccessRetryWaiting());
}

// The free address: what the section gets back, and what the state and manager show.
struct FreeAddressCase {
  const char* name;
  fakes::Fault fault;  // on the POST
  // Set directly in the fake before the call, because a dropped POST has to look as if it had
  // worked.
  bool nasApplies;     // the NAS holds the address on afterwards anyway
  bool reReadFails;
  std::optional<QString> code;  // what the call answers
  // Expected to be true in one row: no answer, and the re-read fails as well.
  bool unconfirmed;
  // Whether the change reached the manager, seen as a new card entry and as the address's tunnel.
  bool followed;
};

class FreeAddressTest : public RemoteAccessChangesTest, public ::testing::WithParamInterface<FreeAddressCase> {};

TEST_P(FreeAddressTest, Outcome) {
  const FreeAddressCase& row = GetParam();
  onLan();
  remoteAccessAtNas({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick.example.org"}});
  SettingsController& c = loaded();
  // Counted after loading, so that entries from configuring the manager do not pass for a followed
  // change.
  const int remembered = static_cast<int>(account_->remembered.size());
  // Comes after loaded(), so the controller still shows the address off and has to find out from
  // its re-read.
  if (row.nasApplies)
    remoteAccessAtNas(
        {{"cloudflare_enabled", true}, {"larkspen_address", true}, {"cloudflare_hostname", "home.larkspen.example"}});
  api_.server().setFault("POST", kFreeAddress, row.fault);
  // Set after the initial load, which uses the same GET and must succeed.
  if (row.reReadFails) api_.server().setFault("GET", kRemote, status(500, "INTERNAL", "The NAS failed"));

  const auto code = run(c.provisionLarkspenAddress());
  EXPECT_EQ(code, row.code) << row.name;
  EXPECT_EQ(c.state().remoteAccessUnconfirmed, row.unconfirmed) << row.name;
  // The free address reports its failures through the returned code, and the shared error text
  // stays empty.
  EXPECT_FALSE(c.state().error) << row.name;
  EXPECT_EQ(static_cast<int>(account_->remembered.size()) > remembered, row.followed) << row.name;
  // There are two possible tunnels: the first is set by nasApplies, the second is the one the fake
  // gives out, made from the device id, when it handles the POST itself.
  EXPECT_EQ(rememberedTunnel(QStringLiteral("https://home.larkspen.example")) ||
                rememberedTunnel(QStringLiteral("https://") + q(api_.deviceId()) + QStringLiteral(".larkspen.example")),
            row.followed)
      << row.name;
}

fakes::Fault noFault() { return fakes::Fault{}; }

// The values follow the struct's order: name, fault, nasApplies, reReadFails, code, unconfirmed,
// followed. The two refused rows keep the flag off even when the re-read fails, because a refusal
// is a definite answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeAddressTest,
    ::testing::Values(FreeAddressCase{"taken", noFault(), false, false, std::nullopt, false, true},
                      FreeAddressCase{"refused", status(409, "CONFLICT_ADDRESS_TAKEN", "Taken"), false, false,
                                      QStringLiteral("CONFLICT_ADDRESS_TAKEN"), false, false},
                      FreeAddressCase{"refused and the re-read fails", status(409, "CONFLICT_ADDRESS_TAKEN", "Taken"),
                                      false, true, QStringLiteral("CONFLICT_ADDRESS_TAKEN"), false, false},
                      FreeAddressCase{"no answer, the re-read shows it on", dropAll(), true, false, std::nullopt, false,
                                      true},
                      FreeAddressCase{"no answer, the re-read shows it off", dropAll(), false, false,
                                      QStringLiteral("RUNTIME_NETWORK"), false, false},
                      FreeAddressCase{"no answer, no re-read", dropAll(), false, true,
                                      QStringLiteral("RUNTIME_NETWORK"), true, false}),
    [](const ::testing::TestParamInfo<FreeAddressCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "no answer, no
      // re-read" becomes no_answer__no_re_read. The cast is needed because isalnum is undefined
      // for negative char values.
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The mirror of provisioning: the address starts on, and the new card entry shows that switching
// it off is passed on too.
TEST_F(RemoteAccessChangesTest, ReleaseTurnsTheAddressOffAndFollows) {
  onLan();
  remoteAccessAtNas(
      {{"cloudflare_enabled", true}, {"larkspen_address", true}, {"cloudflare_hostname", "home.larkspen.example"}});
  SettingsController& c = loaded();
  const int remembered = static_cast<int>(account_->remembered.size());
  const auto code = run(c.releaseLarkspenAddress());
  EXPECT_FALSE(code);
  EXPECT_FALSE(c.state().remoteAccess.larkspenAddress);
  EXPECT_GT(static_cast<int>(account_->remembered.size()), remembered);
}

TEST_F(RemoteAccessChangesTest, FailedRehydrationRetriesOnTheFirstUsableStateOnly) {
  onLan();
  SettingsController& c = loaded();
  // The PUT still works, so the change is accepted and its blocks are applied; just the profile
  // read after it fails.
  api_.server().setFault("GET", kProfilePath, status(500, "INTERNAL", "Not now"));

  run(c.updateRemoteAccess(std::nullopt, true));
  EXPECT_EQ(profileReads(), 1);
  EXPECT_TRUE(c.remoteAccessRetryWaiting());
  // A second change whose rehydration fails too adds no second subscription.
  run(c.updateRemoteAccess(true, std::nullopt));
  // One read per change. The wait for this device already exists, so the second failure reuses it.
  EXPECT_EQ(profileReads(), 2);

  // The NAS drops: checks until offline retry nothing, even once the profile reads.
  lan_.server().setFault("*", "*", dropAll());
  // The manager may need several failed checks before it reports offline. The bound of six keeps a
  // broken test from looping for ever, and the assertion below catches that case.
  for (int i = 0; i < 6 && manager_->state().transport != ConnTransport::offline; ++i) nextCheck();
  ASSERT_EQ(manager_->state().transport, ConnTransport::offline);
  // The profile could be read from here on, so an unchanged count at the next check shows that the
  // offline state is what holds the retry back.
  api_.server().clearFault("GET", kProfilePath);
  nextCheck();
  EXPECT_EQ(profileReads(), 2);

  // Back: the first usable state retries once (one subscription, one read), and its
  // success ends the waiting.
  lan_.server().clearFaults();
  for (int i = 0; i < 6 && manager_->state().transport == ConnTransport::offline; ++i) nextCheck();
  ASSERT_EQ(manager_->state().transport, ConnTransport::lan);
  // The retry runs in the controller's scope and not inside nextCheck(), so the test has to wait
  // for it to finish.
  test::waitUntil([&] { return !c.remoteAccessRetryWaiting(); }, 5'000);
  settle();
  // Two failed reads plus one successful retry. A second subscription would have made it four.
  EXPECT_EQ(profileReads(), 3);
  EXPECT_FALSE(c.remoteAccessRetryWaiting());
  // Further checks on a good route must not read again, since the success dropped the
  // subscription.
  for (int i = 0; i < 3; ++i) nextCheck();
  EXPECT_EQ(profileReads(), 3);
}

TEST_F(RemoteAccessChangesTest, AVerifyingRouteDoesNotRetryAndAFailedRetryKeepsWaiting) {
  FakeNas peer(nasOptions());
  // A direct session to the peer, so that silencing the peer leaves the manager verifying that
  // route instead of going offline at once.
  startOnDirectSession(lan_, peer);
  ASSERT_EQ(manager_->state().transport, ConnTransport::p2pDirect);
  SettingsController& c = loaded();
  api_.server().setFault("GET", kProfilePath, status(500, "INTERNAL", "Not now"));
  run(c.updateRemoteAccess(std::nullopt, true));
  // A baseline, so that the later checks count just the reads made by retries.
  const int reads = profileReads();
  ASSERT_TRUE(c.remoteAccessRetryWaiting());

  peer.server().setFault("*", "*", dropAll());
  // The first check without an answer: the transport is still named but the state is verifying,
  // which usable() rejects.
  const NasConnectionState silent = nextCheck();
  ASSERT_TRUE(silent.verifying);
  EXPECT_EQ(profileReads(), reads);

  // Answering again: a usable state retries; it fails, and the one subscription stays.
  peer.server().clearFaults();
  nextCheck();
  test::waitUntil([&] { return profileReads() > reads; }, 5'000);
  settle();
  // Exactly one more read, and it still gets the 500, so the retry returns false without ending
  // the wait.
  EXPECT_EQ(profileReads(), reads + 1);
  EXPECT_TRUE(c.remoteAccessRetryWaiting());
}

// An answer that lands after the active NAS changed is not applied to the new one.
class HeldAcrossSwitchTest : public RemoteAccessChangesTest, public ::testing::WithParamInterface<const char*> {};

// Runs once per place where the answer can be late. Holding the PUT tests the device check before
// the blocks are applied; holding the GET tests the check made after the profile has been read.
TEST_P(HeldAcrossSwitchTest, NothingReachesTheOtherNas) {
  const std::string method = GetParam();
  const std::string path = method == "PUT" ? kRemote : kProfilePath;
  onLan();
  SettingsController& c = loaded();
  api_.server().setFault(method, path, held());
  // Starts the change without waiting for it to end, since it cannot end while the request is
  // held.
  test::Started<void> change(c.updateRemoteAccess(true, true));
  // The switch below must fall while the request is open, so the test waits until the server has
  // it.
  ASSERT_TRUE(test::waitUntil([&] { return api_.server().heldCount(method, path) == 1; }));

  FakeNas other(nasOptions());
  ConnectionProfile switched;
  // A device id different from the one the change was made on; this is what the controller
  // compares.
  switched.deviceId = QStringLiteral("nas-other");
  switched.deviceName = QStringLiteral("Other");
  switched.lan.ips = {q(other.server().host())};
  switched.lan.port = other.port();
  run(manager_->configure(switched));
  // Taken after the switch, because configuring the other NAS makes writes of its own, and after
  // the first step of the GET case has written too.
  const Untouched before = snapshot();

  api_.server().release(method, path);
  ASSERT_TRUE(test::waitUntil([&] { return change.done(); }));
  change.result();
  settle();
  expectUntouched(before);
  EXPECT_EQ(manager_->profile(), switched);
  // Another NAS counts as finished, not as failed, so no retry is left waiting.
  EXPECT_FALSE(c.remoteAccessRetryWaiting());
  // The settings state still takes the reply; what is held back is the step into the manager's
  // profile.
  EXPECT_TRUE(c.state().remoteAccess.cloudflareEnabled);
}

INSTANTIATE_TEST_SUITE_P(Requests, HeldAcrossSwitchTest, ::testing::Values("PUT", "GET"));

// The manager's NAS stays the same here; it is the answer that names another device.
TEST_F(RemoteAccessChangesTest, AProfileOfAnotherDeviceIsIgnored) {
  onLan();
  SettingsController& c = loaded();
  nlohmann::json foreign = fakes::connectionProfileJson(api_);
  foreign["device_id"] = "nas-someone-else";
  foreign["p2p"] = {{"enabled", true},
                    {"public_key", "pk-foreign"},
                    {"cert_fingerprint", "fp-foreign"},
                    {"signal_key", "sk-foreign"}};
  {
    fakes::DataPlaneNasState& st = fakes::dataPlaneState(api_);
    std::lock_guard lock(st.mutex);
    st.connectionProfile = foreign;
  }
  run(c.updateRemoteAccess(std::nullopt, true));
  // One read and no wait: reading again would not make this profile fit, so the mismatch ends the
  // matter.
  EXPECT_EQ(profileReads(), 1);
  ASSERT_TRUE(manager_->profile());
  // The key is still the one the manager was configured with, while the switch below is on: the
  // change's own blocks went in and the foreign profile did not.
  EXPECT_EQ(manager_->profile()->p2p.publicKey, QStringLiteral("pk"));
  EXPECT_TRUE(manager_->profile()->p2p.enabled);
  EXPECT_FALSE(c.remoteAccessRetryWaiting());
}

}  // namespace
}  // namespace lk::connmgr_test
