/*
 * Turns file operations into HTTP requests to a NAS and the JSON answers into entries, pages,
 * versions and links. A call usually gets its client from clientFor, builds a request, waits for
 * nasFetch and parses the body. Browsing adds repeats with backoff, downloads return a stream read
 * piece by piece, and uploads go through an uploader instead. Calls read what they need of the
 * object before their first wait, since the repository may be replaced while a request is out. The
 * adapter at the end runs queued changes on whichever repository is current.
 */
#include "features/files/files_repository.h"

#include <QJsonArray>
#include <QJsonValue>

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/api/retry_with_backoff.h"
#include "core/http/http_failure.h"
#include "core/http/http_stream.h"
#include "core/http/transfer_policy.h"
#include "core/utils/json/json_read.h"
#include "core/utils/task_scope.h"
#include "features/files/upload/transfer_progress.h"
#include "features/files/upload/uploader.h"

namespace lk {

namespace {

const QString kFiles = QStringLiteral("/api/v1/files");

// The id goes through fileIdSegment, but rest is appended as it stands, so it has to bring its own
// leading slash, as "/content" does.
QString filePath(const QString& id, const QString& rest = QString()) {
  return kFiles + u'/' + fileIdSegment(id) + rest;
}

// Keeps order and duplicates; an empty list gives an empty array, which is still sent.
QJsonArray idArray(const QStringList& ids) {
  QJsonArray array;
  for (const QString& id : ids) array.append(id);
  return array;
}

// Gives the exception back instead of throwing it, so the throw stands at the caller. Its code is
// among the terminal ones below, so a browse that fails with it is not repeated.
ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

ApiException handoffInvalid() {
  return ApiException(QString::fromLatin1(api_codes::kHandoffInvalid),
                      QString::fromLatin1(api_codes::kHandoffInvalidMessage));
}

// Failures a repeat cannot mend.
bool isTerminalBrowseCode(const QString& code) {
  static const QStringList terminal = {QStringLiteral("GONE_DRIVE"),
                                       QStringLiteral("UNAVAILABLE_DRIVE_SLOW"),
                                       QStringLiteral("PERMISSION_DENIED"),
                                       QStringLiteral("PERMISSION_OS_DENIED"),
                                       QStringLiteral("PERMISSION_DRIVE_READONLY"),
                                       QStringLiteral("NOT_FOUND_DRIVE"),
                                       QString::fromLatin1(api_codes::kNotConnected)};
  // Listed codes must match whole, while the validation family matches by its prefix:
  // "NOT_FOUND_DRIVE" and a code starting with "VALIDATION_" both end the attempts, "NOT_FOUND"
  // does not.
  return terminal.contains(code) || code.startsWith(QLatin1String("VALIDATION_"));
}

// The pointer cast gives null for a failure that is no ApiException, and such a failure counts as
// worth repeating.
bool shouldRetryBrowse(const std::exception& failure) {
  const auto* api = dynamic_cast<const ApiException*>(&failure);
  return !api || !isTerminalBrowseCode(api->code());
}

QList<FileEntry> filesOf(const QJsonObject& body) { return FileListPage::fromJson(body).files; }

// The downloaded bytes, with the confirmed progress of the answering URI.
class DownloadStream final : public ChunkStream {
public:
  // An empty progress means that no one listens; the pieces then pass through uncounted.
  DownloadStream(std::unique_ptr<HttpStream> stream, std::optional<TransferProgress> progress)
      : stream_(std::move(stream)), progress_(std::move(progress)) {}

  // Gives the next piece, or an empty optional at the end. An HttpFailure in the middle of the
  // body becomes an ApiException, the same type a failed opening gives, so a reader handles one
  // kind for both.
  QCoro::Task<std::optional<QByteArray>> next() override {
    std::optional<QByteArray> piece;
    try {
      piece = co_await scope_(stream_->next());
    } catch (const HttpFailure& failure) {
      throw ApiException::fromDioError(failure);
    }
    if (piece && progress_) {
      // Progress gets the running total, not the size of the piece: pieces of 100 and 50 bytes
      // report 100, then 150. The empty result at the end reports nothing.
      received_ += piece->size();
      progress_->add(received_);
    }
    co_return piece;
  }

private:
  std::unique_ptr<HttpStream> stream_;
  std::optional<TransferProgress> progress_;
  qint64 received_ = 0;
  // Declared last and so destroyed first, while the stream and the counters still exist.
  TaskScope scope_;
};

}  // namespace

// The timers are kept by reference and must outlive the repository; the providers are only stored
// here and first asked when a call needs them.
FilesRepository::FilesRepository(ClientProvider client, UploaderSupplier uploader, TimerSource& timers, Options options)
    : client_(std::move(client)), uploader_(std::move(uploader)), timers_(timers), options_(std::move(options)) {}

FilesRepository::~FilesRepository() = default;

// Without an id this asks for the active NAS's client anew at each call; with one it asks for that
// NAS's session. An unset provider and a null answer both throw "not connected", so callers can
// use the result unchecked. Inside the coroutines here the throw reaches the caller when the task
// is awaited.
std::shared_ptr<HttpClient> FilesRepository::clientFor(const std::optional<QString>& nasId) const {
  if (!nasId) {
    std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
    if (!client) throw notConnected();
    return client;
  }
  std::shared_ptr<HttpClient> session = options_.sessionDio ? options_.sessionDio(*nasId) : nullptr;
  if (!session) throw notConnected();
  return session;
}

// Pages count from 0: page 0 starts at offset 0 and page 2 at twice kFilePageSize. The page is
// widened to 64 bits before the multiplication, so a large one does not overflow an int.
QCoro::Task<FileListPage> FilesRepository::list(QString folderId, int page, std::optional<QString> nasId) {
  auto client = clientFor(nasId);
  HttpRequest request = HttpRequest::get(kFiles);
  request.query = {{QStringLiteral("parent"), folderId},
                   {QStringLiteral("sort"), QStringLiteral("name")},
                   {QStringLiteral("limit"), QString::number(kFilePageSize)},
                   {QStringLiteral("offset"), QString::number(qint64(page) * kFilePageSize)}};
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return FileListPage::fromJson(nasJsonBody(response));
}

// One fixed request for the first 8 entries of the "all" scope; it does not go on to further
// pages.
QCoro::Task<QList<FileEntry>> FilesRepository::listAll() {
  auto client = clientFor(std::nullopt);
  HttpRequest request = HttpRequest::get(kFiles);
  request.query = {{QStringLiteral("scope"), QStringLiteral("all")},
                   {QStringLiteral("limit"), QStringLiteral("8")},
                   {QStringLiteral("offset"), QStringLiteral("0")},
                   {QStringLiteral("include_all"), QStringLiteral("true")}};
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return filesOf(nasJsonBody(response));
}

QCoro::Task<FileEntry> FilesRepository::get(QString id, std::optional<QString> nasId) {
  auto client = clientFor(nasId);
  HttpRequest request = HttpRequest::get(filePath(id));
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return FileEntry::fromJson(nasJsonBody(response));
}

QCoro::Task<FileEntry> FilesRepository::root(std::optional<QString> driveId, std::optional<QString> nasId) {
  auto client = clientFor(nasId);
  HttpRequest request = HttpRequest::get(kFiles + QStringLiteral("/root"));
  // Without a drive the parameter is left out altogether, not sent empty, and the NAS picks the
  // root.
  if (driveId) request.query = {{QStringLiteral("drive_id"), *driveId}};
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return FileEntry::fromJson(nasJsonBody(response));
}

namespace {
// Takes both parameters by value, so the coroutine owns them for as long as it waits.
QCoro::Task<DriveBrowse> browseOnce(std::shared_ptr<HttpClient> client, HttpRequest request) {
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return DriveBrowse::fromJson(nasJsonBody(response));
}

// One attempt of browse for retryWithBackoff (no capturing lambda coroutine).
struct BrowseAttempt {
  std::shared_ptr<HttpClient> client;
  HttpRequest request;
  // Passes copies and moves nothing out, so the client and the request are still whole for the
  // next attempt.
  QCoro::Task<DriveBrowse> operator()() const { return browseOnce(client, request); }
};
}  // namespace

// The one call of this class that is repeated on failure. Attempts share the client taken at the
// start, so a client rebuilt in between serves only later calls.
QCoro::Task<DriveBrowse> FilesRepository::browse(std::optional<QString> driveId, std::optional<QString> nasId) {
  // A missing session fails here, before any attempt.
  auto client = clientFor(nasId);
  HttpRequest request = HttpRequest::get(kFiles + QStringLiteral("/browse"));
  if (driveId) request.query = {{QStringLiteral("drive_id"), *driveId}};
  // shouldRetryBrowse decides after each failure: "GONE_DRIVE" goes straight to the caller, while
  // a failure with an unlisted code may be tried again.
  auto attempts = retryWithBackoff(timers_, BrowseAttempt{std::move(client), std::move(request)}, shouldRetryBrowse);
  DriveBrowse result = co_await std::move(attempts);
  co_return result;
}

// Searches the active NAS only and asks for the first 50 hits. Without a folder the folder_id
// parameter is left out, so the search is not bound to one.
QCoro::Task<QList<FileEntry>> FilesRepository::search(QString query, std::optional<QString> folderId) {
  auto client = clientFor(std::nullopt);
  HttpRequest request = HttpRequest::get(kFiles + QStringLiteral("/search"));
  request.query.append({QStringLiteral("q"), query});
  if (folderId) request.query.append({QStringLiteral("folder_id"), *folderId});
  request.query.append({QStringLiteral("limit"), QStringLiteral("50")});
  request.query.append({QStringLiteral("offset"), QStringLiteral("0")});
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return filesOf(nasJsonBody(response));
}

QCoro::Task<FileEntry> FilesRepository::mkdir(QString parentId, QString name) {
  auto client = clientFor(std::nullopt);
  const QJsonObject body{{QStringLiteral("parent_id"), parentId}, {QStringLiteral("name"), name}};
  HttpRequest request = HttpRequest::post(kFiles + QStringLiteral("/mkdir"), HttpBody::fromJson(body));
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return FileEntry::fromJson(nasJsonBody(response));
}

// The expected version travels with the new name. The answer's body is not read, so a caller that
// needs the entry's new version has to fetch it again.
QCoro::Task<void> FilesRepository::rename(QString id, QString name, qint64 expectedVersion) {
  auto client = clientFor(std::nullopt);
  const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("expected_version"), expectedVersion}};
  HttpRequest request = HttpRequest::put(filePath(id, QStringLiteral("/rename")), HttpBody::fromJson(body));
  co_await nasFetch(std::move(client), std::move(request));
}

// All ids go in one request, so the caller gets a single outcome for the whole list, not one per
// id. move sends the same body but with PUT to its own path.
QCoro::Task<void> FilesRepository::copy(QStringList ids, QString destId) {
  auto client = clientFor(std::nullopt);
  const QJsonObject body{{QStringLiteral("file_ids"), idArray(ids)}, {QStringLiteral("dest_parent_id"), destId}};
  HttpRequest request = HttpRequest::post(kFiles + QStringLiteral("/copy"), HttpBody::fromJson(body));
  co_await nasFetch(std::move(client), std::move(request));
}

QCoro::Task<void> FilesRepository::move(QStringList ids, QString destId) {
  auto client = clientFor(std::nullopt);
  const QJsonObject body{{QStringLiteral("file_ids"), idArray(ids)}, {QStringLiteral("dest_parent_id"), destId}};
  HttpRequest request = HttpRequest::put(kFiles + QStringLiteral("/move"), HttpBody::fromJson(body));
  co_await nasFetch(std::move(client), std::move(request));
}

// The ids travel in the body of a DELETE on the collection path, so one request covers several
// entries.
QCoro::Task<void> FilesRepository::deleteFiles(QStringList ids) {
  auto client = clientFor(std::nullopt);
  const QJsonObject body{{QStringLiteral("file_ids"), idArray(ids)}};
  HttpRequest request = HttpRequest::deleteRequest(kFiles, HttpBody::fromJson(body));
  co_await nasFetch(std::move(client), std::move(request));
}

QCoro::Task<QList<FileVersion>> FilesRepository::listVersions(QString id) {
  auto client = clientFor(std::nullopt);
  HttpRequest request = HttpRequest::get(filePath(id, QStringLiteral("/versions")));
  const HttpResponse response = co_await nasFetch(std::move(client), std::move(request));
  co_return FileVersion::listFromJson(nasJsonBody(response));
}

QCoro::Task<void> FilesRepository::restoreVersion(QString id, qint64 versionNumber) {
  auto client = clientFor(std::nullopt);
  // For id "a" and version 3 the part after the id is "/versions/3/restore"; the POST has no body.
  const QString path =
      filePath(id, QStringLiteral("/versions/") + QString::number(versionNumber) + QStringLiteral("/restore"));
  HttpRequest request = HttpRequest::post(path);
  co_await nasFetch(std::move(client), std::move(request));
}

QCoro::Task<std::unique_ptr<ChunkStream>> FilesRepository::download(QString id, std::optional<QString> range,
                                                                    std::optional<QString> nasId) {
  auto client = clientFor(nasId);
  HttpRequest request = HttpRequest::get(filePath(id, QStringLiteral("/content")));
  TransferPolicy::download().options().applyTo(request);
  // The text becomes the header as given, so the caller passes the complete value, such as
  // "bytes=100-", not just the numbers.
  if (range) request.headers.set("Range", range->toUtf8());
  // Nothing of this object is read after the first await: a rebuilt graph may drop it.
  const ReceivedBytesHook hook = options_.receivedBytes;
  TimerSource& timers = timers_;
  std::unique_ptr<HttpStream> stream;
  try {
    // Ends once the stream is open; the body is read later through next(). Failures to open are
    // turned into ApiException here, those while reading in DownloadStream.
    stream = co_await HttpStream::open(std::move(client), std::move(request));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  std::optional<TransferProgress> progress;
  if (hook) progress.emplace(stream->head().realUrl.toString(), hook, timers);
  co_return std::make_unique<DownloadStream>(std::move(stream), std::move(progress));
}

QCoro::Task<FileEntry> FilesRepository::upload(QString idempotencyKey, QString name, QString parentId,
                                               UploadSource source, FileUploadOptions options) {
  // The supplier chooses the uploader by NAS id; clientFor is not asked, so a missing connection
  // shows through the supplier or the uploader.
  Uploader& uploader = uploader_(options.nasId);
  UploadRequest request;
  request.idempotencyKey = std::move(idempotencyKey);
  request.fileName = std::move(name);
  request.parentId = std::move(parentId);
  request.mimeType = std::move(options.mimeType);
  request.progress = std::move(options.onProgress);
  request.status = std::move(options.onStatus);
  // Tests that a version is present, not its value, so version 0 also asks for an overwrite. The
  // wish goes out twice, in the session fields and in the headers: version 7 is the number 7 in
  // the JSON and the text "7" in X-Expected-Version.
  if (options.overwriteExpectedVersion) {
    const qint64 version = *options.overwriteExpectedVersion;
    request.extraSessionFields.insert(QStringLiteral("overwrite"), true);
    request.extraSessionFields.insert(QStringLiteral("expected_version"), version);
    request.extraHeaders.set("X-Overwrite", "true");
    request.extraHeaders.set("X-Expected-Version", QByteArray::number(version));
  }
  FileEntry entry = co_await uploader.upload(std::move(request), std::move(source));
  co_return entry;
}

// Asks the NAS for a handoff, then has the links object make the full URL from the answer. Missing
// links, a path that cannot be read and HandoffUnavailable all come out as the same "handoff
// invalid" error.
QCoro::Task<HandoffUrl> FilesRepository::handoff(QString id, std::optional<QString> nasId) {
  const std::shared_ptr<P2PClient> p2p = options_.p2p ? options_.p2p() : nullptr;
  auto client = clientFor(nasId);
  // Copied, like the peer-to-peer client above, before the first wait, because both are used after
  // it.
  const std::shared_ptr<HandoffLinks> links = options_.handoffLinks;
  HttpRequest request = HttpRequest::post(filePath(id, QStringLiteral("/handoff")));
  // The client is passed as a copy here, since compose below still needs it; only there is it
  // moved.
  const HttpResponse response = co_await nasFetch(client, std::move(request));
  const QJsonObject body = nasJsonBody(response);
  // Checked only after the request, so a failure of the NAS call is reported ahead of missing
  // links.
  if (!links) throw handoffInvalid();
  QString path;
  try {
    path = links->pathOf(body);
  } catch (const JsonFormatError&) {
    throw handoffInvalid();
  }
  // Not text: a type error of its own, no missing link.
  std::optional<QDateTime> expiry = links->expiryOf(body);
  QString url;
  try {
    url = co_await links->compose(p2p, std::move(client), std::move(expiry), id, nasId, path);
  } catch (const HandoffUnavailable&) {
    throw handoffInvalid();
  }
  co_return HandoffUrl{url};
}

// Same as mkdir without the new entry, which is the form the offline replay calls.
QCoro::Task<void> FilesRepository::createFolder(QString parentId, QString name) {
  co_await mkdir(std::move(parentId), std::move(name));
}

namespace {
// The offline queue's replay target: whichever repository is current at each call,
// kept alive for the call.
class CurrentFilesRepositoryOps final : public OfflineFileOps {
public:
  explicit CurrentFilesRepositoryOps(std::function<std::shared_ptr<FilesRepository>()> current)
      : current_(std::move(current)) {}

  QCoro::Task<void> deleteFiles(QStringList ids) override {
    const auto repo = take();
    co_await repo->deleteFiles(std::move(ids));
  }
  QCoro::Task<void> rename(QString id, QString name, qint64 version) override {
    const auto repo = take();
    // The version handed in goes on unchanged; it is not read again from the NAS at replay.
    co_await repo->rename(std::move(id), std::move(name), version);
  }
  QCoro::Task<void> createFolder(QString parentId, QString name) override {
    const auto repo = take();
    co_await repo->createFolder(std::move(parentId), std::move(name));
  }
  QCoro::Task<void> move(QStringList ids, QString destId) override {
    const auto repo = take();
    co_await repo->move(std::move(ids), std::move(destId));
  }
  QCoro::Task<void> copy(QStringList ids, QString destId) override {
    const auto repo = take();
    co_await repo->copy(std::move(ids), std::move(destId));
  }

private:
  // An unset function and a null repository both throw "not connected", so the operations above
  // use the result unchecked. Each stores it in a local, which lives in the coroutine until its
  // wait ends.
  std::shared_ptr<FilesRepository> take() const {
    std::shared_ptr<FilesRepository> repo = current_ ? current_() : nullptr;
    if (!repo) throw notConnected();
    return repo;
  }

  std::function<std::shared_ptr<FilesRepository>()> current_;
};
}  // namespace

// Does not call current here, so the target can be made before a repository exists; a repository
// replaced later is picked up at the next operation.
std::shared_ptr<OfflineFileOps> makeOfflineFileOps(std::function<std::shared_ptr<FilesRepository>()> current) {
  return std::make_shared<CurrentFilesRepositoryOps>(std::move(current));
}

}  // namespace lk
