/*
 * Sends a file as one request, or as a session of pieces in offset order that ends with a hash of
 * the whole file. upload() registers the run, chooses the way and cleans up afterwards; abandon()
 * cancels a run and deletes what it left on the NAS. In a session, pieces() loops on the confirmed
 * offset while piece() sends one piece and has the next read and hashed. Requests pass through
 * retry(), which waits, repeats, or turns a refusal into an exception that the session loop
 * handles.
 */
#include "features/files/upload/uploader.h"

#include <QJsonObject>
#include <QLatin1String>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/direct_exchange.h"
#include "core/http/http_failure.h"
#include "core/http/transfer_policy.h"
#include "core/utils/detached.h"
#include "core/utils/sha256.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/files/upload/transfer_progress.h"

namespace lk {

namespace {

// The session loop's own signals; they never leave the uploader.
struct OffsetConflict {
  // Where the NAS says its copy ends, not yet compared with the file's size; pieces() does that.
  qint64 received = 0;
};
struct SessionLost {
  // The refusal itself, kept so that sessions() can report it when the second session is lost too.
  ApiException error;
};

ApiException disagreement() {
  return ApiException(QLatin1String(api_codes::kUploadFailed), QLatin1String(api_codes::kUploadOffsetDisagreesMessage));
}

ApiException keepsFailing() {
  return ApiException(QLatin1String(api_codes::kUploadFailed), QLatin1String(api_codes::kUploadKeepsFailingMessage));
}

// The answer's body as a JSON object, decoded or from bytes; none otherwise.
std::optional<QJsonObject> errorBodyOf(const HttpFailure& failure) {
  const auto& response = failure.response();
  if (!response) return std::nullopt;
  if (response->json.isObject()) return response->json.toObject();
  return json_read::parseObject(response->body);
}

bool hasErrorCode(const HttpFailure& failure) {
  const auto body = errorBodyOf(failure);
  return body && body->contains(QLatin1String("error_code"));
}

// Tells whether the same request is worth sending again. A 503 or a 429 is; a 507 is not, as the
// storage stays full. A 404 is repeated only when its body has no error_code, because one with a
// code is a definite answer.
bool transient(const HttpFailure& failure) {
  switch (failure.kind()) {
    case HttpFailureKind::connectTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
    case HttpFailureKind::connectionError:
    case HttpFailureKind::unknown:
      return true;
    case HttpFailureKind::badResponse: {
      const int status = failure.status().value_or(0);
      if (status == 429 || (status >= 500 && status != 507)) return true;
      return status == 404 && !hasErrorCode(failure);
    }
    default:
      return false;
  }
}

// A refusal as the session loop sees it.
[[noreturn]] void throwClassified(const HttpFailure& failure) {
  ApiException error = ApiException::fromDioError(failure);
  const QString& code = error.code();
  if (code == QLatin1String("CONFLICT_UPLOAD_OFFSET")) {
    const auto body = errorBodyOf(failure);
    const std::optional<qint64> received = body ? conflictOffsetOf(*body) : std::nullopt;
    // A conflict without a usable number falls through and is thrown as an ordinary error, since
    // there is no offset to move to.
    if (received) throw OffsetConflict{*received};
  }
  if (code == QLatin1String("GONE_UPLOAD_STAGING") || code == QLatin1String("NOT_FOUND_UPLOAD"))
    throw SessionLost{std::move(error)};
  throw error;
}

// Chooses the error after the last try: lost connections and the two general codes become "keeps
// failing", while a more specific code from the NAS is passed on.
ApiException gaveUp(const HttpFailure& failure) {
  if (failure.kind() != HttpFailureKind::badResponse) return keepsFailing();
  ApiException error = ApiException::fromDioError(failure);
  if (error.code() == QLatin1String(api_codes::kRuntimeNetwork) ||
      error.code() == QLatin1String(api_codes::kUnknownError))
    return keepsFailing();
  return error;
}

// CR, LF and the other control characters never go into a header.
bool headerSafe(const QString& text) {
  return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QCoro::Task<QByteArray> sha256Hex(QByteArray bytes) {
  // The worker holds its own reference to the bytes, so the buffer lives until the hash is done.
  QFuture<QByteArray> digest = QtConcurrent::run([bytes] { return Sha256::hashHex(bytes); });
  QByteArray hex = co_await digest;
  co_return hex;
}

// Ends `done` when the task ends, however it ends.
QCoro::Task<void> settleWhenDone(QCoro::Task<void> task, std::shared_ptr<Pending<>> done) {
  struct Settle {
    std::shared_ptr<Pending<>> done;
    ~Settle() { done->set(); }
  } settle{std::move(done)};
  co_await task;
}

// Awaits the task, or a cancellation of the token first (which then fails).
QCoro::Task<void> untilOrCancelled(QCoro::Task<void> task, CancelToken token) {
  auto gate = Pending<>::create();
  // Detached, because the token cannot stop the task: it may run on after a cancellation. The gate
  // is shared, so setting it late still reaches a living object.
  runDetached(settleWhenDone(std::move(task), gate));
  const auto id = token.addListener([gate](const QString&) { gate->set(); });
  // Opens for either outcome. An error of the task is not passed on; waitOnline() simply tests the
  // connection again.
  co_await *gate;
  token.removeListener(id);
  if (token.isCancelled()) throw HttpFailure::cancelled(HttpRequest{}, token.reason());
}

// The whole file's SHA-256, built from the accepted pieces; it rereads the source only
// to catch up after a resume or a realignment. Hashing runs on a worker thread.
class FileHasher {
public:
  explicit FileHasher(UploadSource source) : source_(std::move(source)) {}

  QCoro::Task<void> syncTo(qint64 target) {
    // A hash cannot be wound back, so a target behind the position starts again from byte 0. From
    // 8 MiB to 4 MiB it rereads the first 4; from 4 to 8 it reads only the 4 between.
    if (target < position_) reset();
    if (target == position_) co_return;
    std::unique_ptr<ChunkStream> stream = source_.range(position_, target);
    for (;;) {
      std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      co_await feed(*chunk);
      // Counts what was really hashed, so a stream that ends early leaves the position below the
      // target.
      position_ += chunk->size();
    }
  }

  // A piece fed while it is being sent, before the NAS has taken it, so the two
  // hashes of every byte run side by side; settle() keeps it when the NAS took exactly
  // that piece, and otherwise starts over (the next catch-up rereads).
  struct Ahead {
    bool fed = false;
    qint64 end = 0;
    QFuture<void> done;
  };
  Ahead feedAhead(qint64 offset, QByteArray bytes) {
    // Bytes can only be added where the hash stands; a piece from elsewhere is not fed, and
    // settle() then changes nothing.
    if (offset != position_) return {};
    const qint64 end = offset + bytes.size();
    // The worker shares ownership of this hash, so reset() can swap in a new one while it still
    // runs. The position stays put until settle().
    return {true, end, QtConcurrent::run([hash = hash_, bytes] { hash->addData(bytes); })};
  }
  QCoro::Task<void> settle(Ahead ahead, bool taken) {
    if (!ahead.fed) co_return;
    if (!taken) {
      reset();  // the worker keeps the hash it feeds
      co_return;
    }
    // The position moves only after the worker has finished; otherwise the next piece could be
    // added to the same hash at the same time.
    co_await ahead.done;
    position_ = ahead.end;
  }

  // The digest as lower-case hex; the hasher starts again.
  QString finish() {
    const QString hex = QString::fromLatin1(hash_->hexResult());
    reset();
    return hex;
  }

  void restart() { reset(); }

private:
  void reset() {
    // Replaces the object instead of clearing it, because a worker may still be writing to the old
    // one.
    hash_ = std::make_shared<Sha256>();
    position_ = 0;
  }
  QCoro::Task<void> feed(QByteArray bytes) {
    QFuture<void> fed = QtConcurrent::run([hash = hash_, bytes] { hash->addData(bytes); });
    // Waiting for each chunk keeps the chunks in order on the worker threads.
    co_await fed;
  }

  UploadSource source_;
  std::shared_ptr<Sha256> hash_ = std::make_shared<Sha256>();
  qint64 position_ = 0;
};

}  // namespace

QString uploadIdSegment(const QString& uploadId) { return pathSegment(uploadId); }

// Accepts only a whole count from 0 to size. For a size of 100, 40 passes while -1, 40.5, 101 and
// a missing value throw.
qint64 receivedOf(const QJsonObject& answer, qint64 size) {
  const QJsonValue value = answer.value(QLatin1String("received_bytes"));
  if (!value.isDouble()) throw disagreement();
  const double received = value.toDouble();
  // The range is tested first, so the cast to qint64 only sees values that fit.
  if (received < 0 || received > static_cast<double>(size) || received != static_cast<double>(qint64(received)))
    throw disagreement();
  return static_cast<qint64>(received);
}

std::optional<qint64> conflictOffsetOf(const QJsonObject& errorBody) {
  const QJsonValue received = errorBody.value(QLatin1String("received_bytes"));
  if (!received.isDouble()) return std::nullopt;
  // Past what a count can be: an offset the session loop refuses (a cast would be undefined).
  return json_read::asTruncatedInteger(received).value_or(-1);
}

// Ends in one of three ways: a finished file, a usable session, or neither, then with the id to
// delete if it can be addressed. For size 100, piece_bytes 32 and received_bytes 40 open a session
// at 40, while piece_bytes 32.5 leaves only the stale id.
OpenAnswer readOpenAnswer(const QJsonObject& opened, qint64 size) {
  OpenAnswer out;
  if (opened.value(QLatin1String("status")) == QLatin1String("complete")) {
    out.completeFile = opened.value(QLatin1String("file")).toObject();
    return out;
  }
  const QString uploadId = opened.value(QLatin1String("upload_id")).toString();
  const QJsonValue pieceBytes = opened.value(QLatin1String("piece_bytes"));
  // A missing or non-numeric value becomes -1 and fails the lower limit below.
  const double named = pieceBytes.toDouble(-1);
  // Only a whole count from 1 B to 256 MiB: 0 would divide by zero, a huge one would
  // make later files up to that size one request held in memory.
  // An id of "." or ".." would address the sessions collection itself, whatever its encoding.
  const bool usable = isPathSegment(uploadId) && pieceBytes.isDouble() && named >= 1 &&
                      named <= static_cast<double>(Uploader::kMaxPieceBytes) &&
                      named == static_cast<double>(qint64(named));
  if (usable) {
    try {
      // receivedOf() may throw on a bad count; the answer is then handled as an unusable session,
      // so that its id is still reported.
      out.session = OpenedSession{uploadId, static_cast<qint64>(named), receivedOf(opened, size)};
      return out;
    } catch (const ApiException&) {
    }
  }
  if (isPathSegment(uploadId)) out.staleUploadId = uploadId;
  return out;
}

struct Uploader::PreparedPiece {
  QByteArray bytes;
  // The hash of exactly these bytes, sent along with the piece.
  QByteArray digest;
};

struct Uploader::Session {
  QString key;
  QString uploadId;
  // Does not change within a session, since the number in a piece's path is its start divided by
  // this.
  qint64 pieceBytes = 0;
  // Bytes the NAS has confirmed. pieces() and realign() write it, and sendPiece() compares it with
  // the start of its piece.
  qint64 offset = 0;
  FileHasher hasher;
  // The piece after the one going out, read and hashed while it goes: the two run side
  // by side. Only ever running during a send, so nothing else reads the source then.
  qint64 preparedStart = -1;
  std::optional<QCoro::Task<PreparedPiece>> prepared;
  // The buffer of the piece before, read into again once the socket has let go of it:
  // new memory for every piece costs more than the copy into it.
  QByteArray spare;

  QString path() const { return QStringLiteral("/api/v1/files/uploads/") + uploadIdSegment(uploadId); }
};

Uploader::Uploader(ClientGetter client, std::shared_ptr<UploadGate> gate, OfflineTest offline,
                   WaitForOnline waitForOnline, TimerSource& timers, UploadHooks hooks)
    : client_(std::move(client)),
      gate_(gate ? std::move(gate) : std::make_shared<UploadGate>()),
      offline_(std::move(offline)),
      waitForOnline_(std::move(waitForOnline)),
      timers_(timers),
      hooks_(std::move(hooks)) {}

Uploader::~Uploader() = default;

QCoro::Task<FileEntry> Uploader::upload(UploadRequest request, UploadSource source) {
  auto run = std::make_shared<UploadRun>(std::move(source), request.progress, request.status);
  const QString key = request.idempotencyKey;
  // Registered before the first wait, so that abandon() can find the run from the start. A later
  // upload under the same key takes over the entry.
  running_.insert(key, run);
  // A name or parent id that cannot go into a header goes up in a session's JSON body.
  const bool single =
      run->source().size() <= pieceSize_ && headerSafe(request.fileName) && headerSafe(request.parentId);
  std::optional<FileEntry> entry;
  // An exception is kept here because co_await is not allowed inside a catch block and the cleanup
  // below has to wait.
  std::exception_ptr failure;
  try {
    if (single) {
      FileEntry created = co_await scope_(this->single(run, request));
      entry = std::move(created);
    } else {
      // The whole session takes a session place in the gate, and each of its pieces then asks the
      // gate for a turn of its own.
      Action<FileEntry> inLane = [this, run, request] { return sessions(run, request); };
      FileEntry created = co_await scope_(gate_->session<FileEntry>(std::move(inLane)));
      entry = std::move(created);
    }
  } catch (const OwnerGone&) {
    // Touches only the run, which this frame owns, and no member of the uploader. Whoever waits
    // for the end is still released.
    run->ended()->set();
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (hooks_.transferStopped) hooks_.transferStopped(run->key());
  const auto filed = running_.constFind(key);
  // Removes the entry only if it is still this run's, not that of a newer upload under the same
  // key.
  if (filed != running_.constEnd() && filed.value() == run) running_.remove(key);
  // Set after the entry is gone, so an abandon() that wakes up finds no trace of this run. A
  // failed session may still be listed in openSessions_, which is what abandon() then deletes.
  run->ended()->set();
  co_await scope_(run->source().close());
  if (failure) std::rethrow_exception(failure);
  co_return *entry;
}

QCoro::Task<void> Uploader::abandon(QString idempotencyKey) {
  const auto running = running_.constFind(idempotencyKey);
  if (running != running_.constEnd()) {
    // Copied out of the map, because the entry is removed while this function waits.
    std::shared_ptr<UploadRun> run = running.value();
    run->cancelToken().cancel(QStringLiteral("the upload was abandoned"));
    co_await scope_(*run->ended());
  }
  // Looked up only after the run has ended, since a run that is still going could open a session
  // in the meantime.
  const auto open = openSessions_.constFind(idempotencyKey);
  if (open == openSessions_.constEnd()) co_return;
  const QString uploadId = open.value();
  // Removed before the request goes out, so that a second call does not delete the same session
  // again.
  openSessions_.remove(idempotencyKey);
  co_await scope_(deleteSession(uploadId));
}

// ---- single request ----

QCoro::Task<FileEntry> Uploader::single(std::shared_ptr<UploadRun> run, UploadRequest request) {
  Action<FileEntry> inLane = [this, run, request] { return sendSingle(run, request); };
  FileEntry entry = co_await scope_(gate_->run<FileEntry>(std::move(inLane)));
  co_return entry;
}

QCoro::Task<FileEntry> Uploader::sendSingle(std::shared_ptr<UploadRun> run, UploadRequest request) {
  const qint64 size = run->source().size();
  QByteArray bytes = co_await scope_(run->read(0, size));
  HttpRequest post =
      HttpRequest::post(QStringLiteral("/api/v1/files/upload"),
                        HttpBody::fromBytes(std::move(bytes), request.mimeType.value_or(QString()).toUtf8()));
  post.headers.set("X-Filename", request.fileName.toUtf8());
  post.headers.set("X-Parent-Id", request.parentId.toUtf8());
  post.headers.set("X-Idempotency-Key", request.idempotencyKey.toUtf8());
  for (const auto& [name, value] : request.extraHeaders.fields()) post.headers.set(name, value);
  // The request is captured by value and copied for each try, so a failed send does not use up the
  // body.
  Action<QJsonObject> send = [this, run, post] { return sendBody(run, post, 0); };
  QJsonObject answer = co_await scope_(retry<QJsonObject>(run, std::move(send)));
  // Brings progress to the full size even if the last callback stopped short of it.
  run->report(size);
  co_return FileEntry::fromJson(answer);
}

// ---- sessions ----

QCoro::Task<FileEntry> Uploader::sessions(std::shared_ptr<UploadRun> run, UploadRequest request) {
  // The first loss starts a whole new session under the same key; the second fails.
  try {
    FileEntry entry = co_await scope_(session(run, request));
    co_return entry;
  } catch (const SessionLost&) {
  }
  // Stands after the handler because co_await cannot be used within it. The new session has its
  // own offset and hasher; only the run and the request carry over.
  try {
    FileEntry entry = co_await scope_(session(run, request));
    co_return entry;
  } catch (const SessionLost& lost) {
    // Unwrapped, so that callers see an ApiException and not the internal signal.
    throw lost.error;
  }
}

QCoro::Task<QJsonObject> Uploader::openSession(std::shared_ptr<UploadRun> run, UploadRequest request) {
  // The keys go out in this order (QJsonObject would sort them).
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("parent_id"), request.parentId);
  body.insert(QStringLiteral("filename"), request.fileName);
  body.insert(QStringLiteral("size_bytes"), run->source().size());
  if (request.mimeType) body.insert(QStringLiteral("mime"), *request.mimeType);
  body.insert(QStringLiteral("idempotency_key"), request.idempotencyKey);
  for (auto it = request.extraSessionFields.constBegin(); it != request.extraSessionFields.constEnd(); ++it)
    body.insert(it.key(), OrderedJson::fromValue(it.value()));
  HttpRequest post =
      HttpRequest::post(QLatin1String("/api/v1/files/uploads"), HttpBody::fromBytes(body.toText(), "application/json"));
  try {
    QJsonObject answer = co_await scope_(control(run, std::move(post)));
    co_return answer;
  } catch (const HttpFailure& failure) {
    // Only a 405 without an error_code is read as a missing route; other failures go back to
    // retry(), which judges whether to repeat them.
    if (failure.kind() != HttpFailureKind::badResponse || failure.status() != 405 || hasErrorCode(failure)) throw;
  }
  // A NAS without the session route.
  throw ApiException(QLatin1String(api_codes::kUploadNeedsNasUpdate),
                     QLatin1String(api_codes::kUploadNeedsNasUpdateMessage));
}

QCoro::Task<FileEntry> Uploader::session(std::shared_ptr<UploadRun> run, UploadRequest request) {
  const qint64 size = run->source().size();
  // Repeated tries carry the same idempotency key, so the NAS can recognise them as one upload.
  Action<QJsonObject> open = [this, run, request] { return openSession(run, request); };
  const QJsonObject opened = co_await scope_(retry<QJsonObject>(run, std::move(open)));
  OpenAnswer answer = readOpenAnswer(opened, size);
  // The NAS already has the file, so no piece is sent and the progress goes straight to full.
  if (answer.completeFile) {
    run->report(size);
    co_return FileEntry::fromJson(*answer.completeFile);
  }
  if (!answer.session) {
    // Started without waiting: the upload fails now, whatever becomes of the deletion.
    if (!answer.staleUploadId.isEmpty()) scope_.start(deleteSession(answer.staleUploadId));
    throw disagreement();
  }

  auto s = std::make_shared<Session>(Session{request.idempotencyKey, {}, 0, 0, FileHasher(run->source())});
  s->uploadId = answer.session->uploadId;
  s->pieceBytes = answer.session->pieceBytes;
  s->offset = answer.session->received;
  // Recorded before the first piece goes out, so that abandon() can delete the session at any
  // later point.
  openSessions_.insert(s->key, s->uploadId);
  // Kept for later uploads too: once a session named 8 MiB, a file of 5 MiB goes as a single
  // request if its name and parent id fit into headers.
  pieceSize_ = s->pieceBytes;
  // For a resumed session the progress starts at what the NAS already holds.
  run->report(s->offset);

  std::exception_ptr failure;
  try {
    FileEntry entry = co_await scope_(pieces(run, s));
    co_return entry;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A piece read ahead ends before the run closes its source.
  co_await scope_(settlePrepared(s));
  std::rethrow_exception(failure);
}

QCoro::Task<FileEntry> Uploader::pieces(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> s) {
  const qint64 size = run->source().size();
  // Counted over the whole session and not per piece, so an offset that keeps jumping ends the
  // upload.
  int conflicts = 0;
  // For 20 MiB in pieces of 8, the offset goes 0, 8, 16, 20, and the last piece has 4 MiB. A pass
  // that finds the offset at the size completes the session instead.
  for (;;) {
    std::optional<qint64> conflictAt;
    try {
      // Whatever was read ahead has ended before the hasher may read the source.
      if (s->prepared && s->preparedStart != s->offset) co_await scope_(settlePrepared(s));
      // Usually does nothing, as settle() has already moved the hash along; after a resume or a
      // conflict it rereads the bytes up to the offset.
      co_await scope_(s->hasher.syncTo(s->offset));
      // An empty file gets here on the first pass and completes without sending a piece.
      if (s->offset >= size) {
        co_await scope_(s->hasher.syncTo(size));
        // Taken once, outside the retried action, because finish() also resets the hasher and a
        // second call would give the hash of nothing.
        const QString digest = s->hasher.finish();
        Action<QJsonObject> finish = [this, run, s, digest] { return complete(run, s, digest); };
        const QJsonObject done = co_await scope_(retry<QJsonObject>(run, std::move(finish)));
        // A newer session may be listed under the same key by now; its entry has to stay.
        if (openSessions_.value(s->key) == s->uploadId) openSessions_.remove(s->key);
        run->report(size);
        co_return FileEntry::fromJson(done);
      }
      const qint64 start = s->offset;
      const qint64 end = std::min(start + s->pieceBytes, size);
      Action<qint64> inLane = [this, run, s, start, end] { return piece(run, s, start, end); };
      const qint64 now = co_await scope_(gate_->run<qint64>(std::move(inLane)));
      // The NAS's count decides, not the end of the piece, so the loop goes on from wherever the
      // NAS really is.
      s->offset = now;
      run->report(now);
    } catch (const OffsetConflict& conflict) {
      conflictAt = conflict.received;
    } catch (const SessionLost&) {
      // The session is being deleted here, so abandon() must not find its id again.
      if (openSessions_.value(s->key) == s->uploadId) openSessions_.remove(s->key);
      scope_.start(deleteSession(s->uploadId));
      throw;
    }
    if (conflictAt) {
      if (++conflicts >= kMaxOffsetConflicts) throw disagreement();
      // Also catches the -1 that conflictOffsetOf() gives for a number too large to be a count.
      if (*conflictAt < 0 || *conflictAt > size) throw disagreement();
      s->offset = *conflictAt;
    }
  }
}

QCoro::Task<Uploader::PreparedPiece> Uploader::prepare(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session,
                                                       qint64 start, qint64 end) {
  // The spare is moved out, leaving the session without one, so no two pieces are ever read into
  // the same buffer.
  QByteArray bytes = co_await scope_(run->read(start, end, std::exchange(session->spare, QByteArray())));
  QByteArray digest = co_await scope_(sha256Hex(bytes));
  co_return PreparedPiece{std::move(bytes), std::move(digest)};
}

// Uses the piece read ahead if it is the one wanted, and otherwise reads it now. If reading ahead
// failed for this very piece, the error surfaces here.
QCoro::Task<Uploader::PreparedPiece> Uploader::takePrepared(std::shared_ptr<UploadRun> run,
                                                            std::shared_ptr<Session> session, qint64 start,
                                                            qint64 end) {
  if (session->prepared && session->preparedStart == start) {
    QCoro::Task<PreparedPiece> ready = std::move(*session->prepared);
    // Cleared before the wait, so that nobody else finds a task that has been moved from.
    session->prepared.reset();
    PreparedPiece piece = co_await scope_(std::move(ready));
    // A piece of another length is dropped and read again.
    if (piece.bytes.size() == end - start) co_return piece;
  }
  // Something read ahead for another offset must end first, because the source may not be read
  // twice at once.
  co_await scope_(settlePrepared(session));
  PreparedPiece piece = co_await scope_(prepare(run, session, start, end));
  co_return piece;
}

// Waits for the piece read ahead and throws it away. It does not cancel the read; what counts is
// that the source is idle afterwards.
QCoro::Task<void> Uploader::settlePrepared(std::shared_ptr<Session> session) {
  if (!session->prepared) co_return;
  QCoro::Task<PreparedPiece> ahead = std::move(*session->prepared);
  session->prepared.reset();
  try {
    co_await scope_(std::move(ahead));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Not needed after all: the piece is read again when its turn comes.
    rethrowIfProgrammingError(QStringLiteral("upload"));
  }
}

QCoro::Task<qint64> Uploader::piece(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, qint64 start,
                                    qint64 end) {
  PreparedPiece prepared = co_await scope_(takePrepared(run, session, start, end));
  QByteArray bytes = std::move(prepared.bytes);
  const QByteArray digest = std::move(prepared.digest);
  // Hashing for the whole file starts on a worker before the NAS has answered; settle() below
  // decides whether it counts.
  FileHasher::Ahead ahead = session->hasher.feedAhead(start, bytes);
  // Holds the bytes by value and hands out a copy per try, so each try has the full piece.
  Action<qint64> send = [this, run, session, start, bytes, digest] {
    return sendPiece(run, session, start, bytes, digest);
  };
  // Only pieces are retried with a realignment; opening and completing a session are simply
  // repeated.
  Realign again = [this, run, session] { return realign(run, session); };
  qint64 received = 0;
  try {
    // The send starts at once (tasks run to their first wait); the next piece is read
    // and hashed while this one is on the wire.
    auto sending = retry<qint64>(run, std::move(send), std::move(again));
    const qint64 size = run->source().size();
    // The last piece has no successor. For 20 MiB in pieces of 8, sending [8, 16) prepares [16,
    // 20).
    if (end < size && !session->prepared) {
      session->preparedStart = end;
      session->prepared = prepare(run, session, end, std::min(end + session->pieceBytes, size));
    }
    received = co_await scope_(std::move(sending));
  } catch (...) {
    // Not taken: the whole-file hash starts over from the NAS's offset next time.
    if (ahead.fed) session->hasher.restart();
    // The piece read ahead stays in the session; pieces() or session() waits for it before the
    // source is used or closed again.
    throw;
  }
  // If the NAS stopped anywhere but at the end of this piece, the hash covers bytes it does not
  // have and starts over.
  co_await scope_(session->hasher.settle(std::move(ahead), received == end));
  // The next piece took its buffer while this one was being sent, so this buffer serves the piece
  // after that: the two take turns.
  session->spare = std::move(bytes);
  co_return received;
}

QCoro::Task<qint64> Uploader::sendPiece(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, qint64 start,
                                        QByteArray bytes, QByteArray digest) {
  // A realignment found the NAS elsewhere: nothing to send for this piece.
  if (session->offset != start) co_return session->offset;
  // With pieces of 8 MiB, the piece that starts at 16 MiB has number 2.
  const QString path = session->path() + QStringLiteral("/pieces/") + QString::number(start / session->pieceBytes);
  HttpRequest put = HttpRequest::put(path, HttpBody::fromBytes(std::move(bytes), "application/octet-stream"));
  put.headers.set("X-Piece-SHA256", digest);
  // The start is the base for progress, so the run's total continues from the earlier pieces.
  const QJsonObject answer = co_await scope_(sendBody(run, std::move(put), start));
  co_return receivedOf(answer, run->source().size());
}

// Asks the NAS how far it got, as a failed send may still have arrived. If [8, 16) timed out but
// was stored, the offset becomes 16, sendPiece() returns 16 without sending, and the hash of the
// piece is kept.
QCoro::Task<void> Uploader::realign(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session) {
  HttpRequest get = HttpRequest::get(session->path());
  const QJsonObject answer = co_await scope_(control(run, std::move(get)));
  session->offset = receivedOf(answer, run->source().size());
}

QCoro::Task<QJsonObject> Uploader::complete(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session,
                                            QString digest) {
  QJsonObject body;
  body.insert(QLatin1String("sha256"), digest);
  HttpRequest post = HttpRequest::post(session->path() + QLatin1String("/complete"), HttpBody::fromJson(body));
  QJsonObject answer = co_await scope_(control(run, std::move(post)));
  co_return answer;
}

// Does its best and no more: offline, without a client or on an HTTP failure it ends quietly, so
// callers can start it without waiting.
QCoro::Task<void> Uploader::deleteSession(QString uploadId) {
  // Never through another NAS's client.
  if (offline_ && offline_()) co_return;
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client) co_return;
  HttpRequest request =
      HttpRequest::deleteRequest(QStringLiteral("/api/v1/files/uploads/") + uploadIdSegment(uploadId));
  request.extra.insert(QLatin1String(kNoAuthOption), false);
  try {
    co_await scope_(client->fetch(std::move(request)));
  } catch (const HttpFailure&) {
    // The NAS drops stale sessions itself.
  }
}

// ---- requests, waits and retries ----

template <typename T>
QCoro::Task<T> Uploader::retry(std::shared_ptr<UploadRun> run, Action<T> action, Realign realign) {
  // Counts transient failures only; time spent offline does not use up tries.
  int attempts = 0;
  bool realignDue = false;
  for (;;) {
    co_await scope_(waitOnline(run));
    // Copied out of the handler, because the waiting below cannot happen inside it.
    std::optional<HttpFailure> failure;
    try {
      // Runs inside the try block, so a failed realignment is judged like a failed action and is
      // due again after the next back-off.
      if (realignDue && realign) {
        realignDue = false;
        co_await realign();
      }
      T value = co_await action();
      co_return value;
    } catch (const HttpFailure& f) {
      failure = f;
    }
    if (failure->kind() == HttpFailureKind::cancelled) throw *failure;
    // Waiting for the NAS is not a failed try.
    if (failure->kind() == HttpFailureKind::connectionError && offline_ && offline_()) continue;
    // Does not return, so only transient failures get past this line.
    if (!transient(*failure)) throwClassified(*failure);
    if (++attempts >= kMaxAttempts) throw gaveUp(*failure);
    // The wait doubles with each failure: 1 s, 2 s, 4 s and so on. The last failure throws above
    // without waiting.
    co_await scope_(backOff(run, qint64(1000) << (attempts - 1)));
    realignDue = true;
  }
}

QCoro::Task<void> Uploader::waitOnline(std::shared_ptr<UploadRun> run) {
  if (!offline_ || !offline_()) co_return;
  run->setStatus(UploadStatus::waiting);
  // The end of a wait is no proof of a connection, so the state is asked again each time round.
  while (offline_()) {
    // Tested before the listener is added, so that a cancellation made earlier is not waited out.
    if (run->cancelToken().isCancelled()) throw HttpFailure::cancelled(HttpRequest{}, run->cancelToken().reason());
    co_await scope_(untilOrCancelled(waitForOnline_(), run->cancelToken()));
  }
  run->setStatus(UploadStatus::uploading);
}

// The timer and a cancellation open the same gate, whichever comes first; both are then taken
// down, so neither outlives the wait.
QCoro::Task<void> Uploader::backOff(std::shared_ptr<UploadRun> run, qint64 ms) {
  auto gate = Pending<>::create();
  const auto timer = timers_.schedule(ms, [gate] { gate->set(); });
  CancelToken token = run->cancelToken();
  const auto listener = token.addListener([gate](const QString&) { gate->set(); });
  co_await scope_(*gate);
  timers_.cancel(timer);
  token.removeListener(listener);
  if (token.isCancelled()) throw HttpFailure::cancelled(HttpRequest{}, token.reason());
}

// Gives the client or throws a connectionError, the kind that retry() answers by waiting when
// offline. Having no client while online counts as a failed try.
std::shared_ptr<HttpClient> Uploader::takeClient(const HttpRequest& request) const {
  // The getter answers the active NAS's client: while this NAS is not the one reached,
  // the request stays unsent.
  const bool waiting = offline_ && offline_();
  std::shared_ptr<HttpClient> client = waiting || !client_ ? nullptr : client_();
  if (!client)
    throw HttpFailure(HttpFailureKind::connectionError, request, QLatin1String(api_codes::kNotConnectedMessage));
  return client;
}

QCoro::Task<QJsonObject> Uploader::sendBody(std::shared_ptr<UploadRun> run, HttpRequest request, qint64 progressBase) {
  std::shared_ptr<HttpClient> client = takeClient(request);
  std::shared_ptr<TransferProgress> progress;
  if (hooks_.transferProgressed)
    progress = std::make_shared<TransferProgress>(joinUrl(client->baseUrl(), request.path).toString(),
                                                  hooks_.transferProgressed, timers_);
  // An HTTP failure is followed by transferStopped and a success by pieceEnded, so a started piece
  // gets one or the other.
  if (hooks_.pieceStarted) hooks_.pieceStarted(run->key());
  TransferPolicy::uploadBody().options().applyTo(request);
  request.extra.insert(QLatin1String(kNoAuthOption), false);
  // Large bodies go out faster over a connection of the client's own.
  request.extra.insert(QLatin1String(kDirectBodyOption), true);
  request.cancelToken = run->cancelToken();
  // Held weakly, so a progress callback that outlives the upload does not keep the run alive.
  std::weak_ptr<UploadRun> weakRun = run;
  request.onSendProgress = [progress, weakRun, progressBase](qint64 done, qint64) {
    if (progress) progress->add(done);
    // With a base of 8 MiB and 1 MiB sent, the run hears 9 MiB. A repeated try counts from the
    // base again.
    if (auto r = weakRun.lock()) r->report(progressBase + done);
  };
  std::optional<HttpFailure> failure;
  HttpResponse response;
  try {
    response = co_await scope_(client->fetch(std::move(request)));
  } catch (const HttpFailure& f) {
    failure = f;
  }
  if (failure) {
    if (hooks_.transferStopped) hooks_.transferStopped(run->key());
    throw *failure;
  }
  // Awaited before the answer is returned, so the next piece does not start until the hook is
  // done.
  if (hooks_.pieceEnded) co_await scope_(hooks_.pieceEnded(run->key()));
  // An answer that is not an object becomes an empty one, which receivedOf() then refuses for a
  // piece.
  co_return response.json.toObject();
}

// For the small JSON requests of a session: the same client check and cancellation as sendBody(),
// but no hooks, progress or upload policy.
QCoro::Task<QJsonObject> Uploader::control(std::shared_ptr<UploadRun> run, HttpRequest request) {
  std::shared_ptr<HttpClient> client = takeClient(request);
  request.extra.insert(QLatin1String(kNoAuthOption), false);
  request.cancelToken = run->cancelToken();
  const HttpResponse response = co_await scope_(client->fetch(std::move(request)));
  co_return response.json.toObject();
}

}  // namespace lk
