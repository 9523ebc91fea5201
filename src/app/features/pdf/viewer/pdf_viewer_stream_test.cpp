// The viewer's streamed opening against the fake NAS: a renderer that pulls its bytes
// through the block cache, and one that cannot stream (the download then runs).
#include "features/pdf/viewer/pdf_viewer_model.h"

#include "features/open/cache/open_cache_test_fixture.h"
#include "features/pdf/cache/pdf_log_lines.h"
#include "features/pdf/pdf_test_document.h"

namespace lk {
namespace {

namespace fk = fakes;

QCoro::Task<FileEntry> entryTask(FileEntry entry) { co_return entry; }
QCoro::Task<std::optional<QString>> noPath() { co_return std::nullopt; }
QCoro::Task<PdfOpenMode> streamMode() { co_return PdfOpenMode::stream; }

// A renderer that reads the document's head through the stream's reader before it
// answers, as a native one does; refuses to stream when `streams` is false.
struct StreamingPdfApi final : PhonePdfApi {
  // Decides both what streamSupported() answers and whether openStream() refuses.
  bool streams = true;
  int streamOpens = 0;
  int fileOpens = 0;
  QByteArray head;
  std::shared_ptr<test::FakePdfDocument> document;

  QCoro::Task<std::shared_ptr<PhonePdfDocument>> open(QString, std::optional<QString>) override {
    ++fileOpens;
    co_return made();
  }
  // Awaits two reads before it answers, so the pages can appear only after the stream's reader has
  // delivered both ends of the file. The size must be at least 100, or the second offset would be
  // negative.
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> openStream(PdfStreamReader reader, qint64 size) override {
    ++streamOpens;
    // Thrown after the attempt is counted, so a test can tell a refused stream from one that was
    // never tried.
    if (!streams) throw PdfStreamUnavailable();
    auto reading = reader(0, 1024);
    head = co_await std::move(reading);
    // The last 100 bytes lie in the file's final block. For a file of six blocks this makes the
    // reader reach the sixth while the ones between may still be absent.
    auto tail = reader(size - 100, 100);
    co_await std::move(tail);
    if (!head.startsWith("%PDF-")) throw PdfNotAPdf();
    co_return made();
  }
  QCoro::Task<bool> streamSupported() override { co_return streams; }

  // Keeps the latest document so that a test can reach it; the caller shares its ownership.
  std::shared_ptr<PhonePdfDocument> made() {
    document = std::make_shared<test::FakePdfDocument>();
    return document;
  }
};

class PdfViewerStreamTest : public test::OpenCacheFixture {
public:
  void SetUp() override {
    OpenCacheFixture::SetUp();
    // Held by shared ownership because the callbacks made in deps() keep the service as well.
    shared_ = std::shared_ptr<OpenCacheService>(makeService().release());
  }
  void TearDown() override {
    // The model goes first because its callbacks hold the service. Dropping only the pointer below
    // would leave the service alive while the base fixture is taken down.
    model_.reset();
    shared_.reset();
    OpenCacheFixture::TearDown();
  }

  PdfViewerDeps deps(const FileEntry& entry) {
    PdfViewerDeps d;
    d.opensInInstalledApp = false;
    d.entry = [entry](QString) { return entryTask(entry); };
    d.offlinePath = [](QString, QString) { return noPath(); };
    // Answers stream without asking the renderer, which is how the refusal test gets as far as
    // openStream().
    d.pdfOpenMode = [](FileEntry, std::function<QCoro::Task<bool>()>, std::function<QCoro::Task<bool>()>) {
      return streamMode();
    };
    std::shared_ptr<OpenCacheService> service = shared_;
    std::shared_ptr<FilesRepository> repo = repo_;
    d.openBlockCache = [this, service, repo](FileEntry e, std::optional<QString> nasId) {
      PdfBlockCache::Download download = [this, repo](QString id, QString range, std::optional<QString> nas) {
        // Each range is noted before it goes to the repository. Whole downloads go through the
        // service's fetch and are not noted here, so an empty list means that no block was asked
        // for.
        ranges_.append(range);
        return repo->download(std::move(id), std::move(range), std::move(nas));
      };
      return PdfBlockCache::open(service, std::move(e), download, std::move(nasId), timers_, logs_.sink());
    };
    d.fetch = [service](FileEntry e, OpenCacheCancel cancel, std::optional<QString> nasId,
                        OpenCacheService::ProgressListener listener) {
      return service->fetch(std::move(e), std::move(cancel), std::move(nasId), std::move(listener));
    };
    d.pdf = pdf_;
    d.timers = timersShared_;
    return d;
  }
  QStringList logsStarting(const QString& start) const {
    return logs_.starting(QStringLiteral("pdf-stream info ") + start);
  }

  std::shared_ptr<OpenCacheService> shared_;
  std::shared_ptr<StreamingPdfApi> pdf_ = std::make_shared<StreamingPdfApi>();
  // The pages' indicator runs on timers of its own.
  std::shared_ptr<test::VirtualTimerSource> timersShared_ = std::make_shared<test::VirtualTimerSource>();
  std::unique_ptr<PdfViewerModel> model_;
  QStringList ranges_;
  test::PdfLogLines logs_;
};

// Follows one streamed document through its whole life: opened from a few blocks, drawn, filled in
// the background, then closed and kept as a complete copy.
TEST_F(PdfViewerStreamTest, StreamingRendersFromBlocksThenFillsAndPromotes) {
  const FileEntry entry = putGenerated("streamed", 6 * kPdfBlockBytes, true);
  model_ = std::make_unique<PdfViewerModel>(entry.id, deps(entry));
  model_->start();
  ASSERT_TRUE(test::waitUntil([&] { return model_->body() == QStringLiteral("pages"); }));
  EXPECT_EQ(pdf_->streamOpens, 1);
  EXPECT_EQ(pdf_->fileOpens, 0);
  EXPECT_TRUE(pdf_->head.startsWith("%PDF-"));
  ASSERT_TRUE(model_->stream());
  // The first page drawn is logged once, through the document the screen holds.
  auto rendering = model_->document()->document()->render(0, 4, 4);
  run(std::move(rendering));
  EXPECT_EQ(logsStarting(QStringLiteral("first page drawn")).size(), 1);
  // The fill runs from the document's opening on.
  run(model_->stream()->fillEnded());
  // The renderer itself read only the head and the tail, so all six blocks being present is the
  // work of the fill.
  EXPECT_EQ(model_->stream()->presentCount(), 6);
  // The renderer asked for 1024 bytes, but the request covers 0 to 2097151, which is 2,097,152
  // bytes: the cache fetches more than the reader wants at that moment.
  EXPECT_EQ(ranges_.first(), QStringLiteral("bytes=0-2097151"));
  // Closing goes on after this call returns. The test waits for the closing log line before it
  // asks for the kept copy.
  model_->leaving();
  ASSERT_TRUE(test::waitUntil([&] { return logsStarting(QStringLiteral("closed after")).size() == 1; }));
  EXPECT_EQ(logsStarting(QStringLiteral("whole file is now")).size(), 1);
  const std::optional<QString> kept = run(shared_->keptCopy(entry));
  EXPECT_TRUE(kept);
}

// A refusal by the renderer is no failure for the user: the model falls back to the download and
// opens the file once from its path.
TEST_F(PdfViewerStreamTest, StreamingOfferedButRefusedDownloadsTheWholeFile) {
  pdf_->streams = false;
  const FileEntry entry = putGenerated("refused", 3 * kPdfBlockBytes, true);
  model_ = std::make_unique<PdfViewerModel>(entry.id, deps(entry));
  model_->start();
  ASSERT_TRUE(test::waitUntil([&] { return model_->body() == QStringLiteral("pages"); }));
  EXPECT_EQ(pdf_->streamOpens, 1);
  EXPECT_EQ(pdf_->fileOpens, 1);
  // Neither a stream nor an error may remain from the refused attempt.
  EXPECT_FALSE(model_->stream());
  EXPECT_FALSE(model_->error());
  EXPECT_TRUE(ranges_.isEmpty());
  // One GET for the whole file, with no block ranges beside it.
  EXPECT_EQ(getsOf("refused"), 1);
}

}  // namespace
}  // namespace lk
