/*
 * Turns byte ranges of an upload source into single buffers and byte counts into a growing
 * progress fraction. A read first checks the cancel token, then takes either the source's block
 * reader or its chunk stream. Both paths compare the length they got with the length asked for,
 * and a mismatch fails with the same source-changed error.
 */
#include "features/files/upload/upload_run.h"

#include <QLatin1String>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

#include <qcoro/qcorofuture.h>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"

namespace lk {

namespace {
// The atomic counter keeps keys distinct across threads within one process; the first is
// upload-run-1.
QString nextRunKey() {
  static std::atomic<quint64> counter{0};
  return QStringLiteral("upload-run-") + QString::number(++counter);
}
}  // namespace

UploadRun::UploadRun(UploadSource source, ProgressCallback progress, StatusCallback status)
    : source_(std::move(source)), progress_(std::move(progress)), status_(std::move(status)), key_(nextRunKey()) {}

void UploadRun::setStatus(UploadStatus status) const {
  if (status_) status_(status);
}

void UploadRun::report(qint64 bytes) {
  // An empty source reports nothing, which also avoids dividing by zero.
  if (!progress_ || source_.size() == 0) return;
  const double fraction = std::clamp(static_cast<double>(bytes) / static_cast<double>(source_.size()), 0.0, 1.0);
  // With 200 bytes, a count of 50 reports 0.25; a later count of 20 gives 0.1 and is dropped.
  if (fraction <= lastFraction_) return;
  lastFraction_ = fraction;
  progress_(fraction);
}

namespace {
// A read of exactly 1048576 bytes already goes to a worker.
constexpr qint64 kReadOnWorkerBytes = 1 << 20;

ApiException sourceChanged() {
  return ApiException(QLatin1String(api_codes::kUploadSourceChanged),
                      QLatin1String(api_codes::kUploadSourceChangedMessage));
}
}  // namespace

QCoro::Task<QByteArray> UploadRun::read(qint64 start, qint64 end, QByteArray reuse) {
  if (cancel_.isCancelled()) throw HttpFailure::cancelled(HttpRequest{}, cancel_.reason());
  const qint64 wanted = end - start;
  if (const UploadSource::BlockReader& reader = source_.blockReader()) {
    // A buffer still shared (a socket not done with it) is never written into.
    QByteArray into =
        reuse.size() == wanted && reuse.isDetached() ? std::move(reuse) : QByteArray(wanted, Qt::Uninitialized);
    reuse = QByteArray();
    // Holds its own copy of the reader and owns the buffer, so the worker needs nothing from this
    // run.
    auto readInto = [reader, into = std::move(into), start, wanted]() mutable {
      if (reader(start, into.data(), wanted) != wanted) return QByteArray();
      return std::move(into);
    };
    // A small read costs less than the hop to a worker and back.
    QByteArray bytes;
    if (wanted < kReadOnWorkerBytes)
      bytes = readInto();
    else
      bytes = co_await QtConcurrent::run(std::move(readInto));
    if (bytes.size() != wanted) throw sourceChanged();
    co_return bytes;
  }
  QByteArray buffer;
  buffer.reserve(wanted);
  std::unique_ptr<ChunkStream> stream = source_.range(start, end);
  for (;;) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) break;
    // A source that runs long is cut off at once rather than read to its end.
    if (buffer.size() + chunk->size() > wanted) {
      // Keeping the excess makes the size check below fail: 8 bytes held plus a chunk of 5 gives
      // 13, not the 10 wanted.
      buffer.append(*chunk);
      break;
    }
    buffer.append(*chunk);
  }
  stream.reset();
  if (buffer.size() != wanted) throw sourceChanged();
  co_return buffer;
}

}  // namespace lk
