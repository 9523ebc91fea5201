// A 64 MiB encrypted upload and download through a fake-nas process, in real time:
// the content goes sealed through a temporary file read by ranges, comes back
// unsealed into the target, and neither side holds the file in memory.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/utils/sha256.h"
#include "features/e2ee/e2ee_process_test_fixture.h"

namespace lk {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFile = 64 * kMiB;

// Lower-case hex SHA-256 of a file, read in pieces.
std::string sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(missing)";
  Sha256 hash;
  while (!file.atEnd()) hash.addData(file.read(kMiB));
  return hash.hexResult().toStdString();
}

TEST(E2eeFlowsProcessTest, SixtyFourMebibytesRoundTripSealedThroughFiles) {
  if (test::kSanitizedBuild) GTEST_SKIP() << "a transfer of real size under AddressSanitizer takes too long";
  test::FakeNasProcess nas(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
                           QStringLiteral("127.0.216.9"));
  ASSERT_TRUE(nas.ready()) << nas.output().toStdString();
  test::TempDir dir;
  const QString sealedFolder = dir.file(QStringLiteral("sealed"));
  ASSERT_TRUE(QDir().mkpath(sealedFolder));

  e2ee_test::E2eeOverProcess e2ee(nas, sealedFolder);

  EncryptedUploadRequest request;
  request.folder = e2ee.vault();
  request.idempotencyKey = QStringLiteral("up:e2ee:00000000000000aa");
  request.isCancelled = [] { return false; };
  request.fileName = QStringLiteral("big.bin");
  request.source = test::patternSource(kFile);
  const qint64 before = test::peakRssBytes();
  const FileEntry uploaded = test::runTask(e2ee.flows().uploadEncrypted(request), 600'000);
  const QString target = dir.file(QStringLiteral("big.bin"));
  test::runTask(e2ee.flows().downloadAndDecryptToFile(uploaded, std::nullopt, target), 600'000);
  const qint64 growth = test::peakRssBytes() - before;

  EXPECT_EQ(sha256OfFile(target), test::patternSha256(kFile));
  EXPECT_TRUE(QDir(sealedFolder).isEmpty()) << "the sealed copy is removed";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no partial file beside the target";
  const qint64 sealedSize = kFile + 9 + 20 * (kFile / kMiB + 1);
  const nlohmann::json stored = nas.control("/__control/nas/uploads/files/" + uploaded.id.toStdString());
  EXPECT_EQ(stored.value("size_bytes", int64_t(0)), sealedSize);
  // Sent as a session of 8 MiB pieces read from the sealed file by ranges (held whole,
  // the file and its sealed copy would take twice its size).
  const nlohmann::json counters = nas.control("/__control/nas/uploads/counters");
  EXPECT_EQ(counters["piece_bytes_by_index"].size(), size_t((sealedSize + 8 * kMiB - 1) / (8 * kMiB)));
  EXPECT_LT(growth, kFile) << "peak RSS grew by " << growth << " bytes";
}

}  // namespace
}  // namespace lk
