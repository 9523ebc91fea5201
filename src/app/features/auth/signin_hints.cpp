/*
 * Decides which NAS a sign-in hint means, builds the addresses and texts that hand a step to the
 * web app, and asks a NAS whether it is unclaimed. nasHandoffHost picks the host that the address
 * builders put in the query, and nasOriginUnclaimed needs such a host before it lets
 * fetchNasOriginUnclaimed send a request. Hosts are compared without regard to case, and a port
 * never takes part.
 */
#include "features/auth/signin_hints.h"

#include <QJsonObject>
#include <QUrlQuery>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

constexpr qint64 kClaimInfoLimitMs = 5000;

// The host of a text that may lack its scheme, in lower case; empty when none.
QString hostOf(const QString& text) {
  if (text.isEmpty()) return QString();
  const QString withScheme = text.contains(QLatin1String("://")) ? text : QLatin1String("https://") + text;
  const QUrl url(withScheme, QUrl::StrictMode);
  if (!url.isValid()) return QString();
  return url.host().toLower();
}

QUrl handoffUrl(const QString& webAppHost, const QString& nasHost, const std::optional<HandoffStep>& step) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(webAppHost);
  url.setPath(QStringLiteral("/"));
  QUrlQuery query;
  // QUrlQuery escapes a delimiter inside the value, so a host text with "&" in it stays one item.
  query.addQueryItem(QStringLiteral("nas"), nasHost);
  if (step) query.addQueryItem(QStringLiteral("next"), handoffStepText(*step));
  url.setQuery(query);
  return url;
}

QCoro::Task<bool> askClaimInfo(std::shared_ptr<HttpClient> client, QUrl origin) {
  HttpRequest request = HttpRequest::get(joinUrl(origin, QStringLiteral("/api/v1/device/claim-info")).toString());
  request.totalTimeoutMs = kClaimInfoLimitMs;
  const HttpResponse response = co_await client->fetch(std::move(request));
  // The status is checked before the body, so an error answer that happens to say "unclaimed"
  // still gives false.
  if (response.status != 200 || !response.json.isObject()) co_return false;
  const std::optional<QString> status = json_read::asText(response.json.toObject().value(QLatin1String("status")));
  // An empty optional never equals a value, so a status that could not be read as text gives
  // false.
  co_return status == QStringLiteral("unclaimed");
}

}  // namespace

QString handoffStepText(HandoffStep step) {
  switch (step) {
    case HandoffStep::e2eeRecovery:
      return QStringLiteral("e2ee-recovery");
    case HandoffStep::deleteAccount:
      return QStringLiteral("delete-account");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that warns
  // about unhandled enumerators points here when a step is added.
  return QString();
}

// Searches through handoffStepText, so both directions share one spelling. A new step must also be
// added to this list, or its text is not recognised. The match is case-sensitive.
std::optional<HandoffStep> handoffStepFromText(const QString& text) {
  for (HandoffStep step : {HandoffStep::e2eeRecovery, HandoffStep::deleteAccount}) {
    if (handoffStepText(step) == text) return step;
  }
  return std::nullopt;
}

bool profileMatchesHost(const ConnectionProfile& profile, const QString& hint) {
  const QString h = hint.toLower();
  // Needed because hostOf gives an empty text for an unset address: without this return, an empty
  // hint would equal it and match a profile that has no tunnel.
  if (h.isEmpty()) return false;
  if (hostOf(profile.cloudflare.url) == h || hostOf(profile.customDomain.domain) == h) return true;
  for (const QString& ip : profile.lan.ips) {
    if (ip.toLower() == h) return true;
  }
  return false;
}

std::optional<QString> nasHandoffHost(const std::optional<QUrl>& servingOrigin, const QStringList& ownHosts) {
  if (!servingOrigin) return std::nullopt;
  const QString host = servingOrigin->host().toLower();
  if (host.isEmpty() || ownHosts.contains(host, Qt::CaseInsensitive)) return std::nullopt;
  return host;
}

QUrl signInHandoffUrl(const QString& webAppHost, const QString& nasHost) {
  return handoffUrl(webAppHost, nasHost, std::nullopt);
}

QUrl phoneStepHandoffUrl(const QString& webAppHost, const QString& nasHost, HandoffStep step) {
  return handoffUrl(webAppHost, nasHost, step);
}

// The parameters are taken by value since the coroutine may outlast the caller's arguments; timers
// is only referenced and must outlive the task.
QCoro::Task<bool> fetchNasOriginUnclaimed(QUrl origin, std::shared_ptr<HttpClient> client, TimerSource& timers) {
  // Set only when the client is made here, so that a client passed in by the caller is left open.
  std::shared_ptr<HttpClient> own;
  if (!client) {
    HttpClientOptions options;
    options.baseUrl = origin;
    own = HttpClient::create(options, timers);
    client = own;
  }
  bool unclaimed = false;
  try {
    unclaimed = co_await askClaimInfo(client, origin);
  } catch (...) {
    // A failure that is not rethrown here leaves unclaimed false: a NAS that cannot be reached is
    // not reported as unclaimed.
    rethrowIfProgrammingError(QStringLiteral("auth"));
  }
  if (own) own->close();
  co_return unclaimed;
}

QCoro::Task<bool> nasOriginUnclaimed(std::optional<QUrl> servingOrigin, std::optional<QString> handoffHost,
                                     std::shared_ptr<HttpClient> client, TimerSource& timers) {
  if (!servingOrigin || !handoffHost) co_return false;
  const bool unclaimed = co_await fetchNasOriginUnclaimed(*servingOrigin, std::move(client), timers);
  co_return unclaimed;
}

PhoneStepHandoffTexts phoneStepHandoffTexts(const QString& webAppHost, HandoffStep step, bool servedOverHttp) {
  PhoneStepHandoffTexts texts;
  const QString ending = step == HandoffStep::deleteAccount
                             ? QStringLiteral("you'll be taken straight to deleting your account.")
                             : QStringLiteral("you'll be taken straight to unlocking this NAS with your phone.");
  texts.message = QStringLiteral("We can't text a code from this NAS's own web address. The code is sent from ") +
                  webAppHost + QStringLiteral(". Continue there, sign in if asked, and ") + ending;
  texts.buttonLabel = QStringLiteral("Continue to ") + webAppHost;
  // Otherwise remoteNote stays unset, which tells the screen that there is no note to show.
  if (servedOverHttp)
    texts.remoteNote = QStringLiteral("From ") + webAppHost +
                       QStringLiteral(" you'll reach this NAS only if its remote access is turned on.");
  return texts;
}

}  // namespace lk
