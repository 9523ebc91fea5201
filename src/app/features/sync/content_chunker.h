#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include <qcoro/qcoroasyncgenerator.h>

#include "core/utils/sha256.h"

namespace lk {

// One content-defined chunk of a file: the lower-case hex SHA-256 of its bytes, where
// it starts and how long it is (the NAS's manifests carry the same three).
struct ChunkRef {
  QString hash;
  qint64 offset = 0;
  qint64 size = 0;

  bool operator==(const ChunkRef&) const = default;
  // "ChunkRef(hash: <hash>, offset: <offset>, size: <size>)"
  QString toString() const;
};
size_t qHash(const ChunkRef& chunk, size_t seed = 0) noexcept;

namespace chunking {
inline constexpr int kWindow = 64;
inline constexpr int kMaskBits = 14;
inline constexpr quint64 kMask = (quint64(1) << kMaskBits) - 1;  // 0x3FFF
inline constexpr qint64 kMinChunk = 4096;
inline constexpr qint64 kMaxChunk = 65536;
inline constexpr quint64 kTableSeed = 0x9e3779b97f4a7c15ULL;
}  // namespace chunking

// The rolling hash's 256 values, made from the seed once per process.
const std::array<quint64, 256>& buzhashTable();
std::array<quint64, 256> newBuzhashTable();

// One chunking run: a buzhash over a 64-byte window cuts at 4 KiB or later where the
// hash's low 14 bits are all 0, and at 64 KiB at the latest. The input's block
// boundaries play no part in where it cuts.
class Chunker {
public:
  // Without hashChunks the chunks carry no hash (benchmarks time the cutting alone).
  explicit Chunker(bool hashChunks = true) : hashChunks_(hashChunks) {}

  // The chunks completed inside these bytes, in order.
  QList<ChunkRef> addBytes(QByteArrayView bytes);
  // The last chunk when bytes after the last cut remain.
  std::optional<ChunkRef> finish();

private:
  ChunkRef cut(const char* data, qint64 from, qint64 to);

  std::array<std::uint8_t, chunking::kWindow> window_{};  // slot: the chunk's size mod 64
  quint64 hash_ = 0;
  qint64 size_ = 0;    // of the current chunk
  qint64 offset_ = 0;  // of the current chunk
  Sha256 sha_;         // over the current chunk's bytes so far
  bool hashChunks_ = true;
};

// The chunks of a stream of byte blocks (a file's read stream), in file order,
// each as soon as it is cut and the last partial one at the end. The chunks' SHA-256
// runs on a worker thread one block behind the cutting. Dropping the output drops the
// input; an error of the input ends the output with that error.
QCoro::AsyncGenerator<ChunkRef> chunkStream(QCoro::AsyncGenerator<QByteArray> input);

// A file's bytes in blocks of blockBytes; FileReadError when it cannot be opened or read.
QCoro::AsyncGenerator<QByteArray> fileBlocks(QString path, qint64 blockBytes = qint64(1) << 20);

}  // namespace lk
