/*
 * Talks to the cloud account service about account deletion, the account card, registry entries
 * and recovery halves. An operation first asks the token source for an ID token and stops without
 * sending when there is none. Otherwise it goes through send(), which reduces the response to an
 * Answer, or to nothing when no response came, and then maps that to its own result or an
 * exception. send() also watches for a deleted account and starts finishDeletion(); the two share
 * finishing_ and deletionsFinished_ so that overlapping answers lead to one run. The parsers in
 * cloud_answers take only a body and need no client.
 */
#include "core/api/cloud_api_client.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/bugreport/log_entry.h"
#include "core/http/http_client.h"
#include "core/utils/app_config.h"
#include "core/utils/detached.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"

namespace lk {
namespace {

// A missing status is written as null, as when there was no token or no answer: 403 gives
// CloudApiException(403), no status gives CloudApiException(null).
QString messageFor(const std::optional<int>& status) {
  return QStringLiteral("CloudApiException(") + (status ? QString::number(*status) : QStringLiteral("null")) + u')';
}

bool isSuccess(int status) { return status >= 200 && status < 300; }

// QJsonDocument writes arrays and objects, not a bare string, so the text goes into a one-element
// array and the brackets are cut off. For esc-1 the array takes 9 bytes and the middle 7, quotes
// included, are kept.
QByteArray jsonText(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

void logCloud(const QString& level, const QString& message) { bugReportLog(QStringLiteral("cloud"), level, message); }

}  // namespace

CloudApiException::CloudApiException(std::optional<int> status)
    : RecoverableError(messageFor(status)), status_(status) {}

// sourceFailed tells an error apart from a plain absence. getAccountCard() reports only the
// absence as permissionDenied; the other operations look at value alone and treat both alike.
struct CloudApiClient::Token {
  std::optional<QString> value;
  bool sourceFailed = false;
};

// code is read from the same JSON object as object, so a set code means object is set too. body
// keeps the raw bytes because accountCard() needs the member order that QJsonObject loses.
struct CloudApiClient::Answer {
  int status = 0;
  std::optional<QString> code;
  std::optional<QJsonObject> object;
  QByteArray body;
};

// The constructor's body must read baseUrl_ and not the parameter, which the initialiser list has
// already moved from.
CloudApiClient::CloudApiClient(QString baseUrl, TokenSource tokens, TimerSource& timers, DeletionCallback onDeleted)
    : baseUrl_(std::move(baseUrl)), tokens_(std::move(tokens)), onDeleted_(std::move(onDeleted)) {
  HttpClientOptions options;
  // The origin the ID token may go to.
  options.baseUrl = QUrl(baseUrl_);
  options.connectTimeoutMs = kConnectTimeoutMs;
  options.receiveTimeoutMs = kReceiveTimeoutMs;
  options.sendTimeoutMs = kSendTimeoutMs;
  // Every status is an answer; each operation decides what it means.
  options.validateStatus = [](int) { return true; };
  // A redirect is not followed, so a 302 cannot carry the bearer token on to the address in its
  // Location header.
  options.maxRedirects = 0;
  http_ = HttpClient::create(std::move(options), timers);
}

// The private constructor rules out std::make_shared. A shared_ptr must own the object from the
// start, because the operations call shared_from_this(), which throws on an object that has no
// such owner.
std::shared_ptr<CloudApiClient> CloudApiClient::create(QString baseUrl, TokenSource tokens, TimerSource& timers,
                                                       DeletionCallback onDeleted) {
  return std::shared_ptr<CloudApiClient>(
      new CloudApiClient(std::move(baseUrl), std::move(tokens), timers, std::move(onDeleted)));
}

namespace {
QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }
}  // namespace

// With no token each operation ends before send(): getAccountCard() gives permissionDenied,
// deleteAccount() throws without a status.
std::shared_ptr<CloudApiClient> CloudApiClient::inert(TimerSource& timers) {
  return create(QString(), noToken, timers);
}

std::optional<QString> CloudApiClient::errorCode(const HttpResponse& response) {
  if (!response.json.isObject()) return std::nullopt;
  return json_read::asText(response.json.toObject().value(QLatin1String("code")));
}

std::optional<QJsonObject> CloudApiClient::bodyObject(const HttpResponse& response) {
  if (!response.json.isObject()) return std::nullopt;
  return response.json.toObject();
}

// Asks the source anew for each operation; nothing is cached here. A recoverable error becomes
// sourceFailed with no value, and any other error goes on to the caller.
QCoro::Task<CloudApiClient::Token> CloudApiClient::idToken() {
  Token token;
  try {
    token.value = co_await tokens_();
  } catch (...) {
    if (!isRecoverable(std::current_exception())) throw;
    token.sourceFailed = true;
  }
  // Never an empty bearer.
  if (token.value && token.value->isEmpty()) token.value.reset();
  co_return token;
}

// Gives an Answer for whatever status came back; nothing means an unusable base address or a
// transport failure. The arguments are taken by value because a suspended coroutine must not refer
// to its caller's temporaries.
QCoro::Task<std::optional<CloudApiClient::Answer>> CloudApiClient::send(QByteArray method, QString path, QString token,
                                                                        QByteArray body,
                                                                        QList<QPair<QByteArray, QByteArray>> headers) {
  // Keeps the client alive across the await: the code after it still reads deletionsFinished_ and
  // may start finishDeletion() on this object.
  auto self = shared_from_this();
  const QUrl url(baseUrl_ + path);
  if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
    logCloud(QString::fromLatin1("warning"), QString::fromLatin1("cloud base address is not configured"));
    co_return std::nullopt;
  }
  HttpRequest request;
  request.method = method;
  // Path segments arrive already percent-encoded and must stay so: the key nas/1 has to go out as
  // the single segment nas%2F1.
  request.path = url.toString(QUrl::FullyEncoded);
  setBearerToken(request, http_->baseUrl(), token);
  for (const auto& [name, value] : headers) request.headers.set(name, value);
  // A null array means no body at all, which is what the GET calls and the plain deletes pass.
  if (!body.isNull()) request.body = HttpBody::fromBytes(body, "application/json");
  request.responseType = ResponseType::json;

  std::shared_ptr<HttpClient> http = http_;
  // The count as the request leaves. If a deletion finishes meanwhile, the two differ: with 0 here
  // and 1 on return, an ACCOUNT_DELETED answer starts nothing.
  const quint64 deletionsBefore = deletionsFinished_;
  HttpResponse response;
  try {
    response = co_await http->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    // Only HttpFailure is turned into a missing answer; any other exception leaves through the
    // returned task.
    logCloud(QString::fromLatin1("warning"),
             QString::fromLatin1(method) + u' ' + path + QString::fromLatin1(" failed: ") + failure.message());
    co_return std::nullopt;
  }
  Answer answer;
  answer.status = response.status;
  answer.code = errorCode(response);
  answer.object = bodyObject(response);
  answer.body = response.body;
  // The run is detached, so the caller gets its 401 without waiting for the DELETE. If this answer
  // belongs to the DELETE that finishDeletion() itself sent, the new run returns at once because
  // finishing_ is set.
  if (answer.status == 401 && answer.code == QLatin1String("ACCOUNT_DELETED") &&
      deletionsBefore == deletionsFinished_) {
    // Beside the caller's own outcome, not instead of it.
    runDetached(finishDeletion());
  }
  co_return answer;
}

// Repeats the account DELETE without choices. On a CloudApiException the counter is not raised, so
// the next ACCOUNT_DELETED answer starts another attempt.
QCoro::Task<void> CloudApiClient::finishDeletion() {
  // Checked and set before the first await, so an answer handled while this run is suspended turns
  // back here.
  if (finishing_) co_return;
  finishing_ = true;
  auto self = shared_from_this();
  logCloud(QString::fromLatin1("info"), QString::fromLatin1("account was deleted; finishing the deletion"));
  try {
    co_await deleteAccount({});
  } catch (const CloudApiException& e) {
    finishing_ = false;
    logCloud(QString::fromLatin1("warning"),
             QString::fromLatin1("finishing the account deletion failed: ") + e.toString());
    co_return;
  } catch (...) {
    // The flag has to be cleared on this way out as well, or no later answer could start a run.
    finishing_ = false;
    throw;
  }
  // Raised before finishing_ is cleared, so an old answer never finds both guards open.
  ++deletionsFinished_;
  if (onDeleted_) onDeleted_();
  finishing_ = false;
}

// Failures carry no status when there was no token or no answer, and otherwise the answer's own,
// even 200 when the body is not a usable preview.
QCoro::Task<QList<DeletionPreviewEntry>> CloudApiClient::deletionPreview() {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  if (!token.value) throw CloudApiException();
  const std::optional<Answer> answer =
      co_await send("GET", QString::fromLatin1("/v1/account/deletion-preview"), *token.value);
  if (!answer) throw CloudApiException();
  const int status = answer->status;
  if (!isSuccess(status) || !answer->object) throw CloudApiException(status);
  std::optional<QList<DeletionPreviewEntry>> preview = cloud_answers::deletionPreview(*answer->object);
  if (!preview) throw CloudApiException(status);
  co_return *preview;
}

// Two refusals have their own exceptions, each matched by status and code together; the same code
// under another status ends as a plain CloudApiException.
QCoro::Task<void> CloudApiClient::deleteAccount(QMap<QString, PoolChoice> choices) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  if (!token.value) throw CloudApiException();
  QJsonObject choiceObject;
  for (auto it = choices.cbegin(); it != choices.cend(); ++it)
    choiceObject.insert(it.key(),
                        it.value() == PoolChoice::keep ? QString::fromLatin1("keep") : QString::fromLatin1("delete"));
  QJsonObject request;
  request.insert(QString::fromLatin1("choices"), choiceObject);
  const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
  const std::optional<Answer> answer = co_await send("DELETE", QString::fromLatin1("/v1/account"), *token.value, body);
  if (!answer) throw CloudApiException();
  if (isSuccess(answer->status)) co_return;
  if (answer->status == 401 && answer->code == QLatin1String("REAUTH_REQUIRED")) throw ReauthRequiredException();
  if (answer->status == 400 && answer->code == QLatin1String("CHOICE_REQUIRED")) {
    // object can be dereferenced because the code just matched was read from it.
    throw ChoiceRequiredException(cloud_answers::choiceRequiredKeys(*answer->object));
  }
  throw CloudApiException(answer->status);
}

// A failed source, a missing answer, a malformed 2xx body and an unlisted status such as 500 all
// leave the default result. A missing token counts like a 401 or 403.
QCoro::Task<CardResult> CloudApiClient::getAccountCard() {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  CardResult result;
  if (token.sourceFailed) co_return result;
  if (!token.value) {
    result.status = CloudReadStatus::permissionDenied;
    co_return result;
  }
  const std::optional<Answer> answer = co_await send("GET", QString::fromLatin1("/v1/account-card"), *token.value);
  if (!answer) co_return result;
  const int status = answer->status;
  if (isSuccess(status)) {
    const std::optional<CardResult> read = cloud_answers::accountCard(answer->body);
    if (read) result = *read;
  } else if (status == 401 || status == 403) {
    result.status = CloudReadStatus::permissionDenied;
  } else if (status == 404) {
    result.status = CloudReadStatus::notFound;
  }
  co_return result;
}

// version and createOnly become preconditions for the service to check: 7 is sent as If-Match with
// the quotes an entity tag needs, createOnly as If-None-Match with a star. With neither, the write
// is unconditional.
QCoro::Task<CardWriteResult> CloudApiClient::putAccountCard(QByteArray doc, std::optional<qint64> version,
                                                            bool createOnly) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  CardWriteResult result;
  if (!token.value) co_return result;
  QList<QPair<QByteArray, QByteArray>> headers;
  if (version) headers.append(QPair<QByteArray, QByteArray>("If-Match", '"' + QByteArray::number(*version) + '"'));
  if (createOnly) headers.append(QPair<QByteArray, QByteArray>("If-None-Match", "*"));
  const std::optional<Answer> answer =
      co_await send("PUT", QString::fromLatin1("/v1/account-card"), *token.value, doc, headers);
  if (!answer) co_return result;
  const int status = answer->status;
  if (isSuccess(status)) {
    result.status = CardWriteStatus::ok;
    // A 2xx counts as written even without an integer version in the body; version then stays
    // empty.
    if (answer->object) result.version = json_read::asInteger(answer->object->value(QLatin1String("version")));
  } else if (status == 412) {
    result.status = CardWriteStatus::preconditionFailed;
  } else if (status == 409) {
    // Tested before the code, so a 409 is alreadyExists even when its code is AVATAR_TOO_LARGE,
    // while a 413 with that code reaches the next branch.
    result.status = CardWriteStatus::alreadyExists;
  } else if (answer->code == QLatin1String("AVATAR_TOO_LARGE")) {
    result.status = CardWriteStatus::avatarTooLarge;
  }
  co_return result;
}

// Only 403 is told apart. A 404, a 2xx body that is not an object, a missing token and a missing
// answer keep the default status.
QCoro::Task<MembersResult> CloudApiClient::getMembers(QString registryKey) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  MembersResult result;
  if (!token.value) co_return result;
  const std::optional<Answer> answer = co_await send(
      "GET", QString::fromLatin1("/v1/registry/") + pathSegment(registryKey) + QString::fromLatin1("/members"),
      *token.value);
  if (!answer) co_return result;
  if (isSuccess(answer->status) && answer->object) {
    result.status = MembersStatus::ok;
    result.members = *answer->object;
  } else if (answer->status == 403) {
    result.status = MembersStatus::forbidden;
  }
  co_return result;
}

// None covers a missing tombstone and a failed request alike, so a caller cannot conclude from it
// that no tombstone exists.
QCoro::Task<std::optional<QJsonObject>> CloudApiClient::getTombstone(QString registryKey) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  if (!token.value) co_return std::nullopt;
  const std::optional<Answer> answer = co_await send(
      "GET", QString::fromLatin1("/v1/registry/") + pathSegment(registryKey) + QString::fromLatin1("/tombstone"),
      *token.value);
  if (!answer || !isSuccess(answer->status)) co_return std::nullopt;
  const std::optional<QJsonObject> tombstone = answer->object;
  co_return tombstone;
}

// Shared by the operations that return no data. notFoundIsDone excuses a 404 only; a 403 still
// throws.
QCoro::Task<void> CloudApiClient::write(QByteArray method, QString path, QByteArray body, bool notFoundIsDone) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  if (!token.value) throw CloudApiException();
  const std::optional<Answer> answer = co_await send(method, path, *token.value, body);
  if (!answer) throw CloudApiException();
  if (isSuccess(answer->status)) co_return;
  if (answer->status == 404 && notFoundIsDone) co_return;
  if (answer->status == 403 && answer->code == QLatin1String("PHONE_REAUTH_REQUIRED")) throw PhoneReauthRequired();
  throw CloudApiException(answer->status);
}

// Joined by hand because QJsonObject would sort the keys and put expires_at first. Both values are
// integers, so nothing needs escaping.
QCoro::Task<void> CloudApiClient::putRevocation(QString registryKey, QDateTime expiresAt, QDateTime requestedAt) {
  // The keys in this order: requested_at, then expires_at.
  const QByteArray body = "{\"requested_at\":" + QByteArray::number(requestedAt.toMSecsSinceEpoch()) +
                          ",\"expires_at\":" + QByteArray::number(expiresAt.toMSecsSinceEpoch()) + '}';
  // Not a coroutine itself: it hands on the task of write(), whose by-value parameters own the
  // path and the body.
  return write("PUT", QStringLiteral("/v1/registry/") + pathSegment(registryKey) + QStringLiteral("/revocations/me"),
               body);
}

// Passing true lets a repeated delete succeed. The two keys are encoded separately, so a slash in
// either adds no path level.
QCoro::Task<void> CloudApiClient::deleteRevocation(QString registryKey, QString revocationId) {
  return write("DELETE",
               QStringLiteral("/v1/registry/") + pathSegment(registryKey) + QStringLiteral("/revocations/") +
                   pathSegment(revocationId),
               {}, true);
}

// Both texts go through jsonText(), since a quote or backslash in them would break a body joined
// by hand.
QCoro::Task<void> CloudApiClient::putRecoveryHalf(QString deviceId, RecoveryHalf half) {
  const QByteArray body = "{\"escrow_id\":" + jsonText(half.escrowId) + ",\"rk_cloud\":" + jsonText(half.rkCloud) +
                          ",\"created_at\":" + QByteArray::number(half.createdAt.toMSecsSinceEpoch()) + '}';
  return write("PUT", QStringLiteral("/v1/e2ee-recovery/") + pathSegment(deviceId), body);
}

// Unlike in getTombstone(), none comes from a 404 alone and everything else short of a readable
// half throws, so none can be taken as not stored.
QCoro::Task<std::optional<RecoveryHalf>> CloudApiClient::getRecoveryHalf(QString deviceId) {
  auto self = shared_from_this();
  const Token token = co_await idToken();
  if (!token.value) throw CloudApiException();
  const std::optional<Answer> answer =
      co_await send("GET", QString::fromLatin1("/v1/e2ee-recovery/") + pathSegment(deviceId), *token.value);
  if (!answer) throw CloudApiException();
  const int status = answer->status;
  if (status == 404) co_return std::nullopt;
  if (status == 403 && answer->code == QLatin1String("PHONE_REAUTH_REQUIRED")) throw PhoneReauthRequired();
  if (isSuccess(status) && answer->object) {
    std::optional<RecoveryHalf> half = cloud_answers::recoveryHalf(*answer->object);
    if (half) co_return *half;
  }
  throw CloudApiException(status);
}

QCoro::Task<void> CloudApiClient::deleteRecoveryHalf(QString deviceId, bool notFoundIsDone) {
  return write("DELETE", QStringLiteral("/v1/e2ee-recovery/") + pathSegment(deviceId), {}, notFoundIsDone);
}

namespace cloud_answers {

// One bad entry drops the whole list, so no NAS is left out unnoticed. An unknown or missing
// outcome reads as removed.
std::optional<QList<DeletionPreviewEntry>> deletionPreview(const QJsonObject& body) {
  const QJsonValue entries = body.value(QLatin1String("entries"));
  if (!entries.isArray()) return std::nullopt;
  QList<DeletionPreviewEntry> preview;
  for (const QJsonValue& item : entries.toArray()) {
    const QJsonObject o = item.toObject();
    const auto key = json_read::asText(o.value(QLatin1String("registryKey")));
    const auto name = json_read::asText(o.value(QLatin1String("nasName")));
    // A malformed entry is a malformed answer, not a crash.
    if (!item.isObject() || !key || !name) return std::nullopt;
    DeletionPreviewEntry entry;
    entry.registryKey = *key;
    entry.nasName = *name;
    const QString outcome = o.value(QLatin1String("outcome")).toString();
    entry.outcome = outcome == QLatin1String("promote_then_remove") ? DeletionOutcome::promoteThenRemove
                    : outcome == QLatin1String("unclaim")           ? DeletionOutcome::unclaim
                                                                    : DeletionOutcome::removed;
    entry.successorName = json_read::asText(o.value(QLatin1String("successorName")));
    preview.append(entry);
  }
  return preview;
}

// Items that are not text are skipped, so a, 7, b gives a and b. A value that is not an array
// gives an empty list.
QStringList choiceRequiredKeys(const QJsonObject& body) {
  QStringList keys;
  const QJsonValue listed = body.value(QLatin1String("registryKeys"));
  for (const QJsonValue& key : listed.toArray())
    if (const auto text = json_read::asText(key)) keys.append(*text);
  return keys;
}

// One pass over the members, so doc and version may come in either order. A version given as text
// or as 7.5 is not an integer and ends in none.
std::optional<CardResult> accountCard(const QByteArray& body) {
  // Read in document order: the reply's object form would sort the card's keys.
  std::optional<QByteArray> doc;
  std::optional<qint64> version;
  try {
    for (const json_read::OrderedMember& member : json_read::orderedMembers(body)) {
      if (member.key == QLatin1String("doc")) {
        doc = member.isObject() ? std::optional<QByteArray>(member.text) : std::nullopt;
      } else if (member.key == QLatin1String("version")) {
        version = json_read::asInteger(json_read::parse(member.text));
      }
    }
  } catch (const JsonFormatError&) {
    // Clearing doc is enough to fail the check below, whatever was read before the error.
    doc.reset();
  }
  if (!doc || !version) return std::nullopt;
  CardResult result;
  result.status = CloudReadStatus::ok;
  result.doc = *doc;
  result.version = *version;
  return result;
}

// The counterpart of the body putRecoveryHalf() sends. created_at comes back as a UTC time; a
// number given as text is refused, not converted.
std::optional<RecoveryHalf> recoveryHalf(const QJsonObject& body) {
  const auto id = json_read::asText(body.value(QLatin1String("escrow_id")));
  const auto rk = json_read::asText(body.value(QLatin1String("rk_cloud")));
  const std::optional<qint64> created = json_read::asInteger(body.value(QLatin1String("created_at")));
  if (!id || !rk || !created) return std::nullopt;
  RecoveryHalf half;
  half.escrowId = *id;
  half.rkCloud = *rk;
  half.createdAt = QDateTime::fromMSecsSinceEpoch(*created, Qt::UTC);
  return half;
}

}  // namespace cloud_answers

// The scheme and host survive while path, query and fragment are replaced or dropped, so any page
// on that host leads to the same result.
QUrl latestReleasePageUri(const QUrl& downloadHost) {
  QUrl page = downloadHost;
  page.setPath(QStringLiteral("/releases/latest"));
  page.setQuery(QString());
  page.setFragment(QString());
  return page;
}

QUrl latestReleaseApiUri(const AppConfig& config) { return QUrl(config.releaseFeedUrl); }

}  // namespace lk
