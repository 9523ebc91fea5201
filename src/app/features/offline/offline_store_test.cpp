/*
 * Tests the offline index on real files in temporary folders: what the store loads, when it
 * writes, what the written bytes look like and what happens to them when a load, a write or the
 * whole process fails. Most tests go through StoreFixture, which runs each coroutine to its end
 * and lets the test change the root between calls. The last two tests belong together: one runs as
 * a child process that rewrites the index without end, the other kills it and reads what is left.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <functional>

#include "core/utils/atomic_file.h"
#include "core/utils/json/ordered_json.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Reads through the pointer at each call, so the store sees a new root at its next operation.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

// A file that cannot be opened gives empty bytes, the same as an empty file; tests that care check
// for existence separately.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using test::writeFile;

// The time carries microseconds, so a round trip that cut it to milliseconds would show in a
// comparison.
OfflineEntry row(const QString& id, OfflineEntryState state = OfflineEntryState::cached, qint64 size = 1) {
  OfflineEntry e;
  e.fileId = id;
  e.name = id + QStringLiteral(".txt");
  e.parentId = QStringLiteral("root");
  e.sizeBytes = size;
  e.updatedAt = CardTime::parse(QStringLiteral("2026-03-05T14:07:09.123456Z"));
  e.state = state;
  return e;
}

OfflinePin pin(const QString& id) {
  return OfflinePin{id, true, QStringLiteral("d1"), CardTime::parse(QStringLiteral("2026-03-05T14:07:09Z"))};
}

// A store over a per-user root that a test can switch, on a clock of its own.
class StoreFixture {
public:
  // Members are built in the order of their declaration, and the store's two callbacks use root_
  // and debug_. store_ therefore stays the last member: it is made after them and destroyed before
  // them.
  StoreFixture()
      : root_(dir_.file(QStringLiteral("u-aaaa"))),
        store_([this] { return rootAt(&root_); }, timers_, [this](const QString& line) { debug_.append(line); }) {}

  FileOfflineStore& store() { return store_; }
  QString indexPath() const { return offlineIndexPath(root_); }
  // Only changes what the provider will answer. The store keeps the old index until its next
  // operation asks for the root.
  void setRoot(const QString& name) { root_ = dir_.file(name); }
  const QString& root() const { return root_; }
  const QStringList& debugLines() const { return debug_; }

  QList<OfflineEntry> entries() { return test::runTask(store_.entries()); }
  QList<OfflinePin> pins() { return test::runTask(store_.pins()); }
  void put(OfflineEntry e) { test::runTask(store_.putEntry(std::move(e))); }
  void flush() { test::runTask(store_.flush()); }

  test::TempDir dir_;
  test::VirtualTimerSource timers_;

private:
  QString root_;
  QStringList debug_;
  FileOfflineStore store_;
};

// There is no "entries" key at all, and the time has no zone.
const char* const kPinsOnly =
    R"({"pins":{"p1":{"targetId":"p1","isFolder":true,"driveId":"d1","pinnedAt":"2026-03-05T14:07:09"}}})";
const char* const kNoLocalState =
    R"({"entries":{"f1":{"fileId":"f1","name":"a.txt","parentId":"","driveId":"","sizeBytes":3,)"
    R"("updatedAt":"2026-03-05T14:07:09Z","state":"cached"}}})";
// The pin is well formed and only the row's state is not accepted, so the test can tell whether
// one bad row takes the good pin with it.
const char* const kBadState =
    R"({"pins":{"p1":{"targetId":"p1","isFolder":false,"driveId":"","pinnedAt":"2026-03-05T14:07:09"}},)"
    R"("entries":{"f1":{"fileId":"f1","name":"a.txt","parentId":"","driveId":"","sizeBytes":3,)"
    R"("updatedAt":"2026-03-05T14:07:09Z","state":"downloading"}}})";

TEST(OfflineIndex, EdgeCases) {
  const struct Case {
    const char* name;
    std::function<void(StoreFixture&)> check;
  } cases[] = {
      {"an index without entries loads its pins and no rows",
       [](StoreFixture& f) {
         writeFile(f.indexPath(), kPinsOnly);
         ASSERT_EQ(f.pins().size(), 1);
         EXPECT_EQ(f.pins()[0].targetId, QStringLiteral("p1"));
         EXPECT_FALSE(f.pins()[0].pinnedAt.utc);  // no zone: held as local time
         EXPECT_TRUE(f.entries().isEmpty());
       }},
      {"a row without localState is clean",
       [](StoreFixture& f) {
         writeFile(f.indexPath(), kNoLocalState);
         ASSERT_EQ(f.entries().size(), 1);
         EXPECT_EQ(f.entries()[0].localState, OfflineLocalState::clean);
         EXPECT_FALSE(f.entries()[0].localPath.has_value());
       }},
      {"a state that is no member name empties the whole load",
       [](StoreFixture& f) {
         writeFile(f.indexPath(), kBadState);
         EXPECT_TRUE(f.entries().isEmpty());
         EXPECT_TRUE(f.pins().isEmpty());
         // One line for two operations: the path counts as loaded after the failed read, so pins()
         // did not read the file again.
         ASSERT_EQ(f.debugLines().size(), 1);
         EXPECT_TRUE(f.debugLines()[0].startsWith(
             QStringLiteral("FileOfflineStore: corrupt or unreadable offline_index.json, treating as empty: ")));
       }},
      {"24 puts leave the file alone, the 25th writes it, a flush after it writes nothing",
       [](StoreFixture& f) {
         // 24 is one below kWriteAfterChanges, the last count at which nothing is written.
         for (int i = 0; i < 24; ++i) f.put(row(QStringLiteral("f%1").arg(i)));
         EXPECT_FALSE(QFile::exists(f.indexPath()));
         f.put(row(QStringLiteral("f24")));
         ASSERT_TRUE(QFile::exists(f.indexPath()));
         EXPECT_EQ(decodeOfflineIndex(readFile(f.indexPath())).entries.size(), 25);
         EXPECT_EQ(f.store().unflushedChanges(), 0);
         // With the file gone, a write by the flush would be visible as a new file.
         QFile::remove(f.indexPath());
         f.flush();
         EXPECT_FALSE(QFile::exists(f.indexPath()));
       }},
      {"touch of an unknown id counts nothing; removeEntry of one counts a change",
       [](StoreFixture& f) {
         // touch returns before it counts when there is no such row, whereas removeEntry below
         // counts without looking whether there was one.
         test::runTask(f.store().touch(QStringLiteral("nope"), CardTime(f.timers_.now())));
         EXPECT_EQ(f.store().unflushedChanges(), 0);
         EXPECT_TRUE(f.entries().isEmpty());
         test::runTask(f.store().removeEntry(QStringLiteral("nope")));
         EXPECT_EQ(f.store().unflushedChanges(), 1);
       }},
      {"a replaced key keeps its place",
       [](StoreFixture& f) {
         // The ids are not in sorted order and the replaced one sits in the middle. Sorting would
         // give a, b, c, and removing and appending would give c, b, a, so both mistakes would
         // show.
         for (const char* id : {"c", "a", "b"}) f.put(row(QString::fromLatin1(id)));
         OfflineEntry changed = row(QStringLiteral("a"));
         changed.name = QStringLiteral("renamed.txt");
         f.put(changed);
         f.flush();
         const OfflineIndex read = decodeOfflineIndex(readFile(f.indexPath()));
         QStringList order;
         for (const OfflineEntry& e : read.entries.values()) order << e.fileId;
         EXPECT_EQ(order, (QStringList{"c", "a", "b"}));
         EXPECT_EQ(read.entries.values()[1].name, QStringLiteral("renamed.txt"));
       }},
      {"clearLocalPath wins over a local path given with it",
       [](StoreFixture&) {
         OfflineEntry e = row(QStringLiteral("f1"));
         e.localPath = QStringLiteral("/old");
         OfflineEntryChanges c;
         c.localPath = QStringLiteral("/new");
         // Both are set at once, and the clearing has to win over the new path as well as the old
         // one.
         c.clearLocalPath = true;
         EXPECT_FALSE(e.copyWith(c).localPath.has_value());
       }},
      {"cachedBytes counts the cached rows only",
       [](StoreFixture& f) {
         f.put(row(QStringLiteral("c"), OfflineEntryState::cached, 10));
         // The stale row has a size of its own, so counting it too would give 30.
         f.put(row(QStringLiteral("s"), OfflineEntryState::stale, 20));
         EXPECT_EQ(test::runTask(f.store().cachedBytes()), 10);
       }},
      {"the cache file name takes a real extension only",
       [](StoreFixture& f) {
         // The leading dot of ".bashrc" starts no extension, so the name is the bare id. Of
         // "report.final.pdf" only the last part is kept.
         const QString folder = f.root() + QStringLiteral("/offline/10.0.0.5_7071/");
         EXPECT_EQ(offlineCachePath(f.root(), QStringLiteral("10.0.0.5_7071"), QStringLiteral("f1"),
                                    QStringLiteral(".bashrc")),
                   folder + QStringLiteral("f1"));
         EXPECT_EQ(offlineCachePath(f.root(), QStringLiteral("10.0.0.5_7071"), QStringLiteral("f1"),
                                    QStringLiteral("report.final.pdf")),
                   folder + QStringLiteral("f1.pdf"));
       }},
      {"the NAS key of a base URL",
       [](StoreFixture&) {
         // A port is joined to the host with an underscore, since it tells two servers on one host
         // apart. The schemes' usual ports, 80 for http and 443 for https, are left out, so a URL
         // gives the same key with or without them.
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("http://10.0.0.5:7071")), QStringLiteral("10.0.0.5_7071"));
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("http://10.0.0.5:80")), QStringLiteral("10.0.0.5"));
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("https://10.0.0.5:443/")), QStringLiteral("10.0.0.5"));
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("https://nas.example.test")),
                   QStringLiteral("nas.example.test"));
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("http://192.168.1.20:7070")),
                   QStringLiteral("192.168.1.20_7070"));
         // Text without a usable host still gives a key, the fixed word "default".
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QString()), QStringLiteral("default"));
         EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("not a url")), QStringLiteral("default"));
       }},
      {"after the per-user root changes, entries are the other user's rows",
       [](StoreFixture& f) {
         f.put(row(QStringLiteral("mine")));
         // Needed before the switch: loading the other root drops what is unwritten, and "mine"
         // would not be there at the end.
         f.flush();
         f.setRoot(QStringLiteral("u-bbbb"));
         EXPECT_TRUE(f.entries().isEmpty());
         f.put(row(QStringLiteral("theirs")));
         f.flush();
         f.setRoot(QStringLiteral("u-aaaa"));
         ASSERT_EQ(f.entries().size(), 1);
         EXPECT_EQ(f.entries()[0].fileId, QStringLiteral("mine"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture fixture;
    c.check(fixture);
  }
}

// Compares the whole file byte for byte, so a change in the order of keys, the form of times or
// the writing of absent values fails here. Fields left unset, such as the checksum, are written as
// null and not left out.
TEST(OfflineIndex, AnEntryIsWrittenWithItsKeysInOrderAndNulls) {
  StoreFixture f;
  OfflineEntry e = row(QStringLiteral("f1"));
  e.localPath = QStringLiteral("/cache/f1.txt");
  e.localState = OfflineLocalState::edited;
  e.baseVersion = 7;
  e.cachedAt = CardTime::parse(QStringLiteral("2026-03-05T14:07:10Z"));
  test::runTask(f.store().putPin(pin(QStringLiteral("p1"))));
  f.put(e);
  f.flush();
  EXPECT_EQ(
      readFile(f.indexPath()),
      QByteArray(R"({"pins":{"p1":{"targetId":"p1","isFolder":true,"driveId":"d1",)"
                 R"("pinnedAt":"2026-03-05T14:07:09.000Z"}},"entries":{"f1":{"fileId":"f1","name":"f1.txt",)"
                 R"("parentId":"root","driveId":"","sizeBytes":1,"checksum":null,)"
                 R"("updatedAt":"2026-03-05T14:07:09.123456Z","state":"cached",)"
                 R"("cachedAt":"2026-03-05T14:07:10.000Z","lastAccessAt":null,"localPath":"/cache/f1.txt",)"
                 R"("localState":"edited","baseChecksum":null,"baseMtimeMs":null,"baseStampedAtMs":null,)"
                 R"("baseSizeBytes":null,"baseVersion":7,"uploadIdempotencyKey":null,"conflictCopyName":null}}})"));
  // And it reads back as it was, local times local.
  const OfflineIndex read = decodeOfflineIndex(readFile(f.indexPath()));
  // Compares whole entries, which covers the fields that came back from null.
  EXPECT_EQ(read.entries.values()[0], e);
  OfflinePin local = pin(QStringLiteral("p2"));
  // Unlike the times above, this one is local and not UTC, and must come back as exactly that.
  local.pinnedAt = CardTime::local(f.timers_.now());
  OfflineIndex withLocal;
  withLocal.pins.put(local.targetId, local);
  const OfflineIndex again = decodeOfflineIndex(encodeOfflineIndex(withLocal));
  EXPECT_TRUE(again.pins.values()[0].pinnedAt.isIdenticalTo(local.pinnedAt));
}

// Plain texts skip Qt's writer: every character must still come out as Qt writes it.
TEST(OfflineIndex, TextsAreWrittenAsQtWritesThem) {
  QStringList texts;
  // The first 256 code units take in the control characters, the quote and the backslash, which
  // JSON must escape, and the letters beyond ASCII.
  for (char16_t c = 0; c < 0x100; ++c) texts << QString(QChar(c));
  // Adds a line separator and a character outside the basic plane, which QString holds as two code
  // units.
  texts << QStringLiteral("/home/u/ä ö/report \"final\".docx") << QStringLiteral("\u2028\U0001F600");
  for (const QString& text : texts) {
    QByteArray qt = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Qt writes documents here, not bare strings, so the text is wrapped in an array and the
    // brackets are cut off again: ["a"] has 5 bytes, and the 3 from the second on are "a" with its
    // quotes.
    qt = qt.mid(1, qt.size() - 2);
    EXPECT_EQ(OrderedJson(text).toText(), qt) << text.toStdString();
  }
}

// Ids and names may hold separators, dots or nothing at all, and the path built from them must
// still be a single file directly in the cache folder.
TEST(OfflineIndex, HostileIdsAndNamesStayInsideTheCacheFolder) {
  const QString root = QStringLiteral("/data/u-aaaa");
  const QString folder = root + QStringLiteral("/offline/nas/");
  const struct {
    const char* id;
    // The first four ids cannot serve as file names as they stand. The last id is plain, so there
    // the name alone tries to lead out of the folder.
    const char* name;
  } cases[] = {{"../../x", "a./../b"}, {"..", "x.pdf"}, {"a/b", "c.d/e"}, {"", "f"}, {"ok", "n.pdf/../../../y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<QString> path =
        offlineCachePath(root, QStringLiteral("nas"), QString::fromUtf8(c.id), QString::fromUtf8(c.name));
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->startsWith(folder));
    // Starting with the folder is not enough, as a later slash could still lead elsewhere; what
    // follows the folder must be one name.
    EXPECT_FALSE(path->mid(folder.size()).contains(QLatin1Char('/')));
    EXPECT_FALSE(path->contains(QStringLiteral("..")));
  }
  // Swapping the first two characters for "h-" must change nothing, which pins the prefix of a
  // replaced id. It also shows that "a./../b" adds no extension.
  EXPECT_EQ(offlineCachePath(root, QStringLiteral("nas"), QStringLiteral("../../x"), QStringLiteral("a./../b")),
            folder + QStringLiteral("h-") + offlineCacheIdName(QStringLiteral("../../x")).mid(2));
  // The prefix of 2 and 32 more characters, whatever the id held.
  EXPECT_EQ(offlineCacheIdName(QStringLiteral("../../x")).size(), 34);
  // An id of letters, digits, underscore and hyphen is used unchanged, and the extension keeps its
  // case.
  EXPECT_EQ(offlineCachePath(root, QStringLiteral("nas"), QStringLiteral("File_01-x"), QStringLiteral("a.Tar.GZ")),
            folder + QStringLiteral("File_01-x.GZ"));
  EXPECT_EQ(offlineNasDeviceIdFromUrl(QStringLiteral("http://..:7070")), QStringLiteral("default"));
}

TEST(OfflineIndex, ACorruptIndexReadsEmptyAndIsKeptAsideBeforeTheNextWrite) {
  StoreFixture f;
  // Cut off in the middle of a string, so it cannot be parsed as JSON.
  const QByteArray garbage = R"({"entries":{"f1":{"fileId":"f1", "edited but cut off)";
  writeFile(f.indexPath(), garbage);
  EXPECT_TRUE(f.entries().isEmpty());
  EXPECT_EQ(readFile(f.indexPath()), garbage);  // reading changes nothing
  // The change is needed: with nothing counted the flush would write nothing and the bad file
  // would stay where it is.
  f.put(row(QStringLiteral("f2")));
  f.flush();
  const QStringList kept = QDir(f.root()).entryList({QStringLiteral("offline_index.json.corrupt-*")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  // The time in the name comes from the fixture's own clock, which this test does not advance, so
  // the full name can be expected.
  EXPECT_EQ(kept[0], QStringLiteral("offline_index.json.corrupt-20260101T120000Z"));
  EXPECT_EQ(readFile(f.root() + QLatin1Char('/') + kept[0]), garbage);
  EXPECT_EQ(decodeOfflineIndex(readFile(f.indexPath())).entries.size(), 1);
}

TEST(OfflineIndex, ARootSwitchDropsThePreviousUsersUnwrittenChanges) {
  StoreFixture f;
  // The root is switched here only to get both paths. No store operation runs in between, so the
  // store does not notice.
  const QString first = f.indexPath();
  f.setRoot(QStringLiteral("u-bbbb"));
  const QString second = f.indexPath();
  OfflineIndex theirs;
  theirs.entries.put(QStringLiteral("b1"), row(QStringLiteral("b1")));
  // Written directly and not through the store, so that the store's first load is that of the
  // first user.
  writeFile(second, encodeOfflineIndex(theirs));
  f.setRoot(QStringLiteral("u-aaaa"));
  // One counted change, far from the 25 that cause a write, so the pin exists in memory only.
  test::runTask(f.store().putPin(pin(QStringLiteral("unsaved"))));

  f.setRoot(QStringLiteral("u-bbbb"));
  ASSERT_EQ(f.entries().size(), 1);
  EXPECT_EQ(f.entries()[0].fileId, QStringLiteral("b1"));
  // The load set the count back from 1 to 0; otherwise a flush would write this user's index for
  // another user's change.
  EXPECT_EQ(f.store().unflushedChanges(), 0);
  f.put(row(QStringLiteral("b2")));
  f.flush();
  // The first user's pin would appear in this file if the switch had kept the old maps.
  EXPECT_EQ(decodeOfflineIndex(readFile(second)).pins.size(), 0);
  EXPECT_FALSE(QFile::exists(first));
  f.setRoot(QStringLiteral("u-aaaa"));
  // Going back loads the first root anew; it never got a file, so the pin is gone.
  EXPECT_TRUE(f.pins().isEmpty());
}

TEST(OfflineIndex, AFailedWriteKeepsTheCountSoTheNextChangeTriesAgain) {
  StoreFixture f;
  // A plain file with the folder's name makes creating the folder fail, and with it each write.
  writeFile(f.root(), "a file where the user's folder should be");
  for (int i = 0; i < 25; ++i) f.put(row(QStringLiteral("f%1").arg(i)));
  // The 25th put tried to write and failed. The rows stay in memory and the count is not set back.
  EXPECT_EQ(f.store().unflushedChanges(), 25);
  ASSERT_FALSE(f.debugLines().isEmpty());
  EXPECT_TRUE(
      f.debugLines().last().startsWith(QStringLiteral("FileOfflineStore: failed to write offline_index.json: ")));
  QFile::remove(f.root());
  // The count becomes 26, which is still at or over the limit, so this one put writes at once and
  // the file holds all 26 rows.
  f.put(row(QStringLiteral("f25")));
  EXPECT_EQ(f.store().unflushedChanges(), 0);
  EXPECT_EQ(decodeOfflineIndex(readFile(f.indexPath())).entries.size(), 26);
}

// The child of the test below: rewrites the index, one complete version after the
// other, until it is killed. Each version is 25 rows tagged with its number, so each
// write (the 25th change) holds exactly one version.
constexpr int kRowsPerVersion = FileOfflineStore::kWriteAfterChanges;

TEST(OfflineIndexWriterChild, RewritesTheIndexUntilKilled) {
  const QByteArray root = qgetenv("LK_OFFLINE_WRITER_ROOT");
  // In an ordinary run the variable is unset and the test ends here; without this it would loop
  // for ever.
  if (root.isEmpty()) GTEST_SKIP() << "run by OfflineIndex.AKillDuringAWriteLeavesACompleteVersion";
  test::VirtualTimerSource timers;
  const QString rootText = QString::fromLocal8Bit(root);
  // The provider holds rootText by reference, so it has to be declared before the store and
  // outlive it.
  FileOfflineStore store([&rootText] { return rootAt(&rootText); }, timers, [](const QString&) {});
  const QList<OfflineEntry> start = test::runTask(store.entries());
  // Names look like "7:ppp…", so the part before the colon is the version. Going on from the
  // stored number keeps versions rising from one child to the next.
  int version = start.isEmpty() ? 0 : start[0].name.section(QLatin1Char(':'), 0, 0).toInt();
  // 25 rows of 2000 characters make each version at least 50,000 characters long, which gives a
  // kill more chance to fall within a write.
  const QString padding(2000, QLatin1Char('p'));
  for (;;) {
    ++version;
    // The ids are the same in each version, so the index stays at 25 rows. The count starts at 0
    // after the load and returns to 0 with each successful write, which keeps writes at the
    // version boundaries.
    for (int i = 0; i < kRowsPerVersion; ++i) {
      OfflineEntry e = row(QStringLiteral("f%1").arg(i));
      e.name = QString::number(version) + QLatin1Char(':') + padding;
      test::runTask(store.putEntry(std::move(e)));
    }
  }
}

// Kills the writer twelve times at random moments. Each time the file must decode, hold the full
// number of rows and carry one version throughout, so neither a torn file nor a mix of two
// versions passes.
TEST(OfflineIndex, AKillDuringAWriteLeavesACompleteVersion) {
  test::TempDir dir;
  const QString index = offlineIndexPath(dir.path());
  int lastVersion = 0;
  for (int kill = 0; kill < 12; ++kill) {
    SCOPED_TRACE(kill);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LK_OFFLINE_WRITER_ROOT"), dir.path());
    child.setProcessEnvironment(env);
    // The child is this same test program, limited by the filter to the writer test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OfflineIndexWriterChild.RewritesTheIndexUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    // Only the first round has to wait for a first write. In later rounds the file is already
    // there, so the child may be killed before it has written anything.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(index); }));
    // The upper bound is exclusive, so the pause is 5 to 59 milliseconds.
    QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
    child.kill();  // SIGKILL, wherever the writer is
    ASSERT_TRUE(child.waitForFinished());
    OfflineIndex read;
    ASSERT_NO_THROW(read = decodeOfflineIndex(readFile(index)));
    ASSERT_EQ(read.entries.size(), kRowsPerVersion);
    const QString version = read.entries.values()[0].name.section(QLatin1Char(':'), 0, 0);
    for (const OfflineEntry& e : read.entries.values()) EXPECT_EQ(e.name.section(QLatin1Char(':'), 0, 0), version);
    // Equal is allowed, because a child killed early leaves the version of the round before; a
    // lower number would mean that a finished write was lost.
    EXPECT_GE(version.toInt(), lastVersion);
    lastVersion = version.toInt();
  }
}

}  // namespace
}  // namespace lk
