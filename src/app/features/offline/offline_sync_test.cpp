#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string>

#include "fakes/fake_http_server.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_test_nas.h"

namespace lk {
namespace {

namespace fk = fakes;
using test::OfflineNasTest;

std::string bytesOf(int n, char c) { return std::string(static_cast<size_t>(n), c); }

QStringList partsIn(const QString& folder) {
  return QDir(folder).entryList(QStringList{QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

using OfflineSyncTest = OfflineNasTest;

// The NAS cannot be asked (nothing listens) or refuses the root: the pass stops before
// anything, a leftover partial download and the index included.
TEST_F(OfflineSyncTest, AnUnreachableNasChangesNothingNotEvenAPartialFile) {
  for (const bool refuses : {true, false}) {
    SCOPED_TRACE(refuses ? "root refused" : "nothing listens");
    nasFile("f1", "a.txt", "alpha");
    pin(QStringLiteral("f1"), false);
    test::runTask(store_->flush());
    const QString part = cachePath(QStringLiteral("f1"), QStringLiteral("a.txt")) + QStringLiteral(".part");
    test::writeFile(part, "left by a stopped run");
    const QByteArray index = test::readAll(offlineIndexPath(root_));
    if (refuses) {
      nas_.server().setFault("GET", fk::kFilesRootRoute, fk::Fault{.status = 503});
    } else {
      client_->close();
      client_ = test::nasTestClient("http://127.0.0.1:" + std::to_string(fk::closedLoopbackPort()), token_, timers_);
    }
    pass();
    EXPECT_EQ(test::readAll(offlineIndexPath(root_)), index);
    EXPECT_TRUE(QFile::exists(part));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(drains_, 0);
    EXPECT_EQ(gets(), 0);
    nas_.server().clearFaults();
  }
}

// A pinned folder of 130 plain files over several pages, a nested folder and an
// encrypted one: every plain file is downloaded and checked; a second pass asks the
// root once, the listings and one entry per clean row, and downloads nothing.
TEST_F(OfflineSyncTest, APinnedFolderTreeIsCachedAndASecondPassOnlyChecks) {
  nasFolder("pinned", "Pinned");
  nasFolder("nested", "Nested", "pinned");
  fk::putEncryptedFolder(nas_, "sealed", "Sealed", "pinned");
  for (int i = 0; i < 60; ++i)
    nasFile("p" + std::to_string(i), "p" + std::to_string(i) + ".txt", "top " + std::to_string(i), "pinned");
  for (int i = 0; i < 70; ++i)
    nasFile("n" + std::to_string(i), "n" + std::to_string(i) + ".txt", "nested " + std::to_string(i), "nested");
  for (int i = 0; i < 3; ++i) nasFile("s" + std::to_string(i), "s.bin", "sealed bytes", "sealed");
  pin(QStringLiteral("pinned"), true);

  pass();
  const QList<OfflineEntry> all = rows();
  ASSERT_EQ(all.size(), 130);
  for (const OfflineEntry& r : all) {
    SCOPED_TRACE(r.fileId.toStdString());
    EXPECT_FALSE(r.fileId.startsWith(u's'));
    EXPECT_EQ(r.state, OfflineEntryState::cached);
    ASSERT_TRUE(r.localPath.has_value());
    const QByteArray content = test::readAll(*r.localPath);
    EXPECT_EQ(r.baseChecksum, QString::fromStdString(fk::offlineSha256Hex(content.toStdString())));
    EXPECT_EQ(r.baseChecksum, r.checksum);
    EXPECT_EQ(r.sizeBytes, content.size());
  }
  EXPECT_EQ(downloads(), 130);
  EXPECT_TRUE(QFile::exists(offlineIndexPath(root_)));

  nas_.server().clearRequests();
  pass();
  EXPECT_EQ(roots(), 1);
  // 62 entries of the pinned folder and 70 nested: two pages each.
  EXPECT_EQ(listings(), 4);
  EXPECT_EQ(gets(), 130);
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());
}

// Unwanted clean rows go when every pin expanded (a pin whose target was deleted
// expands to nothing), and stay when a listing failed after it was held.
TEST_F(OfflineSyncTest, UnwantedRowsGoOnlyWhenEveryPinExpanded) {
  struct Case {
    const char* name;
    bool listingFails;
    bool rowStays;
  };
  for (const Case c : {Case{"deleted target", false, false}, Case{"held then failed listing", true, true}}) {
    SCOPED_TRACE(c.name);
    const OfflineEntry old = cachedRow("old", "old.txt", "kept once", clock_.nowMsSinceEpoch() - 60000);
    pin(QStringLiteral("gone"), false);  // no such file on the NAS
    nasFolder("folder", "Folder");
    nasFile("inside", "inside.txt", "in the folder", "folder");
    pin(QStringLiteral("folder"), true);
    if (c.listingFails) {
      nas_.server().setFault("GET", fk::kFilesRoute, fk::Fault{.status = 503, .hold = true});
      timers_.schedule(5000, [this] { nas_.server().release("GET", fk::kFilesRoute); });
    }
    pass();
    EXPECT_EQ(row(QStringLiteral("old")).has_value(), c.rowStays);
    EXPECT_EQ(QFile::exists(*old.localPath), c.rowStays);
    nas_.server().clearFaults();
    test::runTask(store_->removePin(QStringLiteral("gone")));
    test::runTask(store_->removePin(QStringLiteral("folder")));
    pass();
    EXPECT_TRUE(rows().isEmpty());
  }
}

// An unpinned copy with an edit that could not be saved yet keeps its row and file.
TEST_F(OfflineSyncTest, AnUnpinnedCopyWithAnEditKeepsItsRowAndFile) {
  OfflineEntry edited = cachedRow("e1", "draft.txt", "on the NAS", clock_.nowMsSinceEpoch() - 60000);
  test::writeFile(*edited.localPath, "the user's edit");
  OfflineEntryChanges changes;
  changes.localState = OfflineLocalState::edited;
  test::runTask(store_->putEntry(edited.copyWith(changes)));
  link_ = ClientLink::none;  // the drain cannot save it
  pass();
  ASSERT_TRUE(row(QStringLiteral("e1")).has_value());
  EXPECT_EQ(row(QStringLiteral("e1"))->localState, OfflineLocalState::edited);
  EXPECT_EQ(test::readAll(*edited.localPath), "the user's edit");
}

// A changed NAS checksum makes the copy stale on its own base version, and the same
// pass downloads it; a row still stale at a later pass (its download failed) takes
// the NAS version.
TEST_F(OfflineSyncTest, AChangedChecksumIsDownloadedAgainAndAStaleRowTakesTheNasVersion) {
  const OfflineEntry before = cachedRow("f1", "notes.txt", "version one", clock_.nowMsSinceEpoch() - 60000);
  pin(QStringLiteral("f1"), false);
  nasFile("f1", "notes.txt", "version two", fk::kDefaultRootId, 2);
  nas_.server().setFault("GET", fk::contentPathOf("f1"), fk::Fault{.status = 500});
  pass();
  EXPECT_EQ(row(QStringLiteral("f1"))->state, OfflineEntryState::stale);
  EXPECT_EQ(row(QStringLiteral("f1"))->baseVersion, 1);
  EXPECT_EQ(test::readAll(*before.localPath), "version one");

  pass();  // still failing: the stale row takes the NAS version
  EXPECT_EQ(row(QStringLiteral("f1"))->state, OfflineEntryState::stale);
  EXPECT_EQ(row(QStringLiteral("f1"))->baseVersion, 2);

  nas_.server().clearFaults();
  nasFile("f1", "notes.txt", "version three", fk::kDefaultRootId, 3);
  test::runTask(store_->putEntry(row(QStringLiteral("f1"))->copyWith({.state = OfflineEntryState::cached})));
  pass();  // cached and changed again: stale on version 2, downloaded in the same pass
  const OfflineEntry after = *row(QStringLiteral("f1"));
  EXPECT_EQ(after.state, OfflineEntryState::cached);
  EXPECT_EQ(after.baseVersion, 2);
  EXPECT_EQ(test::readAll(*after.localPath), "version three");
  EXPECT_EQ(after.baseChecksum, QString::fromStdString(fk::offlineSha256Hex("version three")));
}

// Staleness: both checksums decide; without both, the size, then the instant.
TEST(OfflineStaleness, ChecksumsThenSizeThenTime) {
  const CardTime noon = CardTime::parse(QStringLiteral("2026-03-05T12:00:00Z"));
  struct Case {
    const char* name;
    std::optional<QString> rowSum;
    std::optional<QString> nasSum;
    qint64 nasSize;
    QString nasTime;
    bool stale;
  };
  const QString a = QStringLiteral("aa");
  const QString b = QStringLiteral("bb");
  const Case cases[] = {
      {"checksums differ", a, b, 10, QStringLiteral("2026-03-05T12:00:00Z"), true},
      {"checksums equal, all else differs", a, a, 99, QStringLiteral("2027-01-01T00:00:00Z"), false},
      {"no NAS checksum, same size and time", a, std::nullopt, 10, QStringLiteral("2026-03-05T12:00:00Z"), false},
      {"empty checksum, other size", a, QString(), 11, QStringLiteral("2026-03-05T12:00:00Z"), true},
      {"no checksums, same size, 1 ms later", std::nullopt, std::nullopt, 10,
       QStringLiteral("2026-03-05T12:00:00.001Z"), true},
      {"no checksums, the same instant written with an offset", std::nullopt, std::nullopt, 10,
       QStringLiteral("2026-03-05T13:00:00+01:00"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineEntry row;
    row.sizeBytes = 10;
    row.checksum = c.rowSum;
    row.updatedAt = CardTime::local(noon.toDateTime());
    QJsonObject json{{QStringLiteral("id"), QStringLiteral("f")},
                     {QStringLiteral("name"), QStringLiteral("f.txt")},
                     {QStringLiteral("size_bytes"), c.nasSize},
                     {QStringLiteral("updated_at"), c.nasTime}};
    if (c.nasSum) json.insert(QStringLiteral("checksum"), *c.nasSum);
    EXPECT_EQ(offlineRowIsStale(row, FileEntry::fromJson(json)), c.stale);
  }
}

// A budget of 1000 bytes (1 GiB scaled): a 2000-byte file stays pending; an 800-byte
// one evicts the least recently opened copies, never the one this pass downloaded.
TEST_F(OfflineSyncTest, MakingRoomEvictsTheOldestCopiesButNotThisPassesDownloads) {
  const qint64 now = clock_.nowMsSinceEpoch();
  const OfflineEntry a = cachedRow("a", "a.bin", bytesOf(300, 'a'), now - 3000);
  const OfflineEntry c = cachedRow("c", "c.bin", bytesOf(300, 'c'), now - 1000);
  const OfflineEntry b = cachedRow("b", "b.bin", bytesOf(300, 'b'), now - 2000);
  nasFile("small", "small.bin", bytesOf(100, 's'));
  nasFile("mid", "mid.bin", bytesOf(800, 'm'));
  nasFile("big", "big.bin", bytesOf(2000, 'g'));
  for (const char* id : {"a", "b", "c", "small", "mid", "big"}) pin(QString::fromLatin1(id), false);
  pass(1000);
  EXPECT_EQ(row(QStringLiteral("small"))->state, OfflineEntryState::cached);
  EXPECT_EQ(row(QStringLiteral("mid"))->state, OfflineEntryState::cached);
  EXPECT_EQ(row(QStringLiteral("big"))->state, OfflineEntryState::pending);
  for (const OfflineEntry& gone : {a, b, c}) {
    SCOPED_TRACE(gone.fileId.toStdString());
    EXPECT_EQ(row(gone.fileId)->state, OfflineEntryState::evicted);
    EXPECT_FALSE(row(gone.fileId)->localPath.has_value());
    EXPECT_FALSE(QFile::exists(*gone.localPath));
  }
  EXPECT_EQ(test::runTask(store_->cachedBytes()), 900);
}

// With every copy protected (downloaded by this pass) or refused by the delete guard
// (a link), making room stops and the file is skipped.
TEST_F(OfflineSyncTest, AFileIsSkippedWhenNothingCanBeEvicted) {
  const qint64 now = clock_.nowMsSinceEpoch();
  const OfflineEntry linked = cachedRow("linked", "linked.bin", bytesOf(200, 'l'), now - 5000);
  const QString outside = dir_.file(QStringLiteral("elsewhere.bin"));
  test::writeFile(outside, QByteArray(200, 'l'));
  QFile::remove(*linked.localPath);
  ASSERT_TRUE(QFile::link(outside, *linked.localPath));
  nasFile("first", "first.bin", bytesOf(500, 'f'));
  nasFile("second", "second.bin", bytesOf(400, 's'));
  for (const char* id : {"linked", "first", "second"}) pin(QString::fromLatin1(id), false);
  pass(1000);
  EXPECT_EQ(row(QStringLiteral("first"))->state, OfflineEntryState::cached);
  EXPECT_EQ(row(QStringLiteral("second"))->state, OfflineEntryState::pending);
  EXPECT_EQ(row(QStringLiteral("linked"))->state, OfflineEntryState::cached);
  EXPECT_TRUE(QFileInfo(*linked.localPath).isSymLink());
  EXPECT_TRUE(QFile::exists(outside));
}

// A lowered budget: the pass ends at or below it, oldest copies first, unless what
// stays above belongs to copies with edits.
TEST_F(OfflineSyncTest, ALoweredBudgetEvictsDownToItExceptEditedCopies) {
  struct Case {
    qint64 budget;
    QStringList kept;
  };
  for (const Case& c : {Case{700, {QStringLiteral("c"), QStringLiteral("e")}}, Case{200, {QStringLiteral("e")}}}) {
    SCOPED_TRACE(c.budget);
    const qint64 now = clock_.nowMsSinceEpoch();
    for (const char* id : {"a", "b", "c", "e"}) test::runTask(store_->removeEntry(QString::fromLatin1(id)));
    cachedRow("a", "a.bin", bytesOf(300, 'a'), now - 4000);
    cachedRow("b", "b.bin", bytesOf(300, 'b'), now - 3000);
    cachedRow("c", "c.bin", bytesOf(300, 'c'), now - 2000);
    const OfflineEntry e = cachedRow("e", "e.bin", bytesOf(300, 'e'), now - 5000);
    test::runTask(store_->putEntry(e.copyWith({.localState = OfflineLocalState::conflicted})));
    for (const char* id : {"a", "b", "c", "e"}) pin(QString::fromLatin1(id), false);
    pass(c.budget);
    QStringList kept;
    for (const OfflineEntry& r : rows())
      if (r.state == OfflineEntryState::cached) kept.append(r.fileId);
    kept.sort();
    EXPECT_EQ(kept, c.kept);
  }
}

// A download whose digest differs from the NAS checksum, or whose body is cut: no
// partial file, the old copy as it was, the row as it was.
TEST_F(OfflineSyncTest, AFailedDownloadLeavesNoPartAndTheOldCopy) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut body" : "wrong checksum");
    const std::string id = cut ? "cut" : "wrong";
    fk::FakeEntry fresh{.id = "fresh-" + id, .name = "fresh.txt", .parentId = fk::kDefaultRootId};
    const OfflineEntry old = cachedRow(id, "old.txt", "the old copy", clock_.nowMsSinceEpoch() - 60000);
    const std::string next = bytesOf(300000, 'n');
    fk::FakeEntry changed{.id = id, .name = "old.txt", .parentId = fk::kDefaultRootId, .version = 2};
    if (cut) {
      fk::putIndexedFile(nas_, changed, next);
      fk::cutContentAfter(nas_, id, next, 1000);
      fk::putIndexedFile(nas_, fresh, next);
      fk::cutContentAfter(nas_, fresh.id, next, 1000);
    } else {
      fk::putFileWithWrongChecksum(nas_, changed, next);
      fk::putFileWithWrongChecksum(nas_, fresh, next);
    }
    pin(QString::fromStdString(id), false);
    pin(QString::fromStdString(fresh.id), false);
    pass();
    EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());
    EXPECT_EQ(test::readAll(*old.localPath), "the old copy");
    EXPECT_EQ(row(old.fileId)->state, OfflineEntryState::stale);
    EXPECT_EQ(row(QString::fromStdString(fresh.id))->state, OfflineEntryState::pending);
    EXPECT_FALSE(QFile::exists(cachePath(QString::fromStdString(fresh.id), QStringLiteral("fresh.txt"))));
  }
}

// A failure after the last byte arrived and before the copy is replaced (the row read
// again) leaves no partial file either, and the old copy as it was.
TEST_F(OfflineSyncTest, AFailureJustBeforeTheRenameLeavesNoPart) {
  OfflineEntry stale = cachedRow("f1", "doc.txt", "old", clock_.nowMsSinceEpoch() - 60000);
  nasFile("f1", "doc.txt", "new content", fk::kDefaultRootId, 2);
  stale.state = OfflineEntryState::stale;
  stale.checksum = QString::fromStdString(fk::offlineSha256Hex("new content"));
  test::runTask(store_->putEntry(stale));
  beforeRename_ = [] { throw std::runtime_error("the index cannot be read"); };
  OfflineCacheService cache(cacheDeps());
  EXPECT_THROW(test::runTaskVirtual(cache.cacheFile(stale), timers_), std::runtime_error);
  beforeRename_ = nullptr;
  EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());
  EXPECT_EQ(test::readAll(*stale.localPath), "old");
  EXPECT_EQ(row(QStringLiteral("f1")), stale);
}

// A NAS that sends more than its entry says, past the whole budget: the download stops
// there and leaves nothing.
TEST_F(OfflineSyncTest, ADownloadGrowingPastTheBudgetStops) {
  fk::FakeEntry entry{.id = "liar", .name = "small.bin", .parentId = fk::kDefaultRootId};
  fk::putEntry(nas_, entry, bytesOf(100, 's'));
  fk::FakeFile file;
  file.content = bytesOf(4 << 20, 'L');
  fk::putFile(nas_, "liar", file);
  pin(QStringLiteral("liar"), false);
  pass(1 << 20);
  EXPECT_EQ(row(QStringLiteral("liar"))->state, OfflineEntryState::pending);
  EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());
  EXPECT_FALSE(QFile::exists(cachePath(QStringLiteral("liar"), QStringLiteral("small.bin"))));
}

// A run killed during a download leaves its partial file beside the old copy: the next
// pass removes it and replaces the copy.
TEST_F(OfflineSyncTest, TheNextPassRemovesWhatAKilledDownloadLeft) {
  const OfflineEntry old = cachedRow("f1", "doc.txt", "old", clock_.nowMsSinceEpoch() - 60000);
  pin(QStringLiteral("f1"), false);
  nasFile("f1", "doc.txt", "new content", fk::kDefaultRootId, 2);
  const QString stray = cachePath(QStringLiteral("other"), QStringLiteral("x.txt")) + QStringLiteral(".part");
  test::writeFile(*old.localPath + QStringLiteral(".part"), "half");
  test::writeFile(stray, "half of another");
  pass();
  EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());
  EXPECT_EQ(test::readAll(*old.localPath), "new content");
}

// A copy opened after it was cut short is evicted (the short file stays); the next
// pass downloads it again.
TEST_F(OfflineSyncTest, ATruncatedCopyOpenedIsEvictedAndDownloadedAgain) {
  nasFile("f1", "photo.jpg", "a whole picture");
  pin(QStringLiteral("f1"), false);
  pass();
  const QString path = *row(QStringLiteral("f1"))->localPath;
  test::writeFile(path, "a whole");
  OfflineCacheService cache(cacheDeps());
  EXPECT_EQ(test::runTask(cache.cachedPathFor(QStringLiteral("f1"))), std::nullopt);
  EXPECT_EQ(row(QStringLiteral("f1"))->state, OfflineEntryState::evicted);
  EXPECT_TRUE(QFile::exists(path));
  pass();
  EXPECT_EQ(row(QStringLiteral("f1"))->state, OfflineEntryState::cached);
  EXPECT_EQ(test::readAll(path), "a whole picture");
  // A whole copy opened is touched.
  clock_.setWallClock(clock_.now().addSecs(60));
  EXPECT_EQ(test::runTask(cache.cachedPathFor(QStringLiteral("f1"))), std::optional<QString>(path));
  EXPECT_EQ(row(QStringLiteral("f1"))->lastAccessAt, CardTime(clock_.now()));
}

// The user saves an edit of a stale copy after the drain looked at it and before the
// download replaces it: the edit stays, the row is edited, and the next drain sends it.
TEST_F(OfflineSyncTest, AnEditSavedDuringTheDownloadIsKeptAndUploadedNext) {
  const OfflineEntry old = cachedRow("f1", "plan.txt", "plan A", clock_.nowMsSinceEpoch() - 60000);
  pin(QStringLiteral("f1"), false);
  fk::FakeEntry changed{.id = "f1",
                        .name = "plan.txt",
                        .parentId = fk::kDefaultRootId,
                        .version = 2,
                        .updatedAt = "2026-03-01T09:00:00Z"};
  fk::putIndexedFile(nas_, changed, "plan B from elsewhere");
  beforeRename_ = [&old] { test::writeFile(*old.localPath, "plan C, the user's"); };
  pass();
  beforeRename_ = nullptr;
  EXPECT_EQ(test::readAll(*old.localPath), "plan C, the user's");
  EXPECT_EQ(row(QStringLiteral("f1"))->localState, OfflineLocalState::edited);
  EXPECT_TRUE(partsIn(cacheFolder()).isEmpty());

  pass();
  ASSERT_TRUE(fk::storedUpload(nas_, "f1").has_value());
  EXPECT_EQ(fk::storedUpload(nas_, "f1")->sha256, fk::offlineSha256Hex("plan C, the user's"));
  EXPECT_EQ(row(QStringLiteral("f1"))->localState, OfflineLocalState::clean);
  EXPECT_EQ(test::readAll(*old.localPath), "plan C, the user's");
}

}  // namespace
}  // namespace lk
