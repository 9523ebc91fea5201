// Folder sync's passes and pulls, against references measured in the same run:
// - a pass over 100,000 unchanged files (the scan, the NAS index of the fake read twice,
//   the diff and the stored outcome) against the scan alone; goal: within 1.5x;
// - a pull of a 256 MiB file from the fake (every chunk downloaded, checked and written,
//   the whole file's checksum) against chunking and hashing the same bytes from a local
//   file; goal: at least half its throughput (a ratio of at most 2).
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "bench_support.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/sha256.h"
#include "fake_nas_bench.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/files/files_repository.h"
#include "features/sync/content_chunker.h"
#include "features/sync/local_indexer.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_store_files.h"
#include "features/sync/sync_throttle_store.h"
#include "features/sync/sync_transfer.h"
#include "support/test_support.h"

namespace {

// Measures folder sync on top of SyncBench, which joins a fake NAS, a pair store, a transfer and
// an agent around one pair. For the unchanged pass, UnchangedTree puts identical files on disk and
// in the NAS index and runs one pass to fill the baseline; later passes are then timed against a
// bare scan. For the pull, one generated file is placed on the NAS and in a local copy, and
// pullChange is timed against running the copy through the chunker. The ids sf-1, sync-root and
// pair-1 link the NAS state, the pair and the calls.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr qint64 kPullBytes = qint64(256) << 20;

// Registers sync-root as a directory entry first, then as the sync folder sf-1. SyncBench::pair
// names both ids, so a change here has to be made there too.
void installSync(lk::fakes::FakeNas& nas) {
  lk::fakes::installSyncRoutes(nas);
  lk::fakes::FakeEntry root;
  root.id = "sync-root";
  root.name = "Synced";
  root.parentId = lk::fakes::kDefaultRootId;
  root.isDir = true;
  lk::fakes::putEntry(nas, root);
  lk::fakes::SyncRouteState& st = lk::fakes::syncRouteState(nas);
  std::lock_guard lock(st.mutex);
  st.folders.push_back({"sf-1", "sync-root", true});
}

// The fake NAS, the repositories, the transfer and the agent of one pair.
struct SyncBench {
  // Members are built in declaration order and destroyed in reverse. The NAS comes first because
  // those below use its timers; the agent comes last because it points at the store and reaches
  // the rest through callbacks. These callbacks capture this, so a SyncBench must stay at its
  // address and not be copied or moved.
  lk::bench::SignedInNas nas{installSync};
  lk::test::TempDir dir;
  std::shared_ptr<lk::SyncRepository> repo =
      std::make_shared<lk::SyncRepository>([this] { return nas.client; }, nas.timers);
  std::shared_ptr<lk::FilesRepository> files =
      std::make_shared<lk::FilesRepository>([this] { return nas.client; }, nullptr, nas.timers);
  // Has to precede the transfer, which keeps a pointer to it.
  lk::SecureSyncThrottleStore throttle{std::make_shared<lk::MemorySecureStorage>()};
  std::shared_ptr<lk::SyncTransfer> transfer = std::make_shared<lk::SyncTransfer>(lk::SyncTransfer::Deps{
      .repository = [this] { return repo; },
      .files = [this] { return files; },
      .throttle = &throttle,
      .timers = &nas.timers,
      .clock = {},
      .wait = {},
  });
  lk::FileSyncPairStore store{lk::FileSyncPairStore::Deps{.folder = dir.path(),
                                                          .files = std::make_shared<lk::DiskSyncStoreFiles>(),
                                                          .timers = &nas.timers,
                                                          .debug = [](const QString&) {}}};
  lk::FolderSyncAgent agent{lk::FolderSyncAgent::Deps{
      .store = &store,
      .repository = [this] { return repo; },
      .transfer = [this] { return transfer; },
      .files = [this] { return files; },
      .nasDeviceId = {},
      .timers = &nas.timers,
      .makeIndexer = {},
      .makeWatcher = {},
  }};

  // A subfolder, because the store keeps its own files in dir itself and a scan of the pair must
  // not meet them. The path is only composed here; users create the directory.
  QString root() const { return dir.path() + QStringLiteral("/local"); }
  // Built from constants on each call, so it carries no sync state; to see what a pass recorded,
  // read the pair back from the store.
  lk::SyncPair pair() const {
    lk::SyncPair p;
    p.id = QStringLiteral("pair-1");
    p.syncFolderId = QStringLiteral("sf-1");
    p.nasFolderId = QStringLiteral("sync-root");
    p.localRoot = root();
    return p;
  }
};

// 100,000 small files, the same on both sides and in the baseline.
struct UnchangedTree {
  SyncBench sync;
  bool ok = false;

  UnchangedTree() {
    nlohmann::json entries = nlohmann::json::object();  // an ordered one looks keys up one by one
    for (int f = 0; f < kFolders; ++f) {
      const QString folder = sync.root() + QStringLiteral("/d%1").arg(f);
      QDir().mkpath(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        // The content is the file's running number: folder 3, file 7 holds "3007", 4 bytes. No two
        // files share content, so their checksums differ as well.
        const QByteArray bytes = QByteArray::number(f * kFilesPerFolder + i);
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        // Checksum and size come from the bytes just written, so they agree with the disk. Mtime
        // is a fixed text, unrelated to the time the local file gets.
        entries[QStringLiteral("d%1/f%2.txt").arg(f).arg(i).toStdString()] = {
            {"Version", 1},
            {"Checksum", lk::fakes::fakeSha256Hex(bytes.toStdString())},
            {"Size", bytes.size()},
            {"Mtime", "2024-05-01T12:00:00Z"}};
      }
    }
    {
      // The inner block releases the lock before the first pass makes the fake answer from this
      // state.
      lk::fakes::SyncRouteState& st = lk::fakes::syncRouteState(sync.nas.nas);
      std::lock_guard lock(st.mutex);
      st.entries["sf-1"] = nlohmann::ordered_json(entries);
    }
    lk::test::runTask(sync.store.put(sync.pair()), 600000);
    lk::test::runTask(sync.store.flush(), 600000);
    // The first pass finds every file equal on both sides and keeps it in the baseline.
    lk::test::runTask(sync.agent.syncNow(QStringLiteral("pair-1")), 600000);
    ok = lk::test::runTask(sync.store.baseline(QStringLiteral("pair-1")), 600000).size() == kFiles;
  }
};

void BM_UnchangedPassVersusScan(benchmark::State& state) {
  // Static, so the costly tree is built on the first call and kept until the program exits, even
  // if the benchmark function is entered again.
  static UnchangedTree tree;
  if (!tree.ok) {
    state.SkipWithError("the first pass did not take every file into the baseline");
    return;
  }
  // Read once outside the timed part, and given to the reference scan so that it too knows the
  // files from before.
  const lk::Baseline baseline = lk::test::runTask(tree.sync.store.baseline(QStringLiteral("pair-1")), 600000);
  // The server counts from its start, so the check below compares with this value instead of zero.
  const int uploadsBefore = tree.sync.nas.nas.server().requestCount("POST", "/api/v1/sync/chunks");
  lk::bench::reportRatio(
      state, [&] { lk::test::runTask(tree.sync.agent.syncNow(QStringLiteral("pair-1")), 600000); },
      [&] {
        // A new indexer each time, so nothing it holds passes from one scan to the next.
        lk::LocalIndexer indexer;
        benchmark::DoNotOptimize(lk::test::runTask(indexer.scan(tree.sync.root(), baseline), 600000).size());
      });
  const lk::SyncPair after = lk::test::runTask(tree.sync.store.pairs(), 600000).value(0);
  if (after.state != lk::SyncPairState::idle ||
      tree.sync.nas.nas.server().requestCount("POST", "/api/v1/sync/chunks") != uploadsBefore)
    state.SkipWithError("the unchanged pass did not end idle without transfers");
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_UnchangedPassVersusScan)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PullVersusLocalChunking(benchmark::State& state) {
  SyncBench sync;
  QDir().mkpath(sync.root());
  QByteArray content(kPullBytes, Qt::Uninitialized);
  // A linear generator modulo 2^32, of which the top byte is kept because the low bits repeat
  // after short periods. The first step gives x = 1015568748, hence the byte 60. With an odd
  // increment and a multiplier that is 1 modulo 4, the state does not recur within the 2^28 bytes
  // made here.
  quint32 x = 1;
  for (qint64 i = 0; i < content.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    content[i] = char(x >> 24);
  }
  const QString checksum = QString::fromLatin1(lk::Sha256::hashHex(content));
  const std::string fileId =
      lk::fakes::putSyncFile(sync.nas.nas, "sf-1", "big.bin", content.toStdString(), "2024-05-01T12:00:00Z");
  // Beside the synced root, not in it, so it is no part of the pair's tree.
  const QString local = sync.dir.path() + QStringLiteral("/reference.bin");
  {
    QFile file(local);
    file.open(QIODevice::WriteOnly);
    file.write(content);
  }
  // The checksum, the NAS file and the local copy are done by now; this frees 256 MiB before the
  // timing starts.
  content.clear();
  auto writes = std::make_shared<lk::SelfWriteSet>();
  const lk::NasPullEntry entry{QString::fromStdString(fileId), QStringLiteral("big.bin"), checksum};
  const QString target = sync.root() + QStringLiteral("/big.bin");
  lk::bench::reportRatio(
      state,
      [&] {
        // Read anew in each round: at first the target does not exist, later it is the file the
        // round before left.
        const std::optional<lk::LocalFileStatus> seen = lk::localFileStatus(target);
        lk::test::runTask(sync.transfer->pullChange(sync.pair(), entry, writes, seen), 600000);
      },
      [&] {
        // Captures nothing and takes the path by value, so the coroutine owns what it needs across
        // its suspensions.
        auto count = [](QString path) -> QCoro::Task<int> {
          int chunks = 0;
          auto stream = lk::chunkStream(lk::fileBlocks(path));
          // Both begin() and the increment are awaited, which a range-based for loop cannot do.
          // Stepping to the end draws every block through the chunker; the count gives the loop a
          // result to return.
          auto it = co_await stream.begin();
          while (it != stream.end()) {
            ++chunks;
            co_await ++it;
          }
          co_return chunks;
        };
        benchmark::DoNotOptimize(lk::test::runTask(count(local), 600000));
      });
  if (QFileInfo(target).size() != kPullBytes) state.SkipWithError("the pulled file is incomplete");
  state.counters["mib"] = double(kPullBytes >> 20);
}
BENCHMARK(BM_PullVersusLocalChunking)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
