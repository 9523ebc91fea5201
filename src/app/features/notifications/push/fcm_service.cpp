/*
 * Links the platform's push messaging with the active NAS and the notification list. A token comes
 * from registerOnLogin or from a refresh signal, is remembered in token_ and is then posted to the
 * NAS by postToken. Foreground messages take the other path: they are shown through the notifier
 * and then appended as rows. The entry points that touch messaging first check platformSupported
 * and the messaging pointer, and listen has to be called before signals have an effect.
 */
#include "features/notifications/push/fcm_service.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/notifications/local_notifier.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/timer_source.h"
#include "features/notifications/push/push_target.h"

namespace lk {

namespace {

void logError(const QString& message) {
  bugReportLog(QString::fromLatin1(FcmService::kComponent), QStringLiteral("error"), message);
}

}  // namespace

FcmService::FcmService(FcmServiceDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Lets the message type be carried as an argument of queued signal connections.
  qRegisterMetaType<FcmRemoteMessage>();
}

FcmService::~FcmService() { dispose(); }

bool FcmService::platformSupported() const {
  const FcmPlatform& p = deps_.platform;
  if (p.isDesktop) return false;
  // On the web both a secure context and a key are required; an unset secureContext function
  // counts as no.
  if (p.isWeb) return p.secureContext && p.secureContext() && !p.vapidKey.isEmpty();
  return true;
}

void FcmService::listen() {
  if (!platformSupported() || !deps_.messaging) return;
  // An empty handle is false, so a second listen adds no second subscription, which would post
  // each token twice.
  if (!refreshes_) {
    refreshes_ = connect(deps_.messaging, &FcmMessaging::tokenRefreshed, this, [this](const QString& token) {
      // Remembered before the post, so sign-out can still hand over the token when the NAS could
      // not be reached.
      token_ = token;
      scope_.start(postToken(token));
    });
  }
  if (!messages_) {
    messages_ = connect(deps_.messaging, &FcmMessaging::foregroundMessage, this,
                        [this](const FcmRemoteMessage& message) { scope_.start(handleForegroundMessage(message)); });
  }
}

// Also run by the destructor, so it may run twice; disconnecting an empty handle has no effect.
// Clearing the handles makes listening() false and lets listen subscribe again.
void FcmService::dispose() {
  disconnect(refreshes_);
  disconnect(messages_);
  refreshes_ = {};
  messages_ = {};
}

QCoro::Task<void> FcmService::registerOnLogin() {
  if (!platformSupported() || !deps_.messaging) co_return;
  std::optional<QString> token;
  try {
    co_await scope_(deps_.messaging->requestPermission());
    auto got = co_await scope_(deps_.messaging->getToken());
    token = std::move(got);
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    logError(QStringLiteral("registerOnLogin failed: ") + failureLogText(std::current_exception()));
    co_return;
  }
  // No token or an empty one ends the registration quietly and leaves an earlier token_ in place.
  if (!token || token->isEmpty()) co_return;
  token_ = *token;
  co_await scope_(postToken(*token));
}

QCoro::Task<std::optional<QString>> FcmService::currentTokenForLogout() {
  if (!platformSupported() || !deps_.messaging) co_return std::nullopt;
  // A remembered token is returned without asking the messaging service. One fetched below is only
  // returned, not stored in token_.
  if (token_) co_return std::optional<QString>(token_);
  try {
    auto token = co_await scope_(deps_.messaging->getToken());
    co_return token;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
  }
  co_return std::nullopt;
}

QString FcmService::platformName() const {
  if (deps_.platform.isWeb) return QStringLiteral("web");
  if (deps_.platform.isIOS) return QStringLiteral("ios");
  return QStringLiteral("android");
}

QCoro::Task<void> FcmService::sendToken(QString token) {
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  // Thrown rather than returned, so postToken logs a missing connection in the same way as a
  // failed request.
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("token"), token);
  body.insert(QStringLiteral("platform"), platformName());
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/notifications/push-token"),
                                          HttpBody::fromBytes(body.toText(), "application/json"));
  // The response is not looked at; a failure reaches postToken as an exception from the awaited
  // task.
  QCoro::Task<HttpResponse> sending = nasFetch(std::move(client), std::move(request));
  co_await std::move(sending);
}

QCoro::Task<void> FcmService::postToken(QString token) {
  try {
    co_await scope_(sendToken(std::move(token)));
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    logError(QStringLiteral("push-token registration failed: ") + failureLogText(std::current_exception()));
  }
}

QCoro::Task<void> FcmService::handleForegroundMessage(FcmRemoteMessage message) {
  const QString title = message.title.value_or(QString());
  const QString body = message.body.value_or(QString());
  // A message with neither title nor body, such as one carrying only data, is neither shown nor
  // listed. One of the two is enough to go on.
  if (title.isEmpty() && body.isEmpty()) co_return;
  const PushTarget target = PushTarget::fromData(message.data);
  if (LocalNotifier* notifier = deps_.notifier ? deps_.notifier() : nullptr) {
    // The route in a local first: a temporary under co_await is destroyed twice on GCC 12.
    const std::optional<QString> route = target.payload();
    QCoro::Task<void> showing = notifier->show(title, body, LocalNotificationChannel::serverPush, route);
    co_await scope_(std::move(showing));
  }
  // Read once, after the notification has been shown, so a generated id and createdAt describe the
  // same moment.
  const QDateTime now = deps_.timers->now();
  AppNotification row;
  // The message's own id is preferred. Otherwise the clock supplies one, milliseconds times 1000:
  // 1700000000000 ms becomes "fcm-1700000000000000".
  row.id = message.messageId && !message.messageId->isEmpty()
               ? *message.messageId
               : QStringLiteral("fcm-") + QString::number(now.toMSecsSinceEpoch() * 1000);
  row.subject = title;
  row.body = body;
  row.createdAt = now.toLocalTime();
  row.tone = AppStatusTone::info;
  row.read = false;
  // Marks the row as made on the client, not loaded from the server's history.
  row.fromServer = false;
  row.nasId = target.nasId;
  row.dest = target.dest;
  if (deps_.append) deps_.append(std::move(row));
}

}  // namespace lk
