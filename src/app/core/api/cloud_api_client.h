#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/cloud_api_exception.h"
#include "core/api/cloud_results.h"

namespace lk {

class HttpClient;
struct HttpResponse;
class TimerSource;
struct AppConfig;

// The client of the cloud account service. Every status is an answer: each
// operation maps it to its own result or to the cloud error family. A 401 whose
// code is ACCOUNT_DELETED also starts finishing the account deletion (one run at a
// time); the deletion callback (sign-out) runs only when that DELETE succeeds.
// Create through create(); calls keep the client alive while they run.
class CloudApiClient : public std::enable_shared_from_this<CloudApiClient> {
public:
  // The cloud ID token, or none; it may fail.
  using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
  using DeletionCallback = std::function<void()>;

  static constexpr qint64 kConnectTimeoutMs = 10000;
  static constexpr qint64 kReceiveTimeoutMs = 20000;
  static constexpr qint64 kSendTimeoutMs = 20000;

  // The TimerSource must outlive the client.
  static std::shared_ptr<CloudApiClient> create(QString baseUrl, TokenSource tokens, TimerSource& timers,
                                                DeletionCallback onDeleted = {});
  // The test-run substitute: no token ever, so nothing is sent.
  static std::shared_ptr<CloudApiClient> inert(TimerSource& timers);

  const QString& baseUrl() const { return baseUrl_; }
  bool finishingDeletion() const { return finishing_; }

  QCoro::Task<QList<DeletionPreviewEntry>> deletionPreview();
  QCoro::Task<void> deleteAccount(QMap<QString, PoolChoice> choices);
  QCoro::Task<CardResult> getAccountCard();
  // doc: the document as JSON object text, sent as it stands (its key order kept).
  QCoro::Task<CardWriteResult> putAccountCard(QByteArray doc, std::optional<qint64> version, bool createOnly);
  QCoro::Task<MembersResult> getMembers(QString registryKey);
  QCoro::Task<std::optional<QJsonObject>> getTombstone(QString registryKey);
  QCoro::Task<void> putRevocation(QString registryKey, QDateTime expiresAt, QDateTime requestedAt);
  QCoro::Task<void> deleteRevocation(QString registryKey, QString revocationId);
  // The recovery halves are kept under the NAS's device id (recovery needs it before
  // the escrow id is known).
  QCoro::Task<void> putRecoveryHalf(QString deviceId, RecoveryHalf half);
  QCoro::Task<std::optional<RecoveryHalf>> getRecoveryHalf(QString deviceId);
  // notFoundIsDone: a missing half counts as deleted (clearing before a new escrow).
  QCoro::Task<void> deleteRecoveryHalf(QString deviceId, bool notFoundIsDone = false);

  // The body's code when it is a JSON object with a text "code".
  static std::optional<QString> errorCode(const HttpResponse& response);
  // The body when it is a JSON object.
  static std::optional<QJsonObject> bodyObject(const HttpResponse& response);

private:
  CloudApiClient(QString baseUrl, TokenSource tokens, TimerSource& timers, DeletionCallback onDeleted);

  struct Token;
  struct Answer;
  QCoro::Task<Token> idToken();
  // One request; nothing when no answer came (transport failure).
  QCoro::Task<std::optional<Answer>> send(QByteArray method, QString path, QString token, QByteArray body = {},
                                          QList<QPair<QByteArray, QByteArray>> headers = {});
  QCoro::Task<void> write(QByteArray method, QString path, QByteArray body = {}, bool notFoundIsDone = false);
  QCoro::Task<void> finishDeletion();

  QString baseUrl_;
  TokenSource tokens_;
  DeletionCallback onDeleted_;
  std::shared_ptr<HttpClient> http_;
  bool finishing_ = false;
  // Raised by each finished deletion: an ACCOUNT_DELETED answer to a request sent
  // before it belongs to the account already dealt with.
  quint64 deletionsFinished_ = 0;
};

// The answers' bodies as the client reads them, apart from the requests.
namespace cloud_answers {
// The `entries` of a deletion preview; none when the list or an entry is malformed.
std::optional<QList<DeletionPreviewEntry>> deletionPreview(const QJsonObject& body);
// The text items of `registryKeys` (a refusal that asks for choices).
QStringList choiceRequiredKeys(const QJsonObject& body);
// An account-card answer: `doc` an object (its text as sent) and `version` an
// integer; none otherwise, and for text that is not a JSON object.
std::optional<CardResult> accountCard(const QByteArray& body);
// escrow_id and rk_cloud text, created_at integer milliseconds; none otherwise.
std::optional<RecoveryHalf> recoveryHalf(const QJsonObject& body);
}  // namespace cloud_answers

// The page of the latest release on the download host, opened in the browser.
QUrl latestReleasePageUri(const QUrl& downloadHost);
// The JSON feed of the latest release (configuration).
QUrl latestReleaseApiUri(const AppConfig& config);

}  // namespace lk
