// A process killed at any moment of a pull leaves the target whole, as it was or as
// the NAS has it, and a leftover temporary file that the next scan neither indexes nor
// syncs: the puller runs as a child (this binary again) against the fake NAS of the
// parent, slowed by a download limit, and is killed with SIGKILL.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

#include "core/storage/memory_secure_storage.h"
#include "core/utils/sha256.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/files/files_repository.h"
#include "features/sync/local_indexer.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_throttle_store.h"
#include "features/sync/sync_transfer.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Also selects the role of the process: when it is unset the child test skips, and when set its
// newline-separated values become the arguments of pullForever, in this order.
constexpr const char* kVariable = "LK_SYNC_PULL_KILL";  // root, base URL, token, file id

// Makes 1 MiB of bytes that depend on the seed alone, so parent and child get the same content
// without passing it along. Seed 1 is the NAS's version, seed 2 the local one.
QByteArray contentOf(quint32 seed) {
  QByteArray bytes(1 << 20, Qt::Uninitialized);
  quint32 x = seed;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

QCoro::Task<void> pullForever(QStringList args) {
  QtTimerSource timers;
  std::shared_ptr<HttpClient> client = test::nasTestClient(args[1].toStdString(), args[2].toStdString(), timers);
  auto repo = std::make_shared<SyncRepository>([client] { return client; }, timers);
  auto storage = std::make_shared<MemorySecureStorage>();
  SecureSyncThrottleStore throttle(storage);
  co_await throttle.write(SyncThrottle{0, 4096});  // 4 MiB/s: a pull takes about 250 ms
  SyncTransfer transfer(SyncTransfer::Deps{.repository = [repo] { return repo; },
                                           .files = {},
                                           .throttle = &throttle,
                                           .timers = &timers,
                                           .clock = {},
                                           .wait = {}});
  SyncPair pair;
  pair.id = QStringLiteral("pair-1");
  pair.syncFolderId = QStringLiteral("sf-1");
  pair.localRoot = args[0];
  auto writes = std::make_shared<SelfWriteSet>();
  // The hash is computed from seed 1 again and so matches the file that the parent put on the fake
  // NAS.
  const NasPullEntry entry{args[3], QStringLiteral("doc.bin"), QString::fromLatin1(Sha256::hashHex(contentOf(1)))};
  std::printf("pulling\n");
  // Output to a pipe is buffered; without the flush the parent would keep waiting for this word,
  // from which it times the kill.
  std::fflush(stdout);
  for (;;) {
    // The status is read anew for each round, since the pull before may have replaced the file.
    const std::optional<LocalFileStatus> seen = localFileStatus(args[0] + QStringLiteral("/doc.bin"));
    co_await transfer.pullChange(pair, entry, writes, seen);
  }
}

TEST(SyncPullKill, ChildPullsUntilKilled) {
  const QString task = qEnvironmentVariable(kVariable);
  // In an ordinary run of the suite this test has nothing to do; it works only when the parent
  // starts it with the variable set.
  if (task.isEmpty()) GTEST_SKIP() << "the puller of KilledPullsLeaveTheTargetWhole";
  test::runTask(pullForever(task.split(u'\n')), 600000);
}

TEST(SyncPullKill, KilledPullsLeaveTheTargetWhole) {
  fakes::FakeNas nas;
  fakes::installSyncRoutes(nas);
  fakes::FakeEntry root;
  root.id = "sync-root";
  root.name = "Synced";
  root.parentId = fakes::kDefaultRootId;
  root.isDir = true;
  fakes::putEntry(nas, root);
  {
    // The block ends the lock before the calls below use the NAS again.
    fakes::SyncRouteState& st = fakes::syncRouteState(nas);
    std::lock_guard lock(st.mutex);
    st.folders.push_back({"sf-1", "sync-root", true});
  }
  const QByteArray theirs = contentOf(1);
  const QByteArray mine = contentOf(2);
  const std::string fileId = fakes::putSyncFile(nas, "sf-1", "doc.bin", theirs.toStdString(), "2024-05-01T12:00:00Z");
  const std::string token = nas.signIn(nas.addUser("me@example.test", "Me", "owner").id).accessToken;
  test::TempDir dir;
  const QString target = dir.path() + QStringLiteral("/doc.bin");
  test::writeFile(target, mine);
  // The fixed seed repeats the same delays in every run, though where a kill lands still depends
  // on the machine's timing.
  QRandomGenerator random(20261228);
  int sawTemporary = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kVariable),
               QStringList{dir.path(), QString::fromStdString(nas.baseUrl()), QString::fromStdString(token),
                           QString::fromStdString(fileId)}
                   .join(u'\n'));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SyncPullKill.ChildPullsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    // The output is collected because the word may arrive in pieces. The loop also ends when the
    // child exits early, and the assertion after it then shows what the child printed.
    while (!out.contains("pulling") && child.state() == QProcess::Running) {
      child.waitForReadyRead(1000);
      out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("pulling")) << out.toStdString() << child.readAllStandardError().toStdString();
    // The delay is 20 to 399 ms against a pull of about 250 ms, so kills can land early in the
    // first pull, late in it or after it.
    QThread::msleep(random.bounded(20, 400));
    child.kill();
    // The child must be gone before the target is read, or it could still be changing the file.
    child.waitForFinished(10000);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    EXPECT_TRUE(now == mine || now == theirs) << "a torn target of " << now.size() << " bytes";
    // A leftover is counted, not treated as a failure. It is not removed either, so the next child
    // starts beside it and a later round may count it again.
    if (QFile::exists(target + QStringLiteral(".sync-tmp"))) ++sawTemporary;
    // The next scan sees the target only.
    LocalIndexer indexer;
    const IndexMap index = test::runTask(indexer.scan(dir.path(), {}));
    EXPECT_EQ(index.keys(), QStringList{"doc.bin"});
    // The temporary file must be passed over silently: neither an index key nor a skip note may
    // come from it.
    EXPECT_TRUE(indexer.skipNotes().isEmpty());
    test::writeFile(target, mine);  // the next round starts from the local version again
  }
  // Without this check the test could pass with kills that all missed the time when a temporary
  // file exists.
  EXPECT_GT(sawTemporary, 0);  // some kills landed inside a pull
}

}  // namespace
}  // namespace lk
