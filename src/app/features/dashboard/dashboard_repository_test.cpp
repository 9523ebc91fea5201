/*
 * Checks the dashboard repository, and its rebuilding by the module, against a fake NAS server and
 * a fake cloud on virtual time. The fixture supplies callbacks that read its members at call time,
 * so a test can change the client or the active id midway. Vitals tests set the server's answer,
 * run getDetails and compare the derived values or the exception. List tests set up the cloud
 * card, a cloud fault and the cached profile, then run getNasList. Time moves by explicit
 * advances, which is what makes the exact rate checks possible.
 */
#include "features/dashboard/dashboard_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/account/account_card_test_fixture.h"
#include "core/api/api_exception.h"
#include "core/network/connection_profile.h"
#include "core/utils/json/json_read.h"
#include "fakes/dashboard_routes.h"
#include "fakes/fake_nas.h"
#include "features/dashboard/dashboard_module.h"
#include "support/nas_test_client.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// The storage is held by value so that it lives as long as the suspended load.
QCoro::Task<std::optional<ConnectionProfile>> loadFrom(std::shared_ptr<MemorySecureStorage> storage) {
  auto profile = co_await ConnectionProfile::loadCached(*storage);
  co_return profile;
}

// The repository over a fake NAS (its own loopback address) and the fake cloud's card,
// on virtual time.
class DashboardRepositoryTest : public test::CardStoreFixture {
protected:
  // The base fixture comes first. The client needs the token from the sign-in, so the user must
  // exist before the client is made.
  void SetUp() override {
    CardStoreFixture::SetUp();
    fk::installDashboardRoutes(nas);
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  }
  // Closes the client the fixture holds at that moment; a test that swaps it has to close the
  // earlier one itself.
  void TearDown() override {
    client->close();
    CardStoreFixture::TearDown();
  }

  DashboardRepository::Deps deps() {
    DashboardRepository::Deps d;
    d.activeClient = [this] { return client; };
    d.readCard = [this] { return store->readDetailed(false); };
    d.activeId = [this] { return activeId; };
    // Records the id and offers no session, so a test can see both that the repository asked and
    // how it handles the refusal.
    d.sessionClient = [this](const QString& nasId) -> std::shared_ptr<HttpClient> {
      sessionAsks.append(nasId);
      return nullptr;
    };
    d.hasP2pClient = false;  // a test run has none
    d.loadCachedProfile = [this] { return loadFrom(storage); };
    d.timers = &timers;
    return d;
  }

  // Sets the answer right before the read, so each call can give the same repository a new
  // reading.
  NasDetails details(DashboardRepository& repository, const std::string& body, const QString& nasId = "nas-a") {
    fk::setVitalsBody(nas, body);
    return run(repository.getDetails(nasId));
  }
  int vitalsReads() { return nas.server().requestCount("GET", DashboardRepository::kVitalsPath); }

  // Declared before the client, so the client is destroyed first and the server is still there
  // then.
  fk::FakeNas nas{fk::FakeNas::Options{.host = "127.0.0.184", .deviceId = "nas-a"}};
  std::shared_ptr<HttpClient> client;
  std::optional<QString> activeId = QStringLiteral("nas-a");
  QStringList sessionAsks;
};

struct VitalsCase {
  const char* name;
  std::string body;
  std::function<void(const NasDetails&)> check;
};

// Keeps the order of the alerts, so comparing the result checks their sequence and number as well
// as their texts.
QStringList titles(const NasDetails& d) {
  QStringList out;
  for (const AlertItem& a : d.alerts) out.append(a.title);
  return out;
}

// Wraps the text of zero or more drive objects, separated by commas, in the answer's Drives list.
std::string drives(const std::string& list) { return R"({"Drives": [)" + list + "]}"; }

TEST_F(DashboardRepositoryTest, VitalsAnswersAreDerivedAsTheScreensShowThem) {
  const std::vector<VitalsCase> cases = {
      {"empty object", "{}",
       [](const NasDetails& d) {
         const SystemVitals& v = d.vitals;
         // A missing temperature must stay empty; read as 0 it would pass for a real measurement.
         EXPECT_FALSE(v.cpuTempC);
         EXPECT_EQ(v.cpuStatus, VitalStatus::unavailable);
         EXPECT_EQ(v.uptimeText, "0 mins");
         EXPECT_EQ(v.uptimeDetail, "");
         EXPECT_TRUE(d.disks.isEmpty());
         EXPECT_EQ(v.storageFraction, 0.0);
         EXPECT_EQ(v.usedText, "0 B");
         EXPECT_EQ(v.storageText, "No storage mounted");
         EXPECT_EQ(v.netRxMbps, 0.0);
         EXPECT_EQ(v.netTxMbps, 0.0);
         EXPECT_EQ(v.memoryFraction, 0.0);
         // The picture keys are optional: absent is kept apart from 0 bytes and from "not paused".
         EXPECT_FALSE(v.pictureCopiesBytes);
         EXPECT_FALSE(v.pictureCopiesPaused);
         // The healthy notice appears as the single entry when there is nothing to warn about, so
         // the list is not empty.
         ASSERT_EQ(d.alerts.size(), 1);
         EXPECT_EQ(d.alerts[0], (AlertItem{AlertSeverity::info, "System Healthy", "All systems operational.",
                                           "just now", std::nullopt}));
       }},
      {"75 is warm", R"({"CPUTempC": 75})",
       [](const NasDetails& d) { EXPECT_EQ(d.vitals.cpuStatus, VitalStatus::warm); }},
      {"75.1 is hot", R"({"CPUTempC": 75.1})",
       [](const NasDetails& d) { EXPECT_EQ(d.vitals.cpuStatus, VitalStatus::hot); }},
      {"60 is normal", R"({"CPUTempC": 60, "MemTotal": 1000, "MemUsed": 250})",
       [](const NasDetails& d) {
         EXPECT_EQ(d.vitals.cpuStatus, VitalStatus::normal);
         // 250 used of 1000 gives 0.25. The missing totals in the first case give 0 and no
         // division by zero.
         EXPECT_EQ(d.vitals.memoryFraction, 0.25);
       }},
      {"null temperature", R"({"CPUTempC": null})",
       [](const NasDetails& d) { EXPECT_EQ(d.vitals.cpuStatus, VitalStatus::unavailable); }},
      {"a day and an hour", R"({"UptimeSeconds": 90061})",
       [](const NasDetails& d) {
         // 90061 s is 86400 + 3600 + 61: one day and one hour, with the remaining 61 s left out.
         // The unit stays plural for 1.
         EXPECT_EQ(d.vitals.uptimeText, "1 days");
         EXPECT_EQ(d.vitals.uptimeDetail, "1 hours");
       }},
      {"an hour", R"({"UptimeSeconds": 3600})",
       [](const NasDetails& d) {
         // Exactly one hour already moves to hours, with the minutes as the detail.
         EXPECT_EQ(d.vitals.uptimeText, "1 hours");
         EXPECT_EQ(d.vitals.uptimeDetail, "0 mins");
       }},
      {"under a minute, a real number and a text read leniently", R"({"UptimeSeconds": 59.9, "MemTotal": "8"})",
       [](const NasDetails& d) {
         EXPECT_EQ(d.vitals.uptimeText, "0 mins");
         EXPECT_EQ(d.vitals.uptimeDetail, "");
         // The text "8" under MemTotal does not fail the call, unlike a text under CPUTempC in the
         // strict cases below.
         EXPECT_EQ(d.vitals.memoryFraction, 0.0);
       }},
      {"90 % full", drives(R"({"TotalBytes": 1000, "UsedBytes": 900, "SmartStatus": "healthy"})"),
       [](const NasDetails& d) {
         // 900 of 1000 is 90 %. One alert is expected: the critical one replaces the low-storage
         // warning and does not join it.
         ASSERT_EQ(d.alerts.size(), 1);
         EXPECT_EQ(d.alerts[0], (AlertItem{AlertSeverity::critical, "Storage Full",
                                           "Storage is critically full: 90% used", "just now", QString("Manage")}));
         EXPECT_EQ(d.vitals.usedText, "900 B");
         // Sizes below 1024 stay in bytes, so 1000 is not turned into a larger unit.
         EXPECT_EQ(d.vitals.storageText, "of 1000 B used");
       }},
      {"exactly 80 %", drives(R"({"TotalBytes": 1000, "UsedBytes": 800})"),
       [](const NasDetails& d) {
         // 800 of 1000 is still a warning, and the next case shows that exactly 600 of 1000 raises
         // nothing, in line with the message's "above 60%".
         ASSERT_EQ(titles(d), QStringList{"Storage Low"});
         EXPECT_EQ(d.alerts[0].message, "Storage above 60% — consider adding a drive");
         EXPECT_EQ(d.alerts[0].severity, AlertSeverity::warning);
         EXPECT_FALSE(d.alerts[0].actionLabel);
       }},
      {"exactly 60 %", drives(R"({"TotalBytes": 1000, "UsedBytes": 600})"),
       [](const NasDetails& d) { EXPECT_EQ(titles(d), QStringList{"System Healthy"}); }},
      {"statuses and labels",
       drives(R"({"SmartStatus": "FAILING", "DeviceName": "sdb"}, {"SmartStatus": "Degraded", "Label": "Photos"},
                 {"Label": "", "DeviceName": ""}, {"Label": null, "SmartStatus": null, "MountPath": "/mnt/x"})"),
       [](const NasDetails& d) {
         ASSERT_EQ(d.disks.size(), 4);
         // The status is matched without regard to case, while a word outside the known ones
         // becomes unknown.
         EXPECT_EQ(d.disks[0].status, DiskStatus::failing);
         // The label falls back step by step: Label, then DeviceName, then a fixed text when both
         // are empty, as for the third drive.
         EXPECT_EQ(d.disks[0].label, "sdb");
         EXPECT_EQ(d.disks[1].status, DiskStatus::unknown);
         EXPECT_EQ(d.disks[1].label, "Photos");
         EXPECT_EQ(d.disks[2].label, "Storage Drive");
         EXPECT_EQ(d.disks[3].status, DiskStatus::unknown);
         EXPECT_EQ(d.disks[3].mountPath, "/mnt/x");
         // One alert for four drives: an unknown status raises none.
         EXPECT_EQ(titles(d), QStringList{"Drive Failing"});
         EXPECT_EQ(d.alerts[0].message, "Drive sdb is FAILING! Backup immediately.");
       }},
      {"70 %, one failing and one warning",
       drives(R"({"Label": "A", "SmartStatus": "failing", "TotalBytes": 500, "UsedBytes": 350},
                 {"Label": "B", "SmartStatus": "Warning", "TotalBytes": 500, "UsedBytes": 350})"),
       [](const NasDetails& d) {
         // Use is summed over the drives: 700 of 1000 is 70 %, which is above 60. The storage
         // alert comes before those of the drives.
         EXPECT_EQ(titles(d), (QStringList{"Storage Low", "Drive Failing", "Drive Warning"}));
         EXPECT_EQ(d.alerts[2].message, "Drive B reports smart warning status.");
       }},
      {"sizes: 3e9 and 12.9 truncated into 64 bits, other kinds 0",
       drives(R"({"TotalBytes": 3e9, "UsedBytes": 12.9, "IsRemovable": true, "Filesystem": "exfat"},
                 {"TotalBytes": "5", "UsedBytes": true, "IsReadOnly": true, "Unreadable": true})"),
       [](const NasDetails& d) {
         ASSERT_EQ(d.disks.size(), 2);
         // 3,000,000,000 does not fit into a signed 32-bit number, so this also checks the width
         // of the conversion.
         EXPECT_EQ(d.disks[0].totalBytes, 3'000'000'000);
         EXPECT_EQ(d.disks[0].usedBytes, 12);
         EXPECT_TRUE(d.disks[0].isRemovable);
         EXPECT_EQ(d.disks[0].filesystem, "exfat");
         // A text or a flag in place of a size counts as 0 and does not fail the call.
         EXPECT_EQ(d.disks[1].totalBytes, 0);
         EXPECT_EQ(d.disks[1].usedBytes, 0);
         EXPECT_TRUE(d.disks[1].isReadOnly);
         EXPECT_TRUE(d.disks[1].unreadable);
         // 3,000,000,000 / 1024³ is about 2.79, shown as 2.8; the second drive adds 0.
         EXPECT_EQ(d.vitals.storageText, "of 2.8 GB used");
       }},
      {"picture copies", R"({"picture_copies_bytes": 1234.9, "picture_copies_paused": false})",
       [](const NasDetails& d) {
         EXPECT_EQ(d.vitals.pictureCopiesBytes, 1234);
         // Compares an optional with false, so an empty value would fail here: the key must have
         // been read.
         EXPECT_EQ(d.vitals.pictureCopiesPaused, false);
       }},
  };
  for (const VitalsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each case, so no counter sample passes from one to the next.
    DashboardRepository repository(deps());
    c.check(details(repository, c.body));
  }
}

// The counterpart of the lenient sizes above: for these keys a wrong kind is an error. The last
// case fails earlier, since the answer as a whole is not an object.
TEST_F(DashboardRepositoryTest, StrictKeysOfTheWrongKindFailTheCall) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a number under Label", drives(R"({"Label": 7})")},
      {"Drives as an object", R"({"Drives": {"Label": "A"}})"},
      {"a drive that is no object", drives(R"("sda")")},
      {"a text temperature", R"({"CPUTempC": "hot"})"},
      {"a flag as text", drives(R"({"IsRemovable": "yes"})")},
      {"a text status kind", drives(R"({"SmartStatus": 1})")},
      {"picture bytes as text", R"({"picture_copies_bytes": "1"})"},
      {"paused as a number", R"({"picture_copies_paused": 1})"},
      {"a list", "[]"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    DashboardRepository repository(deps());
    fk::setVitalsBody(nas, body);
    // The error arrives as it was thrown, because getDetails translates failures of the fetch and
    // parses outside that try block.
    EXPECT_THROW(run(repository.getDetails("nas-a")), JsonFormatError);
  }
  // Text that is no JSON under a JSON content type fails in the client already.
  DashboardRepository repository(deps());
  fk::setVitalsBody(nas, "not json");
  EXPECT_THROW(run(repository.getDetails("nas-a")), ApiException);
}

TEST_F(DashboardRepositoryTest, RatesFollowTheClockAndKeepTheSampleOfAnEarlierFailure) {
  DashboardRepository repository(deps());
  // The first reading has no earlier sample, so it only sets the baseline of 1,000,000 received
  // bytes.
  const NasDetails first = details(repository, R"({"NetRxBytes": 1000000, "NetTxBytes": 500})");
  EXPECT_EQ(first.vitals.netRxMbps, 0.0);  // nothing to compare with
  EXPECT_EQ(first.vitals.netTxMbps, 0.0);

  // 5000 ms of virtual time, the divisor of the next rate.
  timers.advance(5000);
  const NasDetails second = details(repository, R"({"NetRxBytes": 7250000, "NetTxBytes": 400})");
  EXPECT_DOUBLE_EQ(second.vitals.netRxMbps, 10.0);  // 6,250,000 bytes in 5 s
  EXPECT_EQ(second.vitals.netTxMbps, 0.0);          // went down: the NAS restarted
  EXPECT_EQ(formatBitrateParts(second.vitals.netRxMbps), (BitrateParts{"10.0", "Mbps"}));

  // A temperature of the wrong kind fails before the rates: the sample stays.
  timers.advance(5000);
  fk::setVitalsBody(nas, R"({"CPUTempC": "x", "NetRxBytes": 1})");
  // The throw comes out of the parsing, before netRates could store the 1 as a new baseline.
  EXPECT_THROW(run(repository.getDetails("nas-a")), JsonFormatError);
  timers.advance(5000);
  const NasDetails fourth = details(repository, R"({"NetRxBytes": 13500000, "NetTxBytes": 400})");
  // 13,500,000 - 7,250,000 = 6,250,000 bytes over both waits. Had the failed answer replaced the
  // sample, about 13.5 million bytes over 5 s would give some 21.6.
  EXPECT_DOUBLE_EQ(fourth.vitals.netRxMbps, 5.0);  // 6,250,000 bytes over 10 s

  // No time passed: 0.0, and the sample is replaced anyway.
  const NasDetails same = details(repository, R"({"NetRxBytes": 99000000})");
  // Nothing advanced the clock since the last reading, so the elapsed time is 0 and the growth
  // cannot be turned into a rate.
  EXPECT_EQ(same.vitals.netRxMbps, 0.0);

  // Each NAS has its own samples.
  activeId = std::nullopt;  // no active id: the main client for any id
  // With the default active id this call would go to sessionClient, which offers nothing here, and
  // would throw.
  const NasDetails other = details(repository, R"({"NetRxBytes": 99999999})", "nas-b");
  EXPECT_EQ(other.vitals.netRxMbps, 0.0);
}

TEST_F(DashboardRepositoryTest, AnotherNasWithoutASessionIsNotConnectedAndNothingIsSent) {
  DashboardRepository repository(deps());
  try {
    // The id differs from the active "nas-a", so the session client is asked, and its null answer
    // ends the call before a request is built.
    run(repository.getDetails("nas-other"));
    // Reached when nothing was thrown; without it a call that wrongly succeeds would pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), "RUNTIME_NOT_CONNECTED");
    EXPECT_EQ(e.message(), "Not connected to this NAS");
    EXPECT_EQ(e.requestId(), "");
  }
  // Exactly one question, with the id that was passed in.
  EXPECT_EQ(sessionAsks, QStringList{"nas-other"});
  EXPECT_EQ(vitalsReads(), 0);
}

TEST_F(DashboardRepositoryTest, AFailedExchangeIsAnApiException) {
  DashboardRepository repository(deps());
  // The server answers 503 with an error body; the code checked below comes from that body and not
  // from the status.
  nas.server().setFault("GET", DashboardRepository::kVitalsPath,
                        fk::Fault{.status = 503, .body = R"({"error_code":"UNAVAILABLE_BUSY","message":"busy"})"});
  try {
    run(repository.getDetails("nas-a"));
    FAIL() << "no error";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), "UNAVAILABLE_BUSY");
  }
}

TEST_F(DashboardRepositoryTest, ARebuiltRepositoryStartsWithoutSamples) {
  // Keeps the old client reachable after the member is replaced, so that it can be closed at the
  // end.
  auto first = client;
  // Most callbacks are left out on purpose of the check: the module tests each one before calling
  // it, and vitals need just these three.
  DashboardModule module(DashboardDeps{
      .timers = &timers,
      .mainClient = [this] { return client; },
      .activeDeviceId = [] { return std::optional<QString>("nas-a"); },
  });
  std::shared_ptr<DashboardRepository> repository = module.dashboardRepository();
  EXPECT_EQ(module.dashboardRepository(), repository);  // the same client: the same repository
  details(*repository, R"({"NetRxBytes": 0})");
  timers.advance(5000);
  // 6,250,000 bytes in 5 s are 10 Mbps, which proves that this repository holds a sample before it
  // is replaced.
  EXPECT_DOUBLE_EQ(details(*repository, R"({"NetRxBytes": 6250000})").vitals.netRxMbps, 10.0);

  const auto user = nas.addUser("second@example.test", "Second", "member");
  // Same server and same NAS id, but another client object: the module compares the pointers, not
  // what they connect to.
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  std::shared_ptr<DashboardRepository> rebuilt = module.dashboardRepository();
  // The old repository is still held here, so the new one cannot happen to get the same address.
  EXPECT_NE(rebuilt, repository);
  timers.advance(5000);
  // Another 6,250,000 bytes in 5 s would again give 10 if the old sample had been carried over.
  EXPECT_EQ(details(*rebuilt, R"({"NetRxBytes": 12500000})").vitals.netRxMbps, 0.0);
  first->close();
}

// --- The NAS list.

CardNasEntry entry(const char* id, qint64 seenMicros, const char* role = "member") {
  CardNasEntry e = test::nasEntry(id, role);
  // Sets the time explicitly, since it decides the order of the rows.
  e.lastSeen = CardTime::fromMicros(seenMicros);
  return e;
}

// Healthy on the LAN by default; cases switch that off. The LAN address differs from that of the
// card's entries, so a row shows which source it came from.
ConnectionProfile cachedProfile(const QString& id, const QString& name) {
  ConnectionProfile p;
  p.deviceId = id;
  p.deviceName = name;
  p.lan.ips = {QStringLiteral("192.0.2.40")};
  p.lan.port = 17071;
  p.lan.healthy = true;
  return p;
}

struct NasListCase {
  const char* name;
  // The card at the cloud (none: no card there, a 404).
  std::optional<AccountCard> card;
  // 0 leaves the cloud working, so a case without a card then gets the 404 answer and not a fault.
  int cloudStatus = 0;  // set: GET /v1/account-card fails with it
  std::optional<ConnectionProfile> cached;
  std::function<void(const QList<NasSummary>&)> check;
};

QStringList idsOf(const QList<NasSummary>& rows) {
  QStringList out;
  for (const NasSummary& r : rows) out.append(r.id);
  return out;
}

TEST_F(DashboardRepositoryTest, TheNasListComesFromTheCardOrTheCachedProfile) {
  // One day in microseconds, the unit of lastSeen: 86,400 s times 1,000,000.
  constexpr qint64 kDay = 86'400'000'000;
  constexpr qint64 kT = 1'767'225'600'000'000;
  AccountCard three;
  // The active entry is the oldest by far, so it can lead the list only by being active. "mid" and
  // "tie" share a time, which tests the stable order.
  three.nases = {entry("old-active", kT - 9 * kDay, "admin"), entry("mid", kT - kDay, "Admin"), entry("new", kT),
                 entry("tie", kT - kDay)};
  three.nases[0].lan.healthy = true;
  three.nases[0].registryKey = QStringLiteral("reg-1");
  three.nases[2].p2p.enabled = true;  // reachable over P2P alone
  // A healthy tunnel on an entry that is not active: its row must still start offline.
  three.nases[3].cloudflare.healthy = true;
  three.activeDeviceId = QStringLiteral("old-active");
  // The variants copy the full card and change one field, so a different result comes from that
  // field.
  AccountCard unhealthyActive = three;
  unhealthyActive.nases[0].lan.healthy = false;
  AccountCard noActive = three;
  noActive.activeDeviceId.reset();
  AccountCard empty;
  const ConnectionProfile cached = cachedProfile(QStringLiteral("nas-cached"), QStringLiteral("Cellar"));
  // Empty id and name call for the fixed fallbacks, and with the LAN unhealthy the row can be
  // online only through the tunnel.
  ConnectionProfile nameless = cachedProfile(QString(), QString());
  nameless.lan.healthy = false;
  nameless.cloudflare.healthy = true;
  ConnectionProfile offline = cachedProfile(QStringLiteral("nas-off"), QStringLiteral("Off"));
  offline.lan.healthy = false;

  const std::vector<NasListCase> cases = {
      {"active first, then newest first, ties in card order", three, 0, cached,
       [](const QList<NasSummary>& rows) {
         // Without the active entry the times are kT for "new" and kT minus one day for both
         // others, which stay in card order.
         EXPECT_EQ(idsOf(rows), (QStringList{"old-active", "new", "mid", "tie"}));
         ASSERT_EQ(rows.size(), 4);
         EXPECT_EQ(rows[0].role, NasRole::admin);
         EXPECT_EQ(rows[2].role, NasRole::member);  // "Admin" is not "admin"
         EXPECT_TRUE(rows[0].online);
         EXPECT_TRUE(rows[0].probed);
         EXPECT_EQ(rows[0].registryKey, "reg-1");
         EXPECT_EQ(rows[0].lanAddress, "192.0.2.10");
         for (int i = 1; i < 4; ++i) {
           EXPECT_FALSE(rows[i].online) << i;  // a healthy endpoint does not count off the active row
           EXPECT_FALSE(rows[i].probed) << i;
         }
         // "new" has P2P enabled and no tunnel or serving domain, and the fixture sets
         // hasP2pClient to false, so this device cannot reach it.
         EXPECT_TRUE(rows[1].appOnly);
         EXPECT_FALSE(rows[0].appOnly);
       }},
      {"the active NAS unhealthy: offline but probed", unhealthyActive, 0, std::nullopt,
       [](const QList<NasSummary>& rows) {
         ASSERT_FALSE(rows.isEmpty());
         EXPECT_FALSE(rows[0].online);
         EXPECT_TRUE(rows[0].probed);
       }},
      {"no active id: every row offline and unprobed", noActive, 0, std::nullopt,
       [](const QList<NasSummary>& rows) {
         // With no active id the entry seen nine days earlier drops to the end, and its healthy
         // LAN no longer makes it online.
         EXPECT_EQ(idsOf(rows), (QStringList{"new", "mid", "tie", "old-active"}));
         for (const NasSummary& r : rows) {
           EXPECT_FALSE(r.online);
           EXPECT_FALSE(r.probed);
         }
       }},
      {"no card at the cloud: empty despite a cached profile", std::nullopt, 0, cached,
       [](const QList<NasSummary>& rows) { EXPECT_TRUE(rows.isEmpty()); }},
      {"an empty card: empty despite a cached profile", empty, 0, cached,
       [](const QList<NasSummary>& rows) { EXPECT_TRUE(rows.isEmpty()); }},
      {"an unreachable cloud: the cached profile's row", std::nullopt, 503, cached,
       [](const QList<NasSummary>& rows) {
         ASSERT_EQ(rows.size(), 1);
         const NasSummary& r = rows[0];
         EXPECT_EQ(r.id, "nas-cached");
         EXPECT_EQ(r.name, "Cellar");
         // The profile has no role to read here; the fallback sets admin itself.
         EXPECT_EQ(r.role, NasRole::admin);
         EXPECT_TRUE(r.online);
         EXPECT_TRUE(r.probed);
         EXPECT_EQ(r.lanAddress, "192.0.2.40");
         // The fallback leaves the registry key unset, another sign that the row did not come from
         // a card.
         EXPECT_FALSE(r.registryKey);
       }},
      {"a nameless cached profile, healthy by its tunnel", std::nullopt, 500, nameless,
       [](const QList<NasSummary>& rows) {
         ASSERT_EQ(rows.size(), 1);
         // An empty device id is replaced, so the row still has an id to select it by.
         EXPECT_EQ(rows[0].id, "nas-desktop-1");
         EXPECT_EQ(rows[0].name, "Office Desktop NAS");
         EXPECT_TRUE(rows[0].online);
         EXPECT_TRUE(rows[0].probed);
       }},
      {"an unhealthy cached profile", std::nullopt, 500, offline,
       [](const QList<NasSummary>& rows) {
         ASSERT_EQ(rows.size(), 1);
         EXPECT_FALSE(rows[0].online);
         // Offline but probed: the profile's health counts as a finished check.
         EXPECT_TRUE(rows[0].probed);
       }},
      {"an unreachable cloud and nothing cached", std::nullopt, 503, std::nullopt,
       [](const QList<NasSummary>& rows) { EXPECT_TRUE(rows.isEmpty()); }},
  };
  for (const NasListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Card, stored values and faults of the previous case are removed before the new ones are set,
    // so the cases do not depend on their order.
    cloud.withState([&](fk::CloudState& s) { s.cards.erase(uidText()); });
    storage->values().clear();
    cloud.server().clearFaults();
    if (c.card) putCloudCard(*c.card);
    if (c.cloudStatus) fault("GET", c.cloudStatus);
    // Written to the same storage that loadFrom reads. Where the cloud gives a definite answer,
    // this profile is the bait: an empty list shows it was ignored.
    if (c.cached) run(ConnectionProfile::persist(*storage, *c.cached));
    DashboardRepository repository(deps());
    c.check(run(repository.getNasList()));
  }
}

TEST_F(DashboardRepositoryTest, ACardReaderThatThrowsFallsBackToTheCachedProfile) {
  run(ConnectionProfile::persist(*storage, cachedProfile(QStringLiteral("nas-cached"), QStringLiteral("Cellar"))));
  DashboardRepository::Deps d = deps();
  // Without a co_ keyword the lambda is a plain function, so it throws at the call, before there
  // is a task to await. getNasList makes the call inside its try block and catches this too.
  d.readCard = []() -> QCoro::Task<CardReadResult> { throw std::runtime_error("signed out meanwhile"); };
  DashboardRepository repository(std::move(d));
  // The one row has the stored profile's id, so the exception was absorbed and the fallback ran.
  EXPECT_EQ(idsOf(run(repository.getNasList())), QStringList{"nas-cached"});
}

}  // namespace
}  // namespace lk
