/*
 * Tests for the stored sync mandates, the rescue outcomes, the token pair and the summary of
 * unsaved edits. Each case works on real files in a fresh temporary folder: it writes through the
 * stores, then reads the raw file or alters it by hand to see what the stores make of it. The last
 * two tests are one pair: the parent starts this same binary as a child process that rewrites a
 * mandate without end, kills it and checks that the file left behind is whole. An environment
 * variable tells the child which folder to use and keeps it idle in a normal run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeZone>

#include "core/identity/user_namespace.h"
#include "core/network/connection_profile.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_paths.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A file that can't be opened gives an empty array, the same as an empty file, so a missing file
// shows up as a failed comparison in the caller.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// All times are fixed, so two calls with the same slug give the same mandate and tests may call it
// again just to learn the slug. The signal key is filled in on purpose: a later test looks for its
// text in the file.
OfflineSyncMandate sampleMandate(const QString& slug = QStringLiteral("u-00000000000000aa")) {
  ConnectionProfile profile;
  profile.deviceId = QStringLiteral("nas-1");
  profile.deviceName = QStringLiteral("Home");
  profile.lan.ips = {QStringLiteral("127.0.0.1")};
  profile.p2p.publicKey = QStringLiteral("pk");
  profile.p2p.signalKey = QStringLiteral("secret-signal-key");
  MandateFields fields;
  fields.slug = slug;
  fields.nasDeviceId = QStringLiteral("nas-1");
  fields.profileJson = mandateProfileJson(profile);
  // Held as local time, while the latest edit below is held as UTC. The two are written
  // differently, which the first test checks by the trailing Z.
  fields.createdAt = CardTime::local(QDateTime(QDate(2026, 3, 5), QTime(9, 30), QTimeZone::utc()));
  fields.deleteAfterSync = true;
  fields.pendingAtCreation = 2;
  fields.latestEditedAt = CardTime(QDateTime(QDate(2026, 3, 4), QTime(18, 0), QTimeZone::utc()));
  return makeOfflineSyncMandate(std::move(fields));
}

TEST(OfflineSyncMandate, WritesTheTenKeysInOrderWithoutTheSignallingKey) {
  test::TempDir dir;
  UserNamespace names(dir.path());
  MandateStore store(names, [](const QString&) {});
  const OfflineSyncMandate mandate = sampleMandate();
  // Times are counted in microseconds: 7 days of 86400 seconds are 604800 seconds, times 1000000.
  // The mandate expires exactly that long after its creation.
  EXPECT_EQ(mandate.expiresAt.micros - mandate.createdAt.micros, qint64(604800) * 1000000);
  store.write(mandate);

  // The raw text is read instead of a parsed object, because QJsonObject sorts its keys and would
  // hide the order in the file.
  const QByteArray text = readFile(names.dirForSlug(mandate.slug) + QStringLiteral("/sync_mandate.json"));
  QStringList keys;
  for (const json_read::OrderedMember& member : json_read::orderedMembers(text)) keys.append(member.key);
  EXPECT_EQ(keys, (QStringList{"slug", "nasDeviceId", "profileJson", "createdAt", "expiresAt", "deleteAfterSync",
                               "pendingAtCreation", "latestEditedAt", "status", "failureReason"}));
  EXPECT_FALSE(text.contains("secret-signal-key"));
  const QJsonObject written = *json_read::parseObject(text);
  // The key is still there with an empty string as its value; it is not dropped from the profile.
  EXPECT_EQ(
      written[QStringLiteral("profileJson")].toObject()[QStringLiteral("p2p")].toObject()[QStringLiteral("signal_key")],
      QJsonValue(QString()));
  EXPECT_EQ(written[QStringLiteral("status")], QJsonValue(QStringLiteral("active")));
  EXPECT_TRUE(written[QStringLiteral("failureReason")].isNull());
  // Local creation time without an offset, the edit time in UTC.
  EXPECT_FALSE(written[QStringLiteral("createdAt")].toString().endsWith(QLatin1Char('Z')));
  EXPECT_TRUE(written[QStringLiteral("latestEditedAt")].toString().endsWith(QLatin1Char('Z')));

  // Reading back must lose nothing, including the null reason and the local or UTC form of the
  // times as far as equality sees it.
  const std::optional<OfflineSyncMandate> back = store.read(mandate.slug);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, mandate);
  EXPECT_EQ(store.all().size(), 1);
}

// A record with one field changed from a valid one.
struct BadRecord {
  // Shown by SCOPED_TRACE when the case fails.
  const char* why;
  const char* key;
  // Undefined means that the key is removed from the record; any other value, null included,
  // replaces the old one.
  QJsonValue value;
  // Whether the store must still return the record after the change.
  bool readable;
};

TEST(OfflineSyncMandate, ReadsStrictly) {
  // Only the latest edit may be absent or null. The other changes make the whole record
  // unreadable: a count of 1.5 is not rounded, and the text "true" is not taken for a flag.
  const std::vector<BadRecord> cases = {
      {"a status that is no member", "status", QJsonValue(QStringLiteral("paused")), false},
      {"no slug", "slug", QJsonValue(QJsonValue::Undefined), false},
      {"a slug of another folder", "slug", QJsonValue(QStringLiteral("u-00000000000000bb")), false},
      {"a fractional count", "pendingAtCreation", QJsonValue(1.5), false},
      {"a profile that is no object", "profileJson", QJsonValue(QStringLiteral("{}")), false},
      {"a creation time that is no date", "createdAt", QJsonValue(QStringLiteral("yesterday")), false},
      {"a text flag", "deleteAfterSync", QJsonValue(QStringLiteral("true")), false},
      {"a numeric reason", "failureReason", QJsonValue(3), false},
      {"no latest edit", "latestEditedAt", QJsonValue(QJsonValue::Undefined), true},
      {"a null latest edit", "latestEditedAt", QJsonValue(QJsonValue::Null), true},
  };
  for (const BadRecord& c : cases) {
    SCOPED_TRACE(c.why);
    // Folder, store and log are new for each case, so a logged line can only come from the record
    // of this case.
    test::TempDir dir;
    UserNamespace names(dir.path());
    QStringList lines;
    MandateStore store(names, [&lines](const QString& line) { lines.append(line); });
    const OfflineSyncMandate mandate = sampleMandate();
    store.write(mandate);
    const QString path = names.dirForSlug(mandate.slug) + QStringLiteral("/sync_mandate.json");
    // Starts from what the store itself wrote, so the one changed field is the only reason for a
    // refusal.
    QJsonObject record = *json_read::parseObject(readFile(path));
    if (c.value.isUndefined())
      record.remove(QLatin1String(c.key));
    else
      record.insert(QLatin1String(c.key), c.value);
    test::writeFile(path, QJsonDocument(record).toJson());
    EXPECT_EQ(store.read(mandate.slug).has_value(), c.readable);
    // The listing must agree with the single read: a record that can't be read is left out and
    // does not fail the whole list.
    EXPECT_EQ(store.all().size(), c.readable ? 1 : 0);
    if (!c.readable) {
      // An ASSERT, since last() on an empty list is not allowed.
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_TRUE(lines.last().startsWith(QStringLiteral("MandateStore: failed to read mandate for ") + mandate.slug +
                                          QStringLiteral(": ")));
    }
  }
}

TEST(OfflineSyncMandate, MissingAndGarbageFilesReadAsAbsent) {
  test::TempDir dir;
  UserNamespace names(dir.path());
  MandateStore store(names, [](const QString&) {});
  EXPECT_TRUE(store.all().isEmpty());  // no per-user root
  const QString slug = QStringLiteral("u-00000000000000aa");
  QDir().mkpath(names.dirForSlug(slug));
  // The folder exists now but holds no mandate file.
  EXPECT_FALSE(store.read(slug));
  test::writeFile(names.dirForSlug(slug) + QStringLiteral("/sync_mandate.json"), "{not json");
  EXPECT_FALSE(store.read(slug));

  // Rescue outcomes are found by uid, where mandates are found by slug.
  RescueStateStore rescues(names);
  EXPECT_FALSE(rescues.read(QStringLiteral("uid-1")));
  rescues.write(QStringLiteral("uid-1"), {MandateStatus::expired, QStringLiteral("why")});
  EXPECT_EQ(rescues.read(QStringLiteral("uid-1")), (RescueOutcome{MandateStatus::expired, QStringLiteral("why")}));
  // Valid JSON, but an array where an object is needed, so it reads as no outcome.
  test::writeFile(names.dirForUid(QStringLiteral("uid-1")) + QStringLiteral("/rescue_outcome.json"), "[]");
  EXPECT_FALSE(rescues.read(QStringLiteral("uid-1")));
}

TEST(MandateTokenStore, KeepsThePairInItsOneKey) {
  auto storage = std::make_shared<MemorySecureStorage>();
  // Slug and device id both go into the storage key, so pairs of different accounts or devices
  // don't overwrite each other.
  MandateTokenStore tokens(storage, QStringLiteral("u-00000000000000aa"), QStringLiteral("nas-1"));
  const QString key = QStringLiteral("offline_mandate_token.u-00000000000000aa.nas-1");
  EXPECT_FALSE(test::runTask(tokens.access()));
  test::runTask(tokens.save(QStringLiteral("a1"), QStringLiteral("r1")));
  // Both tokens sit in one value, so one write replaces them together and no half-new pair can be
  // stored.
  EXPECT_EQ(test::runTask(storage->read(key)), QStringLiteral(R"({"access":"a1","refresh":"r1"})"));
  EXPECT_EQ(test::runTask(tokens.access()), QStringLiteral("a1"));
  EXPECT_EQ(test::runTask(tokens.refresh()), QStringLiteral("r1"));
  EXPECT_EQ(test::runTask(storage->readAll()).size(), 1);
  // Written past the token store, to show that a damaged value reads as no token.
  test::runTask(storage->write(key, QStringLiteral("not json")));
  EXPECT_FALSE(test::runTask(tokens.refresh()));
  test::runTask(tokens.clear());
  EXPECT_FALSE(test::runTask(storage->containsKey(key)));
}

// An index of rows in the order given: (id, localState, updatedAt, size).
QByteArray indexOf(const QList<std::tuple<QString, OfflineLocalState, QString, qint64>>& rows) {
  // The rows go through the real encoder, so the summary is tested against the format the app
  // writes.
  OfflineIndex index;
  for (const auto& [id, local, updated, size] : rows) {
    OfflineEntry e;
    e.fileId = id;
    e.name = id + QStringLiteral(".txt");
    e.parentId = QStringLiteral("root");
    e.sizeBytes = size;
    e.updatedAt = CardTime::parse(updated);
    e.state = OfflineEntryState::cached;
    e.localState = local;
    index.entries.put(id, e);
  }
  return encodeOfflineIndex(index);
}

TEST(PendingSyncSummary, CountsTheUnsavedRowsAndNamesTheLatestEdit) {
  struct Case {
    const char* why;
    QByteArray index;  // empty: no file
    PendingSyncSummary summary;
    // Empty: the text is not checked for this case.
    QString body;
  };
  const QString tail = QStringLiteral(" couldn't be saved to Larkspen. Sign in as that account to save them.");
  // Clean rows don't count: in the second case row b has the later date, 9 March, yet the result
  // stays at 1 file, 5 March and 10 bytes. In the third the sizes add up to 10 + 20 + 30 = 60, and
  // the latest date is in the middle row, so taking the first or last row would fail. Unreadable
  // indexes give the empty summary.
  const std::vector<Case> cases = {
      {"no index", {}, {}, QStringLiteral("0 files edited on this phone") + tail},
      {"one edit of 5 March 2026",
       indexOf({{"a", OfflineLocalState::edited, "2026-03-05T12:00:00Z", 10},
                {"b", OfflineLocalState::clean, "2026-03-09T12:00:00Z", 5}}),
       {1, CardTime::parse(QStringLiteral("2026-03-05T12:00:00Z")), 10},
       QStringLiteral("1 file edited on this phone (last on 5 Mar 2026)") + tail},
      {"three kinds of unsaved rows",
       indexOf({{"a", OfflineLocalState::edited, "2026-03-05T12:00:00Z", 10},
                {"b", OfflineLocalState::uploading, "2026-03-07T12:00:00Z", 20},
                {"c", OfflineLocalState::conflicted, "2026-03-06T12:00:00Z", 30}}),
       {3, CardTime::parse(QStringLiteral("2026-03-07T12:00:00Z")), 60},
       QStringLiteral("3 files edited on this phone (last on 7 Mar 2026)") + tail},
      {"one row that does not read", R"({"entries":{"a":{"fileId":"a"}}})", {}, {}},
      {"entries that are no object", R"({"entries":[]})", {}, {}},
      {"no JSON", "{", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::TempDir dir;
    if (!c.index.isEmpty()) test::writeFile(offlineIndexPath(dir.path()), c.index);
    const PendingSyncSummary summary = summarisePendingSyncIn(dir.path());
    EXPECT_EQ(summary, c.summary);
    if (!c.body.isEmpty()) {
      EXPECT_EQ(mandateNotSavedBody(summary), c.body);
    }
  }
}

// The child of the kill test below: rewrites the mandate, one complete version after
// the other (each with a long reason), until it is killed.
TEST(MandateWriterChild, RewritesTheMandateUntilKilled) {
  // Set only by the parent test; without it the test skips, as the loop below would never end.
  const QByteArray root = qgetenv("LK_MANDATE_WRITER_ROOT");
  if (root.isEmpty()) GTEST_SKIP() << "run by OfflineSyncMandate.AKillDuringAWriteLeavesACompleteRecord";
  UserNamespace names(QString::fromLocal8Bit(root));
  MandateStore store(names, [](const QString&) {});
  OfflineSyncMandate mandate = sampleMandate();
  // Makes every record about 200 kB, so that writing takes long enough for a kill to land in the
  // middle.
  const QString padding(200000, QLatin1Char('p'));
  for (qint64 version = 1;; ++version) {
    // The count and the start of the reason carry the same number, so a file mixed from two
    // versions would give itself away.
    mandate.pendingAtCreation = version;
    mandate.failureReason = QString::number(version) + padding;
    store.write(mandate);
  }
}

TEST(OfflineSyncMandate, AKillDuringAWriteLeavesACompleteRecord) {
  test::TempDir dir;
  UserNamespace names(dir.path());
  MandateStore store(names, [](const QString&) {});
  const QString path = names.dirForSlug(sampleMandate().slug) + QStringLiteral("/sync_mandate.json");
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE(kill);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LK_MANDATE_WRITER_ROOT"), dir.path());
    child.setProcessEnvironment(env);
    // Runs this same test program again, limited to the one child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MandateWriterChild.RewritesTheMandateUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    // Waits for a first complete record; without it a kill in the first round could leave nothing
    // to read.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(path); }));
    // A random wait of 5 to 59 ms makes the kills hit different points of the write.
    QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
    child.kill();  // SIGKILL, wherever the writer is
    ASSERT_TRUE(child.waitForFinished());
    const std::optional<OfflineSyncMandate> read = store.read(sampleMandate().slug);
    ASSERT_TRUE(read);
    // The p after the number matters: a count of 1 must not match a reason that begins with "12p",
    // as a bare "1" would.
    EXPECT_TRUE(read->failureReason->startsWith(QString::number(read->pendingAtCreation) + QLatin1Char('p')));
  }
}

}  // namespace
}  // namespace lk
