// The drainer against the fake NAS: another account's edits go up over the
// mandate's own detached session, on the virtual clock.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include "core/api/nas_dio.h"
#include "core/bugreport/log_entry.h"
#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/network/connection_profile.h"
#include "core/notifications/local_notifier.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_mandate_drainer.h"
#include "features/offline/offline_namespace_deleter.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_paths.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// 2026-03-05T14:07:09 UTC.
constexpr qint64 kNowMs = 1772719629000;

// Writes the file first and stamps it afterwards, since the write itself would set the
// modification time to the real clock.
void writeBytes(const QString& path, const QByteArray& bytes, qint64 mtimeMs) {
  test::writeFile(path, bytes);
  timespec times[2];
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. The same
  // value serves as access time and modification time.
  times[0].tv_sec = mtimeMs / 1000;
  times[0].tv_nsec = (mtimeMs % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty, so a caller cannot tell it from an empty one.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// Secure storage that remembers what was written where.
class RecordingStorage final : public SecureStorage {
public:
  QCoro::Task<std::optional<QString>> read(QString key) override { return inner.read(std::move(key)); }
  QCoro::Task<void> write(QString key, QString value) override {
    // Copied before the strings are moved on into the inner storage. Reads and removals are not
    // recorded, so a test looks at inner to see that a key is gone.
    writes.append({key, value});
    return inner.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(QString key) override { return inner.remove(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner.readAll(); }

  MemorySecureStorage inner;
  QList<std::pair<QString, QString>> writes;
};

// Keeps title and body of each notice in order, and fails the running test if one comes on a
// channel other than offlineSync.
class RecordingNotifier final : public LocalNotifier {
public:
  QCoro::Task<void> show(QString title, QString body, LocalNotificationChannel channel,
                         std::optional<QString>) override {
    shown.append({title, body});
    EXPECT_EQ(channel, LocalNotificationChannel::offlineSync);
    co_return;
  }
  QList<std::pair<QString, QString>> shown;
};

// Notes the slug and deletes nothing, so the folder stays on disk even where a test expects the
// delete to be asked for.
class RecordingDeleter final : public OfflineNamespaceDeleter {
public:
  QCoro::Task<void> deleteNamespaceAfterLogout(QString slug) override {
    calls.append(slug);
    co_return;
  }
  QStringList calls;
};

// Runs a real drainer and HTTP client against a fake NAS, with a temporary folder for the
// namespaces and a virtual clock for expiry and back-offs. A test prepares a namespace with
// editedNamespace, stores a mandate and its tokens with leave, calls drain and then checks the
// record, the NAS and the recorders.
class DrainerTest : public ::testing::Test {
public:
  DrainerTest() : names_(dir_.path()) {
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("other@example.test", "Other", "member");
    // Two sessions of the same NAS user, so the bearer token of an upload shows which of them sent
    // it.
    interactive_ = nas_.signIn(user.id);
    detached_ = nas_.signIn(user.id);
    timers_.setWallClock(QDateTime::fromMSecsSinceEpoch(kNowMs, QTimeZone::utc()));
    // uid-me is the bound owner; the namespace under test belongs to uid-other, because a drain
    // passes over the bound owner's mandate.
    names_.setCurrentUid(QStringLiteral("uid-me"));
    slug_ = UserNamespace::slugFor(QStringLiteral("uid-other"));
    folder_ = names_.dirForSlug(slug_);
    storage_ = std::make_shared<RecordingStorage>();
    // Comes last, since deps() copies storage_ and takes its value at this moment.
    drainer_ = std::make_unique<OfflineMandateDrainer>(deps());
  }
  // The drainer goes while the stores, clock and NAS its Deps point to still exist.
  ~DrainerTest() override { drainer_.reset(); }

  // Builds a fresh set on each call, so a test can change one dependency and make its own drainer.
  // The pointers refer to members of the fixture.
  OfflineMandateDrainer::Deps deps() {
    OfflineMandateDrainer::Deps d;
    d.mandates = &mandates_;
    d.rescues = &rescues_;
    d.names = &names_;
    d.storage = storage_;
    d.resolve = [this](ConnectionProfile profile, std::optional<P2pDial> dial) {
      // Counts the mandates that got past the owner, status and expiry checks, as drainOne
      // resolves an endpoint after those.
      ++resolves_;
      EXPECT_FALSE(dial) << "a mandate never dials P2P";
      // Another device id or reachable_ set to false gives no endpoint, which the drainer takes as
      // a NAS out of reach.
      return resolved(profile.deviceId == QString::fromStdString(nas_.deviceId()) && reachable_
                          ? std::optional<ResolvedEndpoint>(
                                ResolvedEndpoint{QString::fromStdString(nas_.baseUrl()), ConnTransport::lan})
                          : std::nullopt);
    };
    d.makeClient = [this](const QUrl& base, std::shared_ptr<TokenStore> tokens, std::function<void()> refused) {
      // The refusal callback is passed through unchanged, so a test for a refused sign-in goes
      // through the client's own token handling.
      return buildNasDio(base, std::move(tokens), std::move(refused), timers_);
    };
    d.clientLink = [] { return wifi(); };
    d.notifier = &notifier_;
    d.deleter = &deleter_;
    d.timers = &timers_;
    d.log = [this](const QString& component, const QString& level, const QString& message) {
      EXPECT_EQ(component, QStringLiteral("offline-mandate"));
      logs_.append(level + QLatin1Char(' ') + message);
    };
    d.debug = [](const QString&) {};
    return d;
  }
  static QCoro::Task<std::optional<ResolvedEndpoint>> resolved(std::optional<ResolvedEndpoint> endpoint) {
    co_return endpoint;
  }
  static QCoro::Task<ClientLink> wifi() { co_return ClientLink::wifi; }
  static QCoro::Task<void> nothing() { co_return; }

  OfflineSyncMandate mandate(const QString& slug, qint64 pending = 1, bool deleteAfterSync = false) {
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    MandateFields f;
    f.slug = slug;
    f.nasDeviceId = profile.deviceId;
    f.profileJson = mandateProfileJson(profile);
    // Created a day ago, well inside the 7 days; a test that wants an expiry sets expiresAt
    // itself.
    f.createdAt = CardTime::local(timers_.now().addDays(-1));
    f.deleteAfterSync = deleteAfterSync;
    f.pendingAtCreation = pending;
    return makeOfflineSyncMandate(std::move(f));
  }
  // Leaves what a sign-out would: the record in the namespace and the token pair under the
  // mandate's key. A second call for the same slug replaces the first record, which is how a test
  // makes a completed mandate active again. The token write passes through storage_ and so appears
  // in its writes.
  void leave(const OfflineSyncMandate& m, const fk::TokenPair& pair) {
    mandates_.write(m);
    test::runTask(MandateTokenStore(storage_, m.slug, m.nasDeviceId)
                      .save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)));
  }
  QString tokenKey(const QString& slug) const {
    return MandateTokenStore::keyFor(slug, QString::fromStdString(nas_.deviceId()));
  }

  // The NAS file f1 at version 3, its copy in the namespace edited after it was cached;
  // more rows as given.
  void editedNamespace(const QList<OfflineEntry>& more = {}) {
    fk::putEntry(nas_,
                 {.id = "f1",
                  .name = "report.txt",
                  .parentId = fk::kDefaultRootId,
                  .version = 3,
                  .updatedAt = "2026-03-01T08:00:00Z"},
                 std::string("as on the NAS"));
    const QString local = folder_ + QStringLiteral("/offline/nas/f1.txt");
    // The untouched copy, stamped a day before now; its 13 bytes match sizeBytes below.
    writeBytes(local, "as on the NAS", kNowMs - 86400000);
    OfflineEntry row;
    row.fileId = QStringLiteral("f1");
    row.name = QStringLiteral("report.txt");
    row.parentId = QStringLiteral("root");
    row.sizeBytes = 13;
    row.updatedAt = CardTime::parse(QStringLiteral("2026-03-05T12:00:00Z"));
    row.state = OfflineEntryState::cached;
    row.localPath = local;
    // Equal to the version on the NAS, so the upload meets no newer file there and brings it to
    // version 4.
    row.baseVersion = 3;
    // Checked twice: once on the untouched copy, then again after the rewrite an hour before now.
    // The returned row is passed on each time, so the second check starts from what the first one
    // found.
    row = checkDirty(row, DirtyCheckDeps{&timers_, {}})->entry;
    writeBytes(local, "edited while signed out", kNowMs - 3600000);
    row = checkDirty(row, DirtyCheckDeps{&timers_, {}})->entry;
    // A fatal failure here returns from this helper alone, not from the test that called it.
    ASSERT_EQ(row.localState, OfflineLocalState::edited);
    OfflineIndex index;
    index.entries.put(row.fileId, row);
    for (const OfflineEntry& e : more) index.entries.put(e.fileId, e);
    test::writeFile(offlineIndexPath(folder_), encodeOfflineIndex(index));
  }

  // Runs to the end on the virtual clock, so waits on timers_ need no real time.
  void drain() { test::runTaskVirtual(drainer_->drainAll(), timers_); }
  // The record must exist: the optional is dereferenced unchecked.
  MandateStatus statusOf(const QString& slug) { return mandates_.read(slug)->status; }
  // Covers the whole test, so the uploads of several drains add up.
  std::vector<fk::HttpRequest> uploads() const { return nas_.server().requests("POST", fk::kSingleUploadRoute); }

  fk::FakeNas nas_;
  fk::TokenPair interactive_;
  fk::TokenPair detached_;
  test::TempDir dir_;
  test::VirtualTimerSource timers_;
  // Declared after dir_, whose path it is built from, and before the two stores below, which are
  // initialised with it.
  UserNamespace names_;
  MandateStore mandates_{names_, [](const QString&) {}};
  RescueStateStore rescues_{names_};
  std::shared_ptr<RecordingStorage> storage_;
  RecordingNotifier notifier_;
  RecordingDeleter deleter_;
  QStringList logs_;
  QString slug_;
  QString folder_;
  bool reachable_ = true;
  int resolves_ = 0;
  // Declared last, after everything its Deps point to.
  std::unique_ptr<OfflineMandateDrainer> drainer_;
};

// Leaves two active mandates, one for each account, and expects just the signed-out account's to
// be worked on. The own mandate keeps its status and its tokens.
TEST_F(DrainerTest, AnotherAccountsEditsGoUpWithTheDetachedSessionAndComplete) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  // The signed-in user's own mandate is never drained.
  const QString own = UserNamespace::slugFor(QStringLiteral("uid-me"));
  leave(mandate(own), interactive_);
  drain();

  ASSERT_EQ(uploads().size(), 1u);
  // The detached token shows that the upload did not borrow the interactive session.
  EXPECT_EQ(uploads()[0].bearerToken(), detached_.accessToken);
  // The file started at version 3, so 4 means exactly one upload was taken.
  EXPECT_EQ(fk::entryOf(nas_, "f1")->version, 4);
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
  EXPECT_FALSE(storage_->inner.values().contains(tokenKey(slug_)));
  EXPECT_EQ(statusOf(own), MandateStatus::active);
  EXPECT_TRUE(storage_->inner.values().contains(tokenKey(own)));
  // One lookup for two mandates: the own one was passed over before any network step.
  EXPECT_EQ(resolves_, 1);
  EXPECT_TRUE(notifier_.shown.isEmpty());
  EXPECT_TRUE(deleter_.calls.isEmpty());  // not asked to delete
  const OfflineIndex index = decodeOfflineIndex(readFile(offlineIndexPath(folder_)));
  EXPECT_EQ(index.entries.values()[0].localState, OfflineLocalState::clean);
}

TEST_F(DrainerTest, ARenewalDuringTheDrainLandsInTheMandatesKey) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  // Drops the entry made by leave, so the count checked below is the renewal alone.
  storage_->writes.clear();
  // The stored access token no longer works, so the first upload is refused and the client has to
  // renew from the detached refresh token.
  nas_.expireAccessTokens();
  // The interactive session is gone; the detached one renews on its own.
  nas_.refuseRefreshToken(interactive_.refreshToken);
  drain();
  ASSERT_GE(uploads().size(), 2u);  // refused as expired, then again renewed
  const QString renewed = QString::fromStdString(uploads().back().bearerToken());
  EXPECT_NE(renewed, QString::fromStdString(detached_.accessToken));
  // Only the mandate's key took the renewed pair.
  ASSERT_EQ(storage_->writes.size(), 1);
  EXPECT_EQ(storage_->writes[0].first, tokenKey(slug_));
  EXPECT_TRUE(storage_->writes[0].second.contains(renewed));
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
}

// With the access token expired and its refresh token refused, the client reports an auth failure.
// The drainer then clears the tokens, records the reason and shows one notice.
TEST_F(DrainerTest, ARefusedSignInFailsTheMandateWithOneNotice) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  nas_.expireAccessTokens();
  nas_.refuseRefreshToken(detached_.refreshToken);
  drain();
  const OfflineSyncMandate failed = *mandates_.read(slug_);
  EXPECT_EQ(failed.status, MandateStatus::failed);
  EXPECT_EQ(failed.failureReason, QStringLiteral("the saved sign-in stopped working"));
  EXPECT_FALSE(storage_->inner.values().contains(tokenKey(slug_)));
  ASSERT_EQ(notifier_.shown.size(), 1);
  EXPECT_EQ(notifier_.shown[0].first, QStringLiteral("Files not saved"));
  EXPECT_EQ(notifier_.shown[0].second,
            QStringLiteral("1 file edited on this phone (last on 5 Mar 2026) couldn't be saved to Larkspen. Sign in "
                           "as that account to save them."));
  drain();  // a failed mandate is not drained again
  // Still 1 over both drains, because a failed record is passed over by the status check.
  EXPECT_EQ(notifier_.shown.size(), 1);
}

// The drainer compares with a strict greater-than. With expiresAt equal to now the upload still
// runs and the mandate completes; with expiresAt 1 ms before now it expires with a notice and no
// upload attempt.
TEST_F(DrainerTest, ExpiresOnlyStrictlyAfterItsTime) {
  struct Case {
    const char* why;
    qint64 afterMs;
    MandateStatus status;
    int notices;
  };
  const std::vector<Case> cases = {{"at its expiry", 0, MandateStatus::completed, 0},
                                   {"a millisecond later", 1, MandateStatus::expired, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Set up anew for each case, since the first one uploads the edit and ends the mandate.
    editedNamespace();
    OfflineSyncMandate m = mandate(slug_);
    m.expiresAt = CardTime(timers_.now().addMSecs(-c.afterMs));
    leave(m, detached_);
    notifier_.shown.clear();
    drain();
    const OfflineSyncMandate after = *mandates_.read(slug_);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(notifier_.shown.size(), c.notices);
    // Holds in both cases: completing and expiring both clear the token key.
    EXPECT_FALSE(storage_->inner.values().contains(tokenKey(slug_)));
    if (c.status == MandateStatus::expired) {
      EXPECT_EQ(after.failureReason, QStringLiteral("the 7-day background-saving limit was reached"));
    }
  }
}

// Checks both sides of the rule that an empty index proves nothing when edits were pending.
TEST_F(DrainerTest, DeleteAfterSyncWantsProofOfEverySavedRow) {
  // An empty index for a mandate made with 3 pending edits: completed, folder kept.
  test::writeFile(offlineIndexPath(folder_), R"({"pins":{},"entries":{}})");
  leave(mandate(slug_, 3, true), detached_);
  drain();
  // No rows means no unsaved row, so the mandate completes; the 0 rows against 3 pending edits
  // then stop the delete.
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
  EXPECT_TRUE(deleter_.calls.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(folder_));

  // The uploaded edit and a clean row still pending: saved, so the namespace goes.
  OfflineEntry pending;
  pending.fileId = QStringLiteral("f2");
  pending.name = QStringLiteral("later.txt");
  pending.parentId = QStringLiteral("root");
  pending.updatedAt = CardTime::parse(QStringLiteral("2026-03-01T08:00:00Z"));
  editedNamespace({pending});
  leave(mandate(slug_, 1, true), detached_);
  drain();
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
  // One call over both drains, so the first one did not ask for a delete.
  EXPECT_EQ(deleter_.calls, QStringList{slug_});
  // The 2 is the number of index rows, f1 and f2; just f1 had an edit to upload.
  EXPECT_TRUE(logs_.contains(QStringLiteral("info offline: deleted namespace ") + slug_ +
                             QStringLiteral(" after background sync (2 files confirmed on NAS)")));
}

// The record is written as completed before the delete is tried, so a refusal changes neither the
// status nor the uploaded edit. It shows up as a warning in the log.
TEST_F(DrainerTest, ARefusedDeleteKeepsTheFilesAndSaysWhy) {
  editedNamespace();
  leave(mandate(slug_, 1, true), detached_);
  RefusingNamespaceDeleter refusing;
  OfflineMandateDrainer::Deps d = deps();
  d.deleter = &refusing;
  drainer_ = std::make_unique<OfflineMandateDrainer>(std::move(d));
  drain();
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
  // A single line: the refusal returns before the info line about a deleted namespace.
  ASSERT_EQ(logs_.size(), 1);
  EXPECT_TRUE(logs_[0].startsWith(QStringLiteral("warn offline: refused to delete namespace ") + slug_ +
                                  QStringLiteral(" after background sync, files kept: ")));
  EXPECT_TRUE(QFileInfo::exists(folder_ + QStringLiteral("/offline/nas/f1.txt")));
}

TEST_F(DrainerTest, UnreachableOrUnreadableMandatesStayAsTheyAre) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  // The lookup gives no endpoint, so the drainer returns before it builds a client, and the
  // mandate stays active.
  reachable_ = false;
  drain();
  EXPECT_EQ(statusOf(slug_), MandateStatus::active);
  EXPECT_TRUE(uploads().empty());

  const QString path = folder_ + QStringLiteral("/sync_mandate.json");
  QByteArray text = readFile(path);
  // Puts a status in the record that the drainer does not handle. Were the text not found, the
  // mandate would still be active and the reachable NAS would receive an upload, failing the last
  // check.
  text.replace(R"("status":"active")", R"("status":"paused")");
  test::writeFile(path, text);
  reachable_ = true;
  drain();
  // Compared byte for byte, so even a rewrite with the same meaning would fail.
  EXPECT_EQ(readFile(path), text);
  EXPECT_TRUE(uploads().empty());
}

TEST_F(DrainerTest, OverlappingDrainsJoinTheRunningOne) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  // Takes the drainer as a parameter and captures nothing: captures live in the lambda object, not
  // in the coroutine frame, and could be gone after a suspension.
  auto both = [](OfflineMandateDrainer* drainer) -> QCoro::Task<void> {
    QCoro::Task<DrainReport> first = drainer->drainAll();
    // Called before the first is awaited, so it finds running_ set and waits on the same result. A
    // second drain of its own would read the still active mandate and look up the endpoint again.
    QCoro::Task<DrainReport> second = drainer->drainAll();
    co_await std::move(first);
    co_await std::move(second);
  };
  test::runTaskVirtual(both(drainer_.get()), timers_);
  EXPECT_EQ(resolves_, 1);
  EXPECT_EQ(uploads().size(), 1u);
}

// Signs the account in after its mandate has ended, once by expiry and once by completion. Both
// records become cancelled, but just the expiry leaves a rescue outcome.
TEST_F(DrainerTest, BindingTheAccountAgainCancelsAndLeavesTheRescueOfAnExpiry) {
  struct Case {
    const char* why;
    qint64 expiredAgoMs;  // < 0: not expired
    std::optional<RescueOutcome> rescue;
  };
  const std::vector<Case> cases = {
      {"after an expiry", 1,
       RescueOutcome{MandateStatus::expired, QStringLiteral("the 7-day background-saving limit was reached")}},
      {"after a completion", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The guard of the round before bound uid-other, whose mandate a drain would then pass over as
    // the owner's.
    names_.setCurrentUid(QStringLiteral("uid-me"));
    editedNamespace();
    OfflineSyncMandate m = mandate(slug_);
    if (c.expiredAgoMs > 0) m.expiresAt = CardTime(timers_.now().addMSecs(-c.expiredAgoMs));
    leave(m, detached_);
    drain();
    // Makes sure the mandate ended before the sign-in; an active one would be cancelled without a
    // rescue in either case.
    ASSERT_NE(statusOf(slug_), MandateStatus::active);

    // The guard binds the account: migration, registry, then the cancellation.
    UsersRegistry registry(names_, timers_);
    LocalIdentityGuard::Deps g;
    // Apart from storage_, so nothing the guard stores mixes with the mandate's tokens.
    g.storage = std::make_shared<MemorySecureStorage>();
    g.timers = &timers_;
    g.userNamespace = &names_;
    g.registry = &registry;
    QStringList steps;
    g.migrateOfflineNamespace = [this, &steps](QString uid, std::optional<QString> previous) {
      steps.append(QStringLiteral("migrate"));
      migrateOfflineNamespace(names_, uid, previous);
      return DrainerTest::nothing();
    };
    g.cancelMandateForOwner = [this, &steps, &registry](QString uid) {
      // Looks at the registry at the moment of the call, so the recorded step proves the order and
      // not just that both happened.
      steps.append(registry.all().contains(UserNamespace::slugFor(uid)) ? QStringLiteral("cancel after registry")
                                                                        : QStringLiteral("cancel"));
      return drainer_->cancelMandateForOwner(std::move(uid));
    };
    g.log = [](const LogEntry&) {};
    LocalIdentityGuard guard(std::move(g));
    test::runTaskVirtual(guard.ensure(QStringLiteral("uid-other")), timers_);
    // Polled, so the check holds whether or not ensure waits for the cancellation.
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(slug_) == MandateStatus::cancelled; }));
    EXPECT_EQ(steps, (QStringList{"migrate", "cancel after registry"}));
    EXPECT_EQ(rescues_.read(QStringLiteral("uid-other")), c.rescue);
    EXPECT_FALSE(mandates_.read(slug_)->failureReason);
    // Otherwise the outcome of the expiry round would still be there in the completion round,
    // which expects none.
    QFile::remove(folder_ + QStringLiteral("/rescue_outcome.json"));
  }
}

// The flag must outlive the task, and it stays false if the awaited task throws.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

// Holds the upload at the NAS to stop a drain halfway, then starts one wait on the busy namespace
// and one on a different slug.
TEST_F(DrainerTest, AWaitForANamespaceEndsWithTheDrainOfThatNamespace) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  fk::Fault held;
  held.hold = true;
  nas_.server().setFault("POST", fk::kSingleUploadRoute, held);
  QCoro::Task<DrainReport> draining = drainer_->drainAll();
  // From here on the drain is known to be suspended inside an upload, with busySlug_ set.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", fk::kSingleUploadRoute) == 1; }));
  EXPECT_EQ(drainer_->busySlug(), slug_);
  bool thisOne = false;
  bool another = false;
  QCoro::Task<void> waiting = flagWhenDone(drainer_->untilIdle(slug_), &thisOne);
  // This slug is not the busy one, so untilIdle finishes without waiting.
  QCoro::Task<void> other = flagWhenDone(drainer_->untilIdle(QStringLiteral("u-00000000000000ff")), &another);
  // Gives both waits the chance to finish, so the false flag below means the wait is really
  // blocked.
  test::drainEvents();
  EXPECT_TRUE(another);
  EXPECT_FALSE(thisOne);
  // The fault goes before the held request is released, so that a later upload is not held as
  // well.
  nas_.server().clearFault("POST", fk::kSingleUploadRoute);
  nas_.server().release("POST", fk::kSingleUploadRoute);
  test::runTaskVirtual(std::move(draining), timers_);
  // The wait may resume a little after the drain itself is done, hence the polling.
  ASSERT_TRUE(test::waitUntil([&] { return thisOne; }));
  EXPECT_EQ(statusOf(slug_), MandateStatus::completed);
}

// The account signs in again while its drain waits on the NAS: the refusal that
// follows does not turn the cancelled record into a failed one, nor notify.
TEST_F(DrainerTest, ASignInDuringTheDrainKeepsTheMandateCancelled) {
  editedNamespace();
  leave(mandate(slug_), detached_);
  // Both tokens are made useless beforehand, but the held request delays the refusal until after
  // the cancellation.
  nas_.expireAccessTokens();
  nas_.refuseRefreshToken(detached_.refreshToken);
  fk::Fault held;
  held.hold = true;
  nas_.server().setFault("POST", fk::kSingleUploadRoute, held);
  QCoro::Task<DrainReport> draining = drainer_->drainAll();
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", fk::kSingleUploadRoute) == 1; }));
  // Cancels while the drain is suspended; the tokens are cleared and the record is rewritten under
  // it.
  test::runTaskVirtual(drainer_->cancelMandateForOwner(QStringLiteral("uid-other")), timers_);
  ASSERT_EQ(statusOf(slug_), MandateStatus::cancelled);
  nas_.server().clearFault("POST", fk::kSingleUploadRoute);
  nas_.server().release("POST", fk::kSingleUploadRoute);
  test::runTaskVirtual(std::move(draining), timers_);
  // When the drain comes to end the mandate it reads the record again, finds it no longer active
  // and returns before the write and the notice.
  EXPECT_EQ(statusOf(slug_), MandateStatus::cancelled);
  EXPECT_TRUE(notifier_.shown.isEmpty());
  // The mandate was still active when cancelled, neither failed nor expired, so there was no
  // outcome to leave.
  EXPECT_FALSE(rescues_.read(QStringLiteral("uid-other")));
}

}  // namespace
}  // namespace lk
