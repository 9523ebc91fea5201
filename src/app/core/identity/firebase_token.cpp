/*
 * Keeps the current ID token as observable text and, separately, fetches a fresh one under a time
 * limit. The constructor and setService both go through build, which either fixes the token or
 * subscribes to user changes. Each user change raises userRun_, so that an answer requested
 * earlier is dropped. The time-limited fetch lets the service and a timer compete for one shared
 * answer.
 */
#include "core/identity/firebase_token.h"

#include "core/identity/mock_firebase_auth_service.h"

#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("firebase");

using TokenAnswer = Pending<std::optional<QString>>;

// Settles answer with the service's token; every failure reads as none.
QCoro::Task<void> deliverIdToken(std::shared_ptr<FirebaseAuthService> service, std::shared_ptr<TokenAnswer> answer) {
  std::optional<QString> token;
  try {
    token = co_await service->getIdToken();
  } catch (...) {
    // Settled before the next call, which may throw; otherwise the waiter would sit out the whole
    // time limit.
    answer->set(std::nullopt);
    rethrowIfProgrammingError(kComponent);
    co_return;
  }
  if (token && token->isEmpty()) token.reset();
  answer->set(std::move(token));
}

}  // namespace

FirebaseTokenNotifier::FirebaseTokenNotifier(std::shared_ptr<FirebaseAuthService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
  build();
}

FirebaseTokenNotifier::~FirebaseTokenNotifier() = default;

void FirebaseTokenNotifier::setService(std::shared_ptr<FirebaseAuthService> service) {
  if (service == service_) return;
  disconnect(userLink_);
  // Outdates any answer that followUser still awaits from the old service.
  ++userRun_;
  service_ = std::move(service);
  build();
}

void FirebaseTokenNotifier::build() {
  if (!service_) {
    setToken(QString());
    return;
  }
  if (service_->isTestSubstitute()) {
    setToken(QString::fromLatin1(MockFirebaseAuthService::kSampleIdToken));
    return;
  }
  // Clears what the previous service left. No token is requested here: it stays empty until a user
  // change or refreshToken.
  setToken(QString());
  userLink_ = connect(service_.get(), &FirebaseAuthService::userChanged, this, &FirebaseTokenNotifier::onUserChanged);
}

void FirebaseTokenNotifier::onUserChanged(const std::optional<FirebaseAuthUser>& user) {
  // Raised for a sign-out too, so that a token still being fetched cannot reappear after it.
  ++userRun_;
  if (!user) {
    setToken(QString());
    return;
  }
  scope_.start(followUser());
}

QCoro::Task<void> FirebaseTokenNotifier::followUser() {
  // A later user change makes this answer stale.
  const int run = userRun_;
  // The local share keeps the service alive during the await, even if setService replaces it.
  std::shared_ptr<FirebaseAuthService> service = service_;
  std::optional<QString> token;
  try {
    token = co_await scope_(service->getIdToken());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    token.reset();
  }
  // If the fetch began at run 1 and a sign-out made it 2, this answer belongs to a past user.
  if (run != userRun_) co_return;
  setToken(token.value_or(QString()));
}

QCoro::Task<QString> FirebaseTokenNotifier::refreshToken() {
  std::shared_ptr<FirebaseAuthService> service = service_;
  if (!service) co_return QString();
  const std::optional<QString> token = co_await scope_(service->getIdToken());
  const QString text = token.value_or(QString());
  setToken(text);
  co_return text;
}

void FirebaseTokenNotifier::setToken(const QString& token) {
  if (token == token_) return;
  token_ = token;
  emit tokenChanged(token_);
}

QCoro::Task<std::optional<QString>> freshFirebaseIdToken(std::shared_ptr<FirebaseAuthService> service,
                                                         TimerSource& timers, qint64 limitMs) {
  if (!service) co_return std::nullopt;
  auto answer = TokenAnswer::create();
  // The timer holds its own share of answer; whichever side settles it first releases the await
  // below.
  const TimerSource::TimerId limit = timers.schedule(limitMs, [answer] { answer->set(std::nullopt); });
  // Detached, so a service that never answers cannot hold the caller beyond the limit.
  runDetached(deliverIdToken(std::move(service), answer));
  std::optional<QString> token = co_await *answer;
  timers.cancel(limit);
  co_return token;
}

}  // namespace lk
