#include "features/phone_backup/phone_backup_run_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utils/off_thread.h"
#include "core/utils/secure_random.h"

namespace lk {

namespace run_lock_file {

QString safeId(const QString& jobId) {
  QString out;
  for (const char byte : jobId.toUtf8()) {
    const auto c = static_cast<unsigned char>(byte);
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (kept)
      out += QLatin1Char(byte);
    else
      out += u'%' + QString::number(uint(c), 16).rightJustified(2, u'0').toUpper();
  }
  return out;
}

QString lockFileName(const QString& jobId) {
  return QStringLiteral("phone_backup_run_") + safeId(jobId) + QStringLiteral(".lock");
}

QString guardFileName(const QString& jobId) {
  return QStringLiteral("phone_backup_run_") + safeId(jobId) + QStringLiteral(".guard");
}

QString tokenOf(const QByteArray& bytes) {
  QString out;
  for (const char byte : bytes) out += QString::number(static_cast<unsigned char>(byte), 16);
  return out;
}

QString newToken() { return tokenOf(secureRandomBytes(16)); }

}  // namespace run_lock_file

namespace {

// The longest lock file read back: a token has at most 32 characters.
constexpr qint64 kMaxTokenRead = 64;

struct Paths {
  QString folder;
  QString lock;
  QString guard;
};

// An flock on the side file for as long as it lives. Without it (the side file cannot
// be opened) `held` is false.
class Guard {
public:
  explicit Guard(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc = 0;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
  }
  ~Guard() {
    if (fd_ >= 0) ::close(fd_);  // lets go of the flock
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool held() const { return held_; }

private:
  int fd_ = -1;
  bool held_ = false;
};

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The token written and flushed to the disk (QFile::flush only empties Qt's buffer).
bool writeToken(int fd, const QByteArray& token) {
  const bool written = writeAll(fd, token) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

void setModified(const QByteArray& path, qint64 atMs) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(atMs / 1000);
  times[1].tv_nsec = static_cast<long>((atMs % 1000) * 1000000);
  if (atMs < 0 && times[1].tv_nsec != 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000L;
  }
  (void)::utimensat(AT_FDCWD, path.constData(), times, 0);
}

// The modification time read afresh from the file system; none when it is gone.
std::optional<qint64> modifiedMs(const QByteArray& path) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return std::nullopt;
  return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

std::optional<QByteArray> readBounded(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  QByteArray out(kMaxTokenRead + 1, Qt::Uninitialized);
  qsizetype done = 0;
  bool failed = false;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, static_cast<size_t>(out.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += n;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  out.truncate(done);
  return out;
}

// Removes the lock file when it holds this token; every file-system error is ignored.
void releaseFile(const Paths& paths, const QByteArray& token) {
  // Without the side file the release still goes ahead: leaving our own file would
  // block the job until it is stale.
  const Guard guard(paths.guard);
  const QByteArray lock = QFile::encodeName(paths.lock);
  const std::optional<QByteArray> content = readBounded(lock);
  if (content && *content == token) (void)::unlink(lock.constData());
}

// Whether the lock is now held with this token. Runs on a worker thread.
bool acquireFile(const Paths& paths, const QByteArray& token, qint64 nowMs, qint64 staleMs) {
  (void)QDir().mkpath(paths.folder);
  const QByteArray lock = QFile::encodeName(paths.lock);
  const int created = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) {
    if (!writeToken(created, token)) {
      // Ours, but without its token nobody could tell: gone again, and no run.
      const Guard guard(paths.guard);
      (void)::unlink(lock.constData());
      return false;
    }
    // The file's age is read on the same clock as "now".
    setModified(lock, nowMs);
    return true;
  }
  // Another holder's file (or one we cannot make): the stale check and the takeover
  // are one step between processes, or two that found it stale would both run.
  const Guard guard(paths.guard);
  if (!guard.held()) return false;
  const std::optional<qint64> modified = modifiedMs(lock);
  if (!modified || nowMs - *modified < staleMs) return false;
  const int over = ::open(lock.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (over < 0) return false;
  if (!writeToken(over, token)) return false;
  setModified(lock, nowMs);
  return true;
}

}  // namespace

struct PhoneBackupRunLock::Hold {
  Paths paths;
  QByteArray token;
  std::unique_ptr<Timer> heartbeat;
};

PhoneBackupRunLock::PhoneBackupRunLock(std::function<QString()> folder, TimerSource& timers, qint64 staleMs,
                                       qint64 heartbeatMs)
    : folder_(std::move(folder)), timers_(timers), staleMs_(staleMs), heartbeatMs_(heartbeatMs) {}

PhoneBackupRunLock::~PhoneBackupRunLock() {
  // Runs still under way lose their owner: their heartbeats stop while the timers are
  // still there, and their files go.
  for (const std::shared_ptr<Hold>& hold : holds_) {
    hold->heartbeat.reset();
    releaseFile(hold->paths, hold->token);
  }
}

QCoro::Task<std::shared_ptr<PhoneBackupRunLock::Hold>> PhoneBackupRunLock::acquire(QString jobId) {
  auto hold = std::make_shared<Hold>();
  hold->paths.folder = folder_();
  hold->paths.lock = QDir(hold->paths.folder).filePath(run_lock_file::lockFileName(jobId));
  hold->paths.guard = QDir(hold->paths.folder).filePath(run_lock_file::guardFileName(jobId));
  hold->token = run_lock_file::newToken().toLatin1();
  const qint64 nowMs = timers_.nowMsSinceEpoch();
  const qint64 staleMs = staleMs_;
  const TaskScope::Life life = scope_.life();
  auto work = offThread(
      [paths = hold->paths, token = hold->token, nowMs, staleMs] { return acquireFile(paths, token, nowMs, staleMs); });
  const bool held = co_await std::move(work);
  if (!life) {
    // The lock went while the file was being made: nobody will release it.
    if (held) releaseFile(hold->paths, hold->token);
    throw OwnerGone{};
  }
  if (!held) co_return std::shared_ptr<Hold>();
  hold->heartbeat = std::make_unique<Timer>(timers_);
  Hold* beating = hold.get();
  hold->heartbeat->startPeriodic(heartbeatMs_, [this, beating, life] {
    if (life) touch(*beating);
  });
  holds_.insert(hold);
  co_return hold;
}

void PhoneBackupRunLock::touch(const Hold& hold) {
  // Errors are ignored: a missing file only means the next holder took over.
  setModified(QFile::encodeName(hold.paths.lock), timers_.nowMsSinceEpoch());
}

QCoro::Task<void> PhoneBackupRunLock::release(std::shared_ptr<Hold> hold) {
  hold->heartbeat.reset();
  holds_.erase(hold);
  auto work = offThread([paths = hold->paths, token = hold->token] { releaseFile(paths, token); });
  co_await std::move(work);
}

}  // namespace lk
