/*
 * Tests a sealed stream end to end: a 9-byte header (a version byte, then an 8-byte prefix),
 * followed by segments that each begin with a 4-byte big-endian length. The tests seal generated
 * bytes under a fresh key, cut the result at its segment borders, damage or rearrange the pieces,
 * and unseal them again. The same format is driven through whole-buffer calls, pulled streams and
 * worker-thread tasks. Exact sizes, messages and exception types are compared, so a change to the
 * layout or to the order of the checks shows up here.
 */
#include "features/e2ee/sealed_stream.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The plaintext a full segment holds; sizes just below, at and above it decide how many segments
// come out.
constexpr qsizetype kMiB = 1 << 20;

// The generator is seeded, so the same size and seed give the same bytes again and a test can call
// this twice instead of keeping a copy.
QByteArray pattern(qsizetype size, quint32 seed = 1) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::mt19937 random(seed);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// Reads four bytes without a bounds check, so the caller must know that `at + 4` lies inside the
// buffer.
quint32 lengthAt(const QByteArray& sealed, qsizetype at) { return qFromBigEndian<quint32>(sealed.constData() + at); }

QByteArray lengthField(quint32 length) {
  QByteArray field(4, Qt::Uninitialized);
  qToBigEndian<quint32>(length, field.data());
  return field;
}

// The segments of a well-formed stream, each with its length field.
QList<QByteArray> segmentsOf(const QByteArray& sealed) {
  QList<QByteArray> segments;
  // Starts behind the 9 header bytes and trusts each length field to find the next one, so damaged
  // input does not belong here.
  for (qsizetype at = 9; at < sealed.size();) {
    const qsizetype length = 4 + lengthAt(sealed, at);
    segments.append(sealed.mid(at, length));
    at += length;
  }
  return segments;
}

// Any other exception type escapes and fails the test, and a call that does not throw yields a
// text that equals none of the expected messages.
QString formatMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const E2eeFormatException& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

// Pulls a whole stream; what came out before a failure stays in `out`.
QCoro::Task<void> drain(ChunkStream* stream, QList<QByteArray>* out) {
  for (;;) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) co_return;
    out->append(*chunk);
  }
}

// A failure is rethrown and the chunks collected so far are lost; tests that need them run drain()
// with their own list.
QList<QByteArray> drainAll(ChunkStream& stream) {
  QList<QByteArray> out;
  test::runTask(drain(&stream, &out));
  return out;
}

// The last chunk may be shorter, and empty input gives no chunks at all. `size` must be above zero
// or the loop would not advance.
QList<QByteArray> chunked(const QByteArray& bytes, qsizetype size) {
  QList<QByteArray> chunks;
  for (qsizetype at = 0; at < bytes.size(); at += size) chunks.append(bytes.mid(at, size));
  return chunks;
}

// An input that counts its pulls, gives its chunks and then fails the test if asked
// for more; it notes when it is dropped.
class WatchedInput final : public ChunkStream {
public:
  WatchedInput(QList<QByteArray> chunks, int* pulls, bool* dropped)
      : chunks_(std::move(chunks)), pulls_(pulls), dropped_(dropped) {}
  ~WatchedInput() override { *dropped_ = true; }
  QCoro::Task<std::optional<QByteArray>> next() override {
    // Counted before the check below, so a pull that fails is counted too.
    ++*pulls_;
    // Running dry is an error here and not the end of the stream, which makes a reader that asks
    // once too often visible.
    if (chunks_.isEmpty()) throw std::runtime_error("read past the chunks given");
    QByteArray chunk = chunks_.takeFirst();
    co_return chunk;
  }

private:
  QList<QByteArray> chunks_;
  int* pulls_;
  bool* dropped_;
};

TEST(SealedStream, SizesAndSegmentLengths) {
  const QByteArray key = generateRandomKey();
  const QByteArray empty = sealBytes({}, key);
  // 9 header bytes, 4 of length and 16 of MAC: even empty input gets one segment.
  ASSERT_EQ(empty.size(), 29);
  EXPECT_EQ(empty[0], '\x01');
  EXPECT_EQ(lengthAt(empty, 9), 16u);
  EXPECT_EQ(unsealBytes(empty, key), QByteArray());

  const QByteArray below = sealBytes(pattern(kMiB - 1), key);
  ASSERT_EQ(segmentsOf(below).size(), 1);
  // 1048575 bytes of plaintext plus the 16-byte MAC.
  EXPECT_EQ(lengthAt(below, 9), 1048591u);

  const QByteArray whole = sealBytes(pattern(kMiB), key);
  const QList<QByteArray> segments = segmentsOf(whole);
  // A segment filled to the brim is not the last one, so exactly 1 MiB is followed by an empty
  // segment that marks the end.
  ASSERT_EQ(segments.size(), 2);
  EXPECT_EQ(lengthAt(whole, 9), 1048592u);
  EXPECT_EQ(lengthAt(segments[1], 0), 16u);
  // Associated data: 0x00 on the full segment, 0x01 on the empty last one.
  const QByteArray prefix = whole.mid(1, 8);
  // openSegment takes the segment without its length field, hence sliced(4), then the key, the
  // prefix, the segment's index and whether it is the last.
  EXPECT_EQ(sealed_stream::openSegment(segments[0].sliced(4), key, prefix, 0, false), pattern(kMiB));
  EXPECT_THROW(sealed_stream::openSegment(segments[0].sliced(4), key, prefix, 0, true), AesGcmAuthenticationError);
  EXPECT_EQ(sealed_stream::openSegment(segments[1].sliced(4), key, prefix, 1, true), QByteArray());

  for (const qsizetype size : {qsizetype(0), qsizetype(1), kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5}) {
    const QByteArray plain = pattern(size, 7);
    const QByteArray sealed = sealBytes(plain, key);
    // Each segment adds 4 + 16 bytes, and there is one more than the full ones: 3 MiB + 5 makes 4
    // segments, so 9 + 80 + 3145733 = 3145822 bytes.
    EXPECT_EQ(sealed.size(), 9 + 20 * (size / kMiB + 1) + size) << size;
    EXPECT_EQ(unsealBytes(sealed, key), plain) << size;
  }
  const QByteArray again = sealBytes(pattern(100), key);
  // Sealing the same bytes twice under one key must not give the same output.
  EXPECT_NE(sealBytes(pattern(100), key), again);
}

TEST(SealedStream, StreamsInAnyChunkingWithOneChunkPerSegment) {
  const QByteArray key = generateRandomKey();
  const QByteArray plain = pattern(2 * kMiB + 12345);
  // The sizes run from far below a segment to 3 MiB, which hands over the whole plaintext as a
  // single chunk.
  for (const qsizetype size : {qsizetype(7), qsizetype(65536), kMiB, 3 * kMiB}) {
    auto sealer = sealStream(chunkStreamOf(chunked(plain, size)), key);
    const QList<QByteArray> sealedChunks = drainAll(*sealer);
    ASSERT_EQ(sealedChunks.size(), 4) << size;  // header and three segments
    EXPECT_EQ(sealedChunks[0].size(), 9);
    const QByteArray sealed = sealedChunks.join();
    EXPECT_EQ(unsealBytes(sealed, key), plain);
    // With 4099 the second segment's start, at 1048605, falls inside a chunk, so the reader has to
    // carry bytes over from one pull to the next.
    auto unsealer = unsealStream(chunkStreamOf(chunked(sealed, size == 7 ? 4099 : size)), key);
    const QList<QByteArray> plainChunks = drainAll(*unsealer);
    // One fewer than on the sealing side, since the header yields no plaintext chunk.
    ASSERT_EQ(plainChunks.size(), 3) << size;
    EXPECT_EQ(plainChunks[0].size(), kMiB);
    EXPECT_EQ(plainChunks.join(), plain);
  }
}

TEST(SealedStream, FormatErrorsInTheirPlaces) {
  const QByteArray key = generateRandomKey();
  const QByteArray sealed = sealBytes(pattern(100), key);
  const QByteArray header = sealed.first(9);
  QByteArray version2 = sealed;
  version2[0] = '\x02';
  // The intact stream is 129 bytes long. A cut at 11 ends inside the length field, at 13 right
  // behind it and at 20 seven bytes into the segment; a missing body and a partial one have
  // different messages. 0x100011 is 1048593, one more than a full segment with its MAC.
  const struct {
    QByteArray input;
    const char* message;
  } cases[] = {
      {{}, "empty sealed stream"},
      {sealed.first(5), "unexpected end of sealed stream"},
      {QByteArray(1, '\x02'), "unexpected end of sealed stream"},  // nine bytes before the version
      {version2, "unsupported format version"},
      {header, "sealed stream has no segments (truncated to header only)"},
      {sealed.first(11), "unexpected end of sealed stream"},
      {sealed.first(13), "truncated sealed stream segment"},
      {sealed.first(20), "unexpected end of sealed stream"},
      {header + lengthField(0x100011), "sealed segment length too large"},
      {header + lengthField(15) + QByteArray(15, 'x'), "sealed segment shorter than MAC"},
      {header + lengthField(0), "sealed segment shorter than MAC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatMessage([&] { unsealBytes(c.input, key); }), QString::fromLatin1(c.message))
        << c.input.toHex().toStdString();
  EXPECT_EQ(formatMessage([&] { sealBytes({}, QByteArray(16, 'k')); }), QStringLiteral("key must be 32 bytes"));
  EXPECT_EQ(formatMessage([&] { unsealBytes(sealed, QByteArray(16, 'k')); }), QStringLiteral("key must be 32 bytes"));
}

TEST(SealedStream, RefusesAnOverlongSegmentBeforeReadingOn) {
  const QByteArray key = generateRandomKey();
  int pulls = 0;
  bool dropped = false;
  // The four extra bytes arrive in the same chunk as the bad length, so the refusal cannot be
  // blamed on missing input.
  const QByteArray first = sealBytes({}, key).first(9) + lengthField(0x100011) + "more";
  auto unsealer = unsealStream(std::make_unique<WatchedInput>(QList<QByteArray>{first}, &pulls, &dropped), key);
  EXPECT_EQ(formatMessage([&] { drainAll(*unsealer); }), QStringLiteral("sealed segment length too large"));
  // A second pull would mean that the reader went for the body before it judged the length.
  EXPECT_EQ(pulls, 1);
  // `unsealer` is still alive here, so it is the failure that released the input and not the
  // destructor.
  EXPECT_TRUE(dropped);  // the input's reader is let go
}

TEST(SealedStream, EmitsEarlierSegmentsBeforeALaterOneFails) {
  const QByteArray key = generateRandomKey();
  const QByteArray plain = pattern(2 * kMiB + 9);
  const QByteArray sealed = sealBytes(plain, key);
  const QList<QByteArray> segments = segmentsOf(sealed);
  ASSERT_EQ(segments.size(), 3);
  QByteArray changedLast = sealed;
  // Flips one bit in the last byte of the last segment; the two before it stay intact.
  changedLast[changedLast.size() - 1] = static_cast<char>(changedLast[changedLast.size() - 1] ^ 1);
  const struct {
    QByteArray input;
    qsizetype emitted;
  } cases[] = {
      // The last segment gone: the second one, sealed as not last, now stands last.
      {sealed.first(9) + segments[0] + segments[1], kMiB},
      {changedLast, 2 * kMiB},
  };
  for (const auto& c : cases) {
    QList<QByteArray> out;
    auto stream = unsealStream(chunkStreamOf(chunked(c.input, 100000)), key);
    // Uses drain() directly because `out` has to survive the exception.
    EXPECT_THROW(test::runTask(drain(stream.get(), &out)), AesGcmAuthenticationError);
    EXPECT_EQ(out.join(), plain.first(c.emitted));
    // The failure sticks: a further pull throws again, so a caller cannot take the broken stream
    // for one that ended normally.
    auto after = stream->next();
    EXPECT_THROW(test::runTask(std::move(after)), AesGcmAuthenticationError);
  }
}

TEST(SealedStream, RefusesReorderedRepeatedAddedAndChangedSegments) {
  const QByteArray key = generateRandomKey();
  const QByteArray sealed = sealBytes(pattern(2 * kMiB + 77), key);
  // Sealed under the same key, so a refusal of the joined streams cannot come from a wrong key.
  const QByteArray other = sealBytes(pattern(300, 3), key);
  const QByteArray header = sealed.first(9);
  const QList<QByteArray> s = segmentsOf(sealed);
  ASSERT_EQ(s.size(), 3);
  const QList<QByteArray> refused = {
      header + s[1] + s[0] + s[2],         // swapped
      header + s[0] + s[0] + s[1] + s[2],  // repeated
      header + s[0] + s[1] + s[2] + s[2],  // appended
      header + s[0] + s[1],                // last removed
      sealed + other,                      // two streams joined
      sealed + other.sliced(9),            // another stream's segment appended
  };
  // The common base type is enough here, as the point is that each arrangement is refused,
  // whichever check notices it.
  for (const QByteArray& input : refused) EXPECT_THROW(unsealBytes(input, key), RecoverableError);
  // Segment 1 now stands at index 0, and the index is part of what is authenticated.
  EXPECT_THROW(unsealBytes(header + s[1] + s[0] + s[2], key), AesGcmAuthenticationError);
  EXPECT_THROW(unsealBytes(sealed, generateRandomKey()), AesGcmAuthenticationError);

  const QByteArray small = sealBytes(pattern(kMiB + 1000, 5), key);
  // A fixed seed repeats the same positions and bits on each run, so a reported offset can be
  // looked up again.
  std::mt19937 random(20240501);
  for (int i = 0; i < 150; ++i) {
    QByteArray flipped = small;
    const qsizetype at = static_cast<qsizetype>(random() % static_cast<quint32>(small.size()));
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
    // Both types count as noticed: a flip in the version or a length can already break the format,
    // while one in the body shows up in the authentication.
    try {
      unsealBytes(flipped, key);
      ADD_FAILURE() << "a flipped bit at " << at << " went unnoticed";
    } catch (const E2eeFormatException&) {
    } catch (const AesGcmAuthenticationError&) {
    }
  }
}

TEST(SealedStream, WholeFilesOnAWorkerThread) {
  const QByteArray key = generateRandomKey();
  const QByteArray plain = pattern(kMiB + 3);
  auto seal = sealBytesOffThread(plain, key);
  const QByteArray sealed = test::runTask(std::move(seal));
  auto unseal = unsealBytesOffThread(sealed, key);
  EXPECT_EQ(test::runTask(std::move(unseal)), plain);
  // Failures arrive with their own types.
  auto wrongKey = unsealBytesOffThread(sealed, generateRandomKey());
  EXPECT_THROW(test::runTask(std::move(wrongKey)), AesGcmAuthenticationError);
  // Five bytes end inside the header, so this is a format error and not an authentication one.
  auto cut = unsealBytesOffThread(sealed.first(5), key);
  EXPECT_THROW(test::runTask(std::move(cut)), E2eeFormatException);
}

TEST(SealedStream, InputFailuresPassThrough) {
  const QByteArray key = generateRandomKey();
  int pulls = 0;
  bool dropped = false;
  // One chunk, then the input fails.
  auto sealer = sealStream(std::make_unique<WatchedInput>(QList<QByteArray>{pattern(10)}, &pulls, &dropped), key);
  QList<QByteArray> out;
  // Ten bytes do not fill a segment, so the sealer pulls again and meets the input's own
  // exception, which must come out unchanged.
  EXPECT_THROW(test::runTask(drain(sealer.get(), &out)), std::runtime_error);
  // The ten buffered bytes are not sealed as a last segment; otherwise a failed input would look
  // like a complete, shorter stream.
  EXPECT_EQ(out.size(), 1);  // the header
  EXPECT_TRUE(dropped);
  // The key length is checked in the call itself, before anything is pulled.
  EXPECT_THROW(sealStream(chunkStreamOf({}), QByteArray(31, 'k')), E2eeFormatException);
  EXPECT_THROW(unsealStream(chunkStreamOf({}), QByteArray(31, 'k')), E2eeFormatException);
}

}  // namespace
}  // namespace lk
