#include "features/sync/content_chunker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

#include "core/utils/pending.h"
#include "features/sync/sync_store_files.h"

namespace lk {

QString ChunkRef::toString() const {
  return QStringLiteral("ChunkRef(hash: ") + hash + QStringLiteral(", offset: ") + QString::number(offset) +
         QStringLiteral(", size: ") + QString::number(size) + u')';
}

size_t qHash(const ChunkRef& chunk, size_t seed) noexcept {
  return qHashMulti(seed, chunk.hash, chunk.offset, chunk.size);
}

std::array<quint64, 256> newBuzhashTable() {
  std::array<quint64, 256> table{};
  quint64 x = chunking::kTableSeed;
  for (quint64& entry : table) {
    x += 0x9e3779b97f4a7c15ULL;
    quint64 z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z = z ^ (z >> 31);
    entry = z;
    x = z;  // the next step starts from this output
  }
  return table;
}

const std::array<quint64, 256>& buzhashTable() {
  static const std::array<quint64, 256> table = newBuzhashTable();
  return table;
}

ChunkRef Chunker::cut(const char* data, qint64 from, qint64 to) {
  ChunkRef chunk{QString(), offset_, size_};
  if (hashChunks_) {
    sha_.addData(QByteArrayView(data + from, to - from));
    chunk.hash = QString::fromLatin1(sha_.hexResult());
  }
  offset_ += size_;
  size_ = 0;
  hash_ = 0;
  return chunk;
}

namespace {

// Rolls the hash over in[i, end) while a byte leaves the window at every step; true
// when it stopped after a byte whose hash has its low bits all 0 (checked only when
// test is set). Bytes 64 back come from the block itself once i is 64 or more, and
// from the window before that.
template <bool kTest>
inline bool roll(const std::uint8_t* in, qint64& i, qint64 end, qint64& size, quint64& hash, std::uint8_t* window,
                 const quint64* table) {
  using namespace chunking;
  for (; i < end && i < kWindow; ++i) {
    const std::uint8_t b = in[i];
    const int slot = int(size & (kWindow - 1));
    const std::uint8_t o = window[slot];
    window[slot] = b;
    ++size;
    hash = std::rotl(hash, 1) ^ (table[o] ^ table[b]);
    if (kTest && (hash & kMask) == 0) {
      ++i;
      return true;
    }
  }
  qint64 j = i;
  // Four bytes a step: each hash comes from the hash before the step directly (the
  // bytes' part is worked out beside it), which shortens the chain of dependent
  // operations to two per four bytes.
  for (; j + 3 < end; j += 4) {
    const quint64 p1 = table[in[j - kWindow]] ^ table[in[j]];
    const quint64 p2 = std::rotl(p1, 1) ^ (table[in[j + 1 - kWindow]] ^ table[in[j + 1]]);
    const quint64 p3 = std::rotl(p2, 1) ^ (table[in[j + 2 - kWindow]] ^ table[in[j + 2]]);
    const quint64 p4 = std::rotl(p3, 1) ^ (table[in[j + 3 - kWindow]] ^ table[in[j + 3]]);
    const quint64 h1 = std::rotl(hash, 1) ^ p1;
    const quint64 h2 = std::rotl(hash, 2) ^ p2;
    const quint64 h3 = std::rotl(hash, 3) ^ p3;
    const quint64 h4 = std::rotl(hash, 4) ^ p4;
    if (kTest && ((h1 & kMask) == 0 || (h2 & kMask) == 0 || (h3 & kMask) == 0 || (h4 & kMask) == 0)) {
      const quint64 hs[4] = {h1, h2, h3, h4};
      int k = 0;
      while ((hs[k] & kMask) != 0) ++k;
      hash = hs[k];
      j += k + 1;
      size += j - i;
      i = j;
      return true;
    }
    hash = h4;
  }
  for (; j < end; ++j) {
    const quint64 mix = table[in[j - kWindow]] ^ table[in[j]];
    hash = std::rotl(hash, 1) ^ mix;
    if (kTest && (hash & kMask) == 0) {
      ++j;
      size += j - i;
      i = j;
      return true;
    }
  }
  size += j - i;
  i = j;
  return false;
}

}  // namespace

// The three stretches of a chunk run without the tests they cannot need: below 64
// bytes no byte leaves the window, below 4096 no cut is possible, and the last
// stretch ends at the forced cut.
QList<ChunkRef> Chunker::addBytes(QByteArrayView bytes) {
  using namespace chunking;
  QList<ChunkRef> chunks;
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const qint64 n = bytes.size();
  const quint64* table = buzhashTable().data();
  std::uint8_t* window = window_.data();
  quint64 hash = hash_;
  qint64 size = size_;
  qint64 start = 0;  // of the current chunk's bytes in this block (not yet hashed)
  qint64 i = 0;
  while (i < n) {
    if (size < kWindow) {
      const qint64 end = std::min(n, i + (kWindow - size));
      for (; i < end; ++i, ++size) {
        const std::uint8_t b = in[i];
        window[size] = b;
        hash = std::rotl(hash, 1) ^ table[b];
      }
      continue;
    }
    if (size < kMinChunk) {
      roll<false>(in, i, std::min(n, i + (kMinChunk - size)), size, hash, window, table);
      if (size < kMinChunk || (hash & kMask) != 0) continue;
    } else {
      const bool natural = roll<true>(in, i, std::min(n, i + (kMaxChunk - size)), size, hash, window, table);
      if (!natural && size < kMaxChunk) continue;
    }
    size_ = size;
    hash_ = hash;
    chunks.append(cut(bytes.data(), start, i));
    size = 0;
    hash = 0;
    start = i;
  }
  // The window as the byte-by-byte ring would hold it: the current chunk's last bytes
  // in their slots.
  for (qint64 j = std::max(start, n - kWindow); j < n; ++j) window[(size - (n - j)) & (kWindow - 1)] = in[j];
  if (hashChunks_ && start < n) sha_.addData(QByteArrayView(bytes.data() + start, n - start));
  size_ = size;
  hash_ = hash;
  return chunks;
}

std::optional<ChunkRef> Chunker::finish() {
  if (size_ == 0) return std::nullopt;
  ChunkRef chunk{hashChunks_ ? QString::fromLatin1(sha_.hexResult()) : QString(), offset_, size_};
  offset_ += size_;
  size_ = 0;
  hash_ = 0;
  return chunk;
}

namespace {

// The chunks' SHA-256, run one block behind the cutting on a worker thread: the
// digest of a block's chunks is worked out while the next block is cut, so a chunk
// stream costs about as much as the slower of the two, not their sum.
struct BlockHasher {
  Sha256 sha;  // over the current chunk's bytes so far

  // Fills in the hashes of the chunks cut inside block (which starts at blockOffset).
  QList<ChunkRef> hash(const QByteArray& block, qint64 blockOffset, QList<ChunkRef> chunks) {
    qint64 fed = 0;
    for (ChunkRef& chunk : chunks) {
      const qint64 end = chunk.offset + chunk.size - blockOffset;
      sha.addData(QByteArrayView(block.constData() + fed, end - fed));
      fed = end;
      chunk.hash = QString::fromLatin1(sha.hexResult());
    }
    if (fed < block.size()) sha.addData(QByteArrayView(block.constData() + fed, block.size() - fed));
    return chunks;
  }
};

// A job of the hasher, its result back on this thread; it holds the hasher and the
// block, so that an output dropped while it runs leaves it nothing dangling.
using Hashed = std::shared_ptr<Pending<QList<ChunkRef>>>;
Hashed hashLater(std::shared_ptr<BlockHasher> hasher, QByteArray block, qint64 blockOffset, QList<ChunkRef> chunks) {
  Hashed done = Pending<QList<ChunkRef>>::create();
  QtConcurrent::run([hasher = std::move(hasher), block = std::move(block), blockOffset,
                     chunks = std::move(chunks)]() mutable {
    return hasher->hash(block, blockOffset, chunks);
  }).then(QCoreApplication::instance(), [done](QList<ChunkRef> hashed) { done->set(std::move(hashed)); });
  return done;
}

}  // namespace

QCoro::AsyncGenerator<ChunkRef> chunkStream(QCoro::AsyncGenerator<QByteArray> input) {
  Chunker cutter(false);
  auto hasher = std::make_shared<BlockHasher>();
  Hashed hashing;  // the block before the one being cut
  qint64 blockOffset = 0;
  auto it = co_await input.begin();
  while (it != input.end()) {
    QByteArray block = *it;
    QList<ChunkRef> cut = cutter.addBytes(block);
    if (hashing) {
      Hashed previous = std::move(hashing);
      QList<ChunkRef> chunks = co_await *previous;
      for (ChunkRef& chunk : chunks) co_yield std::move(chunk);
    }
    const qint64 size = block.size();
    hashing = hashLater(hasher, std::move(block), blockOffset, std::move(cut));
    blockOffset += size;
    co_await ++it;
  }
  if (hashing) {
    Hashed previous = std::move(hashing);
    QList<ChunkRef> chunks = co_await *previous;
    for (ChunkRef& chunk : chunks) co_yield std::move(chunk);
  }
  std::optional<ChunkRef> last = cutter.finish();
  if (last) {
    last->hash = QString::fromLatin1(hasher->sha.hexResult());
    co_yield std::move(*last);
  }
}

QCoro::AsyncGenerator<QByteArray> fileBlocks(QString path, qint64 blockBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileReadError(path + QStringLiteral(": ") + file.errorString());
  for (;;) {
    QByteArray block = file.read(std::max<qint64>(1, blockBytes));
    if (file.error() != QFileDevice::NoError) throw FileReadError(path + QStringLiteral(": ") + file.errorString());
    if (block.isEmpty()) break;
    co_yield std::move(block);
  }
}

}  // namespace lk
