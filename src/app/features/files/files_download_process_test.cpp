// A 1 GiB download from a fake-nas process, in real time, read slower than the
// network delivers it: the client holds a bounded amount whatever the body's length.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <stdexcept>

#include "fakes/file_routes.h"
#include "fakes/qt_fetch.h"
#include "features/files/files_repository.h"
#include "support/nas_test_client.h"
#include "support/upload_process.h"

namespace lk {
namespace {

// Starts a fake-nas process, registers a generated file on it through a control request, then
// streams that file through FilesRepository while a coroutine compares each byte with the
// generator. Peak RSS is sampled on both sides of the read, so one pass judges both content and
// memory. The file has to be registered before the download asks for the id "big".
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kMiB = 1024LL * 1024;

struct Read {
  qint64 bytes = 0;
  // Offset from the start of the file, not within a piece; -1 means no mismatch was seen.
  qint64 firstWrongAt = -1;
};

// Checks every byte against the generated pattern: slower than loopback delivers.
QCoro::Task<Read> readChecked(FilesRepository* repo) {
  std::unique_ptr<ChunkStream> stream = co_await repo->download(QStringLiteral("big"));
  Read read;
  for (;;) {
    std::optional<QByteArray> piece = co_await stream->next();
    if (!piece) break;
    const char* data = piece->constData();
    for (qsizetype i = 0; i < piece->size(); ++i) {
      // read.bytes still holds the total of the earlier pieces here, so with 65536 bytes already
      // read, index 10 is file offset 65546.
      if (data[i] != fakes::generatedByte(read.bytes + i) && read.firstWrongAt < 0) read.firstWrongAt = read.bytes + i;
    }
    read.bytes += piece->size();
  }
  co_return read;
}

TEST(FilesDownloadProcessTest, OneGibibyteReadSlowlyKeepsMemoryBounded) {
  if (test::kSanitizedBuild)
    GTEST_SKIP() << "a 1 GiB transfer under AddressSanitizer takes too long, and its memory is not ours";
  test::FakeNasProcess nas(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
                           QStringLiteral("127.0.216.2"));
  ASSERT_TRUE(nas.ready()) << nas.output().toStdString();
  {
    QNetworkAccessManager nam;
    const auto made = fakes::test::fetch(nam, nas.baseUrl() + "/__control/nas/files/generated", "POST",
                                         QByteArray(R"({"id":"big","size_bytes":)") + QByteArray::number(kGiB) + "}");
    ASSERT_EQ(made.status, 200);
  }

  QtTimerSource timers;
  auto client = test::nasTestClient(nas.baseUrl(), nas.accessToken(), timers);
  FilesRepository repo([&] { return client; },
                       [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); },
                       timers);
  // A peak does not fall again, so this sample is taken after the set-up and right before the
  // read; growth is then only what the read added.
  const qint64 before = test::peakRssBytes();
  const Read read = test::runTask(readChecked(&repo), 600'000);
  const qint64 growth = test::peakRssBytes() - before;

  EXPECT_EQ(read.bytes, kGiB);
  EXPECT_EQ(read.firstWrongAt, -1);
  EXPECT_LT(growth, 64 * kMiB) << "peak RSS grew by " << growth << " bytes";
  client->close();
}

}  // namespace
}  // namespace lk
