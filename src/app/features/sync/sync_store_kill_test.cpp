// A process killed at any moment while it writes pairs and baselines leaves complete
// files: the writer runs as a child (this binary again), killed with SIGKILL.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

#include "core/utils/json/json_read.h"
#include "features/sync/sync_models.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_store_files.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Names the folder the child writes to. It is unset in a normal run, where the writer test skips
// itself.
constexpr const char* kDirVariable = "LK_SYNC_KILL_DIR";

// Has no way out of its loop: it ends by an exception, the caller's limit or the kill.
QCoro::Task<void> writeForever(QString folder) {
  test::VirtualTimerSource timers;
  FileSyncPairStore store(FileSyncPairStore::Deps{
      .folder = folder, .files = std::make_shared<DiskSyncStoreFiles>(), .timers = &timers, .debug = {}});
  // What an earlier, killed child left must read back whole.
  const QList<SyncPair> before = co_await store.pairs();
  // The parent waits for this text before it starts its countdown, so it appears only once the old
  // files were read back. The flush is needed because output to a pipe is buffered.
  std::printf("writing after %d pairs\n", int(before.size()));
  std::fflush(stdout);
  Baseline baseline;
  // Many entries make each baseline write longer, and so give the kill more chance to land inside
  // one.
  for (int k = 0; k < 3000; ++k) {
    LocalIndexEntry entry;
    entry.path = QStringLiteral("folder/file-%1.txt").arg(k);
    entry.size = k;
    baseline.insert(entry.path, entry);
  }
  // Pairs rotate over 30 ids with roots of over 20000 characters, so the pairs file grows to more
  // than 600 kB. Baselines rotate over three ids, so files are soon replaced and not just created.
  for (int i = 0;; ++i) {
    SyncPair pair;
    pair.id = QStringLiteral("pair-%1").arg(i % 30);
    pair.localRoot = QStringLiteral("/home/u/") + QString(20000 + i % 500, u'x');
    pair.conflictCount = i;
    co_await store.put(pair);
    co_await store.flush();
    baseline[QStringLiteral("folder/file-%1.txt").arg(i % 3000)].version = i;
    const QString id = QStringLiteral("pair-%1").arg(i % 3);
    co_await store.putBaseline(id, baseline);
  }
}

TEST(SyncStoreKill, ChildWritesUntilKilled) {
  const QString folder = qEnvironmentVariable(kDirVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "the writer of KilledWritersLeaveCompleteFiles";
  test::runTask(writeForever(folder), 600000);
}

void expectComplete(const QString& folder) {
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // Tested before the skip below, so it holds for hidden names too.
    EXPECT_FALSE(name.contains(".corrupt-"));
    if (name.startsWith('.')) continue;  // a temporary the kill left behind
    QFile file(folder + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    try {
      // A file that decodes to nothing fails as well as one that does not parse.
      if (name == "sync_pairs.json")
        EXPECT_FALSE(sync_json::decodePairs(bytes).isEmpty());
      else
        EXPECT_FALSE(sync_json::decodeBaseline(bytes).isEmpty());
    } catch (const JsonFormatError& e) {
      ADD_FAILURE() << "torn file: " << e.what();
    }
  }
}

TEST(SyncStoreKill, KilledWritersLeaveCompleteFiles) {
  test::TempDir dir;
  // The fixed seed repeats the same delays in each run, though where the kill lands still varies.
  QRandomGenerator random(20260305);
  // All rounds share one folder, so each child starts from what the killed one before it left.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDirVariable), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SyncStoreKill.ChildWritesUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    // Output is collected because the text may arrive in pieces. The loop also ends when the child
    // exits early, and the assertion below then shows its output.
    while (!out.contains("writing after") && child.state() == QProcess::Running) {
      child.waitForReadyRead(1000);
      out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("writing after")) << out.toStdString() << child.readAllStandardError().toStdString();
    // The upper bound is excluded, so the delay is 2 to 79 ms.
    QThread::msleep(random.bounded(2, 80));
    child.kill();
    // The files are checked only after the child is gone and can no longer change them.
    child.waitForFinished(10000);
    expectComplete(dir.path());
  }
  // An empty folder would pass the checks in each round; this shows that the writers did produce a
  // pairs file.
  EXPECT_TRUE(QFile::exists(dir.path() + "/sync_pairs.json"));
}

}  // namespace
}  // namespace lk
