/*
 * Tests the file-backed pair store against a real temporary folder, and at the end the throttle
 * store against in-memory secure storage. Files are written by hand or through one store and then
 * read by a fresh one, which shows what is on disk rather than what is in memory. The file layer
 * between store and folder counts reads and writes, can fail writes and can hold a read or write
 * open. With it the tests fix the order in which flushes, baseline writes, reads and removes
 * overlap.
 */
#include "features/sync/sync_pair_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>

#include "core/storage/memory_secure_storage.h"
#include "features/sync/sync_store_files.h"
#include "features/sync/sync_test_files.h"
#include "features/sync/sync_throttle_store.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The id is both the key and the "id" member. The extra text goes in raw after the state, so it
// must begin with a comma; it may also repeat a member, as the case with a numeric localRoot does.
QByteArray pairJson(const QString& id, const QString& state = QStringLiteral("idle"), const QString& extra = {}) {
  return QStringLiteral(R"("%1": {"id": "%1", "nasDeviceId": "nas-1", "syncFolderId": "sf-1", "nasFolderId": "f-1",
      "localRoot": "/home/u/Docs", "state": "%2"%3})")
      .arg(id, state, extra)
      .toUtf8();
}

// Joins the members as they come: two pairs give {"pairs": {a,b}}, an empty list gives {"pairs":
// {}}. The order of the list is the order in the file.
QByteArray pairsFile(const QList<QByteArray>& pairs) {
  QByteArray text = "{\"pairs\": {";
  for (qsizetype i = 0; i < pairs.size(); ++i) text += (i ? "," : "") + pairs[i];
  return text + "}}";
}

// The other ids and the folder derive from the id: "a" gives sf-a, f-a and /home/u/a, so two pairs
// never share them by accident.
SyncPair pairNamed(const QString& id) {
  SyncPair pair;
  pair.id = id;
  pair.nasDeviceId = QStringLiteral("nas-1");
  pair.syncFolderId = QStringLiteral("sf-") + id;
  pair.nasFolderId = QStringLiteral("f-") + id;
  pair.localRoot = QStringLiteral("/home/u/") + id;
  return pair;
}

// The time is 1,700,000,000 seconds and 123,456 microseconds, so a round trip through the file
// that dropped the microseconds would break the equality checks.
LocalIndexEntry entry(const QString& path, const QString& checksum = QStringLiteral("ab")) {
  LocalIndexEntry e;
  e.path = path;
  e.version = 3;
  e.checksum = checksum;
  e.size = 12;
  e.mtime = CardTime::fromMicros(1'700'000'000'123'456);
  return e;
}

// Keeps the order of the list, so comparing the result checks the order of the pairs as well as
// their presence.
QStringList idsOf(const QList<SyncPair>& pairs) {
  QStringList ids;
  for (const SyncPair& pair : pairs) ids.append(pair.id);
  return ids;
}

class SyncPairStoreTest : public ::testing::Test {
protected:
  // Stores made here share the folder, the file layer with its counters and debugLines, but each
  // has its own memory and its own count of unwritten changes.
  std::unique_ptr<FileSyncPairStore> makeStore() {
    return std::make_unique<FileSyncPairStore>(FileSyncPairStore::Deps{
        .folder = dir.path(),
        .files = files,
        .timers = &timers,
        .debug = [this](const QString& line) { debugLines.append(line); },
    });
  }
  // One store for the whole test, so its cached pairs, baselines and counters carry over from call
  // to call.
  FileSyncPairStore& store() {
    if (!store_) store_ = makeStore();
    return *store_;
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  // Opening for writing alone truncates, so a second call replaces the content. The bytes are on
  // disk once the file object closes at the end of the call.
  void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // A missing file and an empty one both give empty bytes; where the difference matters the tests
  // ask QFile::exists.
  QByteArray readFile(const QString& name) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  QStringList corruptCopies() const {
    return QDir(dir.path()).entryList({QStringLiteral("sync_pairs.json.corrupt-*")}, QDir::Files | QDir::Hidden);
  }
  // What a fresh store reads from the folder.
  QList<SyncPair> reread() {
    // A fresh store has nothing cached, so its first pairs() must go to the file. Changes that the
    // main store has not written yet do not show here.
    auto fresh = makeStore();
    return test::runTask(fresh->pairs());
  }

  test::VirtualTimerSource timers;
  test::TempDir dir;
  std::shared_ptr<test::LayeredSyncFiles> files = std::make_shared<test::LayeredSyncFiles>();
  QStringList debugLines;
  // Declared last and so destroyed first: the store holds a plain pointer to timers, and its debug
  // callback writes to debugLines.
  std::unique_ptr<FileSyncPairStore> store_;
};

// One bad pair empties the whole store, even beside a good one. A file that is valid but lists
// nothing gives the same empty result, so only the corrupt copy tells the two apart.
TEST_F(SyncPairStoreTest, ReadsThePairsFileStrictly) {
  struct Case {
    const char* name;
    QByteArray text;
    QStringList ids;
    bool corrupt;
  };
  const Case cases[] = {
      {"one unknown state empties the store", pairsFile({pairJson("p1"), pairJson("p2", "sleeping")}), {}, true},
      {"no pairs key", "{\"other\": 1}", {}, false},
      {"an empty pairs object", "{\"pairs\": {}}", {}, false},
      {"not JSON", "{\"pairs\": {", {}, true},
      {"an empty file", "", {}, true},
      {"pairs is a list", "{\"pairs\": []}", {}, true},
      {"a required text missing", "{\"pairs\": {\"p\": {\"id\": \"p\", \"state\": \"idle\"}}}", {}, true},
      {"a required text of another type", pairsFile({pairJson("p1", "idle", ", \"localRoot\": 5")}), {}, true},
      {"a bad lastPassAt", pairsFile({pairJson("p1", "idle", ", \"lastPassAt\": \"yesterday\"")}), {}, true},
      {"the file's order", pairsFile({pairJson("z"), pairJson("a"), pairJson("m")}), {"z", "a", "m"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that a corrupt copy from one case is not counted in the next.
    test::TempDir own;
    // The store may be built before the file exists, because it reads at the first call of pairs()
    // and not in its constructor.
    FileSyncPairStore reader(FileSyncPairStore::Deps{
        .folder = own.path(), .files = files, .timers = &timers, .debug = [](const QString&) {}});
    {
      // The inner block closes the file, and so writes its buffer out, before the store reads it.
      QFile file(own.path() + "/sync_pairs.json");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.text);
    }
    EXPECT_EQ(idsOf(test::runTask(reader.pairs())), c.ids);
    const QStringList kept =
        QDir(own.path()).entryList({QStringLiteral("sync_pairs.json.corrupt-*")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(kept.size(), c.corrupt ? 1 : 0);
  }
}

TEST_F(SyncPairStoreTest, AnUnreadableFileIsKeptAsideAndTheNextWriteReplacesIt) {
  const QByteArray bad = pairsFile({pairJson("p1"), pairJson("p2", "sleeping")});
  writeFile("sync_pairs.json", bad);
  EXPECT_TRUE(test::runTask(store().pairs()).isEmpty());
  // One line for the failed decoding and one naming the copy that was kept.
  ASSERT_EQ(debugLines.size(), 2);
  EXPECT_TRUE(debugLines[0].startsWith("FileSyncPairStore: corrupt or unreadable sync_pairs.json, treating as empty: "))
      << debugLines[0].toStdString();
  const QStringList kept = corruptCopies();
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(readFile(kept[0]), bad);

  // A single put is far below the 25 changes that trigger a write, so the flush is needed to
  // replace the bad file.
  test::runTask(store().put(pairNamed("p3")));
  test::runTask(store().flush());
  EXPECT_EQ(idsOf(reread()), QStringList{"p3"});
  EXPECT_EQ(readFile(kept[0]), bad);
}

// Optional members are read leniently, unlike the required ones: 2.0 reads as 2, 3.9 is cut to 3,
// null gives the default, and the unknown "note" does no harm.
TEST_F(SyncPairStoreTest, LenientMembersReadAsTheirDefaults) {
  writeFile("sync_pairs.json",
            pairsFile({pairJson("p1", "conflict", R"(, "conflictCount": 2.0, "terminal": null, "lastPassAt": null)"),
                       pairJson("p2", "error",
                                R"(, "conflictCount": 3.9, "error": "gone", "note": null,
                                   "lastPassAt": "2026-03-01T09:30:05.123456", "lastRestoreEpoch": "e7")")}));
  const QList<SyncPair> pairs = test::runTask(store().pairs());
  ASSERT_EQ(pairs.size(), 2);
  EXPECT_EQ(pairs[0].conflictCount, 2);
  EXPECT_FALSE(pairs[0].terminal);
  EXPECT_EQ(pairs[0].lastRestoreEpoch, "");
  EXPECT_EQ(pairs[0].lastPassAt, std::nullopt);
  EXPECT_EQ(pairs[0].error, std::nullopt);
  EXPECT_EQ(pairs[1].state, SyncPairState::error);
  EXPECT_EQ(pairs[1].conflictCount, 3);
  EXPECT_EQ(pairs[1].error, "gone");
  EXPECT_EQ(pairs[1].lastRestoreEpoch, "e7");
  ASSERT_TRUE(pairs[1].lastPassAt);
  EXPECT_FALSE(pairs[1].lastPassAt->utc);

  // Written back as held: the local time without a zone, a UTC one with "Z".
  SyncPair utc = pairs[0];
  // The last six digits, 123000, are whole milliseconds, so the text ends in ".123Z", while the
  // local time keeps all six digits of ".123456".
  utc.lastPassAt = CardTime::fromMicros(1'772'357'405'123'000);
  test::runTask(store().put(utc));
  test::runTask(store().flush());
  const QByteArray text = readFile("sync_pairs.json");
  EXPECT_TRUE(text.contains("\"lastPassAt\":\"2026-03-01T09:30:05.123456\"")) << text.toStdString();
  EXPECT_TRUE(text.contains("\"lastPassAt\":\"2026-03-01T09:30:05.123Z\"")) << text.toStdString();
  const QList<SyncPair> back = reread();
  EXPECT_EQ(back, test::runTask(store().pairs()));
  EXPECT_TRUE(back[1].lastPassAt->isIdenticalTo(*pairs[1].lastPassAt));
}

TEST_F(SyncPairStoreTest, WritesAfterTwentyFiveChangesAndOnFlush) {
  writeFile("sync_pairs.json", pairsFile({pairJson("old")}));
  const QByteArray before = readFile("sync_pairs.json");
  // The first put also loads the file, so "old" is in memory with the new pairs. 24 changes are
  // one short of kWriteAfterChanges, and the file must still hold its old bytes.
  for (int i = 0; i < 24; ++i) test::runTask(store().put(pairNamed(QString::number(i))));
  EXPECT_EQ(readFile("sync_pairs.json"), before);
  EXPECT_EQ(files->writesStarted.value("sync_pairs.json"), 0);
  // The 25th change reaches the limit, and the put itself waits for the write, so the file is
  // complete when the task ends.
  test::runTask(store().put(pairNamed("24")));
  EXPECT_EQ(files->writesDone.value("sync_pairs.json"), 1);
  // The pair from the file plus 25 new ones.
  EXPECT_EQ(reread().size(), 26);
  EXPECT_EQ(store().unwrittenChanges(), 0);

  // Nothing unwritten: flush writes nothing.
  test::runTask(store().flush());
  EXPECT_EQ(files->writesStarted.value("sync_pairs.json"), 1);
  // A put that replaces keeps the pair's place; later pairs go at the end.
  SyncPair changed = pairNamed("old");
  changed.state = SyncPairState::paused;
  test::runTask(store().put(changed));
  test::runTask(store().put(pairNamed("new")));
  test::runTask(store().flush());
  const QList<SyncPair> back = reread();
  // Had the replacing put removed and appended the pair, "old" would now stand after the 25
  // numbered pairs.
  EXPECT_EQ(back.first().id, "old");
  EXPECT_EQ(back.first().state, SyncPairState::paused);
  EXPECT_EQ(back.last().id, "new");
}

TEST_F(SyncPairStoreTest, AFailedWriteKeepsTheCountAndTheNextFlushTriesAgain) {
  test::runTask(store().put(pairNamed("a")));
  files->failWrites = true;
  test::runTask(store().flush());
  // Only a write that succeeded takes its changes off the count. Were the count 0 here, the next
  // flush would return at once and the pair would never reach the file.
  EXPECT_EQ(store().unwrittenChanges(), 1);
  ASSERT_FALSE(debugLines.isEmpty());
  EXPECT_TRUE(debugLines.last().startsWith("FileSyncPairStore: failed to write sync_pairs.json: "));
  files->failWrites = false;
  test::runTask(store().flush());
  EXPECT_EQ(store().unwrittenChanges(), 0);
  EXPECT_EQ(idsOf(reread()), QStringList{"a"});
}

TEST_F(SyncPairStoreTest, RemoveHidesThePairAndDeletesItsBaselineBeforeTheFileIsWritten) {
  test::runTask(store().put(pairNamed("a")));
  test::runTask(store().put(pairNamed("b")));
  test::runTask(store().flush());
  test::runTask(store().putBaseline("a", {{"x.txt", entry("x.txt")}}));
  // A baseline file without a pair, for the unknown id below.
  writeFile("sync_baseline-ghost.json", "{}");
  ASSERT_TRUE(QFile::exists(path("sync_baseline-a.json")));

  test::runTask(store().remove("a"));
  EXPECT_EQ(idsOf(test::runTask(store().pairs())), QStringList{"b"});
  EXPECT_FALSE(QFile::exists(path("sync_baseline-a.json")));
  EXPECT_TRUE(test::runTask(store().baseline("a")).isEmpty());
  // The removal is one unwritten change, so the file still lists both pairs, although the baseline
  // file of "a" is already gone.
  EXPECT_EQ(idsOf(reread()), (QStringList{"a", "b"}));

  // An unknown id: a baseline file of that name goes, nothing else changes.
  const int unwritten = store().unwrittenChanges();
  // Only a pair that was found counts as a change, so the number of unwritten changes must stay as
  // it was.
  test::runTask(store().remove("ghost"));
  EXPECT_FALSE(QFile::exists(path("sync_baseline-ghost.json")));
  EXPECT_EQ(store().unwrittenChanges(), unwritten);
  EXPECT_EQ(idsOf(test::runTask(store().pairs())), QStringList{"b"});

  test::runTask(store().flush());
  EXPECT_EQ(idsOf(reread()), QStringList{"b"});
}

TEST_F(SyncPairStoreTest, AnIdThatIsNoFileNameNeverReachesAFileOutsideTheFolder) {
  test::TempDir outside;
  const QString victim = outside.path() + "/sync_baseline-x.json";
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
  }
  const QString id = "../" + QDir(dir.path()).relativeFilePath(outside.path()) + "/x";
  // The "/" in the id makes the path empty, and the callers take that as "no file": putBaseline
  // keeps the baseline in memory only and logs a line, and remove skips the deletion.
  EXPECT_EQ(store().baselinePath(id), "");
  test::runTask(store().putBaseline(id, {{"p", entry("p")}}));
  test::runTask(store().remove(id));
  EXPECT_TRUE(QFile::exists(victim));
  EXPECT_EQ(readFile(outside.path() + "/sync_baseline-x.json"), "");  // not under dir
  QFile kept(victim);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "{}");
}

TEST_F(SyncPairStoreTest, BaselinesReadOnceAndHandOutCopies) {
  struct Case {
    const char* name;
    std::optional<QByteArray> text;
  };
  // A missing file and three unreadable ones all give an empty baseline; the caller sees no error.
  const Case empties[] = {{"missing", std::nullopt},
                          {"empty", QByteArray()},
                          {"not JSON", QByteArray("{\"a\":")},
                          {"an entry without mtime", QByteArray(R"({"p": {"path": "p", "version": 1,
                              "checksum": "", "size": 1}})")}};
  for (const Case& c : empties) {
    SCOPED_TRACE(c.name);
    // Each case needs its own id, because the store keeps a baseline after its first read, even an
    // empty one. The result also serves as part of the file name.
    const QString id = QString::fromLatin1(c.name).replace(u' ', u'_');
    if (c.text) writeFile("sync_baseline-" + id + ".json", *c.text);
    EXPECT_TRUE(test::runTask(store().baseline(id)).isEmpty());
  }

  writeFile("sync_baseline-p.json", R"({"a/b.txt": {"path": "a/b.txt", "version": 2.0, "checksum": "cd",
      "size": 5, "mtime": "2026-03-01T09:30:05.000Z"}, "c": {"path": "c", "version": 1, "checksum": "",
      "size": 0, "mtime": "2026-03-01T10:30:05.5", "deleted": true, "nasMtime": "2026-03-01T09:00:00.000001Z"}})");
  const Baseline first = test::runTask(store().baseline("p"));
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first["a/b.txt"].version, 2);
  EXPECT_FALSE(first["a/b.txt"].deleted);
  EXPECT_EQ(first["a/b.txt"].nasMtime, std::nullopt);
  EXPECT_TRUE(first["c"].deleted);
  EXPECT_FALSE(first["c"].mtime.utc);
  // The fraction .000001 is one microsecond, so the remainder within the second is 1.
  EXPECT_EQ(first["c"].nasMtime->micros % 1'000'000, 1);

  // Kept after the first read: the file is not read again.
  writeFile("sync_baseline-p.json", "{}");
  Baseline second = test::runTask(store().baseline("p"));
  EXPECT_EQ(second, first);
  // Two calls but one read: the second came from memory, which is why the "{}" written in between
  // has no effect.
  EXPECT_EQ(files->reads.value("sync_baseline-p.json"), 1);

  // A handed-out baseline changes neither with the store nor the store with it.
  second.insert("mine", entry("mine"));
  // The entry put into the caller's copy must not show up in the store.
  EXPECT_EQ(test::runTask(store().baseline("p")), first);
  test::runTask(store().putBaseline("p", {{"z", entry("z")}}));
  EXPECT_EQ(first.size(), 2);
  // Written at once, and read back equal by a fresh store.
  auto fresh = makeStore();
  EXPECT_EQ(test::runTask(fresh->baseline("p")), (Baseline{{"z", entry("z")}}));
}

// Traces the ask counter of the pairs file. The first flush is ask 1 and covers 1. The two later
// ones are asks 2 and 3 and wait for the slot; whichever gets it first covers 3, so the other
// finds its ask already written and returns without writing.
TEST_F(SyncPairStoreTest, OverlappingFlushesLeaveTheNewestCompleteFile) {
  test::runTask(store().put(pairNamed("a")));
  auto held = files->holdNextWrite("sync_pairs.json");
  test::Started<void> first(store().flush());
  // Once the write has started its bytes are encoded, so pair "b" put after this point cannot be
  // part of it.
  test::waitUntil([&] { return files->writesStarted.value("sync_pairs.json") == 1; });
  // A second pair ends its pass meanwhile.
  test::runTask(store().put(pairNamed("b")));
  test::Started<void> second(store().flush());
  test::Started<void> third(store().flush());
  test::drainEvents();
  // Draining the events gives a second write every chance to start; it must still be waiting for
  // the first.
  EXPECT_FALSE(second.done());
  held->set();
  test::waitUntil([&] { return first.done() && second.done() && third.done(); });
  ASSERT_TRUE(second.done());
  EXPECT_EQ(idsOf(reread()), (QStringList{"a", "b"}));
  // The first write, then one with the newest map for both later flushes.
  EXPECT_EQ(files->writesDone.value("sync_pairs.json"), 2);
  // The count was 2 when the held write ended. That write carried one change and the next write
  // the other, so it reaches 0 without losing "b".
  EXPECT_EQ(store().unwrittenChanges(), 0);

  // The same for one baseline written twice at once: the newer wins.
  auto heldBaseline = files->holdNextWrite("sync_baseline-a.json");
  test::Started<void> older(store().putBaseline("a", {{"old", entry("old")}}));
  test::waitUntil([&] { return files->writesStarted.value("sync_baseline-a.json") == 1; });
  // The newer baseline replaces the older in memory at once, while its write waits for the one
  // that is held.
  test::Started<void> newer(store().putBaseline("a", {{"new", entry("new")}}));
  heldBaseline->set();
  test::waitUntil([&] { return older.done() && newer.done(); });
  auto fresh = makeStore();
  EXPECT_EQ(test::runTask(fresh->baseline("a")).keys(), QStringList{"new"});
}

// Write and deletion of one baseline file share a slot. If the deletion could overtake the held
// write, the write would bring the file back after the pair is gone.
TEST_F(SyncPairStoreTest, ARemoveWaitsForTheBaselineWriteItFollows) {
  test::runTask(store().put(pairNamed("a")));
  auto held = files->holdNextWrite("sync_baseline-a.json");
  test::Started<void> writing(store().putBaseline("a", {{"x", entry("x")}}));
  test::waitUntil([&] { return files->writesStarted.value("sync_baseline-a.json") == 1; });
  test::Started<void> removing(store().remove("a"));
  held->set();
  test::waitUntil([&] { return writing.done() && removing.done(); });
  EXPECT_FALSE(QFile::exists(path("sync_baseline-a.json")));
}

TEST_F(SyncPairStoreTest, ARemoveDuringABaselineReadKeepsNothingOfIt) {
  test::runTask(store().put(pairNamed("a")));
  test::runTask(store().putBaseline("a", {{"x", entry("x")}}));
  test::runTask(store().flush());
  // The first store has the baseline in memory from putBaseline; only a fresh one has to read the
  // file.
  auto later = makeStore();
  // With the pairs loaded beforehand, remove need not wait for them and drops the mark of the
  // running read as soon as it starts.
  test::runTask(later->pairs());
  auto held = files->holdNextRead("sync_baseline-a.json");
  test::Started<Baseline> reading(later->baseline("a"));
  test::Started<Baseline> second(later->baseline("a"));
  // Both callers share one read, so the count stops at 1.
  test::waitUntil([&] { return files->reads.value("sync_baseline-a.json") == 1; });
  // The mark is gone when the read ends, so its result is not kept and both callers get an empty
  // baseline. The deletion waits for the read to release the file.
  test::Started<void> removing(later->remove("a"));
  held->set();
  test::waitUntil([&] { return reading.done() && second.done() && removing.done(); });
  ASSERT_TRUE(removing.done());
  EXPECT_TRUE(reading.result().isEmpty());
  EXPECT_TRUE(second.result().isEmpty());
  EXPECT_FALSE(QFile::exists(path("sync_baseline-a.json")));
  EXPECT_TRUE(test::runTask(later->baseline("a")).isEmpty());
}

TEST_F(SyncPairStoreTest, ClearAllRemovesEveryPairAndBaselineThenWrites) {
  for (const char* id : {"a", "b"}) {
    test::runTask(store().put(pairNamed(id)));
    test::runTask(store().putBaseline(id, {{"f", entry("f")}}));
  }
  test::runTask(store().flush());
  // No pair lists this baseline; clearAll finds it by the prefix and suffix of its name. The other
  // file does not match them and must survive.
  writeFile("sync_baseline-orphan.json", "{}");
  writeFile("notes.json", "{}");
  test::runTask(store().clearAll());
  EXPECT_TRUE(test::runTask(store().pairs()).isEmpty());
  // The two removals are below the limit for writing, so this content comes from the flush at the
  // end of clearAll.
  EXPECT_EQ(readFile("sync_pairs.json"), "{\"pairs\":{}}");
  EXPECT_EQ(QDir(dir.path()).entryList({"sync_baseline-*"}, QDir::Files | QDir::Hidden), QStringList());
  EXPECT_TRUE(QFile::exists(path("notes.json")));
}

TEST(SyncThrottleStore, ReadsWhatItCanAndNeverFails) {
  struct Case {
    const char* name;
    std::optional<QString> stored;
    SyncThrottle expected;
  };
  // Text that is no JSON object gives zeros for both limits. Within an object each member stands
  // alone: 2.7 is cut to 2, while the text beside it reads as 0.
  const Case cases[] = {
      {"nothing stored", std::nullopt, {0, 0}},
      {"not JSON", "abc", {0, 0}},
      {"not an object", "[1, 2]", {0, 0}},
      {"numbers truncated, text ignored", R"({"uploadKBps": 2.7, "downloadKBps": "x"})", {2, 0}},
      {"one member", R"({"downloadKBps": 512})", {0, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = std::make_shared<MemorySecureStorage>();
    // Puts the text into the storage directly, since write() could not produce the malformed
    // values.
    if (c.stored) storage->values().insert("sync_throttle", *c.stored);
    SecureSyncThrottleStore throttle(storage);
    EXPECT_EQ(test::runTask(throttle.read()), c.expected);
  }

  auto storage = std::make_shared<MemorySecureStorage>();
  SecureSyncThrottleStore throttle(storage);
  test::runTask(throttle.write({100, 2048}));
  EXPECT_EQ(storage->values().value("sync_throttle"), R"({"uploadKBps":100,"downloadKBps":2048})");
  EXPECT_EQ(test::runTask(throttle.read()), (SyncThrottle{100, 2048}));

  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kRead);
  // A valid value is stored at this point, so the zeros come from the failed read and not from
  // missing data.
  EXPECT_EQ(test::runTask(throttle.read()), (SyncThrottle{0, 0}));
  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  // A failed write does reach the caller, unlike a failed read, which looks the same as no limits
  // stored.
  EXPECT_THROW(test::runTask(throttle.write({1, 1})), SecureStorageError);
}

}  // namespace
}  // namespace lk
