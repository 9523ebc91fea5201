/*
 * Runs the gate through two tables of cases. The first gives whole inputs and the expected gate,
 * for the primary NAS and for a chosen one; the second varies only the remote-access switches and
 * checks the app-only flag along both branches. Inputs a case leaves out keep the defaults of
 * MediaNasGateInputs, notably an offline transport and a session with neither result nor failure,
 * so those defaults are part of what the cases mean.
 */
#include <gtest/gtest.h>

#include "features/media/media_nas_gate.h"

namespace lk {
namespace {

// The id is the same home that cardWith marks as active, so a primary profile and a card agree on
// which NAS is active.
ConnectionProfile profileNamed(const QString& name) {
  ConnectionProfile p;
  p.deviceId = QStringLiteral("home");
  p.deviceName = name;
  return p;
}

CardNasEntry entry(const QString& id, const QString& name) {
  CardNasEntry e;
  e.deviceId = id;
  e.name = name;
  e.role = QStringLiteral("member");
  return e;
}

AccountCard cardWith(QList<CardNasEntry> nases) {
  AccountCard card;
  card.nases = std::move(nases);
  card.activeDeviceId = QStringLiteral("home");
  return card;
}

struct GateCase {
  // Doubles as the gtest case name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  MediaNasGateInputs in;
  MediaNasGate expected;
};

class MediaNasGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(MediaNasGateTest, GivesTheReachabilityAndTheCard) {
  const MediaNasGate gate = mediaNasGate(GetParam().in);
  // Fields are compared one by one so that a failure names the field that is off.
  EXPECT_EQ(gate.offline, GetParam().expected.offline);
  EXPECT_EQ(gate.loading, GetParam().expected.loading);
  EXPECT_EQ(gate.cardName, GetParam().expected.cardName);
  EXPECT_EQ(gate.cardDeviceId, GetParam().expected.cardDeviceId);
  EXPECT_EQ(gate.appOnly, GetParam().expected.appOnly);
}

// Used both as the effective id and as the entry's device id; the lookup on the card succeeds only
// because the two are equal.
const QString kOffice = QStringLiteral("office");

// The primary cases show that offline needs both an offline transport and a profile: without a
// profile the gate stays not offline, with the name NAS and an empty id. The chosen cases walk the
// session from opening (no result, no failure: loading) through failed and not ok (both offline)
// to ok (neither flag). In the last two the card has no such entry, either because it is not
// loaded or because it is empty, so the name falls back to NAS while the id comes from the
// effective id.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaNasGateTest,
    ::testing::Values(
        GateCase{"PrimaryOfflineWithAProfile",
                 {.profile = profileNamed(QStringLiteral("Home NAS")), .transportOffline = true},
                 {.offline = true, .cardName = QStringLiteral("Home NAS"), .cardDeviceId = QStringLiteral("home")}},
        GateCase{"PrimaryWithAnEmptyNameIsCalledNas",
                 {.profile = profileNamed(QString()), .transportOffline = true},
                 {.offline = true, .cardName = QStringLiteral("NAS"), .cardDeviceId = QStringLiteral("home")}},
        GateCase{"PrimaryOfflineWithoutAProfileIsNotOffline",
                 {.transportOffline = true},
                 {.cardName = QStringLiteral("NAS")}},
        GateCase{"PrimaryOnline",
                 {.profile = profileNamed(QStringLiteral("Home NAS")), .transportOffline = false},
                 {.cardName = QStringLiteral("Home NAS"), .cardDeviceId = QStringLiteral("home")}},
        GateCase{"ChosenSessionStillOpening",
                 {.effectiveId = kOffice, .card = cardWith({entry(kOffice, QStringLiteral("Office"))})},
                 {.loading = true, .cardName = QStringLiteral("Office"), .cardDeviceId = kOffice}},
        GateCase{"ChosenSessionFailed",
                 {.effectiveId = kOffice,
                  .card = cardWith({entry(kOffice, QStringLiteral("Office"))}),
                  .sessionFailed = true},
                 {.offline = true, .cardName = QStringLiteral("Office"), .cardDeviceId = kOffice}},
        GateCase{"ChosenSessionAnsweredNotOk",
                 {.effectiveId = kOffice,
                  .card = cardWith({entry(kOffice, QStringLiteral("Office"))}),
                  .sessionHasResult = true},
                 {.offline = true, .cardName = QStringLiteral("Office"), .cardDeviceId = kOffice}},
        GateCase{"ChosenSessionOk",
                 {.effectiveId = kOffice,
                  .card = cardWith({entry(kOffice, QStringLiteral("Office"))}),
                  .sessionHasResult = true,
                  .sessionResultOk = true},
                 {.cardName = QStringLiteral("Office"), .cardDeviceId = kOffice}},
        GateCase{"ChosenWhileTheCardLoads",
                 {.effectiveId = kOffice},
                 {.loading = true, .cardName = QStringLiteral("NAS"), .cardDeviceId = kOffice}},
        GateCase{"ChosenNoLongerOnTheCard",
                 {.effectiveId = kOffice, .card = cardWith({}), .sessionHasResult = true},
                 {.offline = true, .cardName = QStringLiteral("NAS"), .cardDeviceId = kOffice}}),
    [](const auto& info) { return std::string(info.param.name); });

// The app-only flag marks a NAS that offers only P2P while this build has no P2P client.
struct AppOnlyCase {
  // Becomes the case name in the test output, under the same limits as in GateCase.
  const char* name;
  bool p2p;
  bool cloudflare;
  bool domainEnabled;
  bool domainHealthy;
  bool p2pAvailable;
  bool expected;
};

class MediaNasAppOnlyTest : public ::testing::TestWithParam<AppOnlyCase> {};

TEST_P(MediaNasAppOnlyTest, OnTheProfileAndOnTheCardEntry) {
  const AppOnlyCase& c = GetParam();
  ConnectionProfile profile = profileNamed(QStringLiteral("Home NAS"));
  profile.p2p.enabled = c.p2p;
  profile.cloudflare.enabled = c.cloudflare;
  profile.customDomain.enabled = c.domainEnabled;
  profile.customDomain.healthy = c.domainHealthy;
  // Offline is true here too, since the transport is left at its default; only the app-only flag
  // is looked at.
  EXPECT_EQ(mediaNasGate({.profile = profile, .p2pAvailable = c.p2pAvailable}).appOnly, c.expected) << "primary";

  CardNasEntry e = entry(kOffice, QStringLiteral("Office"));
  // The chosen branch has no profile of its own and builds one from the entry, so the same three
  // blocks must survive toConnectionProfile for both expectations to hold.
  e.p2p = profile.p2p;
  e.cloudflare = profile.cloudflare;
  e.customDomain = profile.customDomain;
  EXPECT_EQ(mediaNasGate({.effectiveId = kOffice, .card = cardWith({e}), .p2pAvailable = c.p2pAvailable}).appOnly,
            c.expected)
      << "chosen";
}

// After the name the values are P2P, Cloudflare, domain enabled, domain healthy, P2P client
// present, expected. P2P alone gives true, and an enabled but unhealthy domain does not change
// that. A healthy domain, Cloudflare or a P2P client each turn it to false, as does a NAS with P2P
// off, even though that one has no other way in either.
INSTANTIATE_TEST_SUITE_P(Cases, MediaNasAppOnlyTest,
                         ::testing::Values(AppOnlyCase{"P2pOnly", true, false, false, false, false, true},
                                           AppOnlyCase{"UnhealthyCustomDomain", true, false, true, false, false, true},
                                           AppOnlyCase{"HealthyCustomDomain", true, false, true, true, false, false},
                                           AppOnlyCase{"CloudflareOn", true, true, false, false, false, false},
                                           AppOnlyCase{"AP2pClientPresent", true, false, false, false, true, false},
                                           AppOnlyCase{"NoP2p", false, false, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Having no profile is answered before any switch is read.
TEST(MediaNasAppOnly, NoProfileIsNotAppOnly) { EXPECT_FALSE(mediaNasAppOnly(std::nullopt, false)); }

}  // namespace
}  // namespace lk
