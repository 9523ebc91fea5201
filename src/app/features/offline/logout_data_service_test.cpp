/*
 * Tests the sign-out data service against real files in temporary folders, with a virtual clock
 * and in-memory token storage. The fixture gives the service callbacks that read its flags and
 * record their calls, so a test can switch off the profile or session and see what was cleared and
 * logged. One group builds a fully saved namespace, spoils it in a single way and expects a
 * refusal or a deletion. The others write the signed-in user's index for the pending list, or
 * create mandates and look at both the record and the token storage.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "core/storage/memory_secure_storage.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/logout_data_service.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Earlier than the updatedAt of the rows and than the fixture's clock, so a time taken from a file
// can be told from one taken from a row.
constexpr qint64 kStampMs = 1772000000000;
const char* const kGone = "someone-gone@example.test";

// Sets access and modification time alike. The last argument, 0, lets utimensat follow a link to
// its target.
void setMtime(const QString& path, qint64 ms) {
  timespec times[2];
  times[0].tv_sec = ms / 1000;
  // The milliseconds left over become nanoseconds: 1500 ms is 1 s and 500000000 ns.
  times[0].tv_nsec = (ms % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Takes a pointer, so the root is read when the task runs and not when the store is built.
QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

// A file that cannot be opened reads as empty, so this cannot tell a missing file from an empty
// one.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// lstat looks at the entry itself, so a link counts as existing even when its target is gone.
bool exists(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A clean cached row whose copy holds content, stamped so that the dirty check's fast
// path holds.
OfflineEntry savedRow(const QString& id, const QString& path, const QByteArray& content) {
  // Written first and stamped second, because writing would set a new modification time. The base
  // size, time and checksum below then describe exactly this file.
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
  e.baseMtimeMs = kStampMs;
  e.baseSizeBytes = content.size();
  // Ten seconds after the file's own time, so the base was recorded later than the last write.
  e.baseStampedAtMs = kStampMs + 10000;
  e.baseChecksum = sha256OfFile(path);
  return e;
}

class LogoutDataTest : public ::testing::Test {
public:
  LogoutDataTest() : names_(dir_.path()), registry_(names_, clock_), mandates_(names_, [](const QString&) {}) {
    clock_.setWallClock(QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()));
    slug_ = UserNamespace::slugFor(QString::fromLatin1(kGone));
    folder_ = names_.dirForSlug(slug_);
    profile_.deviceId = QStringLiteral("nas-1");
  }
  void SetUp() override {
    LogoutDataService::Deps d;
    d.store = &store_;
    d.mandates = &mandates_;
    d.storage = storage_;
    d.names = &names_;
    d.registry = &registry_;
    d.timers = &clock_;
    d.dirty = DirtyCheckDeps{&clock_, {}};
    // The callbacks look at the fixture's flags on each call, so a test can change them after
    // SetUp has built the service.
    d.issueDetachedSession = [this] { return issue(); };
    d.currentProfile = [this]() -> std::optional<ConnectionProfile> {
      if (!hasProfile_) return std::nullopt;
      return profile_;
    };
    d.clearOpenCacheIn = [this](QString folder) { return clearOpenCache(folder); };
    d.log = [this](const QString& component, const QString& level, const QString& message) {
      logs_.append(component + QLatin1Char(' ') + level + QLatin1Char(' ') + message);
    };
    service_ = std::make_unique<LogoutDataService>(std::move(d));
  }

  QCoro::Task<TokenPair> issue() {
    if (refuseSession_) throw std::runtime_error("No refresh token available for a detached session");
    TokenPair pair;
    pair.accessToken = QStringLiteral("detached-access");
    pair.refreshToken = QStringLiteral("detached-refresh");
    co_return pair;
  }
  // Records what was still on disk when the open cache was cleared.
  QCoro::Task<int> clearOpenCache(QString folder) {
    clearedIn_.append(folder);
    // Tests a.txt in the fixture's own folder. If it is still there, the open cache was cleared
    // before that row's file was deleted.
    rowFileAtClearing_ = exists(folder_ + QStringLiteral("/offline/nas/a.txt"));
    QDir(folder + QStringLiteral("/open-cache")).removeRecursively();
    co_return 0;
  }

  QString offline(const char* name) const { return folder_ + QStringLiteral("/offline/nas/") + QLatin1String(name); }
  // Replaces the whole index. A file whose row is not passed again stays on disk but is no longer
  // accounted for.
  void writeIndex(const QList<OfflineEntry>& rows) {
    OfflineIndex index;
    for (const OfflineEntry& row : rows) index.entries.put(row.fileId, row);
    test::writeFile(offlineIndexPath(folder_), encodeOfflineIndex(index));
  }
  // Two saved rows and an open-cache file.
  void savedNamespace() {
    // b.txt sits one folder deeper, so a full deletion has to remove nested folders too.
    writeIndex({savedRow(QStringLiteral("a"), offline("a.txt"), "alpha"),
                savedRow(QStringLiteral("b"), offline("sub/b.txt"), "beta")});
    test::writeFile(folder_ + QStringLiteral("/open-cache/doc.pdf"), "pdf");
    // Gives the registry an entry that a refusal must keep and a deletion must drop.
    registry_.recordSeen(QString::fromLatin1(kGone));
  }
  void deleteNamespace() { test::runTaskVirtual(service_->deleteNamespaceAfterLogout(slug_), clock_); }

  // Members are built in this order and destroyed in reverse. names_ needs dir_, registry_ and
  // mandates_ need names_, and service_ comes after the stores and the clock it points to, so it
  // is destroyed before them.
  test::TempDir dir_;
  test::TempDir outside_;
  test::VirtualTimerSource clock_;
  UserNamespace names_;
  UsersRegistry registry_;
  MandateStore mandates_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  // Another folder than folder_, so the signed-in user's store and the namespace being deleted do
  // not share files.
  QString signedInRoot_ = dir_.file(QStringLiteral("signed-in"));
  FileOfflineStore store_{[this] { return rootAt(&signedInRoot_); }, clock_, [](const QString&) {}};
  std::unique_ptr<LogoutDataService> service_;
  QString slug_;
  QString folder_;
  ConnectionProfile profile_;
  bool hasProfile_ = true;
  bool refuseSession_ = false;
  QStringList clearedIn_;
  bool rowFileAtClearing_ = false;
  QStringList logs_;
};

struct Refusal {
  const char* name;
  // Spoils a freshly saved namespace in one way. It gets the fixture as an argument because the
  // lambdas capture nothing, which is why the fixture's members are public.
  std::function<void(LogoutDataTest&)> arrange;
  // A part of the expected message, so that a refusal by a different check does not pass for this
  // one.
  const char* reason;
};

TEST_F(LogoutDataTest, EachRefusalComesBeforeAnyDeletion) {
  const QList<Refusal> cases = {
      {"the signed-in user", [](LogoutDataTest& t) { t.names_.setCurrentUid(QString::fromLatin1(kGone)); },
       "is the signed-in user"},
      {"an edited row",
       [](LogoutDataTest& t) {
         OfflineEntry edited = savedRow(QStringLiteral("e"), t.offline("e.txt"), "mine");
         edited.localState = OfflineLocalState::edited;
         // This drops b's row while b.txt stays on disk. The row states are checked before the
         // folder is scanned, so the edited row is still what is reported.
         t.writeIndex({savedRow(QStringLiteral("a"), t.offline("a.txt"), "alpha"), edited});
       },
       "has entries not yet saved to the NAS"},
      {"an unindexed partial download", [](LogoutDataTest& t) { test::writeFile(t.offline("c.txt.part"), "half"); },
       "holds cached bytes that no index row accounts for"},
      {"a saved row whose bytes changed",
       [](LogoutDataTest& t) {
         // The row stays clean with a base size of 5 bytes, while the file grows to 28 and its
         // time moves on by a minute. Only the check of the bytes can notice that.
         test::writeFile(t.offline("a.txt"), "alpha, edited after the save");
         setMtime(t.offline("a.txt"), kStampMs + 60000);
       },
       "has a row marked saved whose bytes changed on disk (a.txt)"},
      {"a row whose copy is a link to a file outside",
       [](LogoutDataTest& t) {
         const QString target = t.outside_.file(QStringLiteral("precious.txt"));
         test::writeFile(target, "not ours");
         // savedRow writes an ordinary file and fills the row from it; the file is then swapped
         // for a link at the same path.
         OfflineEntry linked = savedRow(QStringLiteral("l"), t.offline("l.txt"), "x");
         QFile::remove(t.offline("l.txt"));
         // A failed ASSERT_EQ leaves this lambda only, not the test that called it.
         ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(t.offline("l.txt")).constData()),
                   0);
         // b.txt has no row here either, but the rows' locations are checked before the scan for
         // unaccounted files.
         t.writeIndex({savedRow(QStringLiteral("a"), t.offline("a.txt"), "alpha"), linked});
       },
       "has a row whose file lies outside it"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the folders, the uid and the records are reset each time.
    // The uid of the first case would otherwise make the later ones refuse for the wrong reason.
    QDir(dir_.path()).removeRecursively();
    QDir(outside_.path()).removeRecursively();
    QDir().mkpath(outside_.path());
    names_.setCurrentUid(std::nullopt);
    clearedIn_.clear();
    logs_.clear();
    savedNamespace();
    c.arrange(*this);
    // A plain try block, because the text of the exception is examined as well as its type.
    try {
      deleteNamespace();
      ADD_FAILURE() << "deleted";
    } catch (const NamespaceDeleteRefused& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("deleteNamespaceAfterLogout refuses: ")));
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.reason))) << e.what();
    }
    // Clearing the open cache is the first destructive step, so an empty list shows that the
    // second phase never began.
    EXPECT_TRUE(clearedIn_.isEmpty());
    EXPECT_TRUE(exists(offlineIndexPath(folder_)));
    EXPECT_TRUE(exists(offline("a.txt")));
    EXPECT_TRUE(exists(folder_ + QStringLiteral("/open-cache/doc.pdf")));
    EXPECT_TRUE(registry_.all().contains(slug_));
    // The link case alone creates this file; in the other cases there is nothing to compare.
    if (QFileInfo::exists(outside_.file(QStringLiteral("precious.txt")))) {
      EXPECT_EQ(readFile(outside_.file(QStringLiteral("precious.txt"))), "not ours");
    }
  }
}

TEST_F(LogoutDataTest, SavedNamespaceGoesWithItsFolderAndRegistryEntry) {
  savedNamespace();
  // A clean row that was evicted (no copy) and one still pending block nothing.
  OfflineEntry evicted = savedRow(QStringLiteral("v"), offline("v.txt"), "v");
  QFile::remove(offline("v.txt"));
  evicted.state = OfflineEntryState::evicted;
  // The two rows cover both ways of having no copy: the evicted one keeps a path whose file is
  // gone, the pending one has no path at all.
  OfflineEntry pending = evicted;
  pending.fileId = QStringLiteral("p");
  pending.state = OfflineEntryState::pending;
  pending.localPath.reset();
  writeIndex({savedRow(QStringLiteral("a"), offline("a.txt"), "alpha"),
              savedRow(QStringLiteral("b"), offline("sub/b.txt"), "beta"), evicted, pending});
  // The mandate's record lies in the namespace's folder, so the folder can only vanish if the
  // deletion takes the record too.
  OfflineSyncMandate mandate = makeOfflineSyncMandate({.slug = slug_, .nasDeviceId = QStringLiteral("nas-1")});
  mandates_.write(mandate);

  deleteNamespace();

  EXPECT_EQ(clearedIn_, QStringList{folder_});
  EXPECT_TRUE(rowFileAtClearing_) << "the open cache goes before the other deletions";
  EXPECT_FALSE(exists(folder_));
  EXPECT_FALSE(registry_.all().contains(slug_));
  // Compares the whole list, so an extra log line would fail as well.
  EXPECT_EQ(logs_, QStringList{QStringLiteral("offline-logout info deleted namespace \"") + slug_ +
                               QStringLiteral("\" after logout (Delete choice)")});
}

TEST_F(LogoutDataTest, RescueOutcomeKeepsTheFolder) {
  savedNamespace();
  // Lies beside offline and not inside it, so the scan for unaccounted files does not meet it and
  // the deletion goes ahead. Nothing removes it by name, and so the folder is not empty at the
  // end.
  test::writeFile(folder_ + QStringLiteral("/rescue_outcome.json"), R"({"status":"expired","failureReason":null})");

  deleteNamespace();

  EXPECT_FALSE(exists(offlineIndexPath(folder_)));
  EXPECT_FALSE(exists(folder_ + QStringLiteral("/offline")));
  EXPECT_FALSE(exists(folder_ + QStringLiteral("/open-cache")));
  EXPECT_TRUE(exists(folder_ + QStringLiteral("/rescue_outcome.json")));
}

TEST_F(LogoutDataTest, PendingListTakesTheCopysTimeAndSortsNewestFirst) {
  QDir().mkpath(signedInRoot_);
  OfflineIndex index;
  OfflineEntry old = savedRow(QStringLiteral("old"), signedInRoot_ + QStringLiteral("/offline/old.txt"), "o");
  old.localState = OfflineLocalState::edited;
  setMtime(*old.localPath, kStampMs);
  OfflineEntry missing = savedRow(QStringLiteral("gone"), signedInRoot_ + QStringLiteral("/offline/gone.txt"), "g");
  // Without a file there is no file time to take, and the row's updatedAt has to stand in.
  QFile::remove(*missing.localPath);
  missing.localState = OfflineLocalState::conflicted;
  missing.updatedAt = CardTime::parse(QStringLiteral("2026-03-04T09:00:00Z"));  // after kStampMs
  // old and up have the same updatedAt, so their order can come only from the times of their
  // files, one hour apart.
  OfflineEntry sending = savedRow(QStringLiteral("up"), signedInRoot_ + QStringLiteral("/offline/up.txt"), "uuu");
  sending.localState = OfflineLocalState::uploading;
  setMtime(*sending.localPath, kStampMs + 3'600'000);
  // Four rows go in and three are expected, because this one has nothing to send.
  OfflineEntry clean = savedRow(QStringLiteral("clean"), signedInRoot_ + QStringLiteral("/offline/c.txt"), "c");
  for (const OfflineEntry& row : {old, missing, sending, clean}) index.entries.put(row.fileId, row);
  test::writeFile(offlineIndexPath(signedInRoot_), encodeOfflineIndex(index));

  const PendingSyncList list = test::runTaskVirtual(service_->pending(), clock_);

  // ASSERT and not EXPECT, since the lines below index into the list.
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].fileId, QStringLiteral("gone"));
  EXPECT_EQ(list[0].lastEdit, missing.updatedAt.toDateTime());
  EXPECT_EQ(list[1].fileId, QStringLiteral("up"));
  EXPECT_EQ(list[1].lastEdit.toMSecsSinceEpoch(), kStampMs + 3'600'000);
  EXPECT_EQ(list[2].fileId, QStringLiteral("old"));
  const PendingSyncSummary summary = pendingSyncSummaryOf(list);
  EXPECT_EQ(summary.count, 3);
  // The contents "o", "g" and "uuu" make 5 bytes; the clean row's single byte is not counted.
  EXPECT_EQ(summary.totalBytes, 1 + 1 + 3);
  EXPECT_EQ(summary.latestEditedAt, CardTime(missing.updatedAt.toDateTime()));
}

TEST_F(LogoutDataTest, MandateSavesItsTokensBeforeTheRecord) {
  PendingSyncItem item{QStringLiteral("f1"), QStringLiteral("a.txt"),
                       QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc()), 10};
  const bool written =
      test::runTaskVirtual(service_->createBackgroundSyncMandate(true, {item}, QString::fromLatin1(kGone)), clock_);
  ASSERT_TRUE(written);
  const std::optional<OfflineSyncMandate> mandate = mandates_.read(slug_);
  ASSERT_TRUE(mandate);
  EXPECT_TRUE(mandate->deleteAfterSync);
  EXPECT_EQ(mandate->nasDeviceId, QStringLiteral("nas-1"));
  EXPECT_EQ(mandate->pendingAtCreation, 1);
  EXPECT_EQ(mandate->latestEditedAt, CardTime(item.lastEdit));
  EXPECT_EQ(mandate->status, MandateStatus::active);
  // 604'800'000 ms is seven days of 86'400'000 ms. The service sets createdAt only, so the end
  // date comes from makeOfflineSyncMandate.
  EXPECT_EQ(mandate->expiresAt.toDateTime().toMSecsSinceEpoch() - mandate->createdAt.toDateTime().toMSecsSinceEpoch(),
            604'800'000);
  // Read straight from the storage, under the key made from the slug and the device id, to show
  // that the detached session's tokens were saved there.
  const std::optional<QString> key =
      test::runTaskVirtual(storage_->read(MandateTokenStore::keyFor(slug_, QStringLiteral("nas-1"))), clock_);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->contains(QStringLiteral("detached-refresh")));
  EXPECT_EQ(logs_, QStringList{QStringLiteral("offline-logout info background-sync mandate created for ") + slug_ +
                               QStringLiteral(" (deleteAfterSync: true, pending: 1)")});
}

TEST_F(LogoutDataTest, NoMandateWithoutAProfileOrASession) {
  // A missing profile ends the call before a session is asked for and without a log line, so the
  // one line expected below belongs to the second call.
  hasProfile_ = false;
  EXPECT_FALSE(
      test::runTaskVirtual(service_->createBackgroundSyncMandate(false, {}, QString::fromLatin1(kGone)), clock_));
  hasProfile_ = true;
  refuseSession_ = true;
  EXPECT_FALSE(
      test::runTaskVirtual(service_->createBackgroundSyncMandate(false, {}, QString::fromLatin1(kGone)), clock_));
  EXPECT_EQ(logs_, QStringList{QStringLiteral("offline-logout error could not create a background-sync mandate: No "
                                              "refresh token available for a detached session")});
  EXPECT_FALSE(mandates_.read(slug_));
  EXPECT_TRUE(test::runTaskVirtual(storage_->readAll(), clock_).isEmpty());
}

TEST_F(LogoutDataTest, FailingRecordWriteLeavesNoTokenKey) {
  // The namespace's place is taken by a file: the record cannot be written.
  QDir().mkpath(names_.rootDir());
  test::writeFile(folder_, "in the way");
  // The type of the error is left open; what counts is that it reaches the caller and is not
  // turned into false.
  EXPECT_ANY_THROW(
      test::runTaskVirtual(service_->createBackgroundSyncMandate(false, {}, QString::fromLatin1(kGone)), clock_));
  // The tokens were saved before the record failed, so empty storage shows that they were cleared
  // again on the way out.
  EXPECT_TRUE(test::runTaskVirtual(storage_->readAll(), clock_).isEmpty());
}

}  // namespace
}  // namespace lk
