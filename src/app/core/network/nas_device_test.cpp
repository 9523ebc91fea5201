/*
 * Checks the port order, the reading of device, claim and recovery answers, and the remembered
 * local port with its notifier. The reading tests feed JSON text through parse and compare whole
 * values, often from tables that print the failing row. The notifier tests run on an in-memory
 * storage whose held reads, forced failures and call counts let a test place a find during or
 * after the restore.
 */
#include "core/network/nas_device.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/utils/json/json_read.h"
#include "core/network/local_claim_info.h"
#include "core/network/local_nas_port.h"
#include "core/network/nas_recovery.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Malformed text, or text that is not an object, gives an empty object here. A typo in a test
// literal therefore shows up as missing fields, not as a parse error.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(NasPorts, CandidatesPutAPreferredNasPortFirst) {
  EXPECT_EQ(nasPortCandidates(), (QList<int>{7070, 7071, 7072, 7073, 7074, 7075, 7076, 7077, 7078, 7079}));
  EXPECT_EQ(nasPortCandidates(7075), (QList<int>{7075, 7070, 7071, 7072, 7073, 7074, 7076, 7077, 7078, 7079}));
  // 8080 and 7069 lie outside the range and are ignored, not added to the list. 7079 below is the
  // last port that still counts.
  EXPECT_EQ(nasPortCandidates(8080), nasPortCandidates());
  EXPECT_EQ(nasPortCandidates(7069), nasPortCandidates());
  EXPECT_EQ(nasPortCandidates(7079).first(), 7079);
  const LocalNasEndpoint local;
  EXPECT_EQ(local.candidates(std::nullopt), nasPortCandidates());
  EXPECT_EQ(local.baseUrlFor(std::nullopt), QStringLiteral("http://127.0.0.1:7070"));
  EXPECT_EQ(local.baseUrlFor(7073), QStringLiteral("http://127.0.0.1:7073"));
  // Ports of a test's own, in its order; none gives nothing to reach.
  const LocalNasEndpoint own{QStringLiteral("127.0.0.9"), {41002, 41001}};
  EXPECT_EQ(own.candidates(41001), (QList<int>{41001, 41002}));
  // 7070 is an ordinary NAS port but not in this endpoint's list, so the order stays as given. The
  // list is not sorted either: the default URL takes 41002.
  EXPECT_EQ(own.candidates(7070), (QList<int>{41002, 41001}));
  EXPECT_EQ(own.baseUrlFor(std::nullopt), QStringLiteral("http://127.0.0.9:41002"));
  // With an empty list even a regular NAS port is not tried.
  EXPECT_TRUE(LocalNasEndpoint::none().candidates(7070).isEmpty());
  EXPECT_TRUE(LocalNasEndpoint::none().baseUrlFor(std::nullopt).isEmpty());
}

TEST(NasDevice, ReadsDeviceInformation) {
  const auto device =
      nasDeviceFromInfo(parse(R"({"device_id":"d1","name":"Den","platform_type":"Raspberry-PI 4","status":"active"})"),
                        QStringLiteral("Larkspen NAS"), QStringLiteral("192.168.1.5"), 7071);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->id, QStringLiteral("d1"));
  EXPECT_EQ(device->name, QStringLiteral("Den"));
  EXPECT_EQ(device->ip, QStringLiteral("192.168.1.5"));
  EXPECT_EQ(device->port, 7071);
  EXPECT_EQ(device->platform, NasPlatform::pi);
  EXPECT_TRUE(device->claimed);
  EXPECT_TRUE(device->online);
  // The claim details come from a separate answer, so even a claimed device has none of them yet.
  EXPECT_FALSE(device->claimedAt || device->claimedBy || device->lanIp);

  // The status is compared exactly, so "Active" does not count as claimed, whereas the platform
  // text is matched in any case.
  const auto unnamed = nasDeviceFromInfo(parse(R"({"device_id":"d1","status":"Active"})"),
                                         QStringLiteral("This computer"), QStringLiteral("127.0.0.1"), 7070);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, QStringLiteral("This computer"));
  EXPECT_FALSE(unnamed->claimed);
  EXPECT_EQ(unnamed->platform, NasPlatform::desktop);

  // A missing or empty id means that something other than a NAS answered, which is a plain none
  // and not an error.
  for (const char* notNas : {R"({"device_id":""})", R"({"name":"x"})"})
    EXPECT_EQ(nasDeviceFromInfo(parse(notNas), {}, {}, 7070), std::nullopt) << notNas;
  // A wrong type throws even when the id itself is good, as in the last two rows.
  for (const char* mistyped :
       {R"({"device_id":5})", R"({"device_id":"d","name":1})", R"({"device_id":"d","platform_type":true})"})
    EXPECT_THROW(nasDeviceFromInfo(parse(mistyped), {}, {}, 7070), JsonFormatError) << mistyped;
}

TEST(NasDevice, PlatformTextsAndCopyWith) {
  struct Case {
    std::optional<QString> text;
    NasPlatform platform;
  };
  const Case cases[] = {{QStringLiteral("raspberry-pi"), NasPlatform::pi},
                        {QStringLiteral("Pi4"), NasPlatform::pi},
                        {QStringLiteral("desktop"), NasPlatform::desktop},
                        {QStringLiteral("linux"), NasPlatform::desktop},
                        {std::nullopt, NasPlatform::desktop}};
  for (const auto& c : cases)
    EXPECT_EQ(nasPlatformFromText(c.text), c.platform) << c.text.value_or("(none)").toStdString();

  // The values follow the field order of the struct, ending with claimedAt, claimedBy and lanIp. A
  // field added in the middle of NasDevice shifts them.
  NasDevice device{QStringLiteral("d"),
                   QStringLiteral("n"),
                   QStringLiteral("1.2.3.4"),
                   7070,
                   NasPlatform::pi,
                   true,
                   true,
                   std::nullopt,
                   QStringLiteral("me"),
                   std::nullopt};
  // Designated initialisers must follow the declaration order of NasDeviceChanges; the fields left
  // out stay absent.
  const NasDevice changed = device.copyWith({.port = 7071, .lanIp = QStringLiteral("10.0.0.2")});
  EXPECT_EQ(changed.port, 7071);
  EXPECT_EQ(changed.lanIp, QStringLiteral("10.0.0.2"));
  EXPECT_EQ(changed.claimedBy, QStringLiteral("me"));
  EXPECT_EQ(changed.platform, NasPlatform::pi);
  EXPECT_EQ(device.copyWith({}), device);
}

TEST(NasRecovery, ReadsOnlyADegradedAnswerWithAKind) {
  // Fractions are cut toward zero: 12.7 becomes 12 and -1.9 becomes -1, not -2.
  const auto recovery = NasRecovery::fromHealthBody(parse(
      R"({"status":"degraded","recovery":{"kind":"db_busy","message":"busy","db_version":12.7,"binary_version":13,"min_binary_version":-1.9}})"));
  ASSERT_TRUE(recovery);
  EXPECT_EQ(*recovery, (NasRecovery{QStringLiteral("db_busy"), QStringLiteral("busy"), 12, 13, -1}));
  // Equal values must hash alike, or a hashed container would not find them again.
  EXPECT_EQ(qHash(*recovery), qHash(NasRecovery(*recovery)));

  // Each body misses one condition: the degraded status, a non-empty text as kind, or an object as
  // recovery. A mistyped kind gives none here and does not throw.
  for (const char* none :
       {R"({"status":"ok","recovery":{"kind":"db_busy"}})", R"({"status":"degraded","recovery":{"kind":""}})",
        R"({"status":"degraded","recovery":{"kind":5}})", R"({"status":"degraded","recovery":[]})",
        R"({"status":"degraded"})"})
    EXPECT_EQ(NasRecovery::fromHealthBody(parse(none)), std::nullopt) << none;
  // Once the kind is good, the other fields are strict: a number as message or a version sent as
  // text throws.
  for (const char* bad : {R"({"status":"degraded","recovery":{"kind":"k","message":1}})",
                          R"({"status":"degraded","recovery":{"kind":"k","db_version":"12"}})"})
    EXPECT_THROW(NasRecovery::fromHealthBody(parse(bad)), JsonFormatError) << bad;
  // Only the kind is required. A missing message becomes an empty text, while a missing version
  // stays without a value.
  const auto bare = NasRecovery::fromHealthBody(parse(R"({"status":"degraded","recovery":{"kind":"k"}})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->message.isEmpty());
  EXPECT_FALSE(bare->dbVersion);
}

TEST(LocalClaimInfo, ReadsWithDefaultsAndLooseValues) {
  EXPECT_EQ(LocalClaimInfo::fromJson(QJsonObject()),
            (LocalClaimInfo{QStringLiteral("unavailable"), {}, {}, {}, {}, {}, {}}));
  // The port comes as text and claimed_by as a number; each is converted to the type of its field.
  const auto info = LocalClaimInfo::fromJson(parse(
      R"({"status":"unclaimed","name":"Box","device_id":"d","lan_ip":"10.0.0.4","port":"7071","claim_code":"ABC","claimed_by":42})"));
  EXPECT_EQ(info, (LocalClaimInfo{QStringLiteral("unclaimed"), QStringLiteral("Box"), QStringLiteral("d"),
                                  QStringLiteral("10.0.0.4"), 7071, QStringLiteral("ABC"), QStringLiteral("42")}));
  EXPECT_EQ(LocalClaimInfo::fromJson(parse(R"({"port":7072})")).port, 7072);
  EXPECT_EQ(LocalClaimInfo::fromJson(parse(R"({"port":"seven"})")).port, std::nullopt);
  // An object is kept as its compact JSON text instead of being dropped.
  EXPECT_EQ(LocalClaimInfo::fromJson(parse(R"({"claimed_by":{"uid":"u"}})")).claimedBy,
            QStringLiteral(R"({"uid":"u"})"));
  EXPECT_EQ(LocalClaimInfo::fromJson(parse(R"({"name":5})")).name, QStringLiteral("5"));
}

// No value type is an error; numbers keep every digit.
TEST(LocalClaimInfo, TextFormsAndTheLenientPort) {
  // The seven-digit row catches formatting with six significant digits, which would turn 1234567
  // into 1.23457e+06. Spaces inside a text are kept, unlike around a port below.
  const struct {
    const char* json;
    std::optional<QString> text;
  } texts[] = {
      {"1234567", QStringLiteral("1234567")},
      {"123456789012", QStringLiteral("123456789012")},
      {"-42", QStringLiteral("-42")},
      {"7071.5", QStringLiteral("7071.5")},
      {"0.1", QStringLiteral("0.1")},
      {"1e300", QStringLiteral("1e+300")},
      {"true", QStringLiteral("true")},
      {"false", QStringLiteral("false")},
      {"null", std::nullopt},
      {"[1,\"a\"]", QStringLiteral("[1,\"a\"]")},
      {"\"  x \"", QStringLiteral("  x ")},
  };
  for (const auto& row : texts) {
    // The row is spliced in as raw JSON, so true is a boolean here, and a text row has to bring
    // its own quotes.
    const QByteArray doc = QByteArray(R"({"claim_code":)") + row.json + "}";
    EXPECT_EQ(LocalClaimInfo::fromJson(parse(doc.constData())).claimCode, row.text) << row.json;
  }
  // Fractions are cut toward zero and text is trimmed and read as a number, so "1e3" gives 1000.
  // Negative values pass, so this is no check of a valid port. Infinities, NaN and 1e300 have no
  // int value and give none; casting such a double to int would be undefined.
  const struct {
    const char* json;
    std::optional<int> port;
  } ports[] = {
      {"7071", 7071},
      {"7071.0", 7071},
      {"7071.9", 7071},
      {"-3.7", -3},
      {"\"7071\"", 7071},
      {"\"7071.9\"", 7071},
      {"\" 7072 \"", 7072},
      {"\"1e3\"", 1000},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"\"inf\"", std::nullopt},
      {"\"nan\"", std::nullopt},
      {"\"-inf\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"[7071]", std::nullopt},
      {"{}", std::nullopt},
      {"1e300", std::nullopt},
      {"\"1e300\"", std::nullopt},
  };
  for (const auto& row : ports) {
    const QByteArray doc = QByteArray(R"({"port":)") + row.json + "}";
    EXPECT_EQ(LocalClaimInfo::fromJson(parse(doc.constData())).port, row.port) << row.json;
  }
  // The remaining text fields take numbers, objects and booleans in the same loose way.
  const auto info = LocalClaimInfo::fromJson(parse(R"({"status":7,"name":{"a":1},"device_id":1.5,"lan_ip":false})"));
  EXPECT_EQ(info, (LocalClaimInfo{QStringLiteral("7"),
                                  QStringLiteral(R"({"a":1})"),
                                  QStringLiteral("1.5"),
                                  QStringLiteral("false"),
                                  {},
                                  {},
                                  {}}));
  // An empty object gets the status "unavailable", so it must not count as available.
  EXPECT_FALSE(LocalClaimInfo::fromJson(QJsonObject()).isAvailable());
  EXPECT_TRUE(LocalClaimInfo::withStatus(QStringLiteral("degraded")).isDegraded());
}

// A store whose read waits until the test lets it go.
class HeldStore final : public LocalNasPortStore {
public:
  // Must be declared before inner: members are initialised in declaration order, and inner is
  // built from this pointer.
  std::shared_ptr<MemorySecureStorage> mem = std::make_shared<MemorySecureStorage>();
  SecureLocalNasPortStore inner{mem};
  // The wait itself comes from mem when a test holds its reads; this call only passes through to
  // the real store logic.
  QCoro::Task<Stored> read() override { co_return co_await inner.read(); }
  QCoro::Task<void> write(int port, QString deviceId) override { co_await inner.write(port, deviceId); }
};

TEST(LocalNasPortNotifier, RestoresStoredValues) {
  auto store = std::make_shared<HeldStore>();
  // The values are put in before the notifier exists, so the restore finds them whenever it reads.
  store->mem->values().insert(QStringLiteral("local_nas_port"), QStringLiteral("7073"));
  store->mem->values().insert(QStringLiteral("local_nas_device_id"), QStringLiteral("d1"));
  LocalNasPortNotifier notifier(store);
  test::runTask(notifier.waitRestored());
  EXPECT_EQ(notifier.port(), 7073);
  EXPECT_EQ(notifier.deviceId(), QStringLiteral("d1"));

  // A port that is not decimal restores none, but the id is taken.
  auto bad = std::make_shared<HeldStore>();
  bad->mem->values().insert(QStringLiteral("local_nas_port"), QStringLiteral("70x3"));
  bad->mem->values().insert(QStringLiteral("local_nas_device_id"), QStringLiteral("d2"));
  LocalNasPortNotifier badNotifier(bad);
  test::runTask(badNotifier.waitRestored());
  EXPECT_EQ(badNotifier.port(), std::nullopt);
  EXPECT_EQ(badNotifier.deviceId(), QStringLiteral("d2"));

  // A storage error gives none for both.
  auto failing = std::make_shared<HeldStore>();
  failing->mem->values().insert(QStringLiteral("local_nas_port"), QStringLiteral("7071"));
  // The stored port is valid but cannot be read, so a result of none comes from the error and not
  // from an empty store.
  failing->mem->failWith(secure_storage_status::kFailed);
  LocalNasPortNotifier failingNotifier(failing);
  test::runTask(failingNotifier.waitRestored());
  // A failed restore still counts as finished; otherwise a probe waiting for it would never go on.
  EXPECT_TRUE(failingNotifier.isRestored());
  EXPECT_EQ(failingNotifier.port(), std::nullopt);
}

TEST(LocalNasPortNotifier, FoundWritesPortThenIdOnlyWhenChanged) {
  auto store = std::make_shared<HeldStore>();
  store->mem->values().insert(QStringLiteral("local_nas_port"), QStringLiteral("7073"));
  store->mem->values().insert(QStringLiteral("local_nas_device_id"), QStringLiteral("d1"));
  LocalNasPortNotifier notifier(store);
  test::runTask(notifier.waitRestored());
  int published = 0;
  // Connected after the restore, so the count covers only what found publishes.
  QObject::connect(&notifier, &LocalNasPortNotifier::portChanged, [&] { ++published; });

  // The same port and id as stored cause neither a write nor a signal.
  notifier.found(7073, QStringLiteral("d1"));
  EXPECT_EQ(store->mem->calls(MemorySecureStorage::kWrite), 0);
  EXPECT_EQ(published, 0);

  notifier.found(7074, QStringLiteral("d9"));
  EXPECT_EQ(published, 1);
  // found does not wait for its writes, so the test polls until both the port and the id have been
  // written.
  ASSERT_TRUE(test::waitUntil([&] { return store->mem->calls(MemorySecureStorage::kWrite) == 2; }));
  EXPECT_EQ(store->mem->values().value(QStringLiteral("local_nas_port")), QStringLiteral("7074"));
  EXPECT_EQ(store->mem->values().value(QStringLiteral("local_nas_device_id")), QStringLiteral("d9"));

  // A failing write is ignored; the port failing ends the write before the id.
  store->mem->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  notifier.found(7075, QStringLiteral("d10"));
  // Lets the pending write run to its end; without this, a wrong id write could come after the
  // check unnoticed.
  test::drainEvents();
  EXPECT_EQ(notifier.port(), 7075);
  // Two writes from the find before plus the failed port write make 3. An attempt to write the id
  // would make it 4.
  EXPECT_EQ(store->mem->calls(MemorySecureStorage::kWrite), 3);
}

TEST(LocalNasPortNotifier, AFindDuringTheRestoreWins) {
  auto store = std::make_shared<HeldStore>();
  store->mem->values().insert(QStringLiteral("local_nas_port"), QStringLiteral("7073"));
  // The hold has to be set before the notifier is created, or the read could finish before the
  // find.
  store->mem->hold(MemorySecureStorage::kRead);
  LocalNasPortNotifier notifier(store);
  EXPECT_FALSE(notifier.isRestored());
  notifier.found(7078, QStringLiteral("new"));
  // Only now does the old 7073 come back from storage, and it must not replace the newer 7078.
  store->mem->release();
  test::runTask(notifier.waitRestored());
  EXPECT_EQ(notifier.port(), 7078);
  EXPECT_EQ(notifier.deviceId(), QStringLiteral("new"));
}

}  // namespace
}  // namespace lk
