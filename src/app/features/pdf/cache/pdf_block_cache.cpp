/*
 * Serves byte ranges of a remote PDF from a partial copy on disk and fetches missing blocks by
 * range request. A read claims its missing blocks in waiters_, starts runs for them and waits; the
 * background fill claims through the same map, but just a few blocks ahead, so a read can overtake
 * it. Finished blocks settle their waiters and lead to sidecar writes, and the last one starts the
 * promotion. Closing waits for a promotion, then interrupts requests, fails the waiters left and
 * releases the folder.
 */
#include "features/pdf/cache/pdf_block_cache.h"

#include <QFile>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <qcoro/qcorofuture.h>

#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"
#include "features/open/cache/open_cache_disk.h"
#include "features/open/cache/open_cache_service.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("pdf-stream");
constexpr char kSidecar[] = "document.pdf.blocks";

QByteArray pathBytes(const QString& folder, const char* name) {
  return QFile::encodeName(folder + u'/' + QLatin1String(name));
}

// lstat looks at a symbolic link itself, so a link does not count as a plain file. On failure size
// keeps the value the caller gave it.
bool isPlainFile(const QByteArray& path, qint64* size = nullptr) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// Whole-buffer positioned I/O: no seek, so nothing can move the position in between.
bool writeAt(int fd, const char* bytes, qint64 length, qint64 offset) {
  // pwrite may take fewer bytes than asked, so the loop moves on by what went through and repeats
  // a call that a signal interrupted.
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, bytes, static_cast<size_t>(length), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= n;
    offset += n;
  }
  return true;
}

QByteArray readAt(int fd, qint64 length, qint64 offset) {
  QByteArray out(length, Qt::Uninitialized);
  qint64 got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, static_cast<size_t>(length - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // The array began uninitialized, so the part not read has to be cut off. A result shorter than
  // length means the end of the file or a read error.
  out.truncate(got);
  return out;
}

// Block data reaches the disk before a sidecar names it present.
void syncThenWriteSidecar(int dataFd, const QByteArray& path, const QByteArray& text) {
  if (dataFd >= 0) ::fdatasync(dataFd);
  // The old text is emptied first. A write cut short leaves too few lines or too short a last
  // line, which readPdfSidecar() refuses.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (writeAt(fd, text.constData(), text.size(), 0)) ::fdatasync(fd);
  ::close(fd);
}

// The future is taken by value, so the coroutine frame holds it for as long as it waits.
QCoro::Task<void> awaitFuture(QFuture<void> future) { co_await future; }

// The same on a worker thread, through a descriptor of its own (a close meanwhile does
// not pull the copy away): syncing takes as long as the disk does, and the UI thread
// goes on. None when no descriptor could be had.
std::optional<QFuture<void>> syncThenWriteSidecarOffThread(int dataFd, QByteArray path, QByteArray text) {
  const int own = ::dup(dataFd);
  if (own < 0) return std::nullopt;
  // The job owns its path, text and descriptor and touches nothing of the cache.
  return QtConcurrent::run([own, path = std::move(path), text = std::move(text)] {
    syncThenWriteSidecar(own, path, text);
    ::close(own);
  });
}

// Hands the task's outcome to got, whoever waits on it by then.
template <typename T, typename U>
QCoro::Task<void> feed(QCoro::Task<T> task, std::shared_ptr<Pending<U>> got) {
  try {
    T value = co_await std::move(task);
    got->set(U(std::move(value)));
  } catch (...) {
    // The error is handed on and not rethrown, so it surfaces in whoever waits on got and this
    // coroutine ends normally.
    got->fail(std::current_exception());
  }
}

// Fails got with a time-out after ms unless it is settled first.
template <typename T>
TimerSource::TimerId timeOut(TimerSource& timers, qint64 ms, std::shared_ptr<Pending<T>> got) {
  // The callback shares ownership of got, so it stays valid even if the waiting frame has gone.
  return timers.schedule(ms, [got] { got->fail(std::make_exception_ptr(PdfRangeTimeout())); });
}

// Cancels a timer when the awaiting frame leaves, however it leaves; a frame that
// unwinds after its cache went leaves the timer alone (it may outlive the timers, and
// the timer only settles a result nobody waits for).
class TimerGuard {
public:
  TimerGuard(TimerSource& timers, TimerSource::TimerId id, TaskScope::Life life)
      : timers_(timers), id_(id), life_(std::move(life)) {}
  TimerGuard(const TimerGuard&) = delete;
  TimerGuard& operator=(const TimerGuard&) = delete;
  ~TimerGuard() {
    if (life_) timers_.cancel(id_);
  }

private:
  TimerSource& timers_;
  TimerSource::TimerId id_;
  TaskScope::Life life_;
};

}  // namespace

// For a size of 1000000 with just the first of its two blocks present, the lines are 1, the
// marker, 1000000, 524288 and 10.
QByteArray pdfSidecarText(const QString& marker, qint64 size, const QByteArray& bitmap) {
  QByteArray line5(bitmap.size(), '0');
  for (qsizetype i = 0; i < bitmap.size(); ++i)
    if (bitmap[i]) line5[i] = '1';
  return "1\n" + marker.toUtf8() + '\n' + QByteArray::number(size) + '\n' + QByteArray::number(kPdfBlockBytes) + '\n' +
         line5;
}

// Nothing is repaired: one line that does not match what the caller expects gives nullopt, and
// open() then starts from an empty bitmap unless it finds one for the folder it holds.
std::optional<QByteArray> readPdfSidecar(const QString& folder, const QString& marker, qint64 size, int blockCount) {
  const QByteArray sidecarPath = pathBytes(folder, kSidecar);
  const QByteArray partPath = pathBytes(folder, open_cache_disk::kPart);
  qint64 partSize = -1;
  if (!isPlainFile(sidecarPath) || !isPlainFile(partPath, &partSize)) return std::nullopt;
  QFile file(QString::fromLocal8Bit(sidecarPath));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  // Stateless makes a character cut off at the end an error; otherwise the decoder would hold it
  // back for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  const QStringList lines = text.split(u'\n');
  if (lines.size() != 5 || lines[0] != u"1" || lines[1] != marker || lines[2] != QString::number(size) ||
      lines[3] != QString::number(kPdfBlockBytes) || lines[4].size() != blockCount || partSize != size)
    return std::nullopt;
  QByteArray bitmap(blockCount, 0);
  // A character other than 1 counts as missing, which costs at worst a repeated download of that
  // block.
  for (int i = 0; i < blockCount; ++i) bitmap[i] = lines[4][i] == u'1' ? 1 : 0;
  return bitmap;
}

QString pdfShareText(qint64 fetched, qint64 size, qint64 resumed) {
  // An empty file reports 0.0 instead of dividing by zero; 262144 of 1048576 bytes give 25.0.
  const double share = size > 0 ? double(fetched) * 100.0 / double(size) : 0.0;
  // QString::number is the C locale: "25.0", never "25,0".
  return QStringLiteral("%1 of %2 bytes (%3%), %4 bytes were already on the phone")
      .arg(fetched)
      .arg(size)
      .arg(QString::number(share, 'f', 1))
      .arg(resumed);
}

qint64 pdfBlockLength(qint64 size, int index) {
  // The last block takes the remainder and an index past the end gives 0, which run() relies on to
  // leave its inner loop. With a size of 1000000, block 0 has 524288 bytes, block 1 has 475712 and
  // block 2 has 0.
  return std::clamp<qint64>(size - qint64(index) * kPdfBlockBytes, 0, kPdfBlockBytes);
}

// One range request: its stream while it is read, and the wait for its next chunk
// (which a close answers with the end).
struct PdfBlockCache::Request {
  // Null until the response has come; run() drops it at its end.
  std::shared_ptr<ChunkStream> stream;
  // Ends the wait under way: the response's with PdfBlockCacheClosed, a chunk's with
  // the end of the stream.
  std::function<void()> interrupt;
  // Set by close() before it interrupts, so run() leaves its loop even when a chunk arrived at the
  // same moment.
  bool cancelled = false;
};

QCoro::Task<std::shared_ptr<PdfBlockCache>> PdfBlockCache::open(std::shared_ptr<OpenCacheService> service,
                                                                FileEntry entry, Download download,
                                                                std::optional<QString> nasId, TimerSource& timers,
                                                                Log log) {
  // A negative size counts as 0. The block count is rounded up: 1 byte gives 1 block, 524289 bytes
  // give 2, and an empty file has none.
  const qint64 size = std::max<qint64>(0, entry.sizeBytes);
  const int blockCount = int((size + kPdfBlockBytes - 1) / kPdfBlockBytes);
  const QString marker = openCacheMarker(entry);
  // Bitmaps are kept by folder, because which folder is held is known only when holdPartial has
  // finished.
  auto accepted = std::make_shared<std::map<QString, QByteArray>>();
  auto holding = service->holdPartial(entry, [accepted, marker, size, blockCount](const QString& folder) {
    std::optional<QByteArray> bitmap = readPdfSidecar(folder, marker, size, blockCount);
    if (bitmap) (*accepted)[folder] = *bitmap;
    return bitmap.has_value();
  });
  const QString folder = co_await std::move(holding);
  int fd = -1;
  try {
    const QByteArray part = pathBytes(folder, open_cache_disk::kPart);
    // There is no O_TRUNC here, as an accepted copy must keep the blocks its bitmap names.
    fd = ::open(part.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the partial copy");
    QByteArray bitmap;
    const auto found = accepted->find(folder);
    if (found != accepted->end()) {
      bitmap = found->second;
    } else {
      // Sparse is fine: missing blocks' bytes mean nothing.
      if (::ftruncate(fd, size) != 0) throw std::system_error(errno, std::generic_category(), "cannot size the copy");
      bitmap = QByteArray(blockCount, 0);
    }
    std::shared_ptr<PdfBlockCache> cache(new PdfBlockCache(service, std::move(entry), std::move(download),
                                                           std::move(nasId), folder, fd, std::move(bitmap), timers,
                                                           std::move(log)));
    // The cache owns the descriptor from here on, and the reset keeps the catch below from closing
    // it a second time.
    fd = -1;
    cache->save();
    // With no block missing, which includes an empty file, no store() call will come to start the
    // promotion.
    if (cache->present_ == cache->blockCount_) cache->startPromotion();
    co_return cache;
  } catch (...) {
    if (fd >= 0) ::close(fd);
    service->releasePartial(folder);
    throw;
  }
}

PdfBlockCache::PdfBlockCache(std::shared_ptr<OpenCacheService> service, FileEntry entry, Download download,
                             std::optional<QString> nasId, QString folder, int fd, QByteArray bitmap,
                             TimerSource& timers, Log log)
    : service_(std::move(service)),
      entry_(std::move(entry)),
      marker_(openCacheMarker(entry_)),
      download_(std::move(download)),
      nasId_(std::move(nasId)),
      folder_(std::move(folder)),
      fd_(fd),
      blockCount_(int(bitmap.size())),
      bitmap_(std::move(bitmap)),
      timers_(timers),
      log_(std::move(log)) {
  // The counters are derived from the resumed bitmap, with a shorter last block counted at its
  // real length.
  for (int i = 0; i < blockCount_; ++i) {
    if (!present(i)) continue;
    ++present_;
    resumed_ += pdfBlockLength(entry_.sizeBytes, i);
  }
}

PdfBlockCache::~PdfBlockCache() {
  // Not closed: the file at least goes; the folder stays held by nobody.
  if (fd_ >= 0) ::close(fd_);
  // No sidecar is written on this path, so blocks stored since the last write are fetched again at
  // the next opening.
  if (!closed_ && service_) service_->releasePartial(folder_);
}

void PdfBlockCache::log(const QString& message) const {
  const QString level = QStringLiteral("info");
  if (log_) {
    log_(kComponent, level, message);
  } else {
    bugReportLog(kComponent, level, message);
  }
}

// The block at from is not checked; callers have found it missing and unclaimed. If block 3 is
// present and 0 to 2 are free, runEnd(0, 4) gives 3.
int PdfBlockCache::runEnd(int from, int most) const {
  int to = from + 1;
  const int limit = std::min(from + most, blockCount_);
  while (to < limit && !present(to) && !waiters_.contains(to)) ++to;
  return to;
}

// Reserves blocks within the first kReaderBlocks of the range, even when the run is longer, so a
// read may still fetch the later blocks of a long fill itself. A new waiter goes into waiters_,
// where reads find it, and into claimed, which tells the run what it has to settle.
void PdfBlockCache::claim(int from, int to, Claimed& claimed) {
  const int end = std::min(to, from + kReaderBlocks);
  for (int i = from; i < end; ++i) {
    if (present(i) || waiters_.contains(i)) continue;
    Waiter waiter = Pending<void>::create();
    waiters_[i] = waiter;
    claimed[i] = waiter;
  }
}

QCoro::Task<QByteArray> PdfBlockCache::read(qint64 offset, qint64 length) {
  if (closed_) throw PdfBlockCacheClosed();
  if (offset < 0) co_return QByteArray();
  // A zero or negative length, or an offset at or past the end of the file, gives an empty array
  // and no error.
  const qint64 end = std::min(offset + std::max<qint64>(0, length), entry_.sizeBytes);
  if (offset >= end) co_return QByteArray();
  try {
    // The last block is taken from end - 1, since end is exclusive. In a large enough file, offset
    // 524280 with length 16 ends at 524296 and needs blocks 0 and 1.
    co_await scope_(ensure(int(offset / kPdfBlockBytes), int((end - 1) / kPdfBlockBytes)));
  } catch (const OwnerGone&) {
    // Passed on before a member is read, because the cache itself may be gone by now.
    throw;
  } catch (...) {
    // Closing fails the waiters as well, so closed_ is asked before the error is recorded as a
    // failure of the document.
    if (closed_) throw PdfBlockCacheClosed();
    if (!failure_) {
      failure_ = std::current_exception();
      emit failureChanged();
    }
    throw;
  }
  // close() may have run during the wait and given up fd_.
  if (closed_) throw PdfBlockCacheClosed();
  co_return readAt(fd_, end - offset, offset);
}

QCoro::Task<void> PdfBlockCache::ensure(int first, int last) {
  // Every claim happens here, before the first wait.
  std::vector<Waiter> collected;
  for (int i = first; i <= last; ++i) {
    if (present(i)) continue;
    if (!waiters_.contains(i)) {
      // The run may reach past last: a read of block 5 alone asks for blocks 5 to 8 when they are
      // missing and unclaimed. Later rounds of this loop find those claims in waiters_ and start
      // no second run.
      const int to = runEnd(i, kReaderBlocks);
      Claimed claimed;
      claim(i, to, claimed);
      scope_.start(runQuietly(i, to, std::move(claimed)));
    }
    collected.push_back(waiters_.at(i));
  }
  std::exception_ptr firstFailure;
  for (const Waiter& waiter : collected) {
    try {
      co_await scope_(*waiter);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      // The remaining blocks are still waited for, and the first failure in block order is thrown
      // at the end.
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

// A sliding window limits the runs started for reads to 30 in 60 seconds; the fill's runs do not
// pass here. With 30 starts noted, the oldest at 1000 ms, a run arriving at 41000 ms sleeps 20000
// ms. It then checks again, as another run may have taken the free place.
QCoro::Task<void> PdfBlockCache::readerSlot() {
  for (;;) {
    const qint64 now = timers_.monotonicMs();
    while (!readerStarts_.empty() && now - readerStarts_.front() >= kReaderWindowMs) readerStarts_.pop_front();
    if (int(readerStarts_.size()) < kReaderStarts) {
      readerStarts_.push_back(now);
      co_return;
    }
    const qint64 wait = readerStarts_.front() + kReaderWindowMs - now;
    co_await scope_(timers_.sleep(wait));
    if (closed_) throw PdfBlockCacheClosed();
  }
}

QCoro::Task<std::shared_ptr<ChunkStream>> PdfBlockCache::response(std::shared_ptr<Request> request, QString range) {
  auto got = Pending<std::shared_ptr<ChunkStream>>::create();
  // Set before the download is asked for, so a close can end this wait from the start.
  request->interrupt = [got] { got->fail(std::make_exception_ptr(PdfBlockCacheClosed())); };
  auto asking = download_(entry_.id, std::move(range), nasId_);
  scope_.start(feed(std::move(asking), got));
  // The answer, the time-out and the interrupt compete to settle got; the guard cancels the timer
  // when this frame leaves.
  const TimerGuard guard(timers_, timeOut(timers_, kWaitMs, got), scope_.life());
  std::shared_ptr<ChunkStream> stream = co_await scope_(*got);
  co_return stream;
}

QCoro::Task<std::optional<QByteArray>> PdfBlockCache::nextChunk(std::shared_ptr<Request> request) {
  auto got = Pending<std::optional<QByteArray>>::create();
  request->interrupt = [got] { got->set(std::nullopt); };
  // The stream's own wait goes on if ours ends first; dropping the stream ends it.
  auto pulling = request->stream->next();
  scope_.start(feed(std::move(pulling), got));
  // The limit holds for a single chunk, so a long run may take well over 30 seconds as long as
  // data keeps coming.
  const TimerGuard guard(timers_, timeOut(timers_, kWaitMs, got), scope_.life());
  std::optional<QByteArray> chunk = co_await scope_(*got);
  co_return chunk;
}

// Fetches blocks from up to, but not including, to with one request. An urgent run serves a read
// and has its blocks claimed in advance; the fill's run claims further ones as it goes. Unless the
// owner is gone, the run settles its own waiters and removes them from waiters_ before it passes
// on an error.
QCoro::Task<void> PdfBlockCache::run(int from, int to, bool urgent, Claimed claimed) {
  std::exception_ptr failure;
  auto request = std::make_shared<Request>();
  try {
    if (urgent) co_await scope_(readerSlot());
    if (closed_) throw PdfBlockCacheClosed();
    const qint64 first = qint64(from) * kPdfBlockBytes;
    const qint64 end = std::min(qint64(to) * kPdfBlockBytes, entry_.sizeBytes);
    // Both ends of an HTTP range are inclusive. Block 1 of a file of 1000000 bytes becomes
    // bytes=524288-999999, and 475712 bytes are expected.
    const QString range = QStringLiteral("bytes=%1-%2").arg(first).arg(end - 1);
    const qint64 expected = end - first;
    // From here until the erase below, close() can find the request and interrupt it.
    active_.insert(request);
    auto answering = response(request, range);
    std::shared_ptr<ChunkStream> stream = co_await scope_(std::move(answering));
    request->stream = std::move(stream);
    if (closed_) throw PdfBlockCacheClosed();
    QByteArray buffer;
    int current = from;
    qint64 total = 0;
    for (;;) {
      auto pulling = nextChunk(request);
      std::optional<QByteArray> chunk = co_await scope_(std::move(pulling));
      if (!chunk || request->cancelled) break;
      if (closed_) throw PdfBlockCacheClosed();
      // Counts what came over the network, including bytes of a block that turns out to be present
      // already.
      fetched_ += chunk->size();
      total += chunk->size();
      // Checked before the chunk is buffered, so its surplus bytes do not reach the copy.
      if (total > expected) throw PdfSourceChanged();
      buffer.append(*chunk);
      qint64 length = pdfBlockLength(entry_.sizeBytes, current);
      // Chunks need not line up with blocks: one may complete several, or a block may take many.
      // Without the test for a length above 0, the loop would not end past the last block, where
      // an empty buffer is long enough.
      while (length > 0 && buffer.size() >= length) {
        store(current, buffer.left(length));
        buffer.remove(0, length);
        ++current;
        // Moves the claimed window on: once block 10 is stored it covers 11 to 14, as far as the
        // run reaches.
        if (!urgent) claim(current, to, claimed);
        length = pdfBlockLength(entry_.sizeBytes, current);
      }
    }
    if (closed_) throw PdfBlockCacheClosed();
    if (total != expected) throw PdfSourceChanged();
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Blocks that were not stored still have open waiters, and reads waiting on them would hang if
  // these were not failed.
  for (const auto& [block, waiter] : claimed)
    if (!waiter->done()) waiter->fail(failure ? failure : std::make_exception_ptr(PdfSourceChanged()));
  for (const auto& [block, waiter] : claimed) {
    const auto found = waiters_.find(block);
    // close() may have emptied the map meanwhile, and the comparison keeps a waiter that belongs
    // to another run from being removed.
    if (found != waiters_.end() && found->second == waiter && waiter->done()) waiters_.erase(found);
  }
  active_.erase(request);
  request->stream.reset();
  // Blocks that arrived before a failure are recorded too.
  if (!closed_) saveSoon();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> PdfBlockCache::runQuietly(int from, int to, Claimed claimed) {
  try {
    auto running = run(from, to, true, std::move(claimed));
    co_await scope_(std::move(running));
  } catch (...) {
    // Its waiters carry the failure.
    rethrowIfProgrammingError(kComponent);
  }
}

void PdfBlockCache::store(int block, const QByteArray& bytes) {
  if (closed_) return;
  // A read can overtake the fill and fetch a block that the fill's request also covers. The second
  // arrival is not written or counted, but a waiter still open is settled below.
  if (!present(block)) {
    writeAt(fd_, bytes.constData(), bytes.size(), qint64(block) * kPdfBlockBytes);
    bitmap_[block] = 1;
    ++present_;
    // Eight new blocks of full length are 4 MiB.
    if (++sinceSave_ >= kSaveEvery) saveSoon();
  }
  const auto found = waiters_.find(block);
  if (found != waiters_.end() && !found->second->done()) found->second->set();
  if (present_ == blockCount_) startPromotion();
}

void PdfBlockCache::save() {
  sinceSave_ = 0;
  syncThenWriteSidecar(fd_, pathBytes(folder_, kSidecar), pdfSidecarText(marker_, entry_.sizeBytes, bitmap_));
}

void PdfBlockCache::saveSoon() {
  sinceSave_ = 0;
  if (promotion_ || closed_ || fd_ < 0) return;
  // Replaces a text still waiting to be written. Bits are set and not cleared, so the newer text
  // names the older one's blocks as well.
  nextSidecar_ = pdfSidecarText(marker_, entry_.sizeBytes, bitmap_);
  // A writer is running already and picks up the new text in its loop.
  if (savesIdle_) return;
  savesIdle_ = Pending<void>::create();
  scope_.start(saveQueued());
}

QCoro::Task<void> PdfBlockCache::saveQueued() {
  const std::shared_ptr<Pending<void>> idle = savesIdle_;
  // Syncing blocks the caller for as long as the disk takes: the reader and the fill
  // go on meanwhile.
  while (nextSidecar_ && !closed_ && fd_ >= 0) {
    QByteArray text = std::move(*nextSidecar_);
    nextSidecar_.reset();
    std::optional<QFuture<void>> written = syncThenWriteSidecarOffThread(fd_, pathBytes(folder_, kSidecar), text);
    // Without a spare descriptor this text is dropped; a later saveSoon() starts a new writer.
    if (!written) break;
    auto waiting = awaitFuture(std::move(*written));
    co_await scope_(std::move(waiting));
  }
  // Cleared before idle is settled, so a saveSoon() from code resumed by it starts a new writer.
  savesIdle_.reset();
  idle->set();
}

QCoro::Task<void> PdfBlockCache::savesDone() {
  if (!savesIdle_) co_return;
  const std::shared_ptr<Pending<void>> idle = savesIdle_;
  co_await scope_(*idle);
}

void PdfBlockCache::startPromotion() {
  // promotion_ stays set after it has ended, so a cache promotes its copy at most once and
  // saveSoon() stays off from then on.
  if (promotion_) return;
  promotion_ = Pending<void>::create();
  scope_.start(promote());
}

QCoro::Task<void> PdfBlockCache::promote() {
  const std::shared_ptr<Pending<void>> done = promotion_;
  // A queued writer still at work could otherwise overwrite the final sidecar with an older
  // bitmap.
  co_await scope_(savesDone());
  // The whole copy's data reaches the disk before it is kept, off the UI thread: for a
  // large document the flush takes a good part of the time the reads took.
  sinceSave_ = 0;
  std::optional<QFuture<void>> written = syncThenWriteSidecarOffThread(
      fd_, pathBytes(folder_, kSidecar), pdfSidecarText(marker_, entry_.sizeBytes, bitmap_));
  if (written) {
    auto waiting = awaitFuture(std::move(*written));
    co_await scope_(std::move(waiting));
  } else {
    // Without a spare descriptor the last write is done on this thread, which waits for the disk.
    save();
  }
  try {
    auto promoting = service_->promotePartial(entry_, folder_);
    co_await scope_(std::move(promoting));
    log(QStringLiteral("whole file is now on the phone and kept"));
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(kComponent);
    log(QStringLiteral("could not keep the finished copy (%1)").arg(errorTypeName(typeid(e))));
  }
  // Reached after a logged failure as well, or a close() waiting on the promotion would not go on.
  done->set();
}

void PdfBlockCache::startFill() {
  // filling_ is not reset, so a cache starts its fill once, even after the fill has given up.
  if (filling_ || closed_) return;
  filling_ = true;
  fillDone_ = Pending<void>::create();
  scope_.start(fillThenSignal());
}

QCoro::Task<void> PdfBlockCache::fillEnded() {
  if (!fillDone_) co_return;
  const std::shared_ptr<Pending<void>> done = fillDone_;
  co_await scope_(*done);
}

QCoro::Task<void> PdfBlockCache::fillThenSignal() {
  const std::shared_ptr<Pending<void>> done = fillDone_;
  try {
    co_await scope_(fill());
  } catch (...) {
    // Settled on this way out too, so fillEnded() completes when the fill has thrown.
    done->set();
    throw;
  }
  done->set();
}

QCoro::Task<void> PdfBlockCache::anyWaiter() {
  auto any = Pending<void>::create();
  // The hooks share one result, so the first waiter to settle ends the wait. There must be at
  // least one, as an empty map would leave nothing to end it.
  for (const auto& [block, waiter] : waiters_) waiter->onDone([any] { any->set(); });
  co_await scope_(*any);
}

// Starts with the lowest free missing block and runs over up to 64 blocks, or 32 MiB, at a time.
// The scan begins at block 0 in each round, so gaps left by failed runs are found again.
QCoro::Task<void> PdfBlockCache::fill() {
  int failures = 0;
  while (!closed_ && present_ < blockCount_) {
    int j = -1;
    for (int i = 0; i < blockCount_; ++i) {
      if (!present(i) && !waiters_.contains(i)) {
        j = i;
        break;
      }
    }
    if (j < 0) {
      // The missing blocks are all claimed, so at least one waiter exists. When one settles the
      // scan is repeated, since its block may have failed and be free again.
      co_await scope_(anyWaiter());
      continue;
    }
    const int to = runEnd(j, kFillBlocks);
    Claimed claimed;
    claim(j, to, claimed);
    bool failed = false;
    try {
      auto running = run(j, to, false, std::move(claimed));
      co_await scope_(std::move(running));
      // Only failures in a row count towards the limit.
      failures = 0;
    } catch (const OwnerGone&) {
      throw;
    } catch (const std::exception& e) {
      rethrowIfProgrammingError(kComponent);
      if (closed_) co_return;
      ++failures;
      if (failures >= kFillTries) {
        log(QStringLiteral("background loading stopped after %1 failed tries (%2)")
                .arg(failures)
                .arg(errorTypeName(typeid(e))));
        co_return;
      }
      // C++ does not allow co_await inside a catch block, so the pause is taken after it.
      failed = true;
    }
    // The pauses are 5 seconds after the first failure and 10 after the second; the third in a row
    // has ended the fill above.
    if (failed) co_await scope_(timers_.sleep(kFillBackoffMs * failures));
  }
}

void PdfBlockCache::noteFirstPage() {
  if (firstPageNoted_) return;
  firstPageNoted_ = true;
  log(QStringLiteral("first page drawn after fetching ") + pdfShareText(fetched_, entry_.sizeBytes, resumed_));
}

QCoro::Task<void> PdfBlockCache::close() {
  if (closed_) co_return;
  // The promotion still needs fd_ and the folder, both given up below. Another close() may finish
  // during this wait, hence the second look at closed_.
  if (promotion_) co_await scope_(*promotion_);
  if (closed_) co_return;
  // Set before the interrupts, so runs resumed by them see it and end with PdfBlockCacheClosed.
  closed_ = true;
  for (const auto& request : active_) {
    request->cancelled = true;
    if (request->interrupt) request->interrupt();
  }
  const auto closing = std::make_exception_ptr(PdfBlockCacheClosed());
  // The loop walks a map of its own, which code resumed by a failing waiter cannot change.
  for (const auto& [block, waiter] : std::exchange(waiters_, {}))
    if (!waiter->done()) waiter->fail(closing);
  // The queued writer stops at closed_, but a write may still be under way on the worker, and the
  // final sidecar has to come after it.
  co_await scope_(savesDone());
  // A complete copy had its last sidecar written by the promotion.
  if (present_ < blockCount_) save();
  // Leaves -1 behind, so the destructor does not close the descriptor again.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  service_->releasePartial(folder_);
  log(QStringLiteral("closed after fetching ") + pdfShareText(fetched_, entry_.sizeBytes, resumed_) +
      QStringLiteral("; whole file kept: ") + (present_ == blockCount_ ? QStringLiteral("yes") : QStringLiteral("no")));
  // Listeners of the failure signal are let go.
  disconnect(this, &PdfBlockCache::failureChanged, nullptr, nullptr);
}

}  // namespace lk
