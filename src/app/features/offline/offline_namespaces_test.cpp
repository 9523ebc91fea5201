/*
 * Tests migration, listing, reclaim and clearing on real files in temporary folders. A fixture
 * sets up the per-user root, the registry and a virtual clock, and a second fixture adds the
 * namespace of another account to sweep. Most tests write an index and its files, make one call
 * and then look at the disk: which files remain, what the index now says and which log lines came
 * out. The last test stands apart and goes through a FileOfflineStore.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/utils/json/json_read.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

constexpr qint64 kStampMs = 1772000000000;

// A file that cannot be opened reads as empty, so comparing with a non-empty text also proves that
// the file is there.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// Splits milliseconds into seconds and nanoseconds: 1772000000000 gives 1772000000 s and 0 ns. The
// access time is set to the same value.
void setMtime(const QString& path, qint64 ms) {
  timespec times[2];
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The pointer is copied into the coroutine, but the string it points to must outlive the task.
// Each call reads the string anew, so a changed root is seen by the next one.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

// A clean cached row whose copy at path holds content, stamped so that the dirty
// check's fast path holds.
OfflineEntry savedRow(const QString& id, const QString& path, const QByteArray& content) {
  // The time is set after the write, which would otherwise replace it with the current one.
  test::writeFile(path, content);
  setMtime(path, kStampMs);
  OfflineEntry e;
  e.fileId = id;
  e.name = id + QStringLiteral(".txt");
  e.parentId = QStringLiteral("root");
  e.sizeBytes = content.size();
  e.updatedAt = CardTime::parse(QStringLiteral("2026-03-01T08:00:00Z"));
  e.state = OfflineEntryState::cached;
  e.localPath = path;
  // Time and size equal those of the file just written, and the stamp lies 10 seconds after the
  // file's time. A test that needs an edited row changes localState afterwards.
  e.baseMtimeMs = kStampMs;
  e.baseSizeBytes = content.size();
  e.baseStampedAtMs = kStampMs + 10000;
  return e;
}

class NamespacesTest : public ::testing::Test {
public:
  NamespacesTest() : names_(dir_.path()), registry_(names_, clock_) {
    clock_.setWallClock(QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()));
  }

  QString appSupport() const { return dir_.path(); }
  QString legacy() const { return appSupport() + QStringLiteral("/offline"); }
  QString legacyIndex() const { return offlineIndexPath(appSupport()); }
  QString nsOf(const char* uid) const { return names_.dirForUid(QString::fromLatin1(uid)); }
  QString unattributed() const { return names_.rootDir() + QStringLiteral("/legacy-unattributed"); }

  // The older layout: one cached file in the legacy folder, rows pointing into it,
  // beside it and outside.
  void legacyLayout() {
    // savedRow also writes the files, so this creates the legacy folder, without which the
    // migration returns at once. Of the three rows only "in" lies in that folder and should get a
    // new path.
    OfflineIndex index;
    index.entries.put(QStringLiteral("in"),
                      savedRow(QStringLiteral("in"), legacy() + QStringLiteral("/nas/in.txt"), "in"));
    OfflineEntry sibling = savedRow(QStringLiteral("sib"), appSupport() + QStringLiteral("/offline2/sib.txt"), "s");
    index.entries.put(sibling.fileId, sibling);
    OfflineEntry outside = savedRow(QStringLiteral("out"), appSupport() + QStringLiteral("/elsewhere/out.txt"), "o");
    index.entries.put(outside.fileId, outside);
    index.pins.put(QStringLiteral("p1"), OfflinePin{QStringLiteral("p1"), true, QStringLiteral("d"), CardTime()});
    test::writeFile(legacyIndex(), encodeOfflineIndex(index));
  }

  // Goes through the full decoder, so a rewritten index must also be one the app can read.
  OfflineIndex indexAt(const QString& folder) { return decodeOfflineIndex(readFile(offlineIndexPath(folder))); }

  void migrate(const char* uid, std::optional<QString> previous = std::nullopt) {
    migrateOfflineNamespace(names_, QString::fromLatin1(uid), previous, [this](const QString& l) { lines_.append(l); });
  }

  ReclaimDeps reclaimDeps() {
    // The pointers lead to fixture members, which outlive the call, and the log lines gather in
    // lines_.
    ReclaimDeps deps;
    deps.names = &names_;
    deps.registry = &registry_;
    deps.dirty = DirtyCheckDeps{&clock_, {}};
    deps.debug = [this](const QString& l) { lines_.append(l); };
    return deps;
  }

  // Members are built in the order of declaration: the names need the folder, and the registry
  // needs the names and the clock. The order must stay as it is.
  test::TempDir dir_;
  // A second folder outside the app-support folder, for files that a sweep must not touch.
  test::TempDir outsideDir_;
  test::VirtualTimerSource clock_;
  UserNamespace names_;
  UsersRegistry registry_;
  QStringList lines_;
};

// With no previous owner and no other namespace the uid takes all: the folder moves, the index is
// rewritten and the old one is kept as ".migrated".
TEST_F(NamespacesTest, MigrationWithoutOtherNamespacesGoesToTheUid) {
  legacyLayout();
  migrate("uid-a");
  const QString target = nsOf("uid-a");
  EXPECT_FALSE(QFileInfo::exists(legacy()));
  EXPECT_EQ(readFile(target + QStringLiteral("/offline/nas/in.txt")), "in");
  EXPECT_FALSE(QFileInfo::exists(legacyIndex()));
  EXPECT_TRUE(QFileInfo::exists(legacyIndex() + QStringLiteral(".migrated")));
  const OfflineIndex index = indexAt(target);
  EXPECT_EQ(index.entries.find(QStringLiteral("in"))->localPath, target + QStringLiteral("/offline/nas/in.txt"));
  // "offline2" only shares the text prefix; a path outside stays as it was.
  EXPECT_EQ(index.entries.find(QStringLiteral("sib"))->localPath, appSupport() + QStringLiteral("/offline2/sib.txt"));
  EXPECT_EQ(index.entries.find(QStringLiteral("out"))->localPath, appSupport() + QStringLiteral("/elsewhere/out.txt"));
  EXPECT_EQ(index.pins.size(), 1);
  // The legacy folder is gone, so this returns before it looks at the ".migrated" index; the three
  // rows stay as they were.
  migrate("uid-a");  // nothing left to move
  EXPECT_EQ(indexAt(target).entries.size(), 3);
}

// The folder of uid-other makes the owner uncertain, so the files go to nobody's namespace. In the
// second half the same folder exists, but the named previous owner decides.
TEST_F(NamespacesTest, MigrationAttributesByPreviousOwnerOrToNobody) {
  legacyLayout();
  QDir().mkpath(nsOf("uid-other"));
  migrate("uid-a");
  EXPECT_TRUE(QFileInfo::exists(unattributed() + QStringLiteral("/offline/nas/in.txt")));
  const QList<DormantNamespace> dormant = listDormantNamespaces(names_, registry_, QStringLiteral("uid-a"));
  // The unattributed namespace and that of uid-other, sorted by slug.
  ASSERT_EQ(dormant.size(), 2);
  EXPECT_EQ(dormant[0].slug, QStringLiteral("legacy-unattributed"));
  EXPECT_FALSE(dormant[0].lastSeenAt);
  // The index plus the 2 bytes of "in". The files of the other two rows lie outside the namespace
  // and do not count.
  EXPECT_EQ(dormant[0].totalBytes, readFile(offlineIndexPath(unattributed())).size() + 2);

  test::TempDir second;
  UserNamespace names(second.path());
  QDir().mkpath(names.dirForUid(QStringLiteral("uid-other")));
  // There is no index here: the folder moves on its own.
  test::writeFile(second.path() + QStringLiteral("/offline/f.txt"), "x");
  migrateOfflineNamespace(names, QStringLiteral("uid-a"), QStringLiteral("uid-prev"));
  EXPECT_TRUE(QFileInfo::exists(names.dirForUid(QStringLiteral("uid-prev")) + QStringLiteral("/offline/f.txt")));
}

// First both indexes have a row "in", and the target's must win. Then the target's index is
// broken, and its bytes must stay as they are while the folder still moves.
TEST_F(NamespacesTest, MigrationMergesWithTheTargetWinningAndLeavesAnUnreadableTargetAlone) {
  legacyLayout();
  const QString target = nsOf("uid-a");
  OfflineIndex own;
  OfflineEntry mine = savedRow(QStringLiteral("in"), target + QStringLiteral("/mine.txt"), "mine");
  own.entries.put(mine.fileId, mine);
  test::writeFile(offlineIndexPath(target), encodeOfflineIndex(own));
  migrate("uid-a");
  const OfflineIndex merged = indexAt(target);
  // The shared row "in" counts once, beside "sib" and "out" from the legacy index.
  EXPECT_EQ(merged.entries.size(), 3);
  EXPECT_EQ(merged.entries.find(QStringLiteral("in"))->localPath, target + QStringLiteral("/mine.txt"));
  // The target had no pin, so this is the legacy one.
  EXPECT_EQ(merged.pins.size(), 1);

  test::TempDir second;
  UserNamespace names(second.path());
  const QString other = names.dirForUid(QStringLiteral("uid-a"));
  test::writeFile(offlineIndexPath(second.path()), R"({"entries":{}})");
  test::writeFile(second.path() + QStringLiteral("/offline/f.txt"), "x");
  // Not valid JSON, so reading the target's index fails and the merge is given up with one log
  // line.
  test::writeFile(offlineIndexPath(other), "{torn");
  QStringList lines;
  migrateOfflineNamespace(names, QStringLiteral("uid-a"), std::nullopt,
                          [&lines](const QString& l) { lines.append(l); });
  EXPECT_EQ(readFile(offlineIndexPath(other)), "{torn");
  EXPECT_TRUE(QFileInfo::exists(offlineIndexPath(second.path()) + QStringLiteral(".migrated")));
  EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/offline/f.txt")));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(
      QStringLiteral("offline namespace migration: target index unreadable, leaving it untouched: ")));
}

// The file in the target's offline folder makes the rename throw. The index step is done by then,
// which is why the ".migrated" file exists while the legacy files are still in place.
TEST_F(NamespacesTest, ABusyTargetFolderStopsTheMoveUntilTheNextBinding) {
  legacyLayout();
  const QString target = nsOf("uid-a");
  test::writeFile(target + QStringLiteral("/offline/already.txt"), "here");
  EXPECT_ANY_THROW(migrate("uid-a"));
  EXPECT_TRUE(QFileInfo::exists(legacy() + QStringLiteral("/nas/in.txt")));
  EXPECT_TRUE(QFileInfo::exists(legacyIndex() + QStringLiteral(".migrated")));
  // Leaves an empty folder behind, which the rename can replace.
  QFile::remove(target + QStringLiteral("/offline/already.txt"));
  migrate("uid-a");  // from the ".migrated" index now
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/offline/nas/in.txt")));
  // The row was already written with its new path in the first run and wins over the same row read
  // again from ".migrated".
  EXPECT_EQ(indexAt(target).entries.find(QStringLiteral("in"))->localPath,
            target + QStringLiteral("/offline/nas/in.txt"));
}

TEST_F(NamespacesTest, DormantListSkipsTheSignedInUserAndReadsTheRegistry) {
  registry_.recordSeen(QStringLiteral("uid-b"));
  QDir().mkpath(nsOf("uid-a"));
  test::writeFile(nsOf("uid-b") + QStringLiteral("/offline/n/f.txt"), "12345");
  // Without a uid the list is empty although two namespace folders exist.
  EXPECT_TRUE(listDormantNamespaces(names_, registry_, QString()).isEmpty());
  const QList<DormantNamespace> dormant = listDormantNamespaces(names_, registry_, QStringLiteral("uid-a"));
  ASSERT_EQ(dormant.size(), 1);
  EXPECT_EQ(dormant[0].slug, UserNamespace::slugFor(QStringLiteral("uid-b")));
  EXPECT_TRUE(dormant[0].lastSeenAt);
  // The 5 bytes of "12345"; this namespace has no index, so nothing counts as unsynced either.
  EXPECT_EQ(dormant[0].totalBytes, 5);
  EXPECT_EQ(dormant[0].unsyncedCount, 0);
}

// Adds the namespace of uid-b, known to the registry, as the one to sweep.
class ReclaimTest : public NamespacesTest {
public:
  ReclaimTest() {
    ns_ = nsOf("uid-b");
    registry_.recordSeen(QStringLiteral("uid-b"));
  }
  QString copy(const char* name) const { return ns_ + QStringLiteral("/offline/nas/") + QLatin1String(name); }
  void writeIndex(const OfflineIndex& index) { test::writeFile(offlineIndexPath(ns_), encodeOfflineIndex(index)); }
  // The deps are a temporary that lives until the call returns, long enough for the sweep's
  // reference to the log callable.
  void reclaim() { reclaimCleanEntries(ns_, reclaimDeps()); }
  QString ns_;
};

// With no row left the whole namespace goes. The pin must not hold it back, and neither may the
// partial file, which only the unreferenced pass removes.
TEST_F(ReclaimTest, AllSavedRowsTakeTheirFilesIndexFolderAndRegistryEntry) {
  OfflineIndex index;
  index.entries.put(QStringLiteral("a"), savedRow(QStringLiteral("a"), copy("a.txt"), "aa"));
  index.entries.put(QStringLiteral("b"), savedRow(QStringLiteral("b"), copy("b.txt"), "bb"));
  index.pins.put(QStringLiteral("p"), OfflinePin{QStringLiteral("p"), false, QStringLiteral("d"), CardTime()});
  writeIndex(index);
  test::writeFile(copy("c.bin.part"), "partial");  // no row refers to it
  reclaim();
  EXPECT_FALSE(QFileInfo::exists(ns_));
  EXPECT_FALSE(registry_.all().contains(UserNamespace::slugFor(QStringLiteral("uid-b"))));
}

// Four rows, each with another fate: "a" is freed with its file, "e" stays as edited, "bad" stays
// because it cannot be decoded, and "l" loses its row while its link stays.
TEST_F(ReclaimTest, UnsavedUnparseableAndOutsideRowsStay) {
  OfflineIndex index;
  index.entries.put(QStringLiteral("a"), savedRow(QStringLiteral("a"), copy("a.txt"), "aa"));
  OfflineEntry edited = savedRow(QStringLiteral("e"), copy("e.txt"), "edit");
  edited.localState = OfflineLocalState::edited;
  index.entries.put(edited.fileId, edited);
  // A link in the folder to a file outside it.
  const QString outside = outsideDir_.file(QStringLiteral("precious.txt"));
  test::writeFile(outside, "precious");
  // Built on the outside file, so that time and size match what the link leads to and the row
  // passes as unchanged. Only the check of the resolved path then protects the file.
  OfflineEntry linked = savedRow(QStringLiteral("l"), outside, "precious");
  // The link's folder exists already, as the copies of "a" and "e" were written there.
  QFile::link(outside, copy("l.txt"));
  linked.localPath = copy("l.txt");
  index.entries.put(linked.fileId, linked);
  writeIndex(index);
  // One row no reader takes.
  QByteArray text = readFile(offlineIndexPath(ns_));
  // Puts the row in front of the others by editing the text, since the encoder takes whole entries
  // only. Its closing comma is valid because more rows follow.
  text.replace(R"("entries":{)",
               R"("entries":{"bad":{"fileId":"bad","localPath":")" + copy("bad.txt").toUtf8() + R"("},)");
  test::writeFile(offlineIndexPath(ns_), text);
  // Stays because its path is read from the raw row even though the row itself cannot be decoded.
  test::writeFile(copy("bad.txt"), "kept");
  test::writeFile(copy("stray.part"), "partial");
  reclaim();

  EXPECT_FALSE(QFileInfo::exists(copy("a.txt")));
  EXPECT_TRUE(QFileInfo::exists(copy("e.txt")));
  EXPECT_TRUE(QFileInfo::exists(copy("bad.txt")));
  EXPECT_EQ(readFile(outside), "precious");
  // No row refers to it, and the surviving rows "bad" and "e" both resolve, so the unreferenced
  // pass runs.
  EXPECT_FALSE(QFileInfo::exists(copy("stray.part")));
  // Read as plain JSON, because the "bad" row is not one the entry decoder accepts. QJsonObject
  // gives its keys sorted.
  const QJsonObject entries = json_read::parseObject(readFile(offlineIndexPath(ns_)))->value("entries").toObject();
  // The linked row is saved and goes; the guard keeps its link and the target.
  EXPECT_EQ(entries.keys(), (QStringList{"bad", "e"}));
  EXPECT_TRUE(QFileInfo(copy("l.txt")).isSymLink());
  EXPECT_TRUE(
      lines_.contains(QStringLiteral("dormant sweep: refusing to delete outside the folder: ") + copy("l.txt")));
  EXPECT_TRUE(std::any_of(lines_.cbegin(), lines_.cend(), [](const QString& l) {
    return l.startsWith(QStringLiteral("dormant sweep: keeping unparseable row bad: "));
  }));
}

TEST_F(ReclaimTest, AnUncanonicalisableSurvivorSkipsTheUnreferencedPass) {
  OfflineIndex index;
  OfflineEntry edited = savedRow(QStringLiteral("e"), copy("e.txt"), "edit");
  edited.localState = OfflineLocalState::edited;
  // No such file exists, so the path of this edited row cannot be resolved.
  edited.localPath = copy("gone.txt");
  index.entries.put(edited.fileId, edited);
  writeIndex(index);
  test::writeFile(copy("stray.part"), "partial");
  reclaim();
  // Without the missing file this stray would be deleted as unreferenced; here the pass is skipped
  // as a whole.
  EXPECT_TRUE(QFileInfo::exists(copy("stray.part")));
  EXPECT_TRUE(lines_.contains(QStringLiteral("dormant sweep: cannot canonicalise a surviving row (") +
                              copy("gone.txt") +
                              QStringLiteral("); skipping the unreferenced pass rather than risk its bytes")));
}

// Taken as an index without rows, the broken text would make "a.txt" look unreferenced and cost
// the file. The sweep must log one line and stop.
TEST_F(ReclaimTest, AnUnreadableIndexChangesNothing) {
  test::writeFile(offlineIndexPath(ns_), "{torn");
  test::writeFile(copy("a.txt"), "aa");
  reclaim();
  EXPECT_TRUE(QFileInfo::exists(copy("a.txt")));
  ASSERT_EQ(lines_.size(), 1);
  EXPECT_TRUE(lines_[0].startsWith(QStringLiteral("dormant sweep: unreadable index for ") +
                                   UserNamespace::slugFor(QStringLiteral("uid-b")) + QStringLiteral(", skipping: ")));
}

// Three rows: a saved copy, an edited one and a clean row without a path. The guard's root is the
// folder above the per-user root, as the app-support folder would be.
TEST(ClearOfflineData, DropsPinsAndSavedCopiesAndKeepsEdits) {
  test::TempDir dir;
  test::VirtualTimerSource clock;
  const QString root = dir.file(QStringLiteral("larkspen-users/u-aaaa"));
  FileOfflineStore store([&root] { return rootAt(&root); }, clock, [](const QString&) {});
  OfflineEntry saved = savedRow(QStringLiteral("s"), root + QStringLiteral("/offline/n/s.txt"), "s");
  OfflineEntry edited = savedRow(QStringLiteral("e"), root + QStringLiteral("/offline/n/e.txt"), "e");
  edited.localState = OfflineLocalState::edited;
  // A copy of the clean row under its own id: the row has to go although there is no file to
  // delete for it.
  OfflineEntry pathless = saved;
  pathless.fileId = QStringLiteral("p");
  pathless.localPath.reset();
  test::runTask(store.putEntries({saved, edited, pathless}));
  test::runTask(store.putPin(OfflinePin{QStringLiteral("pin"), true, QStringLiteral("d"), CardTime()}));
  test::runTask(clearOfflineData(store, dir.path()));
  EXPECT_FALSE(QFileInfo::exists(*saved.localPath));
  EXPECT_TRUE(QFileInfo::exists(*edited.localPath));
  // Read from the disk and not from the store, so the test also shows that the call has flushed
  // its changes.
  const OfflineIndex index = decodeOfflineIndex(readFile(offlineIndexPath(root)));
  EXPECT_EQ(index.pins.size(), 0);
  ASSERT_EQ(index.entries.size(), 1);
  EXPECT_EQ(index.entries.values()[0].fileId, QStringLiteral("e"));
}

}  // namespace
}  // namespace lk
