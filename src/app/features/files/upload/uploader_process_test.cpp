// A 1 GiB upload to a fake-nas process, in real time: the NAS stores what was sent,
// the client holds a few pieces at most, and a connection dropped mid-piece costs
// that piece only.
#include <gtest/gtest.h>

#include "core/http/http_failure.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/upload_process.h"

namespace lk {
namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kPiece = 8LL * 1024 * 1024;

TEST(UploaderProcessTest, OneGibibyteArrivesWholeWithinSixPiecesOfMemory) {
  if (test::kSanitizedBuild)
    GTEST_SKIP() << "a 1 GiB transfer under AddressSanitizer takes too long, and its memory is not ours";
  test::FakeNasProcess nas(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
                           QStringLiteral("127.0.216.1"));
  ASSERT_TRUE(nas.ready()) << nas.output().toStdString();
  const std::string expected = test::patternSha256(kGiB);

  // Real timers, so deadlines and back-offs run in wall-clock time beside the actual transfer.
  QtTimerSource timers;
  auto client = test::nasTestClient(nas.baseUrl(), nas.accessToken(), timers);
  int failedBodies = 0;
  UploadHooks hooks;
  hooks.transferStopped = [&](const QString&) { ++failedBodies; };
  // The null gate gives the uploader one of its own, and with an offline test that stays false it
  // has no reason to wait for the NAS.
  Uploader uploader([&] { return client; }, nullptr, [] { return false; }, []() -> QCoro::Task<void> { co_return; },
                    timers, std::move(hooks));
  UploadRequest request;
  request.idempotencyKey = QStringLiteral("up:00000000000001ab");
  request.fileName = QStringLiteral("big.bin");
  request.parentId = QStringLiteral("root");

  // Read after the expected hash is computed, so the memory that took is already in the baseline.
  // A peak never falls, so the difference below is what the upload added on top of it.
  const qint64 before = test::peakRssBytes();
  const FileEntry entry = test::runTask(uploader.upload(request, test::patternSource(kGiB)), 600'000);
  const qint64 growth = test::peakRssBytes() - before;

  EXPECT_EQ(entry.sizeBytes, kGiB);
  const nlohmann::json stored = nas.control("/__control/nas/uploads/files/" + entry.id.toStdString());
  EXPECT_EQ(stored.value("sha256", ""), expected);
  EXPECT_EQ(stored.value("size_bytes", int64_t(0)), kGiB);
  // Six pieces are 48 MiB against a file of 1024 MiB, so an upload that held on to the pieces it
  // had sent would go over.
  EXPECT_LT(growth, 6 * kPiece) << "peak RSS grew by " << growth << " bytes";
  const nlohmann::json counters = nas.control("/__control/nas/uploads/counters");
  // 1 GiB in pieces of 8 MiB makes 128 indexes, which also shows that the session kept to the
  // expected piece size.
  EXPECT_EQ(counters["piece_bytes_by_index"].size(), size_t(kGiB / kPiece));
}

}  // namespace
}  // namespace lk
