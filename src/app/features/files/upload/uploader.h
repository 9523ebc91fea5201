#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/http_client.h"
#include "core/http/http_headers.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/files/upload/upload_gate.h"
#include "features/files/upload/upload_run.h"
#include "features/files/upload/upload_source.h"

namespace lk {

class HttpFailure;

// The connection manager's transfer hooks, each given the run's key.
struct UploadHooks {
  std::function<void(const QString& uri)> transferProgressed;
  std::function<void(const QString& key)> pieceStarted;
  std::function<QCoro::Task<void>(const QString& key)> pieceEnded;  // awaited
  std::function<void(const QString& key)> transferStopped;
};

// What one upload sends.
struct UploadRequest {
  QString idempotencyKey;
  QString fileName;
  QString parentId;
  std::optional<QString> mimeType;
  // Added to the body that opens a session (not sent with a single request).
  QJsonObject extraSessionFields;
  // Added to the headers of a single request (not sent with a session).
  HttpHeaders extraHeaders;
  UploadRun::ProgressCallback progress;
  UploadRun::StatusCallback status;
};

// The answers of the session routes, read apart from their requests.
struct OpenedSession {
  QString uploadId;  // a path segment
  qint64 pieceBytes = 0;
  qint64 received = 0;
};
struct OpenAnswer {
  // Status "complete": the file's record (FileEntry::fromJson reads it).
  std::optional<QJsonObject> completeFile;
  std::optional<OpenedSession> session;
  // Neither: the answer disagrees; a usable id of it is deleted on the NAS.
  QString staleUploadId;
};
// The answer that opens a session for a file of that size.
OpenAnswer readOpenAnswer(const QJsonObject& opened, qint64 size);
// `received_bytes` of a piece or session answer: an integer within [0, size], else
// ApiException (the offsets disagree).
qint64 receivedOf(const QJsonObject& answer, qint64 size);
// `received_bytes` of an offset-conflict refusal, when a number (its fraction cut off;
// one beyond any count is -1).
std::optional<qint64> conflictOffsetOf(const QJsonObject& errorBody);

// The one client through which uploads reach a NAS. A file no larger than the piece
// size goes up as one request; a larger one through a resumable session whose pieces
// carry their SHA-256. Waits while the NAS is unreachable, retries transient failures
// (six tries, back-off 1, 2, 4, 8, 16 s), realigns when the NAS received a different
// amount, and tells the connection manager about every body.
class Uploader {
public:
  using ClientGetter = std::function<std::shared_ptr<HttpClient>()>;
  using OfflineTest = std::function<bool()>;
  using WaitForOnline = std::function<QCoro::Task<void>()>;

  static constexpr qint64 kInitialPieceBytes = 8 * 1024 * 1024;
  // Sound bounds of what a NAS may name as its piece size.
  static constexpr qint64 kMaxPieceBytes = 256 * 1024 * 1024;
  static constexpr int kMaxAttempts = 6;
  static constexpr int kMaxOffsetConflicts = 7;

  // No gate: a new one. The timers run the back-off waits.
  Uploader(ClientGetter client, std::shared_ptr<UploadGate> gate, OfflineTest offline, WaitForOnline waitForOnline,
           TimerSource& timers, UploadHooks hooks = {});
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // The entry the NAS created. Throws ApiException (codes of api_codes for the
  // uploader's own errors) or the client's cancellation (HttpFailure).
  QCoro::Task<FileEntry> upload(UploadRequest request, UploadSource source);
  // Cancels the running upload of that key, waits for its end, forgets its session
  // and asks the NAS to delete it (errors ignored).
  QCoro::Task<void> abandon(QString idempotencyKey);

  qint64 pieceSize() const { return pieceSize_; }
  const std::shared_ptr<UploadGate>& gate() const { return gate_; }
  // Idempotency key -> the NAS's upload id; outlives the runs.
  const QHash<QString, QString>& openSessions() const { return openSessions_; }

private:
  struct Session;
  struct PreparedPiece;
  template <typename T>
  using Action = std::function<QCoro::Task<T>()>;
  using Realign = std::function<QCoro::Task<void>()>;

  QCoro::Task<FileEntry> single(std::shared_ptr<UploadRun> run, UploadRequest request);
  QCoro::Task<FileEntry> sendSingle(std::shared_ptr<UploadRun> run, UploadRequest request);
  QCoro::Task<FileEntry> sessions(std::shared_ptr<UploadRun> run, UploadRequest request);
  QCoro::Task<FileEntry> session(std::shared_ptr<UploadRun> run, UploadRequest request);
  QCoro::Task<QJsonObject> openSession(std::shared_ptr<UploadRun> run, UploadRequest request);
  QCoro::Task<FileEntry> pieces(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session);
  QCoro::Task<qint64> piece(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, qint64 start, qint64 end);
  QCoro::Task<PreparedPiece> prepare(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, qint64 start,
                                     qint64 end);
  QCoro::Task<PreparedPiece> takePrepared(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session,
                                          qint64 start, qint64 end);
  QCoro::Task<void> settlePrepared(std::shared_ptr<Session> session);
  QCoro::Task<qint64> sendPiece(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, qint64 start,
                                QByteArray bytes, QByteArray digest);
  QCoro::Task<void> realign(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session);
  QCoro::Task<QJsonObject> complete(std::shared_ptr<UploadRun> run, std::shared_ptr<Session> session, QString digest);
  QCoro::Task<void> deleteSession(QString uploadId);

  template <typename T>
  QCoro::Task<T> retry(std::shared_ptr<UploadRun> run, Action<T> action, Realign realign = {});
  QCoro::Task<void> waitOnline(std::shared_ptr<UploadRun> run);
  QCoro::Task<void> backOff(std::shared_ptr<UploadRun> run, qint64 ms);
  QCoro::Task<QJsonObject> sendBody(std::shared_ptr<UploadRun> run, HttpRequest request, qint64 progressBase);
  QCoro::Task<QJsonObject> control(std::shared_ptr<UploadRun> run, HttpRequest request);
  // The client for the next request; a connection error, unsent, while the NAS must
  // be waited for (its client would be another NAS's).
  std::shared_ptr<HttpClient> takeClient(const HttpRequest& request) const;

  ClientGetter client_;
  std::shared_ptr<UploadGate> gate_;
  OfflineTest offline_;
  WaitForOnline waitForOnline_;
  TimerSource& timers_;
  UploadHooks hooks_;
  qint64 pieceSize_ = kInitialPieceBytes;
  QHash<QString, QString> openSessions_;
  QHash<QString, std::shared_ptr<UploadRun>> running_;
  TaskScope scope_;
};

// The path segment of an upload id: one segment whatever it holds.
QString uploadIdSegment(const QString& uploadId);

}  // namespace lk
