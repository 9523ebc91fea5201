#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/files/upload/upload_source.h"

namespace lk {

// The sealed stream: 0x01 and an 8-byte nonce prefix, then segments of 1 MiB of
// plaintext (the last one shorter, empty for a whole number of MiB), each a 4-byte
// big-endian length L, AES-256-GCM ciphertext and tag. Segment i's nonce is the
// prefix and i (big-endian, 32 bits); its associated data is 0x01 for the last
// segment and 0x00 for the others, so a cut, a reorder or an appended segment fails.
namespace sealed_stream {

constexpr qsizetype kSegmentPlaintext = 1 << 20;
constexpr quint32 kMaxSegmentLength = 0x100010;
constexpr qsizetype kHeaderBytes = 9;
constexpr qsizetype kNoncePrefixBytes = 8;
constexpr char kVersion = 0x01;

QByteArray segmentNonce(QByteArrayView prefix, quint32 index);
// Length field, ciphertext and tag.
QByteArray sealSegment(QByteArrayView plaintext, QByteArrayView key, QByteArrayView prefix, quint32 index, bool last);
// The plaintext of a segment given without its length field.
QByteArray openSegment(QByteArrayView segment, QByteArrayView key, QByteArrayView prefix, quint32 index, bool last);

// What poll() gave.
enum class Step { Output, NeedInput, Done };

}  // namespace sealed_stream

// The sealer, driven by hand: append() input while poll() answers NeedInput (or
// endInput() at its end), take every Output. It holds one segment of plaintext and
// the chunk in hand; a chunk of a whole segment or more is sealed in place.
class StreamSealer {
public:
  // Draws the nonce prefix. E2eeFormatException for a key that is not 32 bytes.
  explicit StreamSealer(QByteArray key);
  void append(QByteArray chunk);
  void endInput();
  // The header first, then one segment per Output.
  sealed_stream::Step poll(QByteArray& out);

private:
  QByteArray key_;
  QByteArray prefix_;
  QByteArray buffer_;
  QByteArray chunk_;
  qsizetype chunkAt_ = 0;
  quint32 index_ = 0;
  bool headerSent_ = false;
  bool ended_ = false;
  bool lastSent_ = false;
};

// The unsealer, driven the same way: one plaintext chunk per segment. It reads one
// segment ahead (the segment in hand is the last exactly when the input ends after
// it) and holds the two segments and the input bytes not yet used. A failure is
// thrown from poll(); plaintext already given out stays given out, and a caller of a
// failed stream must discard it.
class StreamUnsealer {
public:
  explicit StreamUnsealer(QByteArray key);
  void append(QByteArray chunk);
  void endInput();
  sealed_stream::Step poll(QByteArray& out);

private:
  enum class Read { Need, Got, CleanEnd };
  // Bytes taken from the input: a range of one input chunk (shared, not copied) or of
  // bytes gathered from several.
  struct Slice {
    QByteArray base;
    qsizetype at = 0;
    qsizetype size = 0;
    QByteArrayView view() const { return QByteArrayView(base).sliced(at, size); }
  };
  bool has(qsizetype n) const { return pendingBytes_ >= n; }
  Slice take(qsizetype n);
  Read readSegment(Slice& segment);

  QByteArray key_;
  QByteArray prefix_;
  std::deque<QByteArray> pending_;
  qsizetype pendingAt_ = 0;  // bytes of pending_.front() already taken
  qsizetype pendingBytes_ = 0;
  std::optional<quint32> length_;  // of the segment being read
  Slice inHand_;
  quint32 index_ = 0;
  bool ended_ = false;
  bool headerRead_ = false;
  bool haveFirst_ = false;
  bool done_ = false;
};

// Streams over ChunkStream. Input failures pass through; the input is dropped (its
// reader cancelled) when the stream fails or ends.
std::unique_ptr<ChunkStream> sealStream(std::unique_ptr<ChunkStream> plaintext, QByteArray fileKey);
std::unique_ptr<ChunkStream> unsealStream(std::unique_ptr<ChunkStream> sealed, QByteArray fileKey);

// A whole file in memory, on this thread.
QByteArray sealBytes(const QByteArray& plaintext, const QByteArray& fileKey);
QByteArray unsealBytes(const QByteArray& sealed, const QByteArray& fileKey);

// The same on a worker thread, with copies of the key and the data; the result
// comes whole or not at all.
QCoro::Task<QByteArray> sealBytesOffThread(QByteArray plaintext, QByteArray fileKey);
QCoro::Task<QByteArray> unsealBytesOffThread(QByteArray sealed, QByteArray fileKey);

}  // namespace lk
