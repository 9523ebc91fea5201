/*
 * Runs one browser round trip: it starts the callback server, opens an address holding the
 * server's port and a fresh state, then suspends until `done` is settled by an accepted post, the
 * deadline or another holder of the pointer. The server's check lets a post through only if its
 * state matches and the caller's isResult agrees.
 */
#include "features/auth/signin/loopback_handoff.h"

#include <exception>

#include "core/utils/json/json_read.h"
#include "core/utils/secure_random.h"
#include "features/auth/signin/loopback_callback_server.h"
#include "features/auth/signin/sign_in_errors.h"

namespace lk {

QString webOriginOf(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString host = url.host(QUrl::FullyEncoded).toLower();
  // QUrl gives an IPv6 host without brackets, but an origin needs them: ::1 becomes [::1].
  if (host.contains(u':')) host = u'[' + host + u']';
  QString origin = scheme + QLatin1String("://") + host;
  // https on 443 loses its port and on 8443 keeps it; with another scheme an explicit port stays.
  const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
  if (url.port() != -1 && url.port() != defaultPort) origin += u':' + QString::number(url.port());
  return origin;
}

bool postedStateMatches(const QJsonObject& payload, const QByteArray& state) {
  const std::optional<QString> posted = json_read::asText(payload.value(QStringLiteral("state")));
  return posted && constantTimeEquals(posted->toUtf8(), state);
}

QCoro::Task<QJsonObject> runLoopbackHandoff(LoopbackHandoff handoff, std::shared_ptr<Pending<QJsonObject>> done,
                                            UrlOpener open, TimerSource& timers) {
  const QString state = secureRandomToken(32);
  const QByteArray stateBytes = state.toUtf8();
  auto isResult = handoff.isResult;
  LoopbackCallbackServer server(
      handoff.allowedOrigin,
      [stateBytes, isResult](const QJsonObject& payload) {
        return postedStateMatches(payload, stateBytes) && isResult(payload);
      },
      [done](const QJsonObject& payload) { done->set(payload); }, timers);
  server.listen();

  Timer deadline(timers);
  const QString timeoutText = handoff.timeoutText;
  // Started before the browser is opened, so a slow launch uses up part of waitMs.
  deadline.startSingleShot(handoff.waitMs,
                           [done, timeoutText] { done->fail(std::make_exception_ptr(SignInTimeout(timeoutText))); });

  std::exception_ptr failure;
  QJsonObject payload;
  try {
    const QUrl address = handoff.address(server.port(), state);
    const bool opened = co_await open(address);
    if (!opened) throw SignInError(QString::fromLatin1(kBrowserOpenFailed));
    payload = co_await done->wait();
  } catch (...) {
    // Held back so that success and failure share the same clean-up below.
    failure = std::current_exception();
  }
  deadline.stop();
  server.close();
  if (failure) std::rethrow_exception(failure);
  co_return payload;
}

}  // namespace lk
