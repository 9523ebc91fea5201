/*
 * Keeps the log's two files through one worker thread. Public calls become jobs with rising
 * numbers on a locked queue; the worker takes the whole queue as a batch, runs the jobs in order,
 * then syncs and closes the file. Appends return at once, flush and open wait on a promise that
 * the worker finishes, and appendNow waits until its number is processed. The descriptor, size
 * counter and dirty flag belong to the worker alone and need no lock; the queue and the job
 * counters are used under the mutex.
 */
#include "core/bugreport/file_log_store.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QStringDecoder>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <qcoro/qcorofuture.h>

#include "core/bugreport/private_files.h"

namespace lk {

namespace {

struct OpenResult {
  QStringList lines;
  QString error;
};

// Loops because write() may take only part of the data or be interrupted by a signal. On false,
// some bytes may already be in the file and the caller has to deal with them.
bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

struct FileLogStore::Worker {
  enum class Kind { append, flush, open };
  struct Job {
    Kind kind;
    QByteArray bytes;
    quint64 seq = 0;
    std::shared_ptr<QPromise<void>> flushed;
    std::shared_ptr<QPromise<OpenResult>> opened;
  };

  Worker(QString appSupport, qint64 max)
      : appSupportDir(std::move(appSupport)),
        folder(appSupportDir + QStringLiteral("/bugreports/logs")),
        current(QFile::encodeName(folder + QStringLiteral("/current.jsonl"))),
        previous(QFile::encodeName(folder + QStringLiteral("/previous.jsonl"))),
        maxBytes(max) {
    // Started in the body, when the members run() uses have been initialised.
    thread = std::thread([this] { run(); });
  }

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      // run() returns only when the queue is empty too, so lines already queued are still written
      // before join() comes back.
      stopping = true;
    }
    wake.notify_all();
    thread.join();
    closeFile();
  }

  quint64 enqueue(Job job) {
    quint64 seq;
    {
      std::lock_guard lock(mutex);
      // Numbered under the same lock as the push, so queue order is number order and processed >=
      // seq means that this job and those before it were handled. Numbers start at 1; 0 means none
      // yet.
      seq = job.seq = ++enqueued;
      queue.push_back(std::move(job));
    }
    wake.notify_one();
    return seq;
  }

  void run() {
    for (;;) {
      std::deque<Job> batch;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // stopping, and everything is done
        // Taken out whole, so the lock is free while the disk is busy and callers can go on
        // queuing.
        batch.swap(queue);
      }
      for (Job& job : batch) {
        process(job);
        markProcessed(job.seq);
      }
      syncFile();
      // The next batch opens the file by name again, so a file or folder removed in between is
      // noticed instead of writing on into an unlinked file.
      closeFile();
    }
  }

  void markProcessed(quint64 seq) {
    {
      std::lock_guard lock(mutex);
      processed = seq;
    }
    progressed.notify_all();
  }

  void process(Job& job) {
    switch (job.kind) {
      case Kind::append:
        appendBytes(job.bytes);
        break;
      case Kind::flush:
        // Before the promise is finished. Earlier batches were synced at their end, so only
        // appends of this batch are left to cover.
        syncFile();
        job.flushed->finish();
        break;
      case Kind::open:
        job.opened->addResult(openAndRotate());
        job.opened->finish();
        break;
    }
  }

  // One link of the chain: rotate first when the line would take the file past the
  // limit; any failure loses the line and leaves the counter unchanged.
  void appendBytes(const QByteArray& bytes) {
    const qint64 n = bytes.size();
    // With a limit of 262144, 262100 bytes on file and a line of 100 make 262200, so the file is
    // rotated first. A line longer than the limit goes whole into the fresh file, and the next
    // line rotates again.
    if (size + n > maxBytes && !rotate()) return;
    if (fd < 0) {
      // O_NOFOLLOW makes the open fail when the name is a symbolic link; O_CLOEXEC keeps the
      // descriptor out of programs started by exec.
      fd = ::open(current.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
      if (fd < 0) return;
    }
    // Only asks where the file ends, for the truncation below; with O_APPEND the writes go to the
    // end anyway.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (!writeAll(fd, bytes.constData(), n)) {
      // Take a partial line back out, so the file stays one object per line.
      if (before >= 0) {
        const int truncated = ::ftruncate(fd, before);
        (void)truncated;
      }
      closeFile();
      return;
    }
    dirty = true;
    size += n;
  }

  // The rename replaces an older previous file. With no current file there is nothing to move and
  // a new one is just created. The counter returns to 0 only on success, so after a failure the
  // next line that is too long for it tries again.
  bool rotate() {
    closeFile();
    struct stat info {};
    if (::stat(current.constData(), &info) == 0 && ::rename(current.constData(), previous.constData()) != 0) {
      return false;
    }
    const int created =
        ::open(current.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (created < 0) return false;
    // The umask can take bits from the mode given to open(), and a file that already exists keeps
    // its own, so the mode is set explicitly.
    const bool ok = ::fchmod(created, kPrivateFileMode) == 0;
    ::close(created);
    if (!ok) return false;
    size = 0;
    return true;
  }

  // Errors travel as text in the result, because this runs on the worker and the exception has to
  // be thrown in the awaiting coroutine. Reading and decoding come before rotate(), so a file that
  // fails either stays in place.
  OpenResult openAndRotate() {
    OpenResult result;
    if (!ensurePrivateFolder(appSupportDir, QStringLiteral("bugreports/logs"))) {
      result.error = QStringLiteral("cannot create the log folder ") + folder;
      return result;
    }
    struct stat info {};
    if (::stat(current.constData(), &info) == 0) {
      QByteArray bytes;
      if (!readTail(bytes)) {
        result.error = QStringLiteral("cannot read the last run's log file");
        return result;
      }
      QStringDecoder decoder(QStringDecoder::Utf8);
      const QString text = decoder.decode(bytes);
      if (decoder.hasError()) {
        result.error = QStringLiteral("the last run's log file is not valid UTF-8");
        return result;
      }
      result.lines = FileLogStore::splitLines(text);
    }
    if (!rotate()) {
      result.lines.clear();
      result.error = QStringLiteral("cannot start a new log file");
    }
    return result;
  }

  bool readTail(QByteArray& out) {
    const int in = ::open(current.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0;
    const qint64 total = ok ? static_cast<qint64>(info.st_size) : 0;
    // A file of 8388708 bytes is 100 over the 8 MiB limit, so reading starts at byte 100.
    const qint64 skip = total > kMaxReadBackBytes ? total - kMaxReadBackBytes : 0;
    if (ok && skip > 0) ok = ::lseek(in, static_cast<off_t>(skip), SEEK_SET) >= 0;
    char buffer[65536];
    while (ok) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      out.append(buffer, n);
    }
    ::close(in);
    if (ok && skip > 0) {
      // The cut fell inside a line: start at the next whole one.
      const qsizetype lf = out.indexOf('\n');
      // This also drops a UTF-8 character cut in half, which the strict decoding would reject.
      // Without a line feed in the tail, nothing is kept.
      out = lf < 0 ? QByteArray() : out.mid(lf + 1);
    }
    return ok;
  }

  void syncFile() {
    if (fd >= 0 && dirty) ::fdatasync(fd);
    dirty = false;
  }

  void closeFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Called by a thread that needs the line on disk before it goes on.
  void appendNow(const QByteArray& bytes) {
    // Waiting here would block the one thread that could do the work.
    if (std::this_thread::get_id() == thread.get_id()) {
      // Already inside a write (the worker itself is terminating): write in place.
      appendBytes(bytes);
      syncFile();
      return;
    }
    const quint64 seq = enqueue(Job{Kind::append, bytes});
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a job that is already done is not missed.
    if (progressed.wait_for(lock, std::chrono::seconds(2), [&] { return processed >= seq; })) return;
    lock.unlock();
    // The worker is stuck; append directly so the line is not lost.
    const int direct =
        ::open(current.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (direct >= 0) {
      // Leaves fd, size and dirty alone, since they are the worker's.
      writeAll(direct, bytes.constData(), bytes.size());
      ::fdatasync(direct);
      ::close(direct);
    }
  }

  const QString appSupportDir;
  const QString folder;
  const QByteArray current;
  const QByteArray previous;
  const qint64 maxBytes;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable progressed;
  std::deque<Job> queue;
  bool stopping = false;
  quint64 enqueued = 0;
  quint64 processed = 0;

  // Worker thread only.
  qint64 size = 0;
  int fd = -1;
  bool dirty = false;

  std::thread thread;
};

FileLogStore::FileLogStore(QString appSupportDir, qint64 maxBytes)
    : worker_(std::make_unique<Worker>(std::move(appSupportDir), maxBytes)) {}

FileLogStore::~FileLogStore() = default;

QString FileLogStore::folder() const { return worker_->folder; }
QString FileLogStore::currentPath() const { return QFile::decodeName(worker_->current); }
QString FileLogStore::previousPath() const { return QFile::decodeName(worker_->previous); }

namespace {
QByteArray lineBytes(const QString& line) {
  QByteArray bytes = line.toUtf8();
  bytes.append('\n');
  return bytes;
}
}  // namespace

void FileLogStore::append(const QString& line) { worker_->enqueue(Worker::Job{Worker::Kind::append, lineBytes(line)}); }

void FileLogStore::appendNow(const QString& line) { worker_->appendNow(lineBytes(line)); }

QCoro::Task<void> FileLogStore::flush() {
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> done = promise->future();
  promise->start();
  Worker::Job job{Worker::Kind::flush};
  job.flushed = promise;
  worker_->enqueue(std::move(job));
  co_await done;
}

QCoro::Task<QStringList> FileLogStore::openAndRotate() {
  auto promise = std::make_shared<QPromise<OpenResult>>();
  QFuture<OpenResult> done = promise->future();
  promise->start();
  Worker::Job job{Worker::Kind::open};
  job.opened = promise;
  worker_->enqueue(std::move(job));
  // After this suspension only locals are used, so resuming does not need the store.
  const OpenResult result = co_await done;
  if (!result.error.isEmpty()) throw LogStoreError(result.error.toStdString());
  co_return result.lines;
}

// For "a\r\r\nb\r" the first CR ends "a", the CRLF counts once and ends an empty line, and the
// last CR ends "b"; start then equals n, so no further line is added.
QStringList FileLogStore::splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    lines << text.mid(start, i - start);
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines << text.mid(start);
  return lines;
}

}  // namespace lk
