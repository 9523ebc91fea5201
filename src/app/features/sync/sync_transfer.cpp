/*
 * Moves one changed file between the local folder and the NAS. A push cuts the file into hashed
 * chunks, sends that list with the change, uploads the chunks the answer asks for and sends the
 * change again until it is applied. A pull fetches the chunk list, streams the chunks through a
 * hash check and a rate limit into a temporary file beside the target, then renames it over the
 * target and registers the write. Calls share nothing but the injected dependencies, and each
 * transfer reads its limits anew.
 */
#include "features/sync/sync_transfer.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/api/api_exception.h"
#include "core/utils/atomic_file.h"
#include "core/utils/sha256.h"
#include "features/files/files_repository.h"
#include "features/sync/content_chunker.h"
#include "features/sync/self_write_set.h"
#include "features/sync/sync_local_paths.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_store_files.h"
#include "features/sync/sync_throttle_store.h"

namespace lk {

namespace {

// A round is one apply plus the uploads it asks for. The apply repeated after creating parents
// stays in its round, so a push can send four.
constexpr int kPushRounds = 3;
const QString kNotFoundParent = QStringLiteral("NOT_FOUND_PARENT");

bool isPermissionCode(const QString& code) { return code.startsWith(QLatin1String("PERMISSION_")); }

// The action; a "PERMISSION_" refusal becomes SyncPermissionDeniedException for the path.
template <typename T>
QCoro::Task<T> classifyPermission(QString path, QCoro::Task<T> action) {
  try {
    T value = co_await std::move(action);
    co_return value;
  } catch (const ApiException& e) {
    if (isPermissionCode(e.code())) throw SyncPermissionDeniedException(path);
    // Other codes pass unchanged: pushChange still has to recognise NOT_FOUND_PARENT.
    throw;
  }
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// size bytes of the file from offset (fewer when it ends sooner).
QByteArray readRange(const QString& path, qint64 offset, qint64 size) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileReadError(path + QStringLiteral(": ") + file.errorString());
  if (!file.seek(offset)) throw FileReadError(path + QStringLiteral(": ") + file.errorString());
  QByteArray bytes = file.read(size);
  // QFile::read returns an empty array on failure as well as at the end of the file; the error
  // state tells them apart.
  if (file.error() != QFileDevice::NoError) throw FileReadError(path + QStringLiteral(": ") + file.errorString());
  return bytes;
}

QCoro::Task<QList<ChunkRef>> chunksOf(QString path) {
  QList<ChunkRef> chunks;
  auto stream = chunkStream(fileBlocks(path));
  auto it = co_await stream.begin();
  while (it != stream.end()) {
    chunks.append(*it);
    co_await ++it;
  }
  co_return chunks;
}

// The temporary file of a pull, opened fresh: an earlier leftover (or a link planted
// under its name) is removed first, and the open follows no link.
class TempFile {
public:
  explicit TempFile(QString path) : path_(std::move(path)) {
    const QByteArray name = QFile::encodeName(path_);
    ::unlink(name.constData());
    // 0644 is narrowed by the umask and stands unless keepModeOf changes it.
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileWriteError(path_, "cannot create", errno);
  }
  // Closes but does not delete: after a successful pull the name has been renamed away, and on
  // failure the pull calls remove() itself.
  ~TempFile() { close(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
      // One call may take fewer bytes than offered, so the loop advances by what was written; an
      // interrupted call is simply repeated.
      const ssize_t written = ::write(fd_, data, size_t(left));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw FileWriteError(path_, "cannot write", errno);
      data += written;
      left -= written;
    }
  }
  // The file it replaces keeps its own permissions (an executable stays one).
  void keepModeOf(const QString& target) {
    struct stat st {};
    // A missing target, or one that is a link or a folder, has no mode to pass on, and the new
    // file keeps the one it was created with.
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::fchmod(fd_, st.st_mode & 07777) != 0) throw FileWriteError(path_, "cannot set the mode of", errno);
  }
  void finish() {
    // The descriptor is given up before closing, so a failed close is not repeated by the
    // destructor on a number that may by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) throw FileWriteError(path_, "cannot close", errno);
  }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  void remove() {
    close();
    ::unlink(QFile::encodeName(path_).constData());
  }

private:
  QString path_;
  int fd_ = -1;
};

// The verified chunks of a manifest, downloaded one at a time as the reader asks.
QCoro::AsyncGenerator<QByteArray> verifiedChunks(std::shared_ptr<SyncRepository> repository, QString syncFolderId,
                                                 QString nasFileId, QString path, QList<ChunkRef> manifest) {
  for (const ChunkRef& chunk : manifest) {
    auto download = classifyPermission(path, repository->downloadChunk(syncFolderId, chunk.hash, nasFileId));
    QByteArray bytes = co_await std::move(download);
    const QString got = QString::fromLatin1(Sha256::hashHex(bytes));
    // Checked before the yield, so bytes with the wrong hash never reach the temporary file.
    if (got != chunk.hash)
      throw SyncTransferException(QStringLiteral("pull chunk hash mismatch for ") + path +
                                  QStringLiteral(" (expected ") + chunk.hash + QStringLiteral(", got ") + got + u')');
    co_yield std::move(bytes);
  }
}

bool sameStatus(const std::optional<LocalFileStatus>& a, const std::optional<LocalFileStatus>& b) {
  // Two absent files count as the same; an absent and a present one do not.
  if (!a || !b) return !a && !b;
  return a->size == b->size && a->mtime == b->mtime;
}

}  // namespace

QString syncErrorText(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("unknown error");
  try {
    // Handlers are tried in order, so the types with their own text form stand before
    // std::exception.
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.toString();
  } catch (const SyncTransferException& e) {
    return e.toString();
  } catch (const SyncPermissionDeniedException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

SyncTransfer::SyncTransfer(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<SyncRepository> SyncTransfer::repository() const {
  // An unset function and a null result both end as the not-connected ApiException, so callers
  // need no null check.
  std::shared_ptr<SyncRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

std::shared_ptr<FilesRepository> SyncTransfer::files() const {
  std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
  if (!files)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return files;
}

TokenBucket SyncTransfer::bucket(qint64 kbps) const {
  // KB/s become bytes per second: 10 gives 10240. Zero or less gives rate 0, which means no limit.
  const qint64 rate = kbps > 0 ? kbps * 1024 : 0;
  // Both functions must be set to replace the timers; with either one missing, timers must not be
  // null.
  if (deps_.clock && deps_.wait) return TokenBucket(rate, deps_.clock, deps_.wait);
  return TokenBucket(rate, *deps_.timers);
}

QCoro::Task<void> SyncTransfer::pushChange(SyncPair pair, SyncChange change, QString localFile) {
  const QString path = change.path;
  QList<ChunkRef> chunks;
  // A delete goes out with an empty chunk list, and localFile is not opened.
  if (change.kind != ChangeKind::delete_) {
    auto chunking = chunksOf(localFile);
    chunks = co_await std::move(chunking);
  }
  QHash<QString, ChunkRef> byHash;
  // Equal hashes mean equal bytes, so any of the offsets serves for the upload.
  for (const ChunkRef& chunk : chunks) byHash.insert(chunk.hash, chunk);  // the later wins
  const SyncThrottle throttle = co_await deps_.throttle->read();
  // Held for the whole push, so all its rounds talk to the same repository.
  std::shared_ptr<SyncRepository> repo = repository();
  bool parentsCreated = false;
  // A new file typically takes two rounds: the first uploads what the NAS lacks, the second finds
  // it there and is applied.
  for (int round = 1; round <= kPushRounds; ++round) {
    SyncApplyResult result;
    bool missingParent = false;
    try {
      auto apply = classifyPermission(path, repo->applyChange(pair.syncFolderId, change, chunks));
      result = co_await std::move(apply);
    } catch (const ApiException& e) {
      // Parents are created once per push; a second NOT_FOUND_PARENT goes to the caller instead of
      // looping.
      if (e.code() != kNotFoundParent || parentsCreated) throw;
      missingParent = true;
    }
    // C++ forbids co_await inside a catch handler, so the flag carries the case out here.
    if (missingParent) {
      co_await ensureRemoteParents(pair, path);
      parentsCreated = true;
      auto again = classifyPermission(path, repo->applyChange(pair.syncFolderId, change, chunks));
      result = co_await std::move(again);
    }
    if (result.applied) co_return;
    for (const QString& hash : result.need) {
      const auto found = byHash.constFind(hash);
      if (found == byHash.constEnd())
        throw SyncTransferException(QStringLiteral("server requested unknown chunk hash ") + hash +
                                    QStringLiteral(" for ") + path);
      // Chunks are read from disk again by offset and size, so the whole file is not held in
      // memory between rounds.
      QByteArray bytes = readRange(localFile, found->offset, found->size);
      // The chunk list names what the file held when it was cut: bytes that changed
      // since must not go out under the old hash.
      if (bytes.size() != found->size || QString::fromLatin1(Sha256::hashHex(bytes)) != hash)
        throw SyncTransferException(QStringLiteral("pushChange for ") + path +
                                    QStringLiteral(": the file changed while it was being sent"));
      // A new bucket holds no tokens, so each chunk pays its full time: 65536 bytes at 10 KB/s
      // wait 6.4 s.
      TokenBucket chunkBucket = bucket(throttle.uploadKBps);
      const QString folderId = pair.syncFolderId;
      ThrottledSink sink([repo, folderId, hash](QByteArray body) { return repo->uploadChunk(folderId, hash, body); },
                         chunkBucket);
      co_await sink.add(std::move(bytes));
    }
  }
  throw SyncTransferException(QStringLiteral("pushChange for ") + path + QStringLiteral(" did not apply after ") +
                              QString::number(kPushRounds) + QStringLiteral(" rounds"));
}

QCoro::Task<void> SyncTransfer::ensureRemoteParents(SyncPair pair, QString relativePath) {
  const QStringList segments = relativePath.split(u'/');
  QString current = pair.nasFolderId;
  // Stops before the last segment, the file itself: "d1/d2/b.txt" ensures d1, then d2 inside it.
  // Each id found is the parent of the next, so the order matters.
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].isEmpty()) continue;
    QString next = co_await ensureChildFolder(current, segments[i], relativePath);
    current = std::move(next);
  }
}

QCoro::Task<QString> SyncTransfer::ensureChildFolder(QString parentId, QString name, QString pushedPath) {
  std::shared_ptr<FilesRepository> repo = files();
  std::exception_ptr failure;
  try {
    const FileEntry created = co_await repo->mkdir(parentId, name);
    co_return QString(created.id);
  } catch (const ApiException& e) {
    // Names the pushed file, not the folder that was refused.
    if (isPermissionCode(e.code())) throw SyncPermissionDeniedException(pushedPath);
    if (e.code() != QLatin1String("CONFLICT_NAME_EXISTS")) throw;
    // The conflict is kept while the parent is listed, which cannot be awaited in the handler.
    failure = std::current_exception();
  }
  const FileListPage page = co_await repo->list(parentId, 0);
  for (const FileEntry& entry : page.files)
    if (entry.isFolder() && entry.name == name) co_return QString(entry.id);
  // No folder of that name was listed, for instance because a file holds it, so the original
  // conflict is reported.
  std::rethrow_exception(failure);
}

QCoro::Task<void> SyncTransfer::pullChange(SyncPair pair, NasPullEntry entry, std::shared_ptr<SelfWriteSet> writes,
                                           std::optional<LocalFileStatus> expectedTarget) {
  const QString path = entry.path;
  // Comes before any request, so a path that would leave the root fails without touching the NAS
  // or the disk outside.
  const QString target = safeSyncTarget(pair.localRoot, path, true);
  // Beside the target, so the rename stays in one folder and swaps the file in a single step.
  const QString temporary = target + QStringLiteral(".sync-tmp");
  std::shared_ptr<SyncRepository> repo = repository();
  auto reading = classifyPermission(path, repo->fileManifest(entry.nasFileId));
  const QList<ChunkRef> manifest = co_await std::move(reading);
  const SyncThrottle throttle = co_await deps_.throttle->read();
  TokenBucket pullBucket = bucket(throttle.downloadKBps);

  // Opened after the manifest has arrived; a refused manifest leaves no temporary file.
  auto file = std::make_unique<TempFile>(temporary);
  try {
    Sha256 whole;
    auto chunks = throttledStream(verifiedChunks(repo, pair.syncFolderId, entry.nasFileId, path, manifest), pullBucket);
    auto it = co_await chunks.begin();
    while (it != chunks.end()) {
      // The block is used before the iterator advances, which replaces it.
      file->write(*it);
      whole.addData(*it);
      co_await ++it;
    }
    // Needs the open descriptor, so it comes before finish().
    file->keepModeOf(target);
    // Closing here brings out late write errors while the target is still untouched.
    file->finish();
    // Without a checksum only the per-chunk hashes vouch for the content.
    if (!entry.checksum.isEmpty() && QString::fromLatin1(whole.hexResult()) != entry.checksum)
      throw SyncTransferException(QStringLiteral("pull checksum mismatch for ") + path);
    // The user may have written the file since the pass looked at it: that edit stays,
    // and the next pass sees both sides changed.
    if (!sameStatus(localFileStatus(target), expectedTarget))
      throw SyncTransferException(QStringLiteral("pullChange for ") + path +
                                  QStringLiteral(": the local file changed while it was being fetched"));
    // Nothing is awaited between the status check and this rename, so no other task of this thread
    // runs in between.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
      throw FileWriteError(target, "cannot rename", errno);
  } catch (...) {
    file->remove();
    throw;
  }
  const std::optional<LocalFileStatus> written = localFileStatus(target);
  if (!written) throw FileReadError(target + QStringLiteral(": ") + systemError(ENOENT));
  // Size and time are taken from the file in place, so a later consume() with what is on disk
  // matches.
  if (writes) writes->registerWrite(path, written->size, written->mtime);
}

}  // namespace lk
