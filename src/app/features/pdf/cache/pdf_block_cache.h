#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/bugreport/log_entry.h"
#include "core/files/file_entry.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/files/upload/upload_source.h"

namespace lk {

class OpenCacheService;

inline constexpr qint64 kPdfBlockBytes = 524288;

// A range answer brought more or fewer bytes than asked: the file changed on the NAS
// (or the NAS ignored the range).
class PdfSourceChanged : public std::runtime_error {
public:
  PdfSourceChanged() : std::runtime_error("PdfSourceChanged") {}
};

// The cache was closed before or while the operation ran.
class PdfBlockCacheClosed : public std::runtime_error {
public:
  PdfBlockCacheClosed() : std::runtime_error("PdfBlockCacheClosed") {}
};

// A range answer, or its next chunk, did not come in time.
class PdfRangeTimeout : public std::runtime_error {
public:
  PdfRangeTimeout() : std::runtime_error("PdfRangeTimeout") {}
};

// The sidecar beside a partial copy: the five lines, no final line feed.
QByteArray pdfSidecarText(const QString& marker, qint64 size, const QByteArray& bitmap);
// The bitmap (1 = present) of a usable sidecar in the folder, else none.
std::optional<QByteArray> readPdfSidecar(const QString& folder, const QString& marker, qint64 size, int blockCount);
// "<fetched> of <size> bytes (<share>%), <resumed> bytes were already on the phone".
QString pdfShareText(qint64 fetched, qint64 size, qint64 resumed);
// Bytes of block index of a file of size.
qint64 pdfBlockLength(qint64 size, int index);

// A NAS PDF served range by range to a streaming renderer from a partial copy in the
// open cache, fetching missing 512 KiB blocks with range requests; a background fill
// fetches the rest, and the finished copy is kept like a whole download. A sidecar
// names the blocks present, so that the next opening of the same version resumes.
// All on the UI thread; the copy is one file read and written at offsets.
class PdfBlockCache : public QObject {
  Q_OBJECT

public:
  using Download = std::function<QCoro::Task<std::unique_ptr<ChunkStream>>(QString fileId, QString range,
                                                                           std::optional<QString> nasId)>;
  // (component, level, message); none: the application's log.
  using Log = std::function<void(const QString&, const QString&, const QString&)>;

  static constexpr int kReaderBlocks = 4;
  static constexpr int kFillBlocks = 64;
  static constexpr int kReaderStarts = 30;
  static constexpr qint64 kReaderWindowMs = 60'000;
  static constexpr qint64 kWaitMs = 30'000;
  static constexpr qint64 kFillBackoffMs = 5'000;
  static constexpr int kFillTries = 3;
  static constexpr int kSaveEvery = 8;

  // Fails with OpenTooLargeException over the open cache's limit, or the file system's
  // error (the folder is then released).
  static QCoro::Task<std::shared_ptr<PdfBlockCache>> open(std::shared_ptr<OpenCacheService> service, FileEntry entry,
                                                          Download download, std::optional<QString> nasId,
                                                          TimerSource& timers, Log log = {});
  ~PdfBlockCache() override;

  // The bytes at [offset, offset + length), cut at the end of the file.
  QCoro::Task<QByteArray> read(qint64 offset, qint64 length);
  void startFill();
  // Completes when a started fill has ended (at once when none runs).
  QCoro::Task<void> fillEnded();
  // The renderer drew its first page.
  void noteFirstPage();
  QCoro::Task<void> close();

  const FileEntry& entry() const { return entry_; }
  // The first failure of a read (none before, and never one of closing).
  std::exception_ptr failure() const { return failure_; }
  QString folder() const { return folder_; }
  int blockCount() const { return blockCount_; }
  int presentCount() const { return present_; }
  qint64 fetchedBytes() const { return fetched_; }
  qint64 resumedBytes() const { return resumed_; }
  bool closed() const { return closed_; }

signals:
  void failureChanged();

private:
  struct Request;
  using Waiter = std::shared_ptr<Pending<void>>;
  using Claimed = std::map<int, Waiter>;

  PdfBlockCache(std::shared_ptr<OpenCacheService> service, FileEntry entry, Download download,
                std::optional<QString> nasId, QString folder, int fd, QByteArray bitmap, TimerSource& timers, Log log);

  bool present(int block) const { return bitmap_[block] != 0; }
  // The end (exclusive) of a run from block from: at most most blocks, stopping at a
  // present block or one with a waiter.
  int runEnd(int from, int most) const;
  void claim(int from, int to, Claimed& claimed);
  QCoro::Task<void> ensure(int first, int last);
  QCoro::Task<void> readerSlot();
  QCoro::Task<void> run(int from, int to, bool urgent, Claimed claimed);
  QCoro::Task<void> runQuietly(int from, int to, Claimed claimed);
  QCoro::Task<std::shared_ptr<ChunkStream>> response(std::shared_ptr<Request> request, QString range);
  QCoro::Task<std::optional<QByteArray>> nextChunk(std::shared_ptr<Request> request);
  void store(int block, const QByteArray& bytes);
  // Writes the sidecar now (data first), on this thread: at open, close and promotion.
  void save();
  // The same on a worker thread, one write at a time, the newest text last: while
  // blocks arrive. A no-op once the promotion has begun (it saves last).
  void saveSoon();
  QCoro::Task<void> saveQueued();
  // Completes when no write of saveSoon runs.
  QCoro::Task<void> savesDone();
  void startPromotion();
  QCoro::Task<void> promote();
  QCoro::Task<void> fill();
  QCoro::Task<void> fillThenSignal();
  QCoro::Task<void> anyWaiter();
  void log(const QString& message) const;

  std::shared_ptr<OpenCacheService> service_;
  FileEntry entry_;
  QString marker_;
  Download download_;
  std::optional<QString> nasId_;
  QString folder_;
  int fd_ = -1;
  int blockCount_ = 0;
  QByteArray bitmap_;
  int present_ = 0;
  int sinceSave_ = 0;
  qint64 fetched_ = 0;
  qint64 resumed_ = 0;
  std::map<int, Waiter> waiters_;
  std::set<std::shared_ptr<Request>> active_;
  std::deque<qint64> readerStarts_;
  std::exception_ptr failure_;
  bool closed_ = false;
  bool filling_ = false;
  std::shared_ptr<Pending<void>> fillDone_;
  bool firstPageNoted_ = false;
  std::shared_ptr<Pending<void>> promotion_;
  std::optional<QByteArray> nextSidecar_;
  std::shared_ptr<Pending<void>> savesIdle_;
  TimerSource& timers_;
  Log log_;
  TaskScope scope_;
};

}  // namespace lk
