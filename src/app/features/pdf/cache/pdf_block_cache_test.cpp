/*
 * Runs the block cache against generated PDFs on a fake NAS and checks what it requests, what it
 * stores in its folder and what it logs. The fixture's open gives the cache a download callback
 * that notes the range and the start time before it passes the request on, so tests can compare
 * requests as well as bytes. Some tests reshape the answers through the fixture's switches, others
 * make the fake file drop, hold or ignore ranges. Tests that reopen a file use the same service
 * again, and the folder on disk carries the state from one cache to the next.
 */
#include "features/pdf/cache/pdf_block_cache.h"

#include <limits>

#include <QFile>
#include <QFileInfo>

#include "features/open/cache/open_cache_test_fixture.h"
#include "features/pdf/cache/pdf_log_lines.h"

namespace lk {
namespace {

namespace fk = fakes;

// The bytes of a generated PDF of the fake NAS from offset.
QByteArray sourceBytes(qint64 offset, qint64 length) {
  QByteArray out(length, Qt::Uninitialized);
  const std::string prefix = "%PDF-";
  for (qint64 i = 0; i < length; ++i) {
    // A byte depends on its absolute position alone, so a slice from anywhere can be compared with
    // what a read returned: from offset 3 the first two bytes are "F-", and generated bytes
    // follow.
    const qint64 at = offset + i;
    out[i] = at < qint64(prefix.size()) ? prefix[size_t(at)] : fk::generatedByte(at);
  }
  return out;
}

// An unreadable file gives a marker text, so a failed open can't pass for an empty file in a
// comparison.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The switches oneChunk_ and answerBytes_ are looked at anew for each request, so a test may
// change them between two opens.
class PdfBlockCacheTest : public test::OpenCacheFixture {
public:
  void SetUp() override {
    OpenCacheFixture::SetUp();
    shared_ = std::shared_ptr<OpenCacheService>(makeService().release());
  }
  void TearDown() override {
    // The service was made after the base set-up, so it is released before the base tear-down, in
    // reverse order.
    shared_.reset();
    OpenCacheFixture::TearDown();
  }

  FileEntry put(const std::string& id, qint64 size, fk::FakeFile extra = {}) {
    return putGenerated(id, size, true, std::move(extra));
  }

  std::shared_ptr<PdfBlockCache> open(const FileEntry& entry) {
    PdfBlockCache::Download download = [this](QString id, QString range, std::optional<QString> nasId) {
      // Noted at the call, before an answer arrives, so a request that later fails or hangs is
      // counted too.
      ranges_.append(range);
      startTimes_.append(timers_.monotonicMs());
      auto asking = repo_->download(std::move(id), std::move(range), std::move(nasId));
      // answerBytes_ wins over oneChunk_ when both are set.
      if (answerBytes_) return firstBytesOf(std::move(asking), *answerBytes_);
      // A named task in a conditional expression is not moved on its own, and a task can't be
      // copied, hence the explicit move.
      return oneChunk_ ? inOneChunk(std::move(asking)) : std::move(asking);
    };
    return run(PdfBlockCache::open(shared_, entry, download, std::nullopt, timers_, logs_.sink()));
  }
  // The whole answer as one chunk, as a stream may hand over what it has read ahead.
  static QCoro::Task<std::unique_ptr<ChunkStream>> inOneChunk(QCoro::Task<std::unique_ptr<ChunkStream>> asking) {
    return firstBytesOf(std::move(asking), std::numeric_limits<qint64>::max());
  }
  // The first bytes of an answer as one chunk, then its end, as a NAS cut off mid-range.
  static QCoro::Task<std::unique_ptr<ChunkStream>> firstBytesOf(QCoro::Task<std::unique_ptr<ChunkStream>> asking,
                                                                qint64 bytes) {
    std::unique_ptr<ChunkStream> stream = co_await std::move(asking);
    QByteArray head;
    // Stops at the limit or at the end of the stream, whichever comes first. The last chunk may
    // overshoot the limit, so the surplus is cut off below.
    while (head.size() < bytes) {
      std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      head.append(*chunk);
    }
    co_return chunkStreamOf({head.left(bytes)});
  }
  QByteArray read(PdfBlockCache& cache, qint64 offset, qint64 length) { return run(cache.read(offset, length)); }
  // Returns once the fill has ended, whether it finished or gave up.
  void settleFill(PdfBlockCache& cache) { run(cache.fillEnded()); }
  // Reads the sidecar from disk, which is what a later open would find.
  QString sidecarOf(const PdfBlockCache& cache) const {
    return QString::fromUtf8(fileBytes(cache.folder() + QStringLiteral("/document.pdf.blocks")));
  }
  QStringList logsStarting(const QString& start) const { return logs_.starting(start); }

  std::shared_ptr<OpenCacheService> shared_;
  QStringList ranges_;
  // The clock at the start of the request with the same index in ranges_.
  QList<qint64> startTimes_;
  test::PdfLogLines logs_;
  bool oneChunk_ = false;
  std::optional<qint64> answerBytes_;
};

// 1,300,000 bytes make two full blocks of 524,288 and a last one of 1,300,000 - 1,048,576 =
// 251,424. The part has its full length from the start, so its size says nothing about progress;
// the three zeros in the sidecar do.
TEST_F(PdfBlockCacheTest, AFreshCacheSizesThePartAndWritesAnEmptySidecar) {
  const FileEntry entry = put("doc", 1'300'000);
  const auto cache = open(entry);
  EXPECT_EQ(cache->blockCount(), 3);
  EXPECT_EQ(pdfBlockLength(entry.sizeBytes, 2), 251'424);
  EXPECT_EQ(sidecarOf(*cache),
            QStringLiteral("1\n") + openCacheMarker(entry) + QStringLiteral("\n1300000\n524288\n000"));
  EXPECT_EQ(QFileInfo(cache->folder() + QStringLiteral("/document.pdf.part")).size(), 1'300'000);
  EXPECT_TRUE(ranges_.isEmpty());
  run(cache->close());
}

// The first read reaches past the end, gets the 100,000 bytes that exist and needs block 2 alone.
// An offset at the end or below zero gives an empty result and no request. The last read needs
// blocks 0 and 1, yet its request runs on to the end of the file, since one request may span four
// blocks.
TEST_F(PdfBlockCacheTest, ReadsAreCutAtTheEndAndFetchOnlyTheirBlocks) {
  struct Case {
    qint64 offset;
    qint64 length;
    qint64 bytes;
    QStringList ranges;
  };
  const Case cases[] = {
      {1'200'000, 200'000, 100'000, {QStringLiteral("bytes=1048576-1299999")}},
      {1'300'000, 10, 0, {}},
      {-1, 10, 0, {}},
      {0, 600'000, 600'000, {QStringLiteral("bytes=0-1299999")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // An id of its own gives each case a cache that holds no blocks yet.
    const FileEntry entry = put("doc" + std::to_string(c.offset), 1'300'000);
    ranges_.clear();
    const auto cache = open(entry);
    const QByteArray got = read(*cache, c.offset, c.length);
    EXPECT_EQ(got.size(), c.bytes);
    if (c.bytes > 0) {
      EXPECT_EQ(got, sourceBytes(c.offset, c.bytes));
    }
    EXPECT_EQ(ranges_, c.ranges);
    run(cache->close());
  }
}

// Four blocks are 2,097,152 bytes, so ten blocks take three requests, and the last one also asks
// for blocks 10 and 11, which the read doesn't need.
TEST_F(PdfBlockCacheTest, AReadOfTenBlocksStartsThreeRequestsOfFour) {
  const auto cache = open(put("big", 20 * kPdfBlockBytes));
  const QByteArray got = read(*cache, 0, 10 * kPdfBlockBytes);
  EXPECT_EQ(got, sourceBytes(0, 10 * kPdfBlockBytes));
  EXPECT_EQ(ranges_, QStringList({QStringLiteral("bytes=0-2097151"), QStringLiteral("bytes=2097152-4194303"),
                                  QStringLiteral("bytes=4194304-6291455")}));
  run(cache->close());
}

// A case breaks one thing and leaves the rest valid. Where the sidecar is rewritten, its bitmap
// claims block 0, so a wrongly resumed folder would show up as a present block and resumed bytes.
TEST_F(PdfBlockCacheTest, AnUnusableSidecarStartsANewFolder) {
  struct Case {
    const char* name;
    std::function<void(const QString& folder, const FileEntry& entry)> spoil;
  };
  const auto rewrite = [](const QString& folder, const QByteArray& text) {
    writeFile(folder + QStringLiteral("/document.pdf.blocks"), text);
  };
  const Case cases[] = {
      {"marker", [&](const QString& f, const FileEntry&) { rewrite(f, "1\nsum:other\n1300000\n524288\n100"); }},
      {"size line",
       [&](const QString& f, const FileEntry& e) {
         rewrite(f, "1\n" + openCacheMarker(e).toUtf8() + "\n1300001\n524288\n100");
       }},
      {"bitmap length",
       [&](const QString& f, const FileEntry& e) {
         // Two digits for a file of three blocks.
         rewrite(f, "1\n" + openCacheMarker(e).toUtf8() + "\n1300000\n524288\n10");
       }},
      {"part length",
       [&](const QString& f, const FileEntry&) {
         // The sidecar stays as the first cache left it; only the part shrinks, from 1,300,000
         // bytes to 1,000.
         QFile part(f + QStringLiteral("/document.pdf.part"));
         ASSERT_TRUE(part.open(QIODevice::ReadWrite));
         part.resize(1000);
       }},
      {"not UTF-8", [&](const QString& f, const FileEntry&) { rewrite(f, "1\n\xff\xfe\n1300000\n524288\n100"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first letter and the length of the name keep the ids apart, as in s-m6 and s-s9.
    const FileEntry entry = put(std::string("s-") + c.name[0] + std::to_string(std::strlen(c.name)), 1'300'000);
    const auto first = open(entry);
    read(*first, 0, 10);
    run(first->close());
    const QString folder = first->folder();
    c.spoil(folder, entry);
    ranges_.clear();
    const auto second = open(entry);
    EXPECT_NE(second->folder(), folder);
    EXPECT_EQ(second->presentCount(), 0);
    EXPECT_EQ(second->resumedBytes(), 0);
    run(second->close());
  }
}

// The first cache ends with block 0 of three, as its bitmap 100 shows. The second fetches
// 1,300,000 - 524,288 = 775,712 bytes, 59.7% of the file, and the count on the NAS must agree with
// the cache's own.
TEST_F(PdfBlockCacheTest, ReopeningTheSameVersionFetchesOnlyTheMissingBlocks) {
  const FileEntry entry = put("again", 1'300'000);
  // The first visit's reader request asks for all three blocks: its answer ends after
  // the first, or how much of it lands before the close is a matter of timing.
  answerBytes_ = kPdfBlockBytes;
  const auto first = open(entry);
  read(*first, 0, 10);
  run(first->close());
  answerBytes_.reset();
  EXPECT_TRUE(sidecarOf(*first).endsWith(QStringLiteral("\n100")));
  const qint64 sentBefore = fk::contentBytesSent(nas_, "again");

  const auto second = open(entry);
  EXPECT_EQ(second->folder(), first->folder());
  EXPECT_EQ(second->resumedBytes(), kPdfBlockBytes);
  EXPECT_EQ(read(*second, 0, 1'300'000), sourceBytes(0, 1'300'000));
  EXPECT_EQ(fk::contentBytesSent(nas_, "again") - sentBefore, 1'300'000 - kPdfBlockBytes);
  EXPECT_EQ(second->fetchedBytes(), 1'300'000 - kPdfBlockBytes);
  run(second->close());
  ASSERT_FALSE(logs_.lines.isEmpty());
  EXPECT_EQ(logs_.lines.last().toStdString(),
            "pdf-stream info closed after fetching 775712 of 1300000 bytes (59.7%), 524288 bytes were "
            "already on the phone; whole file kept: yes");
}

// The NAS answers with the whole file here. For the larger file the request starts at block 1, so
// such an answer can't be the range asked for: the read fails and no block is kept. The file of
// 300,000 bytes is a single block whose range covers all of it, so the same kind of answer is
// right.
TEST_F(PdfBlockCacheTest, AWholeFileAnswerIsASourceChangeUnlessTheRangeWasTheFile) {
  struct Case {
    qint64 size;
    bool changed;
  };
  for (const Case c : {Case{1'300'000, true}, Case{300'000, false}}) {
    SCOPED_TRACE(c.size);
    fk::FakeFile whole;
    whole.ignoresRange = true;
    oneChunk_ = true;
    const auto cache = open(put("whole" + std::to_string(c.size), c.size, whole));
    if (c.changed) {
      EXPECT_THROW(read(*cache, kPdfBlockBytes, 10), PdfSourceChanged);
      // Checked first, since rethrowing a null exception pointer is undefined.
      ASSERT_TRUE(cache->failure());
      EXPECT_THROW(std::rethrow_exception(cache->failure()), PdfSourceChanged);
      EXPECT_EQ(cache->presentCount(), 0);
    } else {
      EXPECT_EQ(read(*cache, 0, 10), sourceBytes(0, 10));
      EXPECT_FALSE(cache->failure());
    }
    run(cache->close());
  }
}

TEST_F(PdfBlockCacheTest, BlocksTheSidecarNamedWhileFillingAreKeptWhenTheCacheEndsWithoutClosing) {
  // Each try of the fill gets about ten blocks, then the answer drops: three tries.
  fk::FakeFile dropping;
  dropping.dropAfterBytes = 10 * kPdfBlockBytes + 1000;
  const FileEntry entry = put("ends", 40 * kPdfBlockBytes, dropping);
  auto cache = open(entry);
  cache->startFill();
  settleFill(*cache);
  // A cut answer can lose its last bytes below the stream: a block fewer now and then.
  const int present = cache->presentCount();
  // Three tries of ten blocks give about 30 of the 40; the bound leaves room for lost ones.
  ASSERT_GE(present, 20);
  // The sidecar is written beside the fill, on a worker thread: it names them shortly.
  const QString folder = cache->folder();
  // The bitmap is the last line of the sidecar, with a 1 for a block that is present.
  EXPECT_TRUE(test::waitUntil([&] { return sidecarOf(*cache).split(u'\n').last().count(u'1') == present; }));
  // Dropped without a close, as when the program ends at once.
  cache.reset();
  const auto second = open(entry);
  EXPECT_EQ(second->folder(), folder);
  EXPECT_EQ(second->resumedBytes(), present * kPdfBlockBytes);
  run(second->close());
}

// A try gets 1,000 bytes, less than a block, so nothing is gained and the three ranges are the
// same: 0 to 1,572,863, all three blocks. The starts lie 5 and then 10 seconds apart. The second
// startFill must not begin a fill of its own, or there would be more than three requests.
TEST_F(PdfBlockCacheTest, TheFillBacksOffTwiceThenStopsWithOneLine) {
  fk::FakeFile dropping;
  dropping.dropAfterBytes = 1000;
  const auto cache = open(put("drops", 3 * kPdfBlockBytes, dropping));
  cache->startFill();
  cache->startFill();
  settleFill(*cache);
  ASSERT_EQ(startTimes_.size(), 3);
  EXPECT_EQ(startTimes_[1] - startTimes_[0], 5'000);
  EXPECT_EQ(startTimes_[2] - startTimes_[1], 10'000);
  EXPECT_EQ(ranges_, QStringList(3, QStringLiteral("bytes=0-1572863")));
  EXPECT_EQ(
      logsStarting(QStringLiteral("pdf-stream info background loading stopped")),
      QStringList{QStringLiteral("pdf-stream info background loading stopped after 3 failed tries (ApiException)")});
  // The fill is no read: the failure signal stays empty.
  EXPECT_FALSE(cache->failure());
  run(cache->close());
}

// Of the 31 requests the first 30 start inside the window. The last one starts exactly when the
// first has reached the age of the whole window, neither sooner nor later.
TEST_F(PdfBlockCacheTest, The31stReaderRequestWaitsUntilTheOldestIsAMinuteOld) {
  const int blocks = PdfBlockCache::kReaderStarts + 1;
  const auto cache = open(put("many", blocks * kPdfBlockBytes));
  // Backwards, so that every read's request stops at the block read before: one block each.
  for (int i = blocks - 1; i >= 0; --i) read(*cache, qint64(i) * kPdfBlockBytes, 1);
  ASSERT_EQ(startTimes_.size(), blocks);
  EXPECT_LT(startTimes_[blocks - 2] - startTimes_[0], PdfBlockCache::kReaderWindowMs);
  EXPECT_EQ(startTimes_[blocks - 1] - startTimes_[0], PdfBlockCache::kReaderWindowMs);
  run(cache->close());
}

// The held answer keeps the read waiting until the close, which makes it fail with
// PdfBlockCacheClosed. A close is no failure of the source, so failure() stays empty and
// failureChanged is not emitted. A read begun after the close fails the same way.
TEST_F(PdfBlockCacheTest, ClosingWhileAReadWaitsFailsItWithoutAFailureSignal) {
  fk::FakeFile held;
  held.holdAfterBytes = 0;
  const auto cache = open(put("held", 2 * kPdfBlockBytes, held));
  int signalled = 0;
  QObject::connect(cache.get(), &PdfBlockCache::failureChanged, [&] { ++signalled; });
  test::Started<QByteArray> reading(cache->read(0, 10));
  // The close has to land in the middle of the read, so wait until the NAS is holding its answer.
  ASSERT_TRUE(test::waitUntil([&] { return fk::heldContentCount(nas_, "held") == 1; }));
  test::Started<void> closing(cache->close());
  ASSERT_TRUE(test::waitUntil([&] { return reading.done() && closing.done(); }));
  EXPECT_THROW(reading.result(), PdfBlockCacheClosed);
  EXPECT_FALSE(cache->failure());
  EXPECT_EQ(signalled, 0);
  EXPECT_THROW(read(*cache, 0, 10), PdfBlockCacheClosed);
  fk::releaseContent(nas_, "held");
}

// The file has five blocks and 1,000 bytes, 2,622,440 in all. The read's request brings blocks 0
// to 3, and the fill asks only for the remaining 525,288 bytes from 2,097,152 on. The second
// noteFirstPage must add no log line.
TEST_F(PdfBlockCacheTest, TheFillCompletesAndPromotesAnEqualCopy) {
  const FileEntry entry = put("fill", 5 * kPdfBlockBytes + 1000);
  const auto cache = open(entry);
  read(*cache, 0, 10);
  cache->startFill();
  settleFill(*cache);
  cache->noteFirstPage();
  cache->noteFirstPage();
  EXPECT_EQ(ranges_.join(u' ').toStdString(), "bytes=0-2097151 bytes=2097152-2622439");
  EXPECT_EQ(logsStarting(QStringLiteral("pdf-stream info first page drawn")).join(u'|').toStdString(),
            "pdf-stream info first page drawn after fetching 2622440 of 2622440 bytes (100.0%), 0 bytes were already "
            "on the phone");
  run(cache->close());
  EXPECT_EQ(logsStarting(QStringLiteral("pdf-stream info whole file is now")).size(), 1);
  const std::optional<QString> kept = run(shared_->keptCopy(entry));
  ASSERT_TRUE(kept);
  EXPECT_EQ(fileBytes(*kept), sourceBytes(0, entry.sizeBytes));
}

// The folder is written by hand with the bitmap 111, so no block is missing: the file becomes the
// kept copy without a single request.
TEST_F(PdfBlockCacheTest, ACompleteSidecarPromotesAtOpen) {
  const FileEntry entry = put("done", 1'300'000);
  const QString folder = root_ + QStringLiteral("/done/1-1");
  writeFile(folder + QStringLiteral("/document.pdf.part"), sourceBytes(0, 1'300'000));
  writeFile(folder + QStringLiteral("/document.pdf.blocks"),
            "1\n" + openCacheMarker(entry).toUtf8() + "\n1300000\n524288\n111");
  const auto cache = open(entry);
  EXPECT_EQ(cache->folder(), folder);
  EXPECT_EQ(cache->resumedBytes(), 1'300'000);
  run(cache->close());
  EXPECT_TRUE(ranges_.isEmpty());
  EXPECT_EQ(logsStarting(QStringLiteral("pdf-stream info whole file is now")).size(), 1);
  const std::optional<QString> kept = run(shared_->keptCopy(entry));
  ASSERT_TRUE(kept);
  EXPECT_EQ(fileBytes(*kept), sourceBytes(0, 1'300'000));
}

TEST(PdfBlockCacheTextTest, TheShareHasOneDecimalInTheCLocale) {
  EXPECT_EQ(pdfShareText(1'048'576, 4'194'304, 524'288),
            QStringLiteral("1048576 of 4194304 bytes (25.0%), 524288 bytes were already on the phone"));
  // The length is given because the array contains a zero byte, at which a plain C string would
  // end. A byte per block becomes a digit per block: 1, 0, 1 gives 101.
  EXPECT_EQ(pdfSidecarText(QStringLiteral("stat:5:7"), 5, QByteArray("\x01\x00\x01", 3)),
            QByteArray("1\nstat:5:7\n5\n524288\n101"));
}

}  // namespace
}  // namespace lk
