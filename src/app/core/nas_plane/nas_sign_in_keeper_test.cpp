/*
 * Drives one renewal pass of NasSignInKeeper at a time against counting fakes and an in-memory
 * token store. The fixture's probe, card reader and session maker record each call before they may
 * throw, so a test can compare what was asked, in which order, with what was logged. Time comes
 * from a virtual timer source, so token ages are exact to the second. A pass probes, reads the
 * card, falls back to the active profile when the card lists nothing, and then asks for a session
 * for each entry whose stored token is stale.
 */
#include "core/nas_plane/nas_sign_in_keeper.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/utils/json/json_read.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A token shaped like the NAS's: header, payload, signature, base64url.
QString tokenWith(const QByteArray& payloadJson) {
  // Padding is dropped because a JWT part is base64url without trailing equals signs.
  const auto part = [](const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  };
  // The signature part is just the encoded text "sig", so these tokens would not pass a signature
  // check; the tests depend only on the payload.
  return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' + part(payloadJson) + '.' + part("sig"));
}

// The expiry is written in whole seconds since the epoch, so any milliseconds in the given time
// are lost.
QString tokenExpiringAt(const QDateTime& expiry) {
  return tokenWith("{\"sub\":\"u\",\"exp\":" + QByteArray::number(expiry.toSecsSinceEpoch()) + "}");
}

CardNasEntry entryFor(const QString& deviceId) {
  CardNasEntry entry;
  entry.deviceId = deviceId;
  entry.name = deviceId + " name";
  entry.role = "member";
  return entry;
}

class NasSignInKeeperTest : public ::testing::Test {
protected:
  // The callbacks capture the fixture, which must outlive the keeper. Log entries are flattened to
  // component|level|message so that a test can compare a whole entry as one string.
  NasSignInKeeper keeper() {
    NasSignInKeeper::Deps d;
    d.timers = &timers;
    d.tokens = tokens;
    d.probe = [this]() -> QCoro::Task<void> { return probe(); };
    d.readCardNases = [this] { return readCard(); };
    d.activeProfile = [this] { return profile; };
    d.ensureSession = [this](CardNasEntry entry) { return ensureSession(std::move(entry)); };
    d.log = [this](const LogEntry& e) { logs.push_back(e.component() + '|' + e.level() + '|' + e.message()); };
    return NasSignInKeeper(std::move(d));
  }

  QCoro::Task<void> probe() {
    ++probes;
    // The address in this text is there to show up in a log if the message were copied; the
    // expected log lines hold only the exception type.
    if (probeFails) throw std::runtime_error("probe failed at 10.0.0.7");
    co_return;
  }
  QCoro::Task<std::optional<QList<CardNasEntry>>> readCard() {
    ++cardReads;
    if (cardFails) throw JsonFormatError("card unreadable");
    co_return card;
  }
  QCoro::Task<NasPlaneResult> ensureSession(CardNasEntry entry) {
    // Recorded before the failures below, so a device whose session fails still counts as asked.
    sessionsAsked.push_back(entry);
    if (failingDevice == entry.deviceId) throw std::runtime_error("cannot reach nas-secret-host");
    // A logic_error stands for a programming error and ends the pass, whereas the runtime_error
    // above counts as an ordinary failure of one NAS.
    if (brokenDevice == entry.deviceId) throw std::logic_error("session table out of step");
    co_return NasPlaneResult{true, nullptr, ConnTransport::lan};
  }

  void storeAccess(const QString& deviceId, const QString& access) {
    test::runTask(tokens->save(deviceId, access, "refresh-" + deviceId));
  }
  // The temporary keeper lives until the end of the full expression, so it is still there while
  // runTask waits for its coroutine.
  void run() { test::runTask(keeper().keepAllFresh()); }
  std::vector<QString> askedIds() const {
    std::vector<QString> ids;
    for (const auto& e : sessionsAsked) ids.push_back(e.deviceId);
    return ids;
  }

  test::VirtualTimerSource timers;
  // Must be declared before tokens, whose initialiser uses it.
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  // No value and an empty list are different answers from the card reader; both lead to the
  // profile fallback.
  std::optional<QList<CardNasEntry>> card;
  std::optional<ConnectionProfile> profile;
  bool probeFails = false;
  bool cardFails = false;
  QString failingDevice;
  QString brokenDevice;  // its session fails with a programming error
  int probes = 0;
  int cardReads = 0;
  std::vector<CardNasEntry> sessionsAsked;
  std::vector<QString> logs;
};

TEST_F(NasSignInKeeperTest, RenewsOnlyWhenTheStoredSignInIsStale) {
  const QDateTime now = timers.now();
  struct Case {
    const char* name;
    QString access;
    bool renewed;
  };
  // The limit is 23 hours after expiry, inclusive: 82,800 seconds past is renewed and 82,799 is
  // not. A token whose expiry cannot be read as a whole number counts as not stale, so it triggers
  // no renewal.
  const Case cases[] = {
      {"expired 23 h ago", tokenExpiringAt(now.addSecs(-23 * 3600)), true},
      {"expired 2 days ago", tokenExpiringAt(now.addDays(-2)), true},
      {"expired 22 h ago", tokenExpiringAt(now.addSecs(-22 * 3600)), false},
      {"one second short of stale", tokenExpiringAt(now.addSecs(-23 * 3600 + 1)), false},
      {"still valid", tokenExpiringAt(now.addSecs(3600)), false},
      {"exp is text", tokenWith(R"({"exp":"1700000000"})"), false},
      {"exp is not whole", tokenWith(R"({"exp":1700000000.5})"), false},
      {"no exp", tokenWith(R"({"sub":"u"})"), false},
      {"payload not base64url JSON", "aGVhZGVy.%%%not-base64%%%.c2ln", false},
      {"payload JSON but a list", tokenWith("[1700000000]"), false},
      {"two parts", "aGVhZGVy.eyJleHAiOjE3MDAwMDAwMDB9", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case saves under the same device id, so the keeper sees the token of the current case.
    storeAccess("nas-a", c.access);
    card = QList<CardNasEntry>{entryFor("nas-a")};
    // Only the requests are cleared between cases; the log has to stay empty over the whole table,
    // which also shows that unreadable tokens are passed over silently.
    sessionsAsked.clear();

    run();

    EXPECT_EQ(sessionsAsked.size(), c.renewed ? 1u : 0u);
    EXPECT_TRUE(logs.empty());
  }
}

TEST_F(NasSignInKeeperTest, CardEntriesInOrderOneAfterAnotherSkippingNasWithoutTokens) {
  const QString stale = tokenExpiringAt(timers.now().addDays(-3));
  // Nothing is stored for nas-a, which makes it the entry to be skipped.
  storeAccess("nas-b", stale);
  storeAccess("nas-c", stale);
  card = QList<CardNasEntry>{entryFor("nas-a"), entryFor("nas-b"), entryFor("nas-c")};
  // The profile is not used while the card lists NAS devices.
  profile = entryFor("nas-active").toConnectionProfile();
  // Hold the read of nas-b's token: nas-c must not be looked at meanwhile.
  storage->hold(MemorySecureStorage::kRead, NasTokenStore::accessKey("nas-b"));

  // The keeper needs a name here because the pass is suspended across several statements and still
  // uses it.
  auto k = keeper();
  test::Started<void> pass(k.keepAllFresh());
  test::drainEvents();
  ASSERT_EQ(storage->waiting(), 1);
  EXPECT_FALSE(pass.done());
  EXPECT_TRUE(sessionsAsked.empty());
  // A third read would mean that the keeper had moved on to nas-c before nas-b was finished.
  EXPECT_EQ(storage->calls(MemorySecureStorage::kRead), 2);  // nas-a's (none), nas-b's

  storage->release();
  test::drainEvents();
  ASSERT_TRUE(pass.done());
  pass.result();
  EXPECT_EQ(askedIds(), (std::vector<QString>{"nas-b", "nas-c"}));
  // The complete card entry is handed on, not just its device id.
  EXPECT_EQ(sessionsAsked[0], entryFor("nas-b"));
  // The probe runs once per pass, although two NAS devices were renewed.
  EXPECT_EQ(probes, 1);
}

TEST_F(NasSignInKeeperTest, WithoutCardEntriesTheActiveProfileStandsInAsAdmin) {
  ConnectionProfile active;
  active.deviceId = "nas-active";
  active.deviceName = "Home";
  active.lan.ips = {"192.168.1.20"};
  profile = active;
  storeAccess("nas-active", tokenExpiringAt(timers.now().addDays(-1)));

  // Runs the same checks for a card without a value and for a card with an empty list.
  for (const auto& noEntries : {std::optional<QList<CardNasEntry>>(), std::optional(QList<CardNasEntry>())}) {
    card = noEntries;
    sessionsAsked.clear();
    run();
    ASSERT_EQ(sessionsAsked.size(), 1u);
    const CardNasEntry& entry = sessionsAsked[0];
    EXPECT_EQ(entry.deviceId, "nas-active");
    EXPECT_EQ(entry.name, "Home");
    EXPECT_EQ(entry.role, "admin");
    // The profile entry gets the virtual clock's time as its last-seen time, so an exact
    // comparison works.
    EXPECT_EQ(entry.lastSeen, timers.now());
    EXPECT_EQ(entry.lan.ips, QStringList{"192.168.1.20"});
  }
}

TEST_F(NasSignInKeeperTest, NeitherCardNorProfileRunsOnlyTheProbe) {
  // A stale token alone must not cause a renewal: with no card entry and no profile, nothing names
  // nas-a as a device to look at.
  storeAccess("nas-a", tokenExpiringAt(timers.now().addDays(-1)));
  // Taken after the save, so that any reads done while storing are not counted against the pass.
  const int readsBefore = storage->calls(MemorySecureStorage::kRead);
  run();
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(cardReads, 1);
  EXPECT_TRUE(sessionsAsked.empty());
  EXPECT_EQ(storage->calls(MemorySecureStorage::kRead), readsBefore);
  EXPECT_TRUE(logs.empty());
}

TEST_F(NasSignInKeeperTest, FailuresAreLoggedByTypeOnlyAndNeverStopTheNextNas) {
  struct Case {
    const char* name;
    bool probeFails;
    bool cardFails;
    QString failingDevice;
    std::vector<QString> asked;
    QString logged;
  };
  // A failing probe or card read ends the pass before any session is asked for. When nas-a's
  // session fails, nas-b is still asked, and the one log line concerns nas-a.
  const Case cases[] = {
      {"probe", true, false, {}, {}, "auth|warn|background sign-in renewal failed before any NAS: runtime_error"},
      {"card", false, true, {}, {}, "auth|warn|background sign-in renewal failed before any NAS: JsonFormatError"},
      {"one NAS",
       false,
       false,
       "nas-a",
       {"nas-a", "nas-b"},
       "auth|warn|background sign-in renewal failed for a NAS: runtime_error"},
  };
  const QString stale = tokenExpiringAt(timers.now().addDays(-1));
  storeAccess("nas-a", stale);
  storeAccess("nas-b", stale);
  card = QList<CardNasEntry>{entryFor("nas-a"), entryFor("nas-b")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probeFails = c.probeFails;
    cardFails = c.cardFails;
    failingDevice = c.failingDevice;
    sessionsAsked.clear();
    logs.clear();

    run();

    EXPECT_EQ(askedIds(), c.asked);
    // Comparing the full line also proves that the address and host name in the thrown messages do
    // not reach the log.
    EXPECT_EQ(logs, std::vector<QString>{c.logged});
  }
}

TEST_F(NasSignInKeeperTest, ProgrammingErrorEndsThePassLoggedOnceAtError) {
  const QString stale = tokenExpiringAt(timers.now().addDays(-1));
  storeAccess("nas-a", stale);
  storeAccess("nas-b", stale);
  card = QList<CardNasEntry>{entryFor("nas-a"), entryFor("nas-b")};
  brokenDevice = "nas-a";
  // The error is logged and also leaves the pass, unlike an ordinary failure, which is swallowed
  // after logging.
  EXPECT_THROW(run(), std::logic_error);
  // Although nas-b is stale too, it is not asked, because the pass stops at nas-a.
  EXPECT_EQ(askedIds(), std::vector<QString>{"nas-a"});
  // For a programming error the message text is logged as well, in contrast to the type-only lines
  // for ordinary failures.
  EXPECT_EQ(logs, std::vector<QString>{"auth|error|programming error: logic_error: session table out of step"});
}

}  // namespace
}  // namespace lk
