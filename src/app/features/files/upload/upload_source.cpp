/*
 * Cuts bytes in memory, a forward-only stream or a local file into byte ranges that are pulled
 * chunk by chunk. A source passes each range request to its opener, which builds a stream for
 * [start, end). Ranges of a forward-only source share one reader, whose position and leftover
 * carry over from range to range, so they must be read one after another and not interleaved.
 * Bytes and files also get a block reader, which shares no read position with the ranges.
 */
#include "features/files/upload/upload_source.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace lk {

namespace {

// Chunks that are already in memory; `keep` holds the buffers the views point into.
class ListStream final : public ChunkStream {
public:
  ListStream(QList<QByteArray> chunks, QByteArray keep = {}) : chunks_(std::move(chunks)), keep_(std::move(keep)) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (index_ >= chunks_.size()) co_return std::nullopt;
    // The copy is implicitly shared, so no bytes move. A raw-data view stays valid only while
    // something, such as keep_, still owns its buffer.
    co_return QByteArray(chunks_[index_++]);
  }

private:
  QList<QByteArray> chunks_;
  QByteArray keep_;
  qsizetype index_ = 0;
};

// Serves ranges from a stream that can only be read from its start.
struct SequentialReader {
  UploadSource::WholeOpener opener;
  qint64 size = 0;
  std::unique_ptr<ChunkStream> stream;
  // The tail of a chunk that was cut at a range's end, served first by the next range.
  std::optional<QByteArray> leftover;
  qint64 position = 0;  // of the next byte the stream delivers, leftover first

  void close() {
    stream.reset();
    leftover.reset();
    position = 0;
  }
};

class SequentialRange final : public ChunkStream {
public:
  SequentialRange(std::shared_ptr<SequentialReader> reader, qint64 start, qint64 end)
      : reader_(std::move(reader)), start_(start), end_(end) {}

  QCoro::Task<std::optional<QByteArray>> next() override {
    if (finished_) co_return std::nullopt;
    SequentialReader& r = *reader_;
    if (!started_) {
      started_ = true;
      // The open stream serves any start at or after its position; a start behind it needs a new
      // stream from byte 0.
      if (!r.stream || start_ < r.position) {
        r.close();
        r.stream = r.opener();
      }
    }
    // With chunks of 8, a range [0, 5) leaves 3 bytes over at position 5. The range [5, 13) then
    // serves those 3, pulls 8 more, takes 5 and leaves 3 again.
    while (r.position < end_) {
      QByteArray chunk;
      if (r.leftover) {
        chunk = std::move(*r.leftover);
        r.leftover.reset();
      } else {
        if (!r.stream) break;
        std::optional<QByteArray> pulled = co_await r.stream->next();
        if (!pulled) break;
        chunk = std::move(*pulled);
      }
      const qint64 length = chunk.size();
      const qint64 take = std::min(length, end_ - r.position);
      if (take < length) r.leftover = chunk.mid(take);
      const qint64 chunkStart = r.position;
      r.position += take;
      // Drops bytes ahead of the range. For [12, 16) read from 0 in chunks of 8, the first chunk
      // is dropped whole and the second loses its first 4 bytes.
      const qint64 skip = std::max<qint64>(0, start_ - chunkStart);
      if (take - skip > 0) {
        QByteArray out = skip == 0 && take == length ? std::move(chunk) : chunk.mid(skip, take - skip);
        // Finishing before the last chunk is handed out frees the stream even if the caller never
        // pulls the end marker.
        if (r.position >= end_) finish();
        co_return out;
      }
    }
    finish();
    co_return std::nullopt;
  }

private:
  // The last byte was served, or the stream ended early: nothing more to read from it.
  void finish() {
    finished_ = true;
    // A range that ends inside the file leaves the stream open, so that the next range can
    // continue it.
    if (reader_->position >= reader_->size || reader_->position < end_) reader_->close();
  }

  std::shared_ptr<SequentialReader> reader_;
  qint64 start_;
  qint64 end_;
  bool started_ = false;
  bool finished_ = false;
};

class FileRange final : public ChunkStream {
public:
  FileRange(const QString& path, qint64 start, qint64 end, qint64 chunkBytes)
      : file_(path), left_(end - start), chunkBytes_(chunkBytes) {
    // A file that cannot be opened or seeked reads as empty: short, so "changed".
    if (!file_.open(QIODevice::ReadOnly) || !file_.seek(start)) left_ = 0;
  }

  QCoro::Task<std::optional<QByteArray>> next() override {
    if (left_ <= 0) co_return std::nullopt;
    QByteArray chunk = file_.read(std::min(left_, chunkBytes_));
    // End of file and a read error look the same here; zeroing left_ makes later calls end at
    // once.
    if (chunk.isEmpty()) {
      left_ = 0;
      co_return std::nullopt;
    }
    left_ -= chunk.size();
    co_return chunk;
  }

private:
  QFile file_;
  qint64 left_;
  qint64 chunkBytes_;
};

}  // namespace

std::unique_ptr<ChunkStream> chunkStreamOf(QList<QByteArray> chunks) {
  return std::make_unique<ListStream>(std::move(chunks));
}

UploadSource::UploadSource(qint64 size, RangeOpener opener, CloseAction close)
    : size_(size), opener_(std::move(opener)), close_(std::move(close)) {}

UploadSource UploadSource::fromBytes(QByteArray bytes) {
  const qint64 size = bytes.size();
  UploadSource source(size, [bytes](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
    // Limits are clamped, not refused: with 10 bytes, [8, 20) gives a view of the 2 bytes from 8.
    // An empty range still yields one empty chunk.
    const qint64 from = std::clamp<qint64>(start, 0, bytes.size());
    const qint64 to = std::clamp<qint64>(end, from, bytes.size());
    QByteArray view = QByteArray::fromRawData(bytes.constData() + from, to - from);
    return std::make_unique<ListStream>(QList<QByteArray>{view}, bytes);
  });
  source.setBlockReader([bytes = std::move(bytes)](qint64 offset, char* into, qint64 length) -> qint64 {
    const qint64 from = std::clamp<qint64>(offset, 0, bytes.size());
    const qint64 n = std::clamp<qint64>(length, 0, bytes.size() - from);
    std::memcpy(into, bytes.constData() + from, static_cast<size_t>(n));
    return n;
  });
  return source;
}

UploadSource UploadSource::fromRange(qint64 size, RangeOpener opener) { return UploadSource(size, std::move(opener)); }

namespace {
// Taking the pointer by value puts it in the coroutine's frame; a lambda that was itself a
// coroutine would depend on its closure staying alive.
QCoro::Task<void> closeReader(std::shared_ptr<SequentialReader> reader) {
  reader->close();
  co_return;
}
}  // namespace

UploadSource UploadSource::fromSequential(qint64 size, WholeOpener opener) {
  // Copies of the source share this reader, position included, so two copies must not read at the
  // same time.
  auto reader = std::make_shared<SequentialReader>();
  reader->opener = std::move(opener);
  reader->size = size;
  return UploadSource(
      size,
      [reader](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
        return std::make_unique<SequentialRange>(reader, start, end);
      },
      [reader] { return closeReader(reader); });
}

std::optional<UploadSource> UploadSource::fromFile(const QString& path, qint64 chunkBytes) {
  // Opened only to test access and take the size; later reads open the path again.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = file.size();
  UploadSource source(size, [path, chunkBytes](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
    return std::make_unique<FileRange>(path, start, end, chunkBytes);
  });
  source.setBlockReader([path](qint64 offset, char* into, qint64 length) -> qint64 {
    // Unbuffered: a large read goes from the kernel straight into the buffer.
    QFile file(path);
    // A handle per call leaves no file position shared between threads. Failure gives 0, which the
    // caller sees as a short read.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(offset)) return 0;
    qint64 done = 0;
    // A single read may return less than asked, so it repeats until the length is reached, the
    // file ends or an error comes back.
    while (done < length) {
      const qint64 n = file.read(into + done, length - done);
      if (n <= 0) break;
      done += n;
    }
    return done;
  });
  return source;
}

QCoro::Task<void> UploadSource::close() const {
  if (!close_) co_return;
  co_await close_();
}

}  // namespace lk
