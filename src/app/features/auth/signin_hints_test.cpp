/*
 * Checks the sign-in hints: matching a profile to a host, the one-shot holders, the hand-off
 * addresses and texts, and the claim query. The first three tests call plain functions and objects
 * with no network. The last one sends requests to a FakeNas and drives the coroutines on a virtual
 * timer source, so its time limit is measured on that clock. Its cases share one server, so faults
 * and recorded requests are cleared between steps.
 */
#include "features/auth/signin_hints.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "core/http/http_client.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Each address is stored in a form that needs normalising: the tunnel with capitals and a path,
// the custom domain with a port but no scheme, and one LAN address with letters, so that case
// matters.
ConnectionProfile hostedProfile() {
  ConnectionProfile p;
  p.deviceId = QStringLiteral("nas-1");
  p.lan.ips = {QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1a")};
  p.cloudflare.url = QStringLiteral("https://Tunnel.Example.net/base");
  p.customDomain.domain = QStringLiteral("files.example.org:8443");
  return p;
}

TEST(SignInHints, ProfileMatchesHost) {
  struct Case {
    const char* name;
    const char* hint;
    bool matches;
  };
  const Case cases[] = {
      {"a LAN address in capitals", "FE80::1A", true},
      {"a LAN address as written", "192.168.1.20", true},
      {"the tunnel's host, any case", "TUNNEL.example.NET", true},
      {"a custom domain stored without a scheme", "files.example.org", true},
      {"an empty hint", "", false},
      {"the tunnel with its scheme is no host", "https://tunnel.example.net", false},
      {"another host", "192.168.1.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profileMatchesHost(hostedProfile(), QString::fromLatin1(c.hint)), c.matches);
  }
  // A profile with nothing set matches nothing, an empty hint included.
  EXPECT_FALSE(profileMatchesHost(ConnectionProfile{}, QString()));
  // The unset addresses must not turn into some default host either.
  EXPECT_FALSE(profileMatchesHost(ConnectionProfile{}, QStringLiteral("localhost")));
}

TEST(SignInHints, HintsAreOneShotAndTheDesktopHasNone) {
  HandoffStepHint step(HandoffStep::deleteAccount);
  EXPECT_EQ(step.take(), HandoffStep::deleteAccount);
  EXPECT_EQ(step.take(), std::nullopt);
  NasHint host(QStringLiteral("nas.local"));
  EXPECT_EQ(host.take(), QStringLiteral("nas.local"));
  // take() empties the holder, so state() sees nothing afterwards.
  EXPECT_EQ(host.state(), std::nullopt);
  EXPECT_EQ(NasHint().take(), std::nullopt);
  EXPECT_EQ(handoffStepText(HandoffStep::e2eeRecovery), QStringLiteral("e2ee-recovery"));
  EXPECT_EQ(handoffStepFromText(QStringLiteral("delete-account")), HandoffStep::deleteAccount);
  // Step texts are matched exactly, unlike hosts, which ignore case.
  EXPECT_EQ(handoffStepFromText(QStringLiteral("Delete-Account")), std::nullopt);

  // No serving origin: no hand-off host; the web app's own hosts give none either.
  const QStringList own = {QStringLiteral("app.example.com"), QStringLiteral("login.example.com")};
  EXPECT_EQ(nasHandoffHost(std::nullopt, own), std::nullopt);
  // The capitals in the origin must not keep it from being recognised as one of the web app's own
  // hosts.
  EXPECT_EQ(nasHandoffHost(QUrl(QStringLiteral("https://App.Example.com")), own), std::nullopt);
  // The port 7070 is dropped; the result is the host alone.
  EXPECT_EQ(nasHandoffHost(QUrl(QStringLiteral("http://192.168.1.20:7070")), own), QStringLiteral("192.168.1.20"));

  // No human check in this build: the gate is not required and hands out no token.
  HumanCheckGate gate;
  EXPECT_FALSE(gate.required());
  EXPECT_EQ(gate.consume(), std::nullopt);
  // The gate stores a token even though it is not required, and hands it out once.
  gate.complete(QStringLiteral("t1"));
  EXPECT_EQ(gate.consume(), QStringLiteral("t1"));
  EXPECT_EQ(gate.consume(), std::nullopt);
}

TEST(SignInHints, HandoffAddressesAndTexts) {
  const QUrl url =
      phoneStepHandoffUrl(QStringLiteral("app.example.com"), QStringLiteral("nas & co"), HandoffStep::e2eeRecovery);
  EXPECT_EQ(url.scheme(), QStringLiteral("https"));
  EXPECT_EQ(url.host(), QStringLiteral("app.example.com"));
  const QUrlQuery query(url);
  // FullyDecoded turns the escaped "&" back into the character; the default form may leave it
  // escaped. Getting the whole text back shows that it was not split into a second item.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("nas"), QUrl::FullyDecoded), QStringLiteral("nas & co"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("next")), QStringLiteral("e2ee-recovery"));
  // Plain sign-in names no step, so the item must be absent rather than empty.
  EXPECT_FALSE(QUrlQuery(signInHandoffUrl(QStringLiteral("app.example.com"), QStringLiteral("n")))
                   .hasQueryItem(QStringLiteral("next")));

  // Served over http, so the remote-access note is expected; the unlock case below passes false
  // and must have none.
  const PhoneStepHandoffTexts del =
      phoneStepHandoffTexts(QStringLiteral("app.example.com"), HandoffStep::deleteAccount, true);
  EXPECT_EQ(del.message, QStringLiteral("We can't text a code from this NAS's own web address. The code is sent from "
                                        "app.example.com. Continue there, sign in if asked, and you'll be taken "
                                        "straight to deleting your account."));
  EXPECT_EQ(del.buttonLabel, QStringLiteral("Continue to app.example.com"));
  EXPECT_EQ(del.remoteNote,
            QStringLiteral("From app.example.com you'll reach this NAS only if its remote access is turned on."));
  const PhoneStepHandoffTexts unlock =
      phoneStepHandoffTexts(QStringLiteral("app.example.com"), HandoffStep::e2eeRecovery, false);
  EXPECT_TRUE(
      unlock.message.endsWith(QStringLiteral("you'll be taken straight to unlocking this NAS with your phone.")));
  EXPECT_EQ(unlock.remoteNote, std::nullopt);
}

TEST(SignInHints, OriginUnclaimedOnlyForAnUnclaimedAnswer) {
  fk::FakeNas nas(fk::FakeNas::Options{"127.0.0.2"});
  test::VirtualTimerSource timers;
  const QUrl origin(QString::fromStdString(nas.baseUrl()));
  // With a fault, the server's answer is replaced by it; without one, the answer follows the
  // claimed flag. The unclaimed field is the expected result.
  struct Case {
    const char* name;
    std::optional<fk::Fault> fault;
    bool claimed;
    bool unclaimed;
  };
  // The fault cases leave the NAS unclaimed, so only the fault can make the result false. The 500
  // carries a body that would pass by itself, which shows that the status counts, and the array
  // shows that the body must be an object.
  const std::vector<Case> cases = {
      {"unclaimed", std::nullopt, false, true},
      {"claimed", std::nullopt, true, false},
      {"an error answer", fk::Fault{.status = 500, .body = R"({"status":"unclaimed"})"}, false, false},
      {"not an object", fk::Fault{.status = 200, .body = R"(["unclaimed"])"}, false, false},
      {"no answer", fk::Fault{.drop = true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the fault of the case before, which would otherwise answer for this one too.
    nas.server().clearFaults();
    if (c.fault) nas.server().setFault("GET", "/api/v1/device/claim-info", *c.fault);
    nas.withState([&](fk::NasState& s) { s.device.claimed = c.claimed; });
    // No client is passed, so each call makes its own client on the virtual timers and closes it.
    EXPECT_EQ(test::runTaskVirtual(fetchNasOriginUnclaimed(origin, nullptr, timers), timers), c.unclaimed);
  }
  // A NAS that never answers: false once the 5 s are up.
  nas.server().clearFaults();
  // A silent server neither answers nor closes, so only the request's own time limit can end the
  // wait.
  nas.server().setFault("GET", "/api/v1/device/claim-info", fk::Fault{.silent = true});
  const qint64 before = timers.monotonicMs();
  EXPECT_FALSE(test::runTaskVirtual(fetchNasOriginUnclaimed(origin, nullptr, timers), timers));
  EXPECT_LE(timers.monotonicMs() - before, 5000);
  nas.server().clearFaults();

  // Without a serving origin or a hand-off host: false and no request at all.
  nas.server().clearRequests();
  // The requests of the cases above were cleared just before, so the zero below speaks for these
  // two calls alone. Each call lacks one of the two values while the other is present.
  EXPECT_FALSE(test::runTaskVirtual(nasOriginUnclaimed(std::nullopt, QStringLiteral("h"), nullptr, timers), timers));
  EXPECT_FALSE(test::runTaskVirtual(nasOriginUnclaimed(origin, std::nullopt, nullptr, timers), timers));
  EXPECT_EQ(nas.server().requestCount("*", "*"), 0);
}

}  // namespace
}  // namespace lk
