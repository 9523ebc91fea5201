/*
 * These tests check where the chunker cuts, what it hashes, and how its streaming form ends. Cuts
 * are compared with a slow, direct calculation and between different divisions of the same input
 * into blocks, and hashes with the sha256sum tool. Seeded random bytes make each run repeatable.
 * The stream tests then use the plain chunker as their reference and watch a flag in the input to
 * see when it is released.
 */
#include "features/sync/content_chunker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <bit>
#include <memory>
#include <stdexcept>

#include "core/utils/sha256.h"
#include "features/sync/sync_store_files.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The same size and seed give the same bytes. Whole 32-bit words are filled first and the rest
// byte by byte: for size 7, one word and then indexes 4 to 6.
QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator random(seed);
  random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  for (qsizetype i = size / 4 * 4; i < size; ++i) bytes[i] = char(random.bounded(256));
  return bytes;
}

// Feeds the input in blocks whose sizes repeat in turn: 10 bytes with sizes {4, 3} go in as 4, 3,
// 3. The sizes must be positive, since a zero would not move the position on.
QList<ChunkRef> chunksInBlocks(const QByteArray& bytes, const QList<qsizetype>& blockSizes) {
  Chunker chunker;
  QList<ChunkRef> chunks;
  qsizetype at = 0;
  for (qsizetype i = 0; at < bytes.size(); ++i) {
    const qsizetype size = std::min(blockSizes[i % blockSizes.size()], bytes.size() - at);
    chunks += chunker.addBytes(QByteArrayView(bytes.constData() + at, size));
    at += size;
  }
  if (auto last = chunker.finish()) chunks.append(*last);
  return chunks;
}

QList<ChunkRef> chunksOf(const QByteArray& bytes) { return chunksInBlocks(bytes, {qMax<qsizetype>(1, bytes.size())}); }

QList<qint64> sizesOf(const QList<ChunkRef>& chunks) {
  QList<qint64> sizes;
  for (const ChunkRef& chunk : chunks) sizes.append(chunk.size);
  return sizes;
}

TEST(ContentChunker, TheTableIsTheGeneratorsOwn) {
  const auto& table = buzhashTable();
  EXPECT_EQ(table[0], 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(table[1], 0x46b73e79f0c37c00ULL);
  EXPECT_EQ(table[2], 0x80abe802ac1e182eULL);
  EXPECT_EQ(table[3], 0xc739f5ec15a29d83ULL);
  // Each entry is worked out from the one before it, so the last one matches only if the whole
  // chain does.
  EXPECT_EQ(table[255], 0xf4ddef92469de2fcULL);
  EXPECT_EQ(&buzhashTable(), &table);
}

TEST(ContentChunker, SmallAndUniformInputs) {
  EXPECT_TRUE(chunksOf(QByteArray()).isEmpty());
  EXPECT_EQ(chunksOf("x"), QList<ChunkRef>{(ChunkRef{QString::fromLatin1(Sha256::hashHex("x")), 0, 1})});
  // One byte short of the 4096 minimum, so no cut is possible and finish() hands out the only
  // chunk.
  EXPECT_EQ(chunksOf(QByteArray(4095, 'a')).size(), 1);

  // In a window of equal bytes each bit of the hash is the parity of that byte's table entry. The
  // entry for 0 has 35 bits set, an odd number, so the hash is all ones and no natural cut occurs.
  // The forced cuts leave 200,000 - 3 * 65,536 = 3,392 bytes.
  const QList<ChunkRef> zeros = chunksOf(QByteArray(200'000, '\0'));
  ASSERT_EQ(zeros.size(), 4);
  EXPECT_EQ(sizesOf(zeros), (QList<qint64>{65536, 65536, 65536, 3392}));
  EXPECT_EQ(zeros[1].offset, 65536);
  EXPECT_EQ(zeros[2].offset, 131072);
  EXPECT_EQ(zeros[3].offset, 196608);
  EXPECT_EQ(zeros[0].hash, zeros[1].hash);
  EXPECT_EQ(zeros[0].toString(), "ChunkRef(hash: " + zeros[0].hash + ", offset: 0, size: 65536)");
}

TEST(ContentChunker, RandomBytesCutWithinTheBoundsAndHashAsSha256sum) {
  const QByteArray bytes = randomBytes(200'000, 7);
  test::TempDir dir;
  const QString path = dir.path() + "/random.bin";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  const QList<ChunkRef> chunks = chunksOf(bytes);
  // Even at the largest chunk size, 200,000 bytes need four chunks.
  ASSERT_GT(chunks.size(), 3);
  qint64 offset = 0;
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(chunks[i].toString().toStdString());
    EXPECT_EQ(chunks[i].offset, offset);
    // The last chunk is exempt because it holds whatever is left, which may be less than the
    // minimum.
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunks[i].size, 4096);
      EXPECT_LE(chunks[i].size, 65536);
    }
    offset += chunks[i].size;
    QProcess shell;
    // The two iflag values make skip and count byte numbers, not numbers of 64 KiB blocks.
    shell.start("sh", {"-c", QStringLiteral("dd if='%1' iflag=skip_bytes,count_bytes skip=%2 count=%3 bs=65536 "
                                            "2>/dev/null | sha256sum")
                                 .arg(path)
                                 .arg(chunks[i].offset)
                                 .arg(chunks[i].size)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    // sha256sum prints 64 hex digits and then a name, so only the digits are compared.
    EXPECT_EQ(QString::fromLatin1(shell.readAllStandardOutput().left(64)), chunks[i].hash);
  }
  EXPECT_EQ(offset, bytes.size());

  // Where the blocks end plays no part.
  EXPECT_EQ(chunksInBlocks(bytes, {1}), chunks);
  // The sizes fall beside the chunker's limits: 63 and 64 at the window, 4095 under the minimum,
  // 65537 over the maximum.
  EXPECT_EQ(chunksInBlocks(bytes, {1, 63, 64, 4095, 7, 65537, 100'000, 3}), chunks);
}

TEST(ContentChunker, AnInsertionNearTheStartChangesOnlyTheFirstChunk) {
  const QByteArray original = randomBytes(4 << 20, 11);
  const QList<ChunkRef> before = chunksOf(original);
  // Random content: the first chunk ends at a natural cut, so the next ones line up.
  ASSERT_LT(before[0].size, 65536);
  for (const QByteArray& inserted : {QByteArray("!"), QByteArray("abc")}) {
    SCOPED_TRACE(inserted.toStdString());
    QByteArray changed = original;
    // Byte 100 lies where no cut is allowed yet. The hash covers only the last 64 bytes, so
    // further on it sees the same content and finds the same cut, shifted by the inserted length.
    changed.insert(100, inserted);
    const QList<ChunkRef> after = chunksOf(changed);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after[0].hash, before[0].hash);
    EXPECT_EQ(after[0].size, before[0].size + inserted.size());
    for (qsizetype i = 1; i < before.size(); ++i) {
      EXPECT_EQ(after[i].hash, before[i].hash);
      EXPECT_EQ(after[i].size, before[i].size);
      EXPECT_EQ(after[i].offset, before[i].offset + inserted.size());
    }
  }
}

// The cut points written plainly: the window's hash computed afresh at every position
// as the XOR of rotl^k(table[byte]) over the 64 bytes before it.
QList<qint64> plainCutPoints(const QByteArray& bytes) {
  const auto& table = buzhashTable();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
  QList<qint64> cuts;
  qint64 start = 0;
  const qint64 n = bytes.size();
  while (start < n) {
    // The forced cut or the end of the input applies unless the loop finds an earlier natural cut.
    qint64 end = std::min(n, start + 65536);
    for (qint64 at = start + 4096; at <= std::min(n, start + 65535); ++at) {
      quint64 hash = 0;
      // The newest byte has k = 0 and the oldest k = 63. One more step would rotate the oldest by
      // 64, which is no rotation, so the rolling form can remove it with its plain table value.
      for (int k = 0; k < 64; ++k) hash ^= std::rotl(table[in[at - 1 - k]], k);
      if ((hash & 0x3FFF) == 0) {
        end = at;
        break;
      }
    }
    cuts.append(end);
    start = end;
  }
  return cuts;
}

TEST(ContentChunker, CutsWhereThePlainFormulationCuts) {
  const QByteArray bytes = randomBytes(16 << 20, 23);
  QList<qint64> cuts;
  for (const ChunkRef& chunk : chunksInBlocks(bytes, {1 << 20, 12345})) cuts.append(chunk.offset + chunk.size);
  EXPECT_EQ(cuts, plainCutPoints(bytes));
}

// --- the stream

struct Dropped {
  // Shared with the test, so it can still be read after the generator that held this object is
  // gone.
  std::shared_ptr<bool> flag;
  ~Dropped() { *flag = true; }
};

QCoro::AsyncGenerator<QByteArray> blocksOf(QList<QByteArray> blocks, std::shared_ptr<bool> dropped, bool failAtEnd) {
  // Lives in the coroutine's frame, so the flag is set when the body ends, throws, or is destroyed
  // while suspended.
  Dropped mark{dropped};
  for (QByteArray& block : blocks) co_yield std::move(block);
  if (failAtEnd) throw FileReadError("disk went away");
}

// The limit is tested after the next chunk has been awaited, so atMost = 1 returns one chunk but
// has already asked for a second. The generator is a parameter and goes with this task.
QCoro::Task<QList<ChunkRef>> collect(QCoro::AsyncGenerator<ChunkRef> chunks, int atMost = 1 << 30) {
  QList<ChunkRef> out;
  auto it = co_await chunks.begin();
  while (it != chunks.end() && out.size() < atMost) {
    out.append(*it);
    co_await ++it;
  }
  co_return out;
}

TEST(ContentChunkStream, ChunksAStreamAsTheChunkerDoes) {
  const QByteArray bytes = randomBytes(300'000, 5);
  auto dropped = std::make_shared<bool>(false);
  // The first block is below the minimum chunk size, so the first chunk has to span two blocks.
  QList<QByteArray> blocks{bytes.left(1000), bytes.mid(1000, 150'000), bytes.mid(151'000)};
  const QList<ChunkRef> chunks = test::runTask(collect(chunkStream(blocksOf(blocks, dropped, false))));
  EXPECT_EQ(chunks, chunksOf(bytes));
  EXPECT_TRUE(*dropped);
  EXPECT_TRUE(test::runTask(collect(chunkStream(blocksOf({}, dropped, false)))).isEmpty());
}

TEST(ContentChunkStream, DroppingTheOutputDropsTheInput) {
  const QByteArray bytes = randomBytes(300'000, 5);
  auto dropped = std::make_shared<bool>(false);
  QList<QByteArray> blocks;
  for (int i = 0; i < 30; ++i) blocks.append(bytes.mid(i * 10'000, 10'000));
  const QList<ChunkRef> first = test::runTask(collect(chunkStream(blocksOf(blocks, dropped, false)), 1));
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0], chunksOf(bytes)[0]);
  // The input has blocks left at this point, so the flag shows that it was dropped and not read to
  // its end.
  EXPECT_TRUE(*dropped);
}

TEST(ContentChunkStream, AnInputErrorEndsTheOutputWithIt) {
  auto dropped = std::make_shared<bool>(false);
  // The input fails only after its block was delivered, so the error has to come through a stream
  // already under way.
  EXPECT_THROW(test::runTask(collect(chunkStream(blocksOf({QByteArray(70'000, 'a')}, dropped, true)))), FileReadError);

  test::TempDir dir;
  const QString path = dir.path() + "/f.bin";
  const QByteArray bytes = randomBytes(100'000, 9);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Blocks of 4000 bytes are smaller than any chunk but the last may be, so chunks are put
  // together across reads.
  EXPECT_EQ(test::runTask(collect(chunkStream(fileBlocks(path, 4000)))), chunksOf(bytes));
  // The generator's body starts when it is first awaited, so the failed open is reported through
  // the stream.
  EXPECT_THROW(test::runTask(collect(chunkStream(fileBlocks(dir.path() + "/missing")))), FileReadError);
}

}  // namespace
}  // namespace lk
