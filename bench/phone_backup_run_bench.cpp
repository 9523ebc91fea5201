// Backup runs against a fake-nas process: 2,000 small photo parts, and one 1 GiB video
// read from a file, each against OpenSSL's single-core SHA-256 of the same bytes
// (`openssl dgst -sha256`). A run hashes every byte three times (the checksum the check
// sends, each upload piece, the whole file), so the throughput ratio caps near one
// third; the goal for the video is 0.25 or more, with a peak memory growth of about one
// piece. Far below means copies or stalls.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "core/device/memory_photo_library.h"
#include "core/notifications/local_notifier.h"
#include "core/storage/memory_secure_storage.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_run.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
#include "features/phone_backup/photo_library_asset_source.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/upload_process.h"

namespace {

using namespace lk;

// Times whole phone backup runs beside an openssl digest of the same bytes. A benchmark fills a
// photo library, has a reference file with identical content on disk, and hands both to benchRun,
// which starts a fake NAS, wires one client, uploader and files repository to it, and lets
// reportRatio time the two sides. Those objects serve all rounds, while the job, target folder,
// ledger and run store are made anew in a round. The ids album-1 and drive-1 tie the job from
// newJob to the library's album and the drive list.
constexpr qint64 kGiB = qint64(1) << 30;
constexpr int kSmallParts = 2000;
constexpr qint64 kSmallBytes = 64 * 1024;

// Already finished when awaited, so the uploader callback that returns it adds no delay.
QCoro::Task<void> noWait() { co_return; }

class SilentNotifier final : public LocalNotifier {
public:
  QCoro::Task<void> show(QString, QString, LocalNotificationChannel, std::optional<QString>) override { co_return; }
};

// A byte depends on its absolute offset at + i, so adjoining calls form one continuous stream:
// patterned(65536, n) goes on where patterned(0, 65536) ended. The cast keeps bits 24 to 31 of the
// product: offset 1 gives 158, offset 2 gives 316, kept as 60. Offsets near 2^30 give products of
// about 2.9e18, still inside qint64.
QByteArray patterned(qint64 at, qsizetype size) {
  QByteArray piece(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) piece[i] = static_cast<char>(((at + i) * 2654435761u) >> 24);
  return piece;
}

// Blocks until the tool ends. dgst prints a label with the path before the digest, so the last
// word of the trimmed output is the hex digest.
QString opensslDigest(const QString& path) {
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
  openssl.waitForFinished(600000);
  return QString::fromLatin1(openssl.readAllStandardOutput().trimmed().split(' ').last());
}

// The repository creates the job from the draft, then a folder called name is made under the NAS
// root and its id is set on the returned copy. That id is not sent back to the repository: the run
// learns it from the job it is handed.
QCoro::Task<PhoneBackup> newJob(PhoneBackupRepository& repository, FilesRepository& files, QString name) {
  BackupDraft draft;
  draft.sources = {{BackupSourceKind::album, QStringLiteral("album-1"), QStringLiteral("Camera"), 0, 0}};
  draft.driveId = QStringLiteral("drive-1");
  draft.destinationFolderId = QStringLiteral("root");
  draft.settings.wifiOnly = false;
  QList<PhoneBackup> made = co_await repository.create(draft, QStringLiteral("bench"));
  FileEntry folder = co_await files.mkdir(QStringLiteral("root"), name);
  PhoneBackup job = made.value(0);
  job.targetFolderId = folder.id;
  co_return job;
}

// One run of the album over a fresh job and ledger; the parts uploaded.
void benchRun(benchmark::State& state, const QString& host, std::shared_ptr<MemoryPhotoLibrary> library,
              const QString& referenceFile, qint64 totalBytes) {
  test::FakeNasProcess nas(QStringLiteral(LK_FAKE_NAS_BINARY), host);
  if (!nas.ready()) {
    state.SkipWithError("fake-nas did not start");
    return;
  }
  // Declared before the client, the uploader and the files repository that are handed it: locals
  // are destroyed in reverse order, so it outlives them.
  QtTimerSource timers;
  auto client = test::nasTestClient(nas.baseUrl(), nas.accessToken(), timers);
  Uploader uploader([&] { return client; }, nullptr, [] { return false; }, [] { return noWait(); }, timers);
  auto files = std::make_shared<FilesRepository>(
      [&] { return client; }, [&](const std::optional<QString>&) -> Uploader& { return uploader; }, timers);
  auto repository = std::make_shared<PhoneBackupRepository>(client);
  auto assets = std::make_shared<PhotoLibraryAssetSource>(library);
  int round = 0;
  QTemporaryDir ledgerDir;
  // VmHWM is the high-water mark of resident memory and does not fall when memory is freed. Read
  // after the library is filled, it leaves the parts already held there out of the growth.
  const double hwmBefore = lk::bench::statusKb("VmHWM");
  RunOutcome outcome = RunOutcome::failed;
  lk::bench::reportRatio(
      state,
      [&] {
        // Rounds get the folders 1, 2 and so on, so a ledger starts empty and has no checksum from
        // an earlier round to reuse.
        const QString folder = ledgerDir.filePath(QString::number(++round));
        QDir().mkpath(folder);
        // Built inside the timed function, so the NAS calls of newJob count towards the run's
        // time. The run takes these by move, hence a new set in each round.
        RunDeps deps;
        deps.backup = test::runTask(newJob(*repository, *files, QStringLiteral("bench-%1").arg(round)), 60000);
        deps.assets = assets;
        deps.folders = std::make_shared<FakePhoneFolderSource>();
        deps.ledger = std::make_shared<FileBackupChecksumLedger>([folder] { return folder; });
        deps.repository = repository;
        deps.files = files;
        deps.runStore = std::make_shared<PhoneBackupRunStore>(std::make_shared<MemorySecureStorage>());
        // The process serves no drives: the destination has room.
        deps.getDrives = []() -> QCoro::Task<QList<StorageDrive>> {
          StorageDrive drive;
          drive.id = QStringLiteral("drive-1");
          drive.totalBytes = qint64(1) << 50;
          co_return QList<StorageDrive>{drive};
        };
        deps.isOnWifi = []() -> QCoro::Task<bool> { co_return true; };
        deps.notifier = std::make_shared<SilentNotifier>();
        deps.labelFor = [](const QString&) { return QStringLiteral("Camera"); };
        deps.partSize = [library](QString id, BackupPartKind kind) { return photoLibraryPartSize(library, id, kind); };
        outcome = test::runTask(runPhoneBackup(std::move(deps)), 1'200'000).outcome;
      },
      [&] { benchmark::DoNotOptimize(opensslDigest(referenceFile)); });
  state.counters["peak_growth_kib"] = lk::bench::statusKb("VmHWM") - hwmBefore;
  // The ratio is our time over the reference's, so its inverse compares throughputs: 4 s against 1
  // s is a ratio of 4 and a throughput ratio of 0.25.
  const double ratio = state.counters["ratio"];
  state.counters["throughput_ratio"] = ratio > 0 ? 1.0 / ratio : 0;
  state.counters["ours_mib_s"] = static_cast<double>(totalBytes) / (1 << 20) / (state.counters["ours_us"] / 1e6);
  client->close();
  if (outcome != RunOutcome::completed) state.SkipWithError("the run did not complete");
}

void BM_SmallPartsRunVersusOpensslDgst(benchmark::State& state) {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lk-backup-run-bench-XXXXXX"));
  const QString all = QDir(dir.path()).filePath(QStringLiteral("all.bin"));
  QFile file(all);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
    state.SkipWithError("could not write the reference");
    return;
  }
  auto library = std::make_shared<MemoryPhotoLibrary>();
  QStringList ids;
  for (int i = 0; i < kSmallParts; ++i) {
    MemoryPhotoLibrary::Entry entry;
    const QString id = QStringLiteral("p%1").arg(i);
    entry.asset = {id, PhotoAssetType::image, 0, 1709644029, QStringLiteral("IMG_%1.JPG").arg(i), QString()};
    // Part 3 starts at offset 196,608. Written in index order, the parts make the reference file
    // one unbroken pattern of 131,072,000 bytes, the total passed to benchRun.
    entry.bytes = patterned(i * kSmallBytes, kSmallBytes);
    entry.recordedSize = kSmallBytes;
    file.write(entry.bytes);
    library->addAsset(entry);
    ids.append(id);
  }
  // Flushes the buffered tail before another process reads the file.
  file.close();
  library->addAlbum({QStringLiteral("album-1"), QStringLiteral("Camera")}, ids);
  benchRun(state, QStringLiteral("127.0.217.2"), library, all, kSmallParts * kSmallBytes);
}
BENCHMARK(BM_SmallPartsRunVersusOpensslDgst)->Unit(benchmark::kSecond)->Iterations(1);

void BM_VideoRunVersusOpensslDgst(benchmark::State& state) {
  // /tmp, not the build tree: the disk is small; removed at the end.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lk-backup-run-bench-XXXXXX"));
  const QString path = QDir(dir.path()).filePath(QStringLiteral("clip.mov"));
  QFile file(path);
  if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
    state.SkipWithError("could not write the video");
    return;
  }
  // Written in 1,024 pieces of 1 MiB: holding the whole video here would raise the memory peak
  // before benchRun takes its baseline, and growth below that peak would not show.
  for (qint64 at = 0; at < kGiB; at += 1 << 20) file.write(patterned(at, 1 << 20));
  file.close();
  auto library = std::make_shared<MemoryPhotoLibrary>();
  MemoryPhotoLibrary::Entry entry;
  entry.asset = {QStringLiteral("clip"), PhotoAssetType::video, 0, 1709644029, QStringLiteral("clip.mov"), QString()};
  // A path instead of bytes keeps the video out of memory; openssl later digests this same file.
  entry.filePath = path;
  entry.recordedSize = kGiB;
  library->addAsset(entry);
  library->addAlbum({QStringLiteral("album-1"), QStringLiteral("Camera")}, {QStringLiteral("clip")});
  benchRun(state, QStringLiteral("127.0.217.3"), library, path, kGiB);
}
BENCHMARK(BM_VideoRunVersusOpensslDgst)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
