/*
 * Checks the open cache against real temporary folders: sweeping by age and size, rebuilding the
 * index, lending partial folders, and clearing for one or all users. The sweep tests plant copies
 * on disk, set their modification times, and then fetch a small PDF through the service, since a
 * fetch sweeps first. The clearing tests call the coroutines directly, collect warnings in a list,
 * and in places replace the delete operation to provoke failures. Two tests also follow the kept
 * model, which reloads when the shared cleared signal is emitted.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QSignalSpy>

#include <filesystem>
#include <string>

#include "core/identity/outside_larkspen_root_error.h"
#include "features/open/cache/open_cache_clearing.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/cache/open_cache_test_fixture.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
namespace fk = fakes;

using test::OpenCacheFixture;

fs::path pathOf(const QString& text) { return fs::path(QFile::encodeName(text).toStdString()); }

// A kept copy (document and marker) of size bytes in <root>/<id>/<stamp>.
QString plantCopy(const QString& root, const QString& id, const QString& stamp, const QByteArray& marker,
                  qint64 size = 100) {
  const QString folder = root + u'/' + id + u'/' + stamp;
  OpenCacheFixture::writeFile(folder + QStringLiteral("/document.pdf"), "%PDF-" + QByteArray(size - 5, 'x'));
  OpenCacheFixture::writeFile(folder + QStringLiteral("/document.pdf.version"), marker);
  return folder;
}

// Adds the helpers for sweeping to the shared cache fixture, whose service, root and timers the
// tests use.
class OpenCacheSweepTest : public OpenCacheFixture {
public:
  // A fetch of a small PDF, which sweeps before it downloads.
  void fetchSmall() {
    const FileEntry entry = putGenerated("fresh", 100, true);
    const QString path = run(service_->fetch(entry, {}));
    EXPECT_TRUE(QFileInfo::exists(path));
  }
  void age(const QString& folder, const QDateTime& when) {
    // Dates the files only, which is enough because the sweep does not look at folder times.
    for (const QString& name : QDir(folder).entryList(QDir::Files)) setModified(folder + u'/' + name, when);
  }
};

// The two copies lie on either side of the age limit, at eight and six days, while the cache is
// far too small for the size limit to matter. That leaves age as the only reason for a deletion.
TEST_F(OpenCacheSweepTest, AFileOlderThanTheAgeLimitGoesEvenWhenTheCacheIsSmall) {
  const QString old = plantCopy(root_, QStringLiteral("old"), QStringLiteral("1-1"), "sum:o");
  const QString recent = plantCopy(root_, QStringLiteral("recent"), QStringLiteral("1-2"), "sum:r");
  age(old, timers_.now().addDays(-8));
  age(recent, timers_.now().addDays(-6));
  fetchSmall();
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/old")));  // emptied folders go too
  EXPECT_TRUE(QFileInfo::exists(recent + QStringLiteral("/document.pdf")));
  // The service's list of kept copies must follow the disk, or it would offer a document that the
  // sweep has deleted.
  EXPECT_FALSE(service_->keptKeys().contains(QStringLiteral("old/sum:o")));
  EXPECT_TRUE(service_->keptKeys().contains(QStringLiteral("recent/sum:r")));
}

// Fetches once within the budget and once above it, so the same planted copies show both outcomes.
TEST_F(OpenCacheSweepTest, OverBudgetTheOldestGoUntilTheTotalFits) {
  OpenCacheLimits limits;
  limits.maxTotalBytes = 1000;
  // The limits are given when a service is made, so the fixture's one is replaced by one with a
  // budget of 1000 bytes.
  service_ = makeService(limits);
  QStringList folders;
  for (int i = 0; i < 3; ++i) {
    const QString folder = plantCopy(root_, QStringLiteral("f%1").arg(i), QStringLiteral("1-%1").arg(i), "sum:x", 300);
    // Gives f0 an age of three hours, f1 two and f2 one, so that the order of deletion is certain;
    // all are far too young for the age limit.
    age(folder, timers_.now().addSecs(-3600 * (3 - i)));
    folders << folder;
  }
  // 3 × (300 + 5) = 915 bytes: within budget, nothing goes.
  fetchSmall();
  for (const QString& folder : folders) EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/document.pdf")));

  plantCopy(root_, QStringLiteral("g"), QStringLiteral("1-9"), "sum:y", 100);
  // One minute old, so it comes after the three others in the deletion order and only adds to the
  // total.
  age(root_ + QStringLiteral("/g/1-9"), timers_.now().addSecs(-60));
  // 915 + 106 (the fresh copy) + 105 = 1126 bytes: the oldest file goes, which leaves
  // 826; its marker (as old, but the total fits now) stays.
  const FileEntry other = putGenerated("fresh2", 100, true);
  run(service_->fetch(other, {}));
  EXPECT_FALSE(QFileInfo::exists(folders[0] + QStringLiteral("/document.pdf")));
  EXPECT_TRUE(QFileInfo::exists(folders[0] + QStringLiteral("/document.pdf.version")));
  // The marker alone does not make a kept copy: without its document the key has to go.
  EXPECT_FALSE(service_->keptKeys().contains(QStringLiteral("f0/sum:x")));
  EXPECT_TRUE(QFileInfo::exists(folders[1] + QStringLiteral("/document.pdf")));
  EXPECT_TRUE(QFileInfo::exists(folders[2] + QStringLiteral("/document.pdf")));
}

// Everything planted here is 30 days old, so only the hold and the links' nature can explain why
// something stays.
TEST_F(OpenCacheSweepTest, HeldFoldersAndLinksAreNeverDeleted) {
  FileEntry entry = putGenerated("held", 100, true);
  const QString held = run(service_->holdPartial(entry, {}));
  writeFile(held + QStringLiteral("/document.pdf.part"), "%PDF-partial");
  // Must come after the partial file is written, since writing would set its time to the present
  // again.
  age(held, timers_.now().addDays(-30));

  // Links in the tree: a file link and a folder link, both to old things outside.
  test::TempDir outside;
  writeFile(outside.file(QStringLiteral("target.pdf")), "outside");
  writeFile(outside.file(QStringLiteral("dir/inner.pdf")), "outside");
  setModified(outside.file(QStringLiteral("target.pdf")), timers_.now().addDays(-30));
  setModified(outside.file(QStringLiteral("dir/inner.pdf")), timers_.now().addDays(-30));
  QDir().mkpath(root_ + QStringLiteral("/links/1-1"));
  // The link bears the document's name in a proper stamp folder, so code that followed links would
  // take it for an old document and delete it.
  fs::create_symlink(pathOf(outside.file(QStringLiteral("target.pdf"))),
                     pathOf(root_ + QStringLiteral("/links/1-1/document.pdf")));
  fs::create_directory_symlink(pathOf(outside.file(QStringLiteral("dir"))), pathOf(root_ + QStringLiteral("/linked")));

  fetchSmall();
  EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/document.pdf.part")));
  EXPECT_TRUE(QFileInfo::exists(outside.file(QStringLiteral("target.pdf"))));
  EXPECT_TRUE(QFileInfo::exists(outside.file(QStringLiteral("dir/inner.pdf"))));
  // Asks for the status of the link itself, because QFileInfo::exists follows links and would tell
  // only about the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(pathOf(root_ + QStringLiteral("/links/1-1/document.pdf")))));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(pathOf(root_ + QStringLiteral("/linked")))));

  // Released, the old partial file goes at the next sweep.
  service_->releasePartial(held);
  const FileEntry other = putGenerated("fresh2", 100, true);
  run(service_->fetch(other, {}));
  EXPECT_FALSE(QFileInfo::exists(held + QStringLiteral("/document.pdf.part")));
}

// The sweep swallows file-system errors but lets a guard refusal through, so the fetch must fail
// with that very exception, before any download is asked for.
TEST_F(OpenCacheSweepTest, AGuardRefusalFailsTheFetchThatSwept) {
  const QString old = plantCopy(root_, QStringLiteral("old"), QStringLiteral("1-1"), "sum:o");
  age(old, timers_.now().addDays(-8));
  // The guard's root is a link: containment cannot be proven, so nothing is deleted.
  test::TempDir other;
  const QString linkedSupport = other.file(QStringLiteral("support-link"));
  fs::create_directory_symlink(pathOf(support_.path()), pathOf(linkedSupport));
  // Local copies let the two callbacks work without capturing the fixture.
  const QString root = root_;
  std::shared_ptr<FilesRepository> repo = repo_;
  // The cache root keeps its real path and only the guard's root runs through the link, so the
  // sweep does find the old copy and is then refused when it tries to delete it.
  service_ = std::make_unique<OpenCacheService>(
      [root] { return test::textTask(root); },
      [repo](QString id, std::optional<QString> nasId) { return repo->download(id, std::nullopt, nasId); },
      linkedSupport, timers_);
  const FileEntry entry = putGenerated("fresh", 100, true);
  EXPECT_THROW(run(service_->fetch(entry, {})), OutsideLarkspenRootError);
  EXPECT_TRUE(QFileInfo::exists(old + QStringLiteral("/document.pdf")));
  // No request was made for the document, which shows that the sweep comes before the download.
  EXPECT_EQ(getsOf("fresh"), 0);
}

// Folders a and b are complete, with two different kinds of marker, while c holds nothing but a
// partial file and so must yield no key.
TEST_F(OpenCacheSweepTest, ANewServiceReindexesCompleteCopiesOnly) {
  plantCopy(root_, QStringLiteral("a"), QStringLiteral("1-1"), "sum:a");
  plantCopy(root_, QStringLiteral("b"), QStringLiteral("1-2"), "stat:10:1000000");
  writeFile(root_ + QStringLiteral("/c/1-3/document.pdf.part"), "%PDF-");
  service_ = makeService();
  run(service_->loadKept());
  EXPECT_EQ(service_->keptKeys(), QSet<QString>({QStringLiteral("a/sum:a"), QStringLiteral("b/stat:10:1000000")}));

  // A fetch of an indexed version reads the disk's copy.
  FileEntry entry = putGenerated("a", 100, true, {}, -1, QStringLiteral("a"));
  // The path is that of the planted copy, and the count of zero requests below confirms that
  // nothing was downloaded.
  EXPECT_EQ(run(service_->fetch(entry, {})), root_ + QStringLiteral("/a/1-1/document.pdf"));
  EXPECT_EQ(getsOf("a"), 0);
}

TEST_F(OpenCacheSweepTest, AMarkerThatIsNotUtf8FailsTheReindexAndTheKeptModelIgnoresIt) {
  plantCopy(root_, QStringLiteral("a"), QStringLiteral("1-1"), "sum:a");
  OpenCacheKept kept;
  std::shared_ptr<OpenCacheService> shared = makeService();
  OpenCacheService* service = shared.get();
  kept.setService(shared);
  run(service->loadKept());
  EXPECT_EQ(kept.keySet(), QSet<QString>({QStringLiteral("a/sum:a")}));

  // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a valid second byte, so
  // decoding reports an error.
  plantCopy(root_, QStringLiteral("bad"), QStringLiteral("1-2"), "sum:\xc3\x28");
  // One bad marker fails the whole index, although the copy in a is still in order.
  EXPECT_THROW(run(service->loadKept()), fs::filesystem_error);
  // A clearing event makes the model reload; the failure changes nothing there.
  emit openCacheCleared().cleared();
  // The reload started by the signal runs in the event loop, so it needs a turn before the keys
  // are compared.
  test::drainEvents();
  EXPECT_EQ(kept.keySet(), QSet<QString>({QStringLiteral("a/sum:a")}));
}

// Walks through the life of a partial folder: lent, refused to a second caller, promoted or
// rejected, and released to be lent again.
TEST_F(OpenCacheSweepTest, HoldPartialLendsEachFolderOnceAndPromoteChecksTheHeader) {
  const FileEntry entry = putGenerated("doc", 100, true);
  QDir().mkpath(root_ + QStringLiteral("/doc/1-1"));
  QDir().mkpath(root_ + QStringLiteral("/doc/1-2"));
  writeFile(root_ + QStringLiteral("/doc/1-2/marker"), "mine");
  // Decides which existing folder may be lent. Only 1-2 has the file it looks for, so 1-1 is
  // passed over although it is free.
  auto acceptMarked = [](const QString& folder) { return QFileInfo::exists(folder + QStringLiteral("/marker")); };

  const QString first = run(service_->holdPartial(entry, acceptMarked));
  EXPECT_EQ(first, root_ + QStringLiteral("/doc/1-2"));
  // Held now: not lent again, so a new folder is made.
  const QString second = run(service_->holdPartial(entry, acceptMarked));
  EXPECT_NE(second, first);
  EXPECT_TRUE(QFileInfo(second).isDir());
  EXPECT_EQ(QFileInfo(second).path(), root_ + QStringLiteral("/doc"));

  writeFile(first + QStringLiteral("/document.pdf.part"), "plain text");
  // The text lacks the "%PDF-" start, so promotion is refused.
  EXPECT_THROW(run(service_->promotePartial(entry, first)), NotAPdfException);
  // A failed promotion does not end the hold; only the release further down does.
  EXPECT_EQ(run(service_->holdPartial(entry, acceptMarked)) == first, false);  // still held

  writeFile(second + QStringLiteral("/document.pdf.part"), "%PDF-1.7 whole");
  const QString promoted = run(service_->promotePartial(entry, second));
  EXPECT_EQ(promoted, second + QStringLiteral("/document.pdf"));
  // A promoted copy is known to the service at once, without loading the index again.
  EXPECT_EQ(run(service_->keptCopy(entry)), promoted);

  service_->releasePartial(first);
  EXPECT_EQ(run(service_->holdPartial(entry, acceptMarked)), first);
}

// Needs no service for most tests: a temporary folder stands for the support or user folder, and
// warnings land in a list instead of the application log.
class OpenCacheClearingTest : public ::testing::Test {
public:
  OpenCacheClearOptions recording() {
    OpenCacheClearOptions options;
    // The callback writes into this fixture, so the options must not be used after the test has
    // ended.
    options.warn = [this](const QString& message) { warnings << message; };
    return options;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
  }

  test::TempDir dir;
  QStringList warnings;
};

// The signal comes even when there was nothing to clear, so a listener may count on one for each
// clearing of a folder.
TEST_F(OpenCacheClearingTest, NoCacheFolderGivesNothingAndLogsNothing) {
  QSignalSpy cleared(&openCacheCleared(), &OpenCacheClearedSignal::cleared);
  EXPECT_EQ(run(clearOpenCacheIn(dir.path(), recording())), 0);
  EXPECT_TRUE(warnings.isEmpty());
  EXPECT_EQ(cleared.count(), 1);
}

// Only the user folder is a link; the open-cache folder inside it is a real one. The check for a
// linked cache folder therefore passes, the walk reaches the file, and the guard's refusal is what
// gets counted.
TEST_F(OpenCacheClearingTest, AFileTheGuardRefusesIsCountedAndLoggedOnce) {
  const QString real = dir.file(QStringLiteral("user"));
  OpenCacheFixture::writeFile(real + QStringLiteral("/open-cache/a/1-1/document.pdf"), "%PDF-");
  // Through a linked user folder the guard cannot prove containment: the file stays.
  const QString linked = dir.file(QStringLiteral("linked-user"));
  fs::create_directory_symlink(pathOf(real), pathOf(linked));
  QSignalSpy cleared(&openCacheCleared(), &OpenCacheClearedSignal::cleared);
  EXPECT_EQ(run(clearOpenCacheIn(linked, recording())), 1);
  EXPECT_EQ(cleared.count(), 1);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_EQ(warnings[0], QStringLiteral("1 downloaded PDF copies could not be removed (another app may still have "
                                        "them open); they will be removed the next time Larkspen starts"));
  EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/open-cache/a/1-1/document.pdf")));
}

// Plants a cache in the support folder and in two users' folders, with one undeletable file for
// each user, and expects the counts to be added up.
TEST_F(OpenCacheClearingTest, ClearingEverythingSumsTheUsersAndRemovesTheFolders) {
  const QString users = dir.file(QStringLiteral("larkspen-users"));
  plantCopy(dir.file(QStringLiteral("open-cache")), QStringLiteral("a"), QStringLiteral("1-1"), "sum:a");
  plantCopy(users + QStringLiteral("/u-1/open-cache"), QStringLiteral("b"), QStringLiteral("1-1"), "sum:b");
  plantCopy(users + QStringLiteral("/u-2/open-cache"), QStringLiteral("c"), QStringLiteral("1-1"), "sum:c");
  OpenCacheFixture::writeFile(users + QStringLiteral("/u-2/open-cache/c/busy.pdf"), "open elsewhere");
  OpenCacheFixture::writeFile(users + QStringLiteral("/u-1/open-cache/b/busy.pdf"), "open elsewhere");
  OpenCacheFixture::writeFile(users + QStringLiteral("/u-1/open-cache/b/gone.pdf"), "gone meanwhile");
  // A linked user folder is not followed.
  test::TempDir outside;
  plantCopy(outside.path() + QStringLiteral("/open-cache"), QStringLiteral("x"), QStringLiteral("1-1"), "sum:x");
  // Its target holds a complete cache, so following the link would visibly delete a file outside
  // the users' folder.
  fs::create_directory_symlink(pathOf(outside.path()), pathOf(users + QStringLiteral("/u-link")));

  OpenCacheClearOptions options = recording();
  const auto guarded = open_cache_disk::guardedDeletes();
  // Wraps the real guarded deletion, so all files but the two chosen names are truly deleted and
  // the folders can be emptied.
  options.deletes.file = [guarded](const QString& path, const QString& root) {
    if (path.endsWith(QStringLiteral("busy.pdf")))
      throw fs::filesystem_error("busy", pathOf(path), std::make_error_code(std::errc::device_or_resource_busy));
    if (path.endsWith(QStringLiteral("gone.pdf"))) {
      // Deletes first and then reports the file as missing, just as if something else had removed
      // it a moment earlier.
      guarded.file(path, root);
      throw fs::filesystem_error("gone", pathOf(path), std::make_error_code(std::errc::no_such_file_or_directory));
    }
    guarded.file(path, root);
  };
  // One busy.pdf for each of u-1 and u-2 makes 2; gone.pdf adds nothing, because a missing file
  // does not count as left.
  EXPECT_EQ(run(clearAllOpenCaches(dir.path(), users, options)), 2);
  EXPECT_EQ(warnings.size(), 2);  // one per user folder with files left
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("open-cache"))));
  // The stamp folder was emptied and went, while its parent b still holds busy.pdf and has to
  // stay.
  EXPECT_FALSE(QFileInfo::exists(users + QStringLiteral("/u-1/open-cache/b/1-1")));
  EXPECT_TRUE(QFileInfo::exists(users + QStringLiteral("/u-1/open-cache/b/busy.pdf")));
  EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/open-cache/x/1-1/document.pdf")));
}

TEST_F(OpenCacheClearingTest, TheKeptModelReloadsAfterAClearingAndStopsAfterDispose) {
  test::VirtualTimerSource timers;
  const QString root = dir.file(QStringLiteral("open-cache"));
  plantCopy(root, QStringLiteral("a"), QStringLiteral("1-1"), "sum:a");
  auto service = std::make_shared<OpenCacheService>(
      [root] { return test::textTask(root); },
      [](QString, std::optional<QString>) -> QCoro::Task<std::unique_ptr<ChunkStream>> {
        // This test only loads the index, so a request for a download would be a mistake and is
        // made to fail loudly.
        throw std::logic_error("no download here");
      },
      dir.path(), timers);
  OpenCacheKept kept;
  QSignalSpy changed(&kept, &OpenCacheKept::keysChanged);
  kept.setService(service);
  test::drainEvents();
  test::runTaskVirtual(service->loadKept(), timers);
  EXPECT_EQ(kept.keys(), QStringList({QStringLiteral("a/sum:a")}));
  const int revision = kept.revision();

  EXPECT_EQ(run(clearOpenCacheIn(dir.path(), recording())), 0);
  test::runTaskVirtual(service->loadKept(), timers);
  // The clearing removed the root folder too, and a root that does not exist gives an empty index,
  // not an error.
  EXPECT_TRUE(kept.keys().isEmpty());
  EXPECT_GT(kept.revision(), revision);

  // Pages ask with the row's entry, as a script value.
  plantCopy(root, QStringLiteral("c"), QStringLiteral("1-1"), "sum:c");
  test::runTaskVirtual(service->loadKept(), timers);
  QJSEngine engine;
  // A QObject without a parent that is handed to the engine would otherwise belong to it, and its
  // garbage collector could delete this local variable.
  QJSEngine::setObjectOwnership(&kept, QJSEngine::CppOwnership);
  FileEntry row;
  row.id = QStringLiteral("c");
  // Matches the planted marker "sum:c", so the row corresponds to the key "c/sum:c".
  row.checksum = QStringLiteral("c");
  const QJSValue ask = engine.evaluate(QStringLiteral("(function (kept, entry) { return kept.isKept(entry, 0) })"));
  const QJSValue answer = ask.call({engine.newQObject(&kept), engine.toScriptValue(QVariant::fromValue(row))});
  EXPECT_TRUE(answer.toBool()) << answer.toString().toStdString();

  // After disposal a load brings no new keys: the service's own set is empty although b is on
  // disk, and the model keeps the last keys it had.
  service->dispose();
  plantCopy(root, QStringLiteral("b"), QStringLiteral("1-1"), "sum:b");
  test::runTaskVirtual(service->loadKept(), timers);
  EXPECT_TRUE(service->keptKeys().isEmpty());
  EXPECT_EQ(kept.keys(), QStringList({QStringLiteral("c/sum:c")}));
}

}  // namespace
}  // namespace lk
