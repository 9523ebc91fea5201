#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// A stream of byte chunks, pulled one at a time. Dropping it stops the stream.
class ChunkStream {
public:
  virtual ~ChunkStream() = default;
  // The next chunk, or none at the end. Errors of the underlying reader are thrown.
  virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
};

// A stream over a list of chunks in memory (views of the chunks, no copy).
std::unique_ptr<ChunkStream> chunkStreamOf(QList<QByteArray> chunks);

// What an upload reads: a file of known size whose byte ranges are read on demand, so
// a large file is never held in memory and a piece can be read again after a failure.
class UploadSource {
public:
  // Chunks covering [start, end) when the file is unchanged (fewer or more bytes when
  // it changed; the run of the upload notices).
  using RangeOpener = std::function<std::unique_ptr<ChunkStream>(qint64 start, qint64 end)>;
  // A new stream of the whole content from byte 0.
  using WholeOpener = std::function<std::unique_ptr<ChunkStream>()>;
  using CloseAction = std::function<QCoro::Task<void>()>;
  // Reads [offset, offset + length) straight into `into`, on any thread: the count
  // read, fewer when the file is shorter now (or cannot be read).
  using BlockReader = std::function<qint64(qint64 offset, char* into, qint64 length)>;

  UploadSource(qint64 size, RangeOpener opener, CloseAction close = {});

  // One chunk per range, a view of the bytes (no copy).
  static UploadSource fromBytes(QByteArray bytes);
  static UploadSource fromRange(qint64 size, RangeOpener opener);
  // A source that can only be streamed from its start: consecutive ranges continue
  // one stream, a range further on reads and drops the bytes between, a range that
  // goes backwards starts again from byte 0.
  static UploadSource fromSequential(qint64 size, WholeOpener opener);
  // A local file read in chunks of chunkBytes; its size is taken now, and a file that
  // changes length afterwards reads short or long.
  static std::optional<UploadSource> fromFile(const QString& path, qint64 chunkBytes = 1 << 20);

  qint64 size() const { return size_; }
  std::unique_ptr<ChunkStream> range(qint64 start, qint64 end) const { return opener_(start, end); }
  // Sources in memory or in a local file are also read this way, off the event loop
  // and into a buffer the caller keeps; none for the others.
  const BlockReader& blockReader() const { return blockReader_; }
  UploadSource& setBlockReader(BlockReader reader) {
    blockReader_ = std::move(reader);
    return *this;
  }
  // Runs the close action, if any.
  QCoro::Task<void> close() const;

private:
  qint64 size_;
  RangeOpener opener_;
  CloseAction close_;
  BlockReader blockReader_;
};

}  // namespace lk
