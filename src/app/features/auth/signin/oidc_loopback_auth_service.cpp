/*
 * Signs in to a NAS through the browser: signIn() collects the install fields, hands
 * runLoopbackHandoff() a way to build the login address, and parses the object that comes back.
 * Posts are judged in two steps: a text `status` is enough for a 200, while the other members are
 * checked in fromJson(), after the browser has its answer. running_ holds weak pointers to the
 * waits, through which the destructor fails those still open.
 */
#include "features/auth/signin/oidc_loopback_auth_service.h"

#include <QJsonValue>

#include <algorithm>
#include <exception>

#include "core/utils/json/json_read.h"
#include "features/auth/signin/loopback_handoff.h"

namespace lk {
namespace {

// Starts from an empty QUrl, so the base's path, query, fragment and user info are all left
// behind. A base without a port gives -1, which leaves the port unset here too.
QUrl withPath(const QUrl& base, const QString& path) {
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  url.setPort(base.port());
  url.setPath(path);
  return url;
}

// The match is case-sensitive, and an absent text equals none of the names, so both "OK" and a
// missing status end as `error`.
OIDCCompletionStatus statusFrom(const std::optional<QString>& text) {
  if (text == QLatin1String("ok")) return OIDCCompletionStatus::ok;
  if (text == QLatin1String("pending")) return OIDCCompletionStatus::pending;
  if (text == QLatin1String("totp_required")) return OIDCCompletionStatus::totpRequired;
  if (text == QLatin1String("totp_setup_required")) return OIDCCompletionStatus::totpSetupRequired;
  return OIDCCompletionStatus::error;
}

}  // namespace

OIDCCompletionPayload OIDCCompletionPayload::fromJson(const QJsonObject& json) {
  OIDCCompletionPayload p;
  p.status = statusFrom(json_read::text(json, QStringLiteral("status")));
  p.message = json_read::text(json, QStringLiteral("message"));
  p.accessToken = json_read::text(json, QStringLiteral("access_token"));
  p.refreshToken = json_read::text(json, QStringLiteral("refresh_token"));
  p.registryKey = json_read::text(json, QStringLiteral("registry_key"));
  p.totpToken = json_read::text(json, QStringLiteral("totp_token"));
  // Read for their type only.
  for (const char* name : {"role", "user_id", "device_id", "state"}) json_read::text(json, QString::fromLatin1(name));
  return p;
}

QUrl buildOIDCCallbackRedirectUri(const QUrl& nasBase) {
  return withPath(nasBase, QStringLiteral("/api/v1/auth/oidc/callback"));
}

OIDCLoopbackAuthService::OIDCLoopbackAuthService(InstallFields installFields, UrlOpener openUrl, TimerSource& timers,
                                                 qint64 waitMs)
    : installFields_(std::move(installFields)), openUrl_(std::move(openUrl)), timers_(timers), waitMs_(waitMs) {}

OIDCLoopbackAuthService::~OIDCLoopbackAuthService() {
  // Waiting sign-ins close their servers now, not at their time-out.
  for (const auto& weak : running_)
    if (auto wait = weak.lock()) wait->fail(std::make_exception_ptr(OwnerGone{}));
}

QUrl OIDCLoopbackAuthService::loginAddress(const QUrl& nasBase, quint16 port, const QString& state,
                                           const QJsonObject& installFields, const QString& otp) {
  // QUrlQuery leaves "+" as it is, which a server reads as a space: encode each value here.
  QList<std::pair<QString, QString>> items{
      {QStringLiteral("redirect_uri"), buildOIDCCallbackRedirectUri(nasBase).toString(QUrl::FullyEncoded)},
      {QStringLiteral("port"), QString::number(port)},
      {QStringLiteral("state"), state},
  };
  // A field that is absent is left out of the query altogether, not sent empty.
  for (const char* name : {"install_id", "install_label"}) {
    const QString key = QString::fromLatin1(name);
    if (installFields.contains(key)) items.append({key, installFields.value(key).toString()});
  }
  if (!otp.isEmpty()) items.append({QStringLiteral("otp"), otp});
  QByteArray query;
  for (const auto& [name, value] : items) {
    if (!query.isEmpty()) query += '&';
    // For example, install_id "id+1/x" becomes install_id=id%2B1%2Fx.
    query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  QUrl url = withPath(nasBase, QStringLiteral("/api/v1/auth/oidc/login"));
  // The query is already encoded: TolerantMode keeps its %2B, where DecodedMode would turn the
  // percent sign itself into %25.
  url.setQuery(QString::fromLatin1(query), QUrl::TolerantMode);
  return url;
}

QCoro::Task<OIDCCompletionPayload> OIDCLoopbackAuthService::signIn(QUrl nasBase, QString otp) {
  const QJsonObject fields = co_await scope_(installFields_());
  auto done = Pending<QJsonObject>::create();
  // Finished sign-ins leave expired entries; clearing them here keeps the list from growing with
  // each new one.
  std::erase_if(running_, [](const auto& weak) { return weak.expired(); });
  running_.push_back(done);

  LoopbackHandoff handoff;
  handoff.allowedOrigin = webOriginOf(nasBase);
  // Captured by value, because the address is built later, inside the hand-off's own coroutine.
  handoff.address = [nasBase, fields, otp](quint16 port, const QString& state) {
    return loginAddress(nasBase, port, state, fields, otp);
  };
  // Any text will do: a "denied" is a result too, answered with 200 and reported as `error`.
  handoff.isResult = [](const QJsonObject& payload) {
    return json_read::asText(payload.value(QStringLiteral("status"))).has_value();
  };
  handoff.timeoutText = QString::fromLatin1(kTimedOut);
  handoff.waitMs = waitMs_;
  const QJsonObject posted = co_await scope_(runLoopbackHandoff(std::move(handoff), done, openUrl_, timers_));
  co_return OIDCCompletionPayload::fromJson(posted);
}

}  // namespace lk
