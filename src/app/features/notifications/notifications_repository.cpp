/*
 * Turns calls for history pages, the unread count and read marks into HTTP requests, and JSON
 * replies into values. Each call builds its request, locks the weakly held client, awaits nasFetch
 * and parses the reply if it needs one. Nothing is cached or changed between calls, so they need
 * no particular order.
 */
#include "features/notifications/notifications_repository.h"

#include <QJsonObject>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

HttpRequest readRequest(const QJsonObject& body) {
  return HttpRequest::post(QStringLiteral("/api/v1/notifications/read"), HttpBody::fromJson(body));
}

}  // namespace

std::shared_ptr<HttpClient> NotificationsRepository::client() const {
  // Locked anew for each call, because the repository does not keep a replaced client alive. The
  // throw happens inside the calling coroutine's body, so callers meet it when they await the
  // task.
  std::shared_ptr<HttpClient> client = client_.lock();
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

QCoro::Task<NotificationHistoryPage> NotificationsRepository::listHistory(int page) {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/notifications"));
  request.query.append({QStringLiteral("page"), QString::number(page)});
  QCoro::Task<HttpResponse> sending = nasFetch(client(), std::move(request));
  const HttpResponse response = co_await std::move(sending);
  // nasId_ and timers_ are read after the wait, so the repository must live until the task ends.
  // now() is taken when the reply has arrived, not when the request was sent.
  co_return NotificationHistoryPage::fromJson(response.json, nasId_, timers_.now());
}

QCoro::Task<qint64> NotificationsRepository::unreadCount() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/notifications/unread-count"));
  QCoro::Task<HttpResponse> sending = nasFetch(client(), std::move(request));
  const HttpResponse response = co_await std::move(sending);
  co_return unreadCountFromJson(response.json);
}

QCoro::Task<void> NotificationsRepository::markRead(QString id) {
  QJsonObject body;
  body.insert(QStringLiteral("id"), id);
  QCoro::Task<HttpResponse> sending = nasFetch(client(), readRequest(body));
  co_await std::move(sending);
}

QCoro::Task<void> NotificationsRepository::markAllRead() {
  QJsonObject body;
  body.insert(QStringLiteral("all"), true);
  QCoro::Task<HttpResponse> sending = nasFetch(client(), readRequest(body));
  co_await std::move(sending);
}

}  // namespace lk
