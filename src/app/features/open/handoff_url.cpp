/*
 * Turns the NAS's reply to a hand-off request into a complete URL that a client without
 * credentials can fetch. The path and expiry are read from the JSON, then compose picks the base:
 * a direct route keeps the client's own, while a P2P session base is replaced by one from the P2P
 * library. Malformed replies end in JsonFormatError, and a P2P route without a usable base in
 * HandoffUnavailable.
 */
#include "features/open/handoff_url.h"

#include <QJsonValue>
#include <QUrl>

#include "core/http/http_client.h"
#include "core/p2p/p2p_client.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString withoutTrailingSlashes(QString text) {
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

class OpenHandoffLinks final : public HandoffLinks {
public:
  QString pathOf(const QJsonObject& reply) const override { return handoff_url::pathOf(reply); }
  std::optional<QDateTime> expiryOf(const QJsonObject& reply) const override { return handoff_url::expiryOf(reply); }
  QCoro::Task<QString> compose(std::shared_ptr<P2PClient> p2p, std::shared_ptr<HttpClient> client,
                               std::optional<QDateTime> expiry, QString fileId, std::optional<QString> nasId,
                               QString path) override {
    // The composer lives in this coroutine's frame, so its task has to be awaited here; returned
    // unawaited, it would outlive the composer it reads from.
    const HandoffUrlComposer composer(std::move(p2p));
    QString url =
        co_await composer.compose(*client, std::move(expiry), std::move(fileId), std::move(nasId), std::move(path));
    co_return url;
  }
};

}  // namespace

QString handoff_url::pathOf(const QJsonObject& reply) {
  const QJsonValue path = reply.value(QLatin1String("path"));
  if (path.isString()) {
    QString text = path.toString();
    // As a URL reference, a text beginning with "//" names another host.
    if (text.startsWith(u'/') && !text.startsWith(QLatin1String("//"))) return text;
  }
  throw JsonFormatError(QStringLiteral("handoff response has no usable path"));
}

std::optional<QDateTime> handoff_url::expiryOf(const QJsonObject& reply) {
  const QJsonValue value = reply.value(QLatin1String("expires_at"));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) throw JsonFormatError(QStringLiteral("expires_at is not text"));
  const QString text = value.toString();
  if (text.isEmpty()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  // An unreadable time counts as none, which a direct route tolerates but a P2P route turns into
  // HandoffUnavailable.
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

bool isP2pSessionBase(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString host = parsed.host();
  // QUrl gives an IPv6 host without its brackets, so "[::1]" is compared as "::1".
  if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") && host != QLatin1String("::1"))
    return false;
  // "/tok/" splits into "", "tok" and "", which is a session; "/" gives only empty parts, which is
  // not.
  const QStringList segments = parsed.path().split(u'/');
  for (const QString& segment : segments) {
    if (!segment.isEmpty()) return true;
  }
  return false;
}

QCoro::Task<QString> HandoffUrlComposer::compose(const HttpClient& client, std::optional<QDateTime> expiry,
                                                 QString fileId, std::optional<QString> nasId, QString path) const {
  const QString base = withoutTrailingSlashes(client.baseUrl().toString(QUrl::FullyEncoded));
  if (!isP2pSessionBase(base)) co_return base + path;
  const QString key = nasId.value_or(QString());
  const std::optional<P2PSession> session = p2p_ ? p2p_->sessionFor(key) : std::nullopt;
  // The base must belong to this very session; one from another session, or with an old token, is
  // refused before the library is asked.
  if (!session || !expiry || base != session->loopbackBase()) throw HandoffUnavailable();
  std::optional<QString> handoffBase;
  try {
    handoffBase = co_await p2p_->handoffBase(key, fileId, *expiry);
  } catch (const std::exception&) {
    throw HandoffUnavailable();
  }
  if (!handoffBase || handoffBase->isEmpty()) throw HandoffUnavailable();
  co_return withoutTrailingSlashes(*handoffBase) + path;
}

std::shared_ptr<HandoffLinks> makeHandoffLinks() { return std::make_shared<OpenHandoffLinks>(); }

}  // namespace lk
