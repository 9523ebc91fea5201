/*
 * Encrypts and decrypts a byte stream in numbered segments, whatever the sizes of the chunks it
 * arrives in. The sealer and the unsealer are state machines without I/O: the caller polls, passes
 * on each output and supplies input when asked. DrivenStream runs either one over an asynchronous
 * ChunkStream, and runWhole runs it over a single buffer. Both sides count segments from 0 in the
 * same order, because the index is part of each nonce.
 */
#include "features/e2ee/sealed_stream.h"

#include <QtEndian>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/utils/secure_random.h"
#include "features/e2ee/aes_gcm.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace sealed_stream {

namespace {

constexpr qsizetype kLengthBytes = 4;

[[noreturn]] void fail(const char* message) { throw E2eeFormatException(QString::fromLatin1(message)); }

char associatedByte(bool last) { return last ? '\x01' : '\x00'; }

}  // namespace

QByteArray segmentNonce(QByteArrayView prefix, quint32 index) {
  // A longer prefix is accepted, but only its first 8 bytes are used.
  if (prefix.size() < kNoncePrefixBytes)
    throw std::invalid_argument("segmentNonce: the prefix is shorter than 8 bytes");
  QByteArray nonce = prefix.first(kNoncePrefixBytes).toByteArray();
  nonce.resize(kNoncePrefixBytes + 4);
  // The index fills bytes 8 to 11 of the 12-byte nonce, so index 1 ends it with 00 00 00 01.
  qToBigEndian<quint32>(index, nonce.data() + kNoncePrefixBytes);
  return nonce;
}

QByteArray sealSegment(QByteArrayView plaintext, QByteArrayView key, QByteArrayView prefix, quint32 index, bool last) {
  // This limit keeps the length field within what the unsealer accepts: 1048576 bytes and a
  // 16-byte tag are exactly 0x100010.
  if (plaintext.size() > kSegmentPlaintext)
    throw std::invalid_argument("sealSegment: more than one segment of plaintext");
  const char associated = associatedByte(last);
  QByteArray segment =
      aes_gcm::seal(key, segmentNonce(prefix, index), plaintext, QByteArrayView(&associated, 1), kLengthBytes);
  // The four bytes reserved at the front are filled in once the size is known, and the field does
  // not count itself. An empty last segment has length 16, the tag alone.
  qToBigEndian<quint32>(static_cast<quint32>(segment.size() - kLengthBytes), segment.data());
  return segment;
}

QByteArray openSegment(QByteArrayView segment, QByteArrayView key, QByteArrayView prefix, quint32 index, bool last) {
  // Also catches a length field of 0, which the reader lets through.
  if (segment.size() < aes_gcm::kTagBytes) fail("sealed segment shorter than MAC");
  const char associated = associatedByte(last);
  return aes_gcm::open(key, segmentNonce(prefix, index), segment, QByteArrayView(&associated, 1));
}

}  // namespace sealed_stream

using sealed_stream::Step;

namespace {

constexpr qint64 kMaxSegments = qint64(std::numeric_limits<quint32>::max()) + 1;

// More segments than the 32-bit index counts would reuse a nonce.
quint32 checkedIndex(qint64 index) {
  if (index >= kMaxSegments) throw E2eeFormatException(QStringLiteral("sealed stream too long"));
  return static_cast<quint32>(index);
}

}  // namespace

StreamSealer::StreamSealer(QByteArray key) : key_(std::move(key)) {
  aes_gcm::requireKey(key_);
  // A new prefix for every sealer keeps the nonces of two streams under the same key apart.
  prefix_ = secureRandomBytes(sealed_stream::kNoncePrefixBytes);
}

void StreamSealer::append(QByteArray chunk) {
  // The sealer keeps one chunk and no queue, so a new one would overwrite bytes not yet sealed.
  // Poll until NeedInput first.
  if (ended_ || chunkAt_ < chunk_.size()) throw std::logic_error("StreamSealer: input given while it had some");
  chunk_ = std::move(chunk);
  chunkAt_ = 0;
}

void StreamSealer::endInput() { ended_ = true; }

Step StreamSealer::poll(QByteArray& out) {
  using namespace sealed_stream;
  // The header goes out before any input is looked at, so an empty plaintext also gets one.
  if (!headerSent_) {
    out = QByteArray(1, kVersion) + prefix_;
    headerSent_ = true;
    return Step::Output;
  }
  if (lastSent_) return Step::Done;
  for (;;) {
    // A full buffer is sealed at once as not the last, without knowing whether more follows. A
    // plaintext of exactly 1 MiB therefore ends with an empty last segment.
    if (buffer_.size() == kSegmentPlaintext) {
      out = sealSegment(buffer_, key_, prefix_, checkedIndex(index_), false);
      ++index_;
      buffer_.truncate(0);
      return Step::Output;
    }
    const qsizetype left = chunk_.size() - chunkAt_;
    if (left > 0) {
      const QByteArrayView rest = QByteArrayView(chunk_).sliced(chunkAt_);
      bool sealed = false;
      // The buffer must be empty, or these bytes would overtake those waiting in it. A chunk of
      // 2.5 MiB gives two segments in place, and the remaining half goes to the buffer.
      if (buffer_.isEmpty() && left >= kSegmentPlaintext) {
        // A whole segment inside the chunk: sealed where it lies, no copy.
        out = sealSegment(rest.first(kSegmentPlaintext), key_, prefix_, checkedIndex(index_), false);
        ++index_;
        chunkAt_ += kSegmentPlaintext;
        sealed = true;
      } else {
        // Never fills past one segment: with 600 KiB buffered and 600 KiB in the chunk, 424 are
        // taken and 176 stay.
        const qsizetype n = std::min(left, kSegmentPlaintext - buffer_.size());
        buffer_.append(rest.first(n));
        chunkAt_ += n;
      }
      if (chunkAt_ == chunk_.size()) {
        chunk_.clear();
        chunkAt_ = 0;
      }
      if (sealed) return Step::Output;
      continue;
    }
    if (!ended_) return Step::NeedInput;
    // Between 0 and 1 MiB - 1 bytes are left here, as a full buffer was sealed above.
    out = sealSegment(buffer_, key_, prefix_, checkedIndex(index_), true);
    buffer_.clear();
    lastSent_ = true;
    return Step::Output;
  }
}

StreamUnsealer::StreamUnsealer(QByteArray key) : key_(std::move(key)) { aes_gcm::requireKey(key_); }

void StreamUnsealer::append(QByteArray chunk) {
  if (ended_) throw std::logic_error("StreamUnsealer: input given after its end");
  // An empty chunk is not queued, so the front of the queue always has bytes to take.
  if (chunk.isEmpty()) return;
  pendingBytes_ += chunk.size();
  pending_.push_back(std::move(chunk));
}

void StreamUnsealer::endInput() { ended_ = true; }

// The caller must have checked has(n), as the queue is read here without looking for its end.
StreamUnsealer::Slice StreamUnsealer::take(qsizetype n) {
  pendingBytes_ -= n;
  // Returned before front() is touched, since the queue may be empty at this point.
  if (n == 0) return {};
  QByteArray& front = pending_.front();
  if (front.size() - pendingAt_ >= n) {
    // Inside one chunk: a shared reference, no copy (a whole file given as one chunk is
    // never copied).
    Slice slice{front, pendingAt_, n};
    pendingAt_ += n;
    if (pendingAt_ == front.size()) {
      // The slice holds its own reference to the bytes, so the chunk can leave the queue.
      pending_.pop_front();
      pendingAt_ = 0;
    }
    return slice;
  }
  QByteArray out;
  out.reserve(n);
  // Joins a range that crosses chunks, such as a length field with three bytes in one chunk and
  // the fourth in the next.
  while (out.size() < n) {
    QByteArray& chunk = pending_.front();
    const qsizetype piece = std::min(n - out.size(), chunk.size() - pendingAt_);
    out.append(QByteArrayView(chunk).sliced(pendingAt_, piece));
    pendingAt_ += piece;
    if (pendingAt_ == chunk.size()) {
      pending_.pop_front();
      pendingAt_ = 0;
    }
  }
  return {out, 0, n};
}

// Can be called again after Need: a length already read stays in length_, and no part of the
// segment is taken before all of it has arrived.
StreamUnsealer::Read StreamUnsealer::readSegment(Slice& segment) {
  if (!length_) {
    if (!has(4)) {
      if (!ended_) return Read::Need;
      // The input may end only between segments. One to three stray bytes are a cut length field
      // and fail below.
      if (pendingBytes_ == 0) return Read::CleanEnd;
      throw E2eeFormatException(QStringLiteral("unexpected end of sealed stream"));
    }
    const Slice field = take(4);
    const quint32 length = qFromBigEndian<quint32>(field.view().data());
    // Refused before another byte is asked of the input.
    if (length > sealed_stream::kMaxSegmentLength)
      throw E2eeFormatException(QStringLiteral("sealed segment length too large"));
    length_ = length;
  }
  if (!has(*length_)) {
    if (!ended_) return Read::Need;
    throw E2eeFormatException(pendingBytes_ == 0 ? QStringLiteral("truncated sealed stream segment")
                                                 : QStringLiteral("unexpected end of sealed stream"));
  }
  segment = take(*length_);
  length_.reset();
  return Read::Got;
}

Step StreamUnsealer::poll(QByteArray& out) {
  using namespace sealed_stream;
  if (done_) return Step::Done;
  if (!headerRead_) {
    // All nine bytes first: a short input is a cut stream whatever its first byte.
    if (!has(kHeaderBytes)) {
      if (!ended_) return Step::NeedInput;
      throw E2eeFormatException(pendingBytes_ == 0 ? QStringLiteral("empty sealed stream")
                                                   : QStringLiteral("unexpected end of sealed stream"));
    }
    const Slice header = take(kHeaderBytes);
    if (header.view()[0] != kVersion) throw E2eeFormatException(QStringLiteral("unsupported format version"));
    // Copies the 8 bytes, so the prefix does not keep a whole input chunk in memory.
    prefix_ = header.view().sliced(1).toByteArray();
    headerRead_ = true;
  }
  if (!haveFirst_) {
    const Read first = readSegment(inHand_);
    if (first == Read::Need) return Step::NeedInput;
    if (first == Read::CleanEnd)
      throw E2eeFormatException(QStringLiteral("sealed stream has no segments (truncated to header only)"));
    haveFirst_ = true;
  }
  Slice ahead;
  // On Need the segment in hand stays where it is, and the next poll resumes reading the one
  // ahead.
  const Read next = readSegment(ahead);
  if (next == Read::Need) return Step::NeedInput;
  const bool last = next == Read::CleanEnd;
  // With three segments, the first two are opened when their successor has arrived and the third
  // at the clean end. A wrong guess about the last one fails authentication, and out is then left
  // unchanged.
  out = openSegment(inHand_.view(), key_, prefix_, checkedIndex(index_), last);
  ++index_;
  inHand_ = std::move(ahead);
  done_ = last;
  return Step::Output;
}

namespace {

// A ChunkStream that pulls its input through a sealer or an unsealer.
template <typename Core>
class DrivenStream final : public ChunkStream {
public:
  DrivenStream(std::unique_ptr<ChunkStream> input, QByteArray key) : input_(std::move(input)), core_(std::move(key)) {}

  // Each call gives at most one output and waits only when the core asks for input. That also
  // meets the sealer's rule that append() follows NeedInput.
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (failure_) std::rethrow_exception(failure_);
    try {
      for (;;) {
        QByteArray out;
        const Step step = core_.poll(out);
        if (step == Step::Output) co_return out;
        if (step == Step::Done) {
          input_.reset();
          co_return std::nullopt;
        }
        std::optional<QByteArray> chunk = co_await input_->next();
        if (chunk)
          core_.append(std::move(*chunk));
        else
          core_.endInput();
      }
    } catch (...) {
      // Kept for later calls and passed on; dropping the input cancels its reader.
      failure_ = std::current_exception();
      input_.reset();
      throw;
    }
  }

private:
  std::unique_ptr<ChunkStream> input_;
  Core core_;
  std::exception_ptr failure_;
};

// The input is ended before the first poll, so NeedInput cannot come up and the loop stops at
// Done. An exception discards what was gathered, so no partial result gets out.
template <typename Core>
QByteArray runWhole(const QByteArray& input, const QByteArray& key, qsizetype expected) {
  Core core(key);
  core.append(input);
  core.endInput();
  QByteArray all;
  all.reserve(expected);
  QByteArray piece;
  while (core.poll(piece) == Step::Output) all.append(piece);
  return all;
}

}  // namespace

// The sealer is built here, so an unusable key throws from this call and not from the first
// next().
std::unique_ptr<ChunkStream> sealStream(std::unique_ptr<ChunkStream> plaintext, QByteArray fileKey) {
  return std::make_unique<DrivenStream<StreamSealer>>(std::move(plaintext), std::move(fileKey));
}

std::unique_ptr<ChunkStream> unsealStream(std::unique_ptr<ChunkStream> sealed, QByteArray fileKey) {
  return std::make_unique<DrivenStream<StreamUnsealer>>(std::move(sealed), std::move(fileKey));
}

QByteArray sealBytes(const QByteArray& plaintext, const QByteArray& fileKey) {
  // The division plus one counts the last segment even when it is empty: 2.5 MiB and exactly 2 MiB
  // both give 3. Each segment adds 20 bytes, 4 for the length and 16 for the tag.
  const qsizetype segments = plaintext.size() / sealed_stream::kSegmentPlaintext + 1;
  return runWhole<StreamSealer>(plaintext, fileKey, sealed_stream::kHeaderBytes + 20 * segments + plaintext.size());
}

QByteArray unsealBytes(const QByteArray& sealed, const QByteArray& fileKey) {
  // The plaintext is always shorter than the sealed bytes, so their size is enough to reserve.
  return runWhole<StreamUnsealer>(sealed, fileKey, sealed.size());
}

QCoro::Task<QByteArray> sealBytesOffThread(QByteArray plaintext, QByteArray fileKey) {
  // The key is copied into the job; the data is Qt's shared, read-only copy.
  const QByteArray key(fileKey.constData(), fileKey.size());
  // Captured by value, so the job does not depend on this coroutine's parameters staying alive.
  auto job = offThread([plaintext, key] { return sealBytes(plaintext, key); });
  QByteArray sealed = co_await std::move(job);
  co_return sealed;
}

QCoro::Task<QByteArray> unsealBytesOffThread(QByteArray sealed, QByteArray fileKey) {
  // Building the array from pointer and size copies the bytes, where a plain copy would share them
  // with the caller's key.
  const QByteArray key(fileKey.constData(), fileKey.size());
  auto job = offThread([sealed, key] { return unsealBytes(sealed, key); });
  QByteArray plaintext = co_await std::move(job);
  co_return plaintext;
}

}  // namespace lk
