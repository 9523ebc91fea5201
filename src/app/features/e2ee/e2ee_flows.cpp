/*
 * Seals names and contents on their way to the NAS and opens them on the way back. The flows start
 * from a key: a folder's key opens under the session's master key, a file's key under the key of
 * its parent folder. A name is sealed under the parent's key, or under the folder's own key where
 * the parent is not encrypted. Contents pass in batches through an engine that writes to a file on
 * a worker thread, one job awaited before the next starts. Files left half done are removed on
 * failure.
 */
#include "features/e2ee/e2ee_flows.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/api/api_exception.h"
#include "core/bugreport/private_files.h"
#include "core/utils/off_thread.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/sealed_stream.h"
#include "features/files/files_encryption.h"
#include "features/files/files_repository.h"
#include "features/files/save/save_to_device.h"

namespace lk {

namespace {

// Input handed to a worker at a time: about one segment.
constexpr qsizetype kBatchBytes = sealed_stream::kSegmentPlaintext;

ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

// Reads errno as it is now, so it has to run before anything else can overwrite the failed call's
// value.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Writes all of it; `what` names the file in the failure.
void writeAll(int fd, const QByteArray& bytes, const QString& what) {
  qsizetype done = 0;
  // A write may take only part of the bytes: if 600 of 1000 go out, the next round offers the
  // remaining 400.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; retrying it could loop forever without progress.
    if (wrote <= 0) throw SaveError(("Cannot write " + what + ": " + errnoText()).toStdString());
    done += wrote;
  }
}

// A sealer or unsealer with the file its output goes to, used by one worker job at
// a time (each job is awaited before the next starts).
template <typename Engine>
struct StreamToFile {
  Engine engine;
  // Not closed by this struct: whoever opened the descriptor closes it, after the last job is
  // done.
  int fd = -1;
  QString path;
  // Feeds the input (none: its end) and writes every output there is.
  void feed(std::optional<QByteArray> input) {
    if (input) {
      engine.append(std::move(*input));
    } else {
      engine.endInput();
    }
    QByteArray out;
    // One append can yield several outputs or none, so this polls until the engine reports
    // something other than Output. Each output is written out before the next poll reuses the
    // buffer.
    for (;;) {
      const sealed_stream::Step step = engine.poll(out);
      if (step != sealed_stream::Step::Output) break;
      writeAll(fd, out, path);
    }
  }
};

// The job holds its own reference to the sink, so the engine stays alive for the worker even if
// the awaiting coroutine goes away first.
template <typename Engine>
QCoro::Task<void> feedOffThread(std::shared_ptr<StreamToFile<Engine>> sink, std::optional<QByteArray> input) {
  auto job = offThread([sink, input = std::move(input)]() mutable { sink->feed(std::move(input)); });
  co_await std::move(job);
}

// Removes a file this call made when the call ends without keeping it.
struct RemoveUnlessKept {
  // Clearing this keeps the file; the destructor then does nothing.
  QString path;
  ~RemoveUnlessKept() {
    if (!path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
  }
};

// A sealed stream's length for a plaintext of `size` bytes, plus a segment of slack;
// a download past it is not the file the NAS described.
qint64 sealedBound(qint64 size) {
  // The division drops a partial last segment, hence the 2: one for that segment and one spare. A
  // size of three segments and 123 bytes gives 3 + 2 = 5, so 100 bytes of overhead are allowed
  // where four segments need 80.
  const qint64 segments = size / sealed_stream::kSegmentPlaintext + 2;
  return size + sealed_stream::kHeaderBytes + 20 * segments + sealed_stream::kSegmentPlaintext;
}

QString placeholderOf(const FileEntry& entry) {
  return QString::fromLatin1(entry.isFolder() ? FilesEncryption::kLockedFolderName : FilesEncryption::kLockedFileName);
}

// A copy under another name (a plain function: GCC 12 and designated initializers of
// text fields inside coroutines).
FileEntry renamed(const FileEntry& entry, const QString& name) {
  FileEntry::Changes changes;
  changes.name = name;
  return entry.copyWith(changes);
}

}  // namespace

QString e2eeSealedCopyFolder() { return userPrivateCacheFolder(QStringLiteral("larkspen-e2ee")); }

E2eeFlows::E2eeFlows(Deps deps) : deps_(std::move(deps)) {
  // Filled in only when the caller gave none, so uploadEncrypted can call it without a check. It
  // runs for each upload, not once here.
  if (!deps_.privateFolder) deps_.privateFolder = [] { return e2eeSealedCopyFolder(); };
}

// scope_ is declared after deps_ and so is destroyed first, while the session and repositories are
// still held.
E2eeFlows::~E2eeFlows() = default;

// Having no session reads as locked. The methods that need a key use the session without this
// check, so they require one in Deps.
bool E2eeFlows::unlocked() const { return deps_.session && deps_.session->unlocked(); }

std::shared_ptr<FilesRepository> E2eeFlows::files() const {
  // Asked anew on each call, so a change of NAS takes effect at the next one. Callers keep the
  // result in a local, which holds it alive across their awaits.
  std::shared_ptr<FilesRepository> files = deps_.files ? deps_.files() : nullptr;
  if (!files) throw notConnected();
  return files;
}

QList<FileEntry> E2eeFlows::hideIfLocked(QList<FileEntry> entries) const {
  if (unlocked()) return entries;
  return FilesEncryption::withPlaceholders(std::move(entries));
}

QByteArray E2eeFlows::folderKeyFromMeta(const std::optional<QByteArray>& meta) const {
  // Checked before the master key is requested, so missing metadata is a format error even while
  // the session is locked.
  if (!meta) throw E2eeFormatException(QStringLiteral("folder has no e2ee metadata"));
  QByteArray master = deps_.session->requireMasterKey();
  QByteArray key;
  // Unwrapping throws on damaged metadata or a wrong key; the catch is there so the master key is
  // wiped on that path as well.
  try {
    key = unwrapKey(decodeE2eeMeta(*meta).wrappedKey, master);
  } catch (...) {
    wipeBytes(master);
    throw;
  }
  wipeBytes(master);
  return key;
}

// Unwrapping happens inside the task, so its failure surfaces when the task is awaited.
QCoro::Task<QByteArray> E2eeFlows::folderKeyFor(FileEntry folder) { co_return folderKeyFromMeta(folder.e2eeMeta); }

QCoro::Task<QByteArray> E2eeFlows::fileKeyFor(FileEntry file) {
  // Both are needed: the metadata holds the wrapped file key, and the parent holds the key that
  // opens it. The parent is read from the NAS because the file's entry carries only its own
  // metadata.
  if (!file.e2eeMeta || !file.parentId) throw E2eeFormatException(QStringLiteral("file has no e2ee metadata"));
  std::shared_ptr<FilesRepository> repository = files();
  auto reading = repository->get(*file.parentId);
  FileEntry parent = co_await scope_(std::move(reading));
  QByteArray folderKey = folderKeyFromMeta(parent.e2eeMeta);
  QByteArray key;
  try {
    key = unwrapKey(decodeE2eeMeta(*file.e2eeMeta).wrappedKey, folderKey);
  } catch (...) {
    wipeBytes(folderKey);
    throw;
  }
  wipeBytes(folderKey);
  co_return key;
}

QCoro::Task<QList<FileEntry>> E2eeFlows::decorateE2EEEntries(std::optional<FileEntry> listed,
                                                             QList<FileEntry> entries) {
  // A list with nothing encrypted goes back untouched, without a look at the session.
  if (std::none_of(entries.cbegin(), entries.cend(), [](const FileEntry& e) { return e.encrypted(); }))
    co_return entries;
  // Inside an encrypted folder one key opens the names, so it is unwrapped once for the whole
  // list. Elsewhere this stays empty and each encrypted entry is opened with its own key, as
  // createEncryptedFolder seals top folders.
  std::optional<QByteArray> listedKey;
  if (unlocked() && listed && listed->encrypted()) {
    try {
      listedKey = folderKeyFromMeta(listed->e2eeMeta);
    } catch (const RecoverableError&) {
      // Each entry's own key is tried instead.
    } catch (const JsonFormatError&) {
    }
  }
  // Nothing below waits: the session cannot lock half-way through the list.
  const bool open = unlocked();
  QList<FileEntry> out;
  out.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    if (!entry.encrypted()) {
      out.append(entry);
      continue;
    }
    if (!open) {
      out.append(renamed(entry, placeholderOf(entry)));
      continue;
    }
    QString name;
    try {
      // When copied from listedKey this shares its bytes until wipeBytes changes them. The listed
      // key itself must survive for the next entries, so it is wiped only after the loop.
      QByteArray key = listedKey ? *listedKey : folderKeyFromMeta(entry.e2eeMeta);
      name = unsealName(entry.name, key);
      wipeBytes(key);
    } catch (const RecoverableError&) {
      // The failure stays with this entry; the rest of the list is still opened.
      name = QString::fromLatin1(kUnreadableName);
    } catch (const JsonFormatError&) {
      name = QString::fromLatin1(kUnreadableName);
    }
    out.append(renamed(entry, name));
  }
  if (listedKey) wipeBytes(*listedKey);
  co_return out;
}

QCoro::Task<FileEntry> E2eeFlows::createEncryptedFolder(FileEntry parent, QString name) {
  // Comes first so that a locked session fails before a key is made or a request sent.
  QByteArray master = deps_.session->requireMasterKey();
  QByteArray folderKey = generateRandomKey();
  // A nested folder's key is wrapped under the master key too, not under its parent's. That is why
  // folderKeyFromMeta can open any folder from its own metadata without walking up the tree.
  const QByteArray wrapped = wrapKey(folderKey, master);
  wipeBytes(master);
  // Under an encrypted parent the name is sealed with the parent's key, which decorateE2EEEntries
  // uses for that listing. Otherwise no parent key exists and the new folder's own key seals its
  // name. renameEncrypted must make the same choice.
  if (parent.encrypted()) {
    QByteArray parentKey;
    try {
      parentKey = folderKeyFromMeta(parent.e2eeMeta);
    } catch (...) {
      wipeBytes(folderKey);
      throw;
    }
    const QString sealed = sealName(name, parentKey);
    wipeBytes(parentKey);
    wipeBytes(folderKey);
    FileEntry made = co_await scope_(deps_.repository->mkdirInherit(parent.id, sealed, wrapped));
    co_return made;
  }
  FolderKeyMeta meta;
  meta.wrappedFolderKey = wrapped;
  meta.sealedName = sealName(name, folderKey);
  wipeBytes(folderKey);
  FileEntry made = co_await scope_(deps_.repository->createRootFolder(std::move(meta), parent.id));
  co_return made;
}

QString E2eeFlows::e2eeCreateErrorMessage(const std::exception_ptr& error) {
  return FilesEncryption::createErrorMessage(error);
}

QCoro::Task<QString> E2eeFlows::sealToTemporaryFile(UploadSource source, QByteArray fileKey, QString folder) {
  auto sink = std::make_shared<StreamToFile<StreamSealer>>(StreamToFile<StreamSealer>{StreamSealer(fileKey)});
  wipeBytes(fileKey);
  // O_EXCL makes open fail on a name that exists instead of reusing the file. Only that case
  // (EEXIST) earns another random name, up to 16 tries; any other error, such as a full disk, ends
  // the loop at once.
  for (int attempt = 0; attempt < 16 && sink->fd < 0; ++attempt) {
    const QString path = folder + QStringLiteral("/sealed-") +
                         QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
    sink->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kPrivateFileMode);
    // Set only after a successful open, so the cleanup cannot unlink a file that this call did not
    // create.
    if (sink->fd >= 0) sink->path = path;
    if (sink->fd < 0 && errno != EEXIST) break;
  }
  if (sink->fd < 0) throw SaveError(("Cannot create a sealed copy in " + folder + ": " + errnoText()).toStdString());
  RemoveUnlessKept cleanup{sink->path};
  // The exception is held until the descriptor is closed, so success and failure share a single
  // close.
  std::exception_ptr failure;
  try {
    std::unique_ptr<ChunkStream> stream = source.range(0, source.size());
    QByteArray batch;
    for (;;) {
      std::optional<QByteArray> chunk = co_await scope_(stream->next());
      if (chunk) batch.append(*chunk);
      // Chunks are gathered until they reach a batch, and the remainder goes when the stream ends.
      // With chunks of 0.4 segment, the third brings the batch to 1.2 and sends it. An empty
      // source feeds nothing and goes straight to the end of input.
      if (batch.size() >= kBatchBytes || (!chunk && !batch.isEmpty())) {
        auto fed = feedOffThread(sink, std::optional<QByteArray>(std::exchange(batch, QByteArray())));
        co_await scope_(std::move(fed));
      }
      if (!chunk) break;
    }
    // Ending the input lets the sealer write what it still holds; the copy is incomplete until
    // this job has run.
    auto ended = feedOffThread(sink, std::nullopt);
    co_await scope_(std::move(ended));
  } catch (...) {
    failure = std::current_exception();
  }
  ::close(std::exchange(sink->fd, -1));
  if (failure) std::rethrow_exception(failure);
  QString path = sink->path;
  // From here the file belongs to the caller, which has to remove it.
  cleanup.path.clear();
  co_return path;
}

QCoro::Task<FileEntry> E2eeFlows::uploadEncrypted(EncryptedUploadRequest request) {
  // The folder's key seals both the file's key and its name. fileKeyFor depends on this when it
  // opens the file key under the parent's key rather than the master key.
  QByteArray folderKey = folderKeyFromMeta(request.folder.e2eeMeta);
  QByteArray fileKey = generateRandomKey();
  const QByteArray wrapped = wrapKey(fileKey, folderKey);
  const QString sealedName = sealName(request.fileName, folderKey);
  wipeBytes(folderKey);
  const QString folder = deps_.privateFolder();
  if (folder.isEmpty()) {
    wipeBytes(fileKey);
    throw SaveError("No private folder for the sealed copy");
  }
  auto sealing = sealToTemporaryFile(request.source, std::move(fileKey), folder);
  QString sealedPath = co_await std::move(sealing);
  // Lives in the coroutine until the upload has been awaited, since the upload reads this file by
  // ranges. The copy then goes, whether the upload worked or not.
  RemoveUnlessKept cleanup{sealedPath};
  // Asked once, after the whole copy is sealed and before the first request.
  if (request.isCancelled && request.isCancelled()) throw EncryptedUploadCancelled();
  std::optional<UploadSource> sealed = UploadSource::fromFile(sealedPath);
  if (!sealed) throw SaveError(("Cannot read the sealed copy " + sealedPath).toStdString());
  auto upload = deps_.repository->uploadInherit(request.idempotencyKey, request.nasId, request.progress, request.status,
                                                request.folder.id, sealedName, std::move(*sealed), wrapped);
  FileEntry entry = co_await scope_(std::move(upload));
  co_return entry;
}

QCoro::Task<void> E2eeFlows::downloadAndDecryptToFile(FileEntry file, std::optional<QString> nasId,
                                                      QString targetPath) {
  // Resolved before the partial file is created, so a locked session or missing metadata leaves
  // nothing on disk.
  QByteArray fileKey = co_await fileKeyFor(file);
  std::shared_ptr<FilesRepository> repository = files();
  CreatedFile partial = createPartialFile(targetPath);
  auto sink = std::make_shared<StreamToFile<StreamUnsealer>>(StreamToFile<StreamUnsealer>{StreamUnsealer(fileKey)});
  wipeBytes(fileKey);
  // Borrowed from partial, which therefore has to stay open until the last job has been awaited.
  sink->fd = partial.file->handle();
  sink->path = partial.path;
  // A size of zero or less gives no usable limit, so the download is then unbounded.
  const qint64 bound = file.sizeBytes > 0 ? sealedBound(file.sizeBytes) : std::numeric_limits<qint64>::max();
  std::exception_ptr failure;
  try {
    auto opened = repository->download(file.id, std::nullopt, std::move(nasId));
    std::unique_ptr<ChunkStream> stream = co_await scope_(std::move(opened));
    QByteArray batch;
    qint64 received = 0;
    for (;;) {
      std::optional<QByteArray> chunk = co_await scope_(stream->next());
      if (chunk) {
        received += chunk->size();
        // Tested before the chunk joins the batch, so bytes past the bound are never unsealed or
        // written.
        if (received > bound) throw E2eeFormatException(QStringLiteral("the download is longer than the file"));
        batch.append(*chunk);
      }
      if (batch.size() >= kBatchBytes || (!chunk && !batch.isEmpty())) {
        auto fed = feedOffThread(sink, std::optional<QByteArray>(std::exchange(batch, QByteArray())));
        co_await scope_(std::move(fed));
      }
      if (!chunk) break;
    }
    // A stream cut at a segment border looks fine until the input ends, so this must succeed
    // before the file is moved to the target.
    auto ended = feedOffThread(sink, std::nullopt);
    co_await scope_(std::move(ended));
    // Inside the try because the move fails when the target exists, and the partial file must then
    // be discarded as well.
    commitPartialFile(partial, targetPath);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    discardFile(partial);
    std::rethrow_exception(failure);
  }
}

QString E2eeFlows::e2eeFileErrorMessage(const std::exception_ptr& error) {
  try {
    // Rethrown only to pick the text by type. A null pointer skips this and gets the general text.
    if (error) std::rethrow_exception(error);
  } catch (const E2eeLockedException& e) {
    return QString::fromUtf8(e.what());
  } catch (const E2eeNotSetUpException& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    // Every other failure reads the same to the user.
  }
  return QStringLiteral("This item could not be decrypted. It may be corrupted or tampered with.");
}

QCoro::Task<void> E2eeFlows::renameEncrypted(FileEntry entry, qint64 expectedVersion, QString newName) {
  std::shared_ptr<FilesRepository> repository = files();
  // The entry's own metadata is right for a top folder, which holds the key to its own name. An
  // encrypted parent replaces it below; a file needs that, because its own metadata is wrapped
  // under the folder key and would not open under the master key.
  std::optional<QByteArray> holderMeta = entry.e2eeMeta;
  if (entry.parentId) {
    auto reading = repository->get(*entry.parentId);
    FileEntry parent = co_await scope_(std::move(reading));
    if (parent.encrypted()) holderMeta = parent.e2eeMeta;
  }
  QByteArray key = folderKeyFromMeta(holderMeta);
  const QString sealed = sealName(newName, key);
  wipeBytes(key);
  co_await scope_(repository->rename(entry.id, sealed, expectedVersion));
}

QCoro::Task<std::optional<QString>> E2eeFlows::unsealedTrashName(std::optional<QByteArray> meta,
                                                                 std::optional<QString> originalParentId,
                                                                 QString sealedName) {
  if (!unlocked()) co_return std::nullopt;
  std::optional<FileEntry> parent;
  if (originalParentId) {
    try {
      std::shared_ptr<FilesRepository> repository = files();
      auto reading = repository->get(*originalParentId);
      FileEntry got = co_await scope_(std::move(reading));
      parent = std::move(got);
    } catch (const RecoverableError&) {
      // Counts as no parent.
    } catch (const JsonFormatError&) {
    }
  }
  std::optional<QString> name;
  try {
    // Without an encrypted parent the item's own metadata is tried, which fits a folder that was
    // at the top. If neither opens, the name stays empty.
    QByteArray key = parent && parent->encrypted() ? folderKeyFromMeta(parent->e2eeMeta) : folderKeyFromMeta(meta);
    name = unsealName(sealedName, key);
    wipeBytes(key);
  } catch (const RecoverableError&) {
  } catch (const JsonFormatError&) {
  }
  co_return name;
}

QCoro::Task<std::optional<QString>> E2eeFlows::restoreSealedName(std::optional<QByteArray> meta,
                                                                 std::optional<QString> targetParentId,
                                                                 QString sealedName) {
  // No value means that the item can be restored under the name it has.
  if (!targetParentId) co_return std::nullopt;
  std::shared_ptr<FilesRepository> repository = files();
  std::optional<FileEntry> target;
  try {
    auto reading = repository->get(*targetParentId);
    FileEntry got = co_await scope_(std::move(reading));
    target = std::move(got);
  } catch (const ApiException& e) {
    // Only a missing target is passed over. Other errors go to the caller, since the names in the
    // target would be unknown.
    if (!e.code().startsWith(QLatin1String("NOT_FOUND"))) throw;
  }
  if (!target) co_return std::nullopt;
  const bool targetEncrypted = target->encrypted();
  QByteArray key = targetEncrypted ? folderKeyFromMeta(target->e2eeMeta) : folderKeyFromMeta(meta);
  const QString name = unsealName(sealedName, key);
  // Names are compared unsealed: in a plain target each encrypted folder's name is sealed under a
  // different key, so equal names need not look equal when sealed.
  QSet<QString> taken;
  // Reading stops at the last page or after kMaxPages; names beyond that limit are not considered.
  for (int page = 0; page < kMaxPages; ++page) {
    auto listing = repository->list(target->id, page);
    FileListPage listed = co_await scope_(std::move(listing));
    for (const FileEntry& entry : listed.files) {
      if (!entry.encrypted()) {
        taken.insert(entry.name);
        continue;
      }
      try {
        QByteArray entryKey = targetEncrypted ? key : folderKeyFromMeta(entry.e2eeMeta);
        taken.insert(unsealName(entry.name, entryKey));
        wipeBytes(entryKey);
      } catch (const RecoverableError&) {
        // A name that does not open takes nothing.
      } catch (const JsonFormatError&) {
      }
    }
    if (!listed.hasMore) break;
  }
  std::optional<QString> renamed;
  // The new name is sealed with the key that opened the old one, so the item stays readable where
  // it lands.
  if (taken.contains(name)) renamed = sealName(firstFreeRestoredName(name, taken), key);
  wipeBytes(key);
  co_return renamed;
}

QString E2eeFlows::firstFreeRestoredName(const QString& name, const QSet<QString>& taken) {
  QString candidate = name + QStringLiteral(" (restored)");
  // The suffix follows the whole name, extension included: "a.txt" becomes "a.txt (restored)". The
  // loop ends because taken is finite and each n gives a new candidate.
  for (qsizetype n = 2; taken.contains(candidate); ++n)
    candidate = name + QStringLiteral(" (restored ") + QString::number(n) + u')';
  return candidate;
}

}  // namespace lk
