/*
 * Signs a desktop user in through the default browser and keeps that session usable afterwards.
 * Both browser entry points get a payload from browserHandoff and pass it to acceptSession, which
 * fills the held token, its expiry and the user and writes three storage entries. getIdToken
 * serves the held token until expiry_ and then renews it from the stored refresh token and API
 * key; restoring a session and pushing a profile both depend on it. Two shared slots steer
 * overlapping calls: a new hand-off fails the one in handoff_, while callers of a running restore
 * join the one in restore_.
 */
#include "features/auth/signin/browser_loopback_auth_service.h"

#include <QJsonValue>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/auth/signin/loopback_handoff.h"
#include "features/auth/signin/sign_in_errors.h"

namespace lk {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// A missing value becomes JSON null instead of being left out, so the stored user has the same
// five members whatever is known about the account.
OrderedJson textOrNull(const std::optional<QString>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

QByteArray userJson(const FirebaseAuthUser& user) {
  OrderedJson out = OrderedJson::object();
  out.insert(QStringLiteral("uid"), textOrNull(user.uid));
  out.insert(QStringLiteral("email"), textOrNull(user.email));
  out.insert(QStringLiteral("phoneNumber"), textOrNull(user.phoneNumber));
  out.insert(QStringLiteral("displayName"), textOrNull(user.displayName));
  out.insert(QStringLiteral("photoUrl"), textOrNull(user.photoUrl));
  return out.toText();
}

// The stored user; JsonFormatError when it is not one (a uid is required).
FirebaseAuthUser userFromJson(const QString& text) {
  const QJsonValue value = json_read::parse(text.toUtf8());
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("the stored user is not an object"));
  const QJsonObject o = value.toObject();
  FirebaseAuthUser user;
  user.uid = json_read::text(o, QStringLiteral("uid"));
  // An empty uid is refused like a missing one. restoreSession turns this exception into "no
  // user", so a record without an identity is never published.
  if (!user.uid || user.uid->isEmpty()) throw JsonFormatError(QStringLiteral("the stored user has no uid"));
  user.email = json_read::text(o, QStringLiteral("email"));
  user.phoneNumber = json_read::text(o, QStringLiteral("phoneNumber"));
  user.displayName = json_read::text(o, QStringLiteral("displayName"));
  user.photoUrl = json_read::text(o, QStringLiteral("photoUrl"));
  return user;
}

// Returns an optional so that isResult can test for presence while acceptSession picks its own
// fallback for each member.
std::optional<QString> member(const QJsonObject& o, const char* name) {
  return json_read::asText(o.value(QString::fromLatin1(name)));
}

// Answers of the identity provider are small.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

HttpRequest identityPost(const QUrl& base, const QString& path, const QString& apiKey, HttpBody body) {
  HttpRequest request = HttpRequest::post(joinUrl(base, path).toString(), std::move(body));
  request.query.append({QStringLiteral("key"), apiKey});
  request.responseType = ResponseType::bytes;
  request.maxBodyBytes = kMaxAnswerBytes;
  // Accepting each status makes a refusal come back as a response, not as an exception: getIdToken
  // tests for 200 itself, and pushProfile does not look at the status.
  request.validateStatus = [](int) { return true; };
  return request;
}

}  // namespace

IdTokenAnswer readIdTokenAnswer(const QByteArray& body) {
  const QJsonValue value = json_read::parse(body);
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("the token answer is not an object"));
  const QJsonObject o = value.toObject();
  IdTokenAnswer answer;
  answer.idToken = json_read::text(o, QStringLiteral("id_token"));
  // Stays in force when expires_in is absent or its text is no 64-bit decimal number, for example
  // "soon". A JSON number never gets this far, because reading it as text throws.
  qint64 expiresIn = 3600;
  const std::optional<QString> expiresText = json_read::text(o, QStringLiteral("expires_in"));
  if (expiresText) {
    bool ok = false;
    const qint64 parsed = expiresText->trimmed().toLongLong(&ok, 10);
    if (ok) expiresIn = parsed;
  }
  // Bounded before the arithmetic: the text may name any 64-bit count.
  expiresIn = std::clamp<qint64>(expiresIn, 0, kMaxTokenSeconds);
  // Renewing 300 s early keeps a token from running out while in use, and the floor of 60 s stops
  // very short lifetimes from causing a renewal on each read. So "3600" gives 3300, "1000" gives
  // 700, and "100" gives -200, which is raised to 60.
  answer.renewAfterSecs = std::max<qint64>(expiresIn - 300, 60);
  answer.refreshToken = json_read::text(o, QStringLiteral("refresh_token"));
  return answer;
}

BrowserLoopbackAuthService::BrowserLoopbackAuthService(Options options, SecureStorage& storage,
                                                       std::shared_ptr<HttpClient> http, TimerSource& timers,
                                                       QObject* parent)
    : FirebaseAuthService(parent),
      options_(std::move(options)),
      storage_(storage),
      http_(std::move(http)),
      timers_(timers),
      expiry_(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {}

// The body runs while all members still exist. scope_ is declared last in the class and is
// therefore destroyed first, before the members its tasks use; keep it last when adding fields.
BrowserLoopbackAuthService::~BrowserLoopbackAuthService() {
  // Whoever still waits ends now (as OwnerGone, through the scope), and a waiting
  // hand-off closes its server at once instead of after its time-out.
  if (restore_) restore_->fail(std::make_exception_ptr(OwnerGone{}));
  if (handoff_) handoff_->fail(std::make_exception_ptr(OwnerGone{}));
}

// Sends a HEAD request, since the status alone decides. With the check switched off it answers
// true without touching the network.
QCoro::Task<bool> BrowserLoopbackAuthService::signInPageReachable() {
  if (!options_.checkPageFirst) co_return true;
  std::shared_ptr<HttpClient> http = http_;
  HttpRequest request = HttpRequest::get(options_.webLoginBase.toString());
  request.method = "HEAD";
  request.responseType = ResponseType::bytes;
  request.maxBodyBytes = kMaxAnswerBytes;
  request.totalTimeoutMs = kPageCheckMs;
  request.validateStatus = [](int) { return true; };
  int status = 0;
  try {
    const HttpResponse response = co_await scope_(http->fetch(std::move(request)));
    status = response.status;
  } catch (const RecoverableError&) {
    co_return false;  // no answer: refused, not resolved, timed out
  }
  // A 404 still shows that a server is there, so it counts as reachable; a 503 does not.
  co_return status > 0 && status < 500;
}

// Runs one browser round trip and returns the posted payload without storing anything. The Pending
// in `done` is both the result channel and the identity of this call: comparing it with handoff_
// tells whether a later call has taken over.
QCoro::Task<QJsonObject> BrowserLoopbackAuthService::browserHandoff(QString purpose) {
  auto done = Pending<QJsonObject>::create();
  // The earlier hand-off has to fail before the slot is overwritten; afterwards it could no longer
  // be reached from here and would wait for its own time-out.
  if (handoff_) handoff_->fail(std::make_exception_ptr(BrowserSignInRestarted()));
  handoff_ = done;

  LoopbackHandoff handoff;
  handoff.allowedOrigin = webOriginOf(options_.webLoginBase);
  const QUrl base = options_.webLoginBase;
  handoff.address = [base, purpose](quint16 port, const QString& state) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    query.addQueryItem(QStringLiteral("state"), state);
    if (!purpose.isEmpty()) query.addQueryItem(QStringLiteral("purpose"), purpose);
    QUrl url = base;
    // setQuery replaces a query the base address already has: a base ending in "?from=desktop" is
    // opened with port and state, but without "from".
    url.setQuery(query);
    return url;
  };
  // Demands just the values needed to use and renew a session. The uid and the profile members may
  // be missing here; the callers deal with that.
  handoff.isResult = [](const QJsonObject& payload) {
    return member(payload, "idToken") && member(payload, "refreshToken") && member(payload, "apiKey");
  };
  handoff.timeoutText = QString::fromLatin1(kTimedOut);
  handoff.waitMs = options_.browserWaitMs;

  // Failures are held back so that the slot is cleared on success and failure alike. OwnerGone is
  // the exception: it is rethrown at once, because the members may no longer exist then.
  std::exception_ptr failure;
  QJsonObject payload;
  try {
    // The browser is never sent to a page that cannot load.
    const bool reachable = co_await scope_(signInPageReachable());
    // During the page check `done` has not been handed to runLoopbackHandoff yet, so failing it
    // stops nothing. This comparison is what keeps an overtaken call from opening a second browser
    // page.
    if (handoff_ != done) throw BrowserSignInRestarted();
    if (!reachable) throw SignInPageUnreachable();
    payload = co_await scope_(runLoopbackHandoff(std::move(handoff), done, options_.openUrl, timers_));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // An overtaken call must leave the slot alone, as it already holds the Pending of its successor.
  if (handoff_ == done) handoff_.reset();
  if (failure) std::rethrow_exception(failure);
  emit handedBack();
  co_return payload;
}

// Replaces the held and stored session with the one in the payload. The user record is written
// last and restoreSession looks for it first, so a first sign-in cut short between the writes is
// not restored as a user.
QCoro::Task<FirebaseAuthCredential> BrowserLoopbackAuthService::acceptSession(QJsonObject payload) {
  idToken_ = member(payload, "idToken");
  expiry_ = timers_.now().addSecs(kFirstTokenSeconds);
  co_await scope_(storage_.write(key(kRefreshTokenKey), member(payload, "refreshToken").value_or(QString())));
  co_await scope_(storage_.write(key(kApiKeyKey), member(payload, "apiKey").value_or(QString())));
  FirebaseAuthUser user;
  user.uid = member(payload, "uid").value_or(QString());
  user.email = member(payload, "email");
  user.phoneNumber = member(payload, "phoneNumber");
  user.displayName = member(payload, "displayName");
  user_ = user;
  co_await scope_(persistUser(user));
  emit userChanged(user);
  co_return FirebaseAuthCredential{user};
}

// Takes the user by value because the coroutine frame then owns a copy across the suspension,
// where a reference could dangle.
QCoro::Task<void> BrowserLoopbackAuthService::persistUser(FirebaseAuthUser user) {
  co_await scope_(storage_.write(key(kUserKey), QString::fromUtf8(userJson(user))));
}

QCoro::Task<FirebaseAuthCredential> BrowserLoopbackAuthService::signInWithBrowser() {
  QJsonObject payload = co_await scope_(browserHandoff(QString()));
  FirebaseAuthCredential credential = co_await scope_(acceptSession(std::move(payload)));
  co_return credential;
}

QCoro::Task<void> BrowserLoopbackAuthService::reauthenticateWithBrowserPhone(QString uid) {
  QJsonObject payload = co_await scope_(browserHandoff(QString::fromLatin1(kPhoneReauthPurpose)));
  const QString posted = member(payload, "uid").value_or(QString());
  // The empty check matters on its own: without it, an empty expected uid would equal a payload
  // that has none. Throwing before acceptSession leaves the current session untouched.
  if (uid.isEmpty() || uid != posted) throw PhoneReauthException();
  co_await scope_(acceptSession(std::move(payload)));
}

// Gives none when nothing is stored or the endpoint answers with anything but 200. A failed
// connection or a malformed answer throws instead, and callers have to handle both outcomes.
QCoro::Task<std::optional<QString>> BrowserLoopbackAuthService::getIdToken() {
  if (idToken_ && timers_.now() < expiry_) co_return std::optional<QString>(idToken_);
  const std::optional<QString> refresh = co_await scope_(storage_.read(key(kRefreshTokenKey)));
  const std::optional<QString> apiKey = co_await scope_(storage_.read(key(kApiKeyKey)));
  if (!refresh || !apiKey) co_return std::nullopt;

  // Percent-encoding is required because a form body reads a bare "+" as a space; a token
  // containing one would arrive altered.
  const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(*refresh);
  HttpRequest request = identityPost(options_.tokenBase, QStringLiteral("/v1/token"), *apiKey,
                                     HttpBody::fromBytes(form, "application/x-www-form-urlencoded"));
  const HttpResponse response = co_await scope_(http_->fetch(std::move(request)));
  if (response.status != 200) co_return std::nullopt;

  // Parsed before any member changes, so a malformed answer leaves the held token and its expiry
  // as they were.
  const IdTokenAnswer answer = readIdTokenAnswer(response.body);
  idToken_ = answer.idToken;
  expiry_ = timers_.now().addSecs(answer.renewAfterSecs);
  if (answer.refreshToken) co_await scope_(storage_.write(key(kRefreshTokenKey), *answer.refreshToken));
  co_return answer.idToken;
}

QCoro::Task<std::optional<FirebaseAuthUser>> BrowserLoopbackAuthService::getCurrentUser() {
  if (user_) co_return std::optional<FirebaseAuthUser>(user_);
  // Kept here: a restore that ends at once (nothing stored) has reset restore_ by
  // the time start returns.
  std::shared_ptr<Pending<std::optional<FirebaseAuthUser>>> restore = restore_;
  if (!restore) {
    restore = Pending<std::optional<FirebaseAuthUser>>::create();
    restore_ = restore;
    scope_.start(runRestore(restore));
  }
  std::optional<FirebaseAuthUser> user = co_await scope_(restore->wait());
  co_return user;
}

QCoro::Task<void> BrowserLoopbackAuthService::runRestore(
    std::shared_ptr<Pending<std::optional<FirebaseAuthUser>>> result) {
  std::optional<FirebaseAuthUser> user = co_await scope_(restoreSession());
  // The slot is cleared before the result is set, so a caller asking after that starts a new
  // restore instead of joining a finished one.
  if (restore_ == result) restore_.reset();
  result->set(std::move(user));
}

QCoro::Task<std::optional<FirebaseAuthUser>> BrowserLoopbackAuthService::restoreSession() {
  // Remembers which session the restore belongs to. If signOut runs during the token renewal, the
  // counter goes from 0 to 1, the later comparison fails and the old user is not brought back.
  const int generation = signOutGeneration_;
  try {
    const std::optional<QString> stored = co_await scope_(storage_.read(key(kUserKey)));
    if (!stored) co_return std::nullopt;
    const std::optional<QString> token = co_await scope_(getIdToken());
    if (!token) co_return std::nullopt;
    FirebaseAuthUser user = userFromJson(*stored);
    if (generation != signOutGeneration_) co_return std::nullopt;
    user_ = user;
    emit userChanged(user);
    co_return user;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // What is not rethrown here, such as an unreachable endpoint or an unusable user record, ends
    // as "no user". The stored entries are kept, so a later call can try again.
    rethrowIfProgrammingError(QStringLiteral("auth"));
  }
  co_return std::nullopt;
}

// Changes memory, listeners and storage first and the provider last. A storage failure reaches the
// caller and skips the push; a failed push does not reach the caller.
QCoro::Task<void> BrowserLoopbackAuthService::updateProfile(QString displayName, QString email) {
  if (user_) {
    FirebaseAuthUser changed = *user_;
    changed.displayName = displayName;
    changed.email = email;
    user_ = changed;
    emit userChanged(changed);
    co_await scope_(persistUser(changed));
  }
  co_await scope_(pushProfile(displayName, email));
}

QCoro::Task<void> BrowserLoopbackAuthService::pushProfile(QString displayName, QString email) {
  try {
    const std::optional<QString> token = co_await scope_(getIdToken());
    const std::optional<QString> apiKey = co_await scope_(storage_.read(key(kApiKeyKey)));
    if (!token || !apiKey) co_return;
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("idToken"), *token);
    body.insert(QStringLiteral("displayName"), displayName);
    body.insert(QStringLiteral("email"), email);
    HttpRequest request = identityPost(options_.accountBase, QStringLiteral("/v1/accounts:update"), *apiKey,
                                       HttpBody::fromBytes(body.toText(), "application/json"));
    co_await scope_(http_->fetch(std::move(request)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // The local copy is already changed; the provider catches up on a later edit.
    rethrowIfProgrammingError(QStringLiteral("auth"));
  }
}

QCoro::Task<void> BrowserLoopbackAuthService::signOut() {
  // The counter and the held values change before the first suspension, so code running while the
  // deletions are pending already sees a signed-out service.
  ++signOutGeneration_;
  user_.reset();
  idToken_.reset();
  expiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  std::exception_ptr failure;
  try {
    co_await scope_(storage_.remove(key(kRefreshTokenKey)));
    co_await scope_(storage_.remove(key(kApiKeyKey)));
    co_await scope_(storage_.remove(key(kUserKey)));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Listeners learn of the sign-out even when the store refused a deletion.
  emit userChanged(std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<FirebaseAuthCredential> BrowserLoopbackAuthService::signInWithCustomToken(QString) {
  throw UnsupportedOperation(kCustomTokenUnsupported);
  // Never reached, but co_return makes this function a coroutine, so the exception travels in the
  // task and appears when it is awaited. The two refusals below work the same way.
  co_return FirebaseAuthCredential{};
}

QCoro::Task<FirebaseAuthCredential> BrowserLoopbackAuthService::signInWithGoogle() {
  throw UnsupportedOperation(kUseBrowser);
  co_return FirebaseAuthCredential{};
}

QCoro::Task<FirebaseAuthCredential> BrowserLoopbackAuthService::signInWithEmailAndPassword(QString, QString) {
  throw UnsupportedOperation(kUseBrowser);
  co_return FirebaseAuthCredential{};
}

}  // namespace lk
