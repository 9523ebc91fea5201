/*
 * Tests upload sources, the runs that read through them, and the limiter on progress reports.
 * Content is a repeating alphabet, so a range read from a wrong offset shows up as wrong letters.
 * Streams stands in for a forward-only source and counts opened and living streams, which reveals
 * when the shared reader continues, restarts or lets go. The run tests then check exact lengths,
 * buffer reuse, cancellation and progress on top of such sources.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "features/files/upload/transfer_progress.h"
#include "features/files/upload/upload_run.h"
#include "features/files/upload/upload_source.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Byte i is the letter at i modulo 26, so content(10).mid(2, 3) is "cde".
QByteArray content(int n) {
  QByteArray bytes;
  for (int i = 0; i < n; ++i) bytes.append(static_cast<char>('a' + i % 26));
  return bytes;
}

// Takes ownership of the stream, so the range is dropped along with this task; chunk borders are
// kept for tests that check them.
QCoro::Task<QList<QByteArray>> chunksOf(std::unique_ptr<ChunkStream> stream) {
  QList<QByteArray> chunks;
  for (;;) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) break;
    chunks.append(*chunk);
  }
  co_return chunks;
}

QList<QByteArray> rangeOf(const UploadSource& source, qint64 start, qint64 end) {
  return test::runTask(chunksOf(source.range(start, end)));
}

// A whole-content stream of `delivered` bytes in chunks of `chunk`, counting opens and
// noticing when its reader lets go of it.
struct Streams {
  int chunk = 8;
  // May be less than the size given to source(), which plays a file that shrank.
  int delivered = 20;
  int opened = 0;
  // Streams that exist now; 0 means the reader has released its stream.
  int live = 0;

  class Stream final : public ChunkStream {
  public:
    Stream(Streams& owner) : owner_(owner) { ++owner_.live; }
    ~Stream() override { --owner_.live; }
    QCoro::Task<std::optional<QByteArray>> next() override {
      if (at_ >= owner_.delivered) co_return std::nullopt;
      const int n = std::min(owner_.chunk, owner_.delivered - at_);
      // Cut from the whole content, so the letters follow the absolute position and not the chunk.
      QByteArray piece = content(owner_.delivered).mid(at_, n);
      at_ += n;
      co_return piece;
    }

  private:
    Streams& owner_;
    int at_ = 0;
  };

  // Both the opener and its streams point back to this object, so it must outlive the source.
  UploadSource source(qint64 size) {
    return UploadSource::fromSequential(size, [this] {
      ++opened;
      return std::make_unique<Stream>(*this);
    });
  }
};

TEST(UploadSourceTest, BytesServeViewsOfTheirRange) {
  const UploadSource source = UploadSource::fromBytes(content(10));
  EXPECT_EQ(source.size(), 10);
  EXPECT_EQ(rangeOf(source, 2, 5), QList<QByteArray>{QByteArrayLiteral("cde")});
  // An empty range comes back as one empty chunk, not as an empty list.
  EXPECT_EQ(rangeOf(source, 0, 0), QList<QByteArray>{QByteArray()});
}

TEST(UploadSourceTest, SequentialRanges) {
  struct Range {
    qint64 start, end;
  };
  // The declared size is 20 in every case. closedAtEnd holds when the last range reaches byte 20
  // or the stream runs dry, while a range ending at 16 leaves it open. Going back from position 16
  // to 4 costs a second open.
  const struct {
    const char* name;
    int delivered;
    std::vector<Range> ranges;
    int opened;  // streams opened over all the ranges
    bool closedAtEnd;
  } cases[] = {
      {"consecutive ranges continue one stream", 20, {{0, 8}, {8, 16}, {16, 20}}, 1, true},
      {"ranges cutting chunks keep the tail", 20, {{0, 5}, {5, 13}, {13, 20}}, 1, true},
      {"a range further on drops the bytes between", 20, {{0, 4}, {12, 16}}, 1, false},
      {"a first range further on reads from 0", 20, {{12, 16}}, 1, false},
      {"a backwards range starts again", 20, {{12, 16}, {4, 8}}, 2, false},
      {"a range repeated starts again", 20, {{0, 8}, {0, 8}}, 2, false},
      {"a stream that ends early closes", 15, {{8, 20}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams;
    streams.delivered = c.delivered;
    const UploadSource source = streams.source(20);
    for (const Range& r : c.ranges) {
      QByteArray joined;
      for (const QByteArray& chunk : rangeOf(source, r.start, r.end)) joined += chunk;
      // For the stream that ends early this is min(20, 15) - 8, so 7 bytes are expected of the 12
      // asked for.
      const qint64 available = std::min<qint64>(r.end, c.delivered) - r.start;
      EXPECT_EQ(joined, content(c.delivered).mid(r.start, available)) << r.start << "-" << r.end;
    }
    EXPECT_EQ(streams.opened, c.opened);
    // Checked before close(), to tell a stream the reader released by itself from one that close()
    // has to release.
    EXPECT_EQ(streams.live == 0, c.closedAtEnd);
    test::runTask(source.close());
    EXPECT_EQ(streams.live, 0);
  }
}

TEST(UploadSourceTest, SequentialChunksAreWholeWhenNothingIsCut) {
  Streams streams;
  const UploadSource source = streams.source(20);
  // Both takes cover a full chunk with nothing skipped, so the two chunks arrive as they were
  // delivered, neither split nor joined.
  const QList<QByteArray> chunks = rangeOf(source, 0, 16);
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_EQ(chunks[0].size(), 8);
  EXPECT_EQ(chunks[1].size(), 8);
}

TEST(UploadRunTest, ReadNeedsExactlyTheRange) {
  Streams streams;
  streams.delivered = 15;
  UploadRun shortRun(streams.source(20));
  try {
    // Only 7 of the 12 bytes exist. The try block is used because both the code and the message
    // are checked, not just the type.
    test::runTask(shortRun.read(8, 20));
    ADD_FAILURE() << "a short range was accepted";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QLatin1String(api_codes::kUploadSourceChanged));
    EXPECT_EQ(e.message(), QStringLiteral("The file changed while it was being uploaded"));
  }

  // A range opener that delivers more than asked.
  UploadRun longRun(UploadSource::fromRange(10, [](qint64, qint64) {
    return chunkStreamOf({content(6), content(6)});
  }));
  // Two chunks of 6 make 12 bytes for a range of 10, and too many must fail like too few.
  EXPECT_THROW(test::runTask(longRun.read(0, 10)), ApiException);

  UploadRun exact(UploadSource::fromBytes(content(10)));
  EXPECT_EQ(test::runTask(exact.read(3, 9)), content(10).mid(3, 6));
}

// Files and bytes are read straight into a buffer (off the event loop when large); a
// buffer handed back is read into again only when nothing else holds it.
TEST(UploadRunTest, BlockReadsReuseOnlyAFreeBufferAndNoticeAShorterFile) {
  // Must exceed the furthest byte read below, which is 20 plus 2 MiB.
  constexpr int kBig = 3 << 20;
  const QByteArray whole = content(kBig);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("source.bin"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(whole);
  }
  std::optional<UploadSource> file = UploadSource::fromFile(path);
  ASSERT_TRUE(file);
  for (const UploadSource& source : {*file, UploadSource::fromBytes(whole)}) {
    ASSERT_TRUE(source.blockReader());
    UploadRun run(source);
    for (const int length : {50, 2 << 20}) {  // read in place, and on a worker
      SCOPED_TRACE(length);
      QByteArray free(length, 'x');
      // Remembered before the move: the same address afterwards proves that the read filled this
      // buffer and allocated no other.
      const char* freeData = free.constData();
      const QByteArray first = test::runTask(run.read(10, 10 + length, std::move(free)));
      EXPECT_EQ(first, whole.mid(10, length));
      EXPECT_EQ(first.constData(), freeData);

      QByteArray held(length, 'y');
      // The copy shares the buffer, so reading into it in place would also change keep.
      const QByteArray keep = held;  // a socket still sending it
      const QByteArray second = test::runTask(run.read(20, 20 + length, std::move(held)));
      EXPECT_EQ(second, whole.mid(20, length));
      EXPECT_EQ(keep, QByteArray(length, 'y'));
    }
  }

  // The source still has its old size, but its block reader opens the path again and finds 30
  // bytes from offset 10, short of both lengths.
  ASSERT_TRUE(QFile::resize(path, 40));
  UploadRun shrunk(*file);
  for (const int length : {50, 2 << 20}) {
    try {
      test::runTask(shrunk.read(10, 10 + length));
      ADD_FAILURE() << "a file that shrank was read whole";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), QLatin1String(api_codes::kUploadSourceChanged));
    }
  }
}

TEST(UploadRunTest, ReadAfterCancellationFailsAsCancelled) {
  UploadRun run(UploadSource::fromBytes(content(10)));
  // Cancelled before the read starts, so even bytes already in memory must not be returned.
  run.cancelToken().cancel(QStringLiteral("stop"));
  try {
    test::runTask(run.read(0, 10));
    ADD_FAILURE() << "read after cancel";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
  }
}

TEST(UploadRunTest, ProgressOnlyRises) {
  const qint64 mib = 1024 * 1024;
  std::vector<double> seen;
  UploadRun run(UploadSource::fromRange(10 * mib, [](qint64, qint64) { return chunkStreamOf({}); }),
                [&](double f) { seen.push_back(f); });
  // Of these, 5 MiB gives 0.5 and 20 MiB is capped at 1.0. The zero, the step back to 4, the
  // repeated 5 and the final 10 report nothing.
  for (qint64 bytes : {qint64(0), 5 * mib, 4 * mib, 5 * mib, 20 * mib, 10 * mib}) run.report(bytes);
  EXPECT_EQ(seen, (std::vector<double>{0.5, 1.0}));

  std::vector<double> empty;
  // With size 0 there is no fraction to compute, so no amount of bytes may lead to a report.
  UploadRun none(UploadSource::fromBytes({}), [&](double f) { empty.push_back(f); });
  none.report(0);
  none.report(5);
  EXPECT_TRUE(empty.empty());
}

TEST(UploadRunTest, EveryRunHasItsOwnKey) {
  UploadRun a(UploadSource::fromBytes({}));
  UploadRun b(UploadSource::fromBytes({}));
  // Equal sources must not give equal keys, since a key stands for the run and not for its
  // content.
  EXPECT_NE(a.key(), b.key());
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

TEST(TransferProgressTest, AtMostOnceASecondWhileBytesGrow) {
  test::VirtualTimerSource timers;
  QStringList reported;
  TransferProgress progress(
      QStringLiteral("http://127.0.0.1:7070/api/v1/files/upload"), [&](const QString& uri) { reported << uri; },
      timers);
  progress.add(0);  // nothing sent yet
  EXPECT_TRUE(reported.isEmpty());
  // The first growth is reported at once. Values are running totals, so the later 20 after 20
  // counts as no growth.
  progress.add(10);
  EXPECT_EQ(reported.size(), 1);
  timers.advance(999);
  progress.add(20);
  EXPECT_EQ(reported.size(), 1);
  // Completes the second since the first report; from here only growth is lacking, which the 30
  // then supplies.
  timers.advance(1);
  progress.add(20);  // no growth
  EXPECT_EQ(reported.size(), 1);
  progress.add(30);
  EXPECT_EQ(reported.size(), 2);
  EXPECT_EQ(reported.last(), QStringLiteral("http://127.0.0.1:7070/api/v1/files/upload"));
}

}  // namespace
}  // namespace lk
