#include "features/media/map/tile_loader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace lk {

TileLoader::TileLoader(QNetworkAccessManager& network, QString baseUrl, qint64 cacheBytes, QObject* parent)
    : QObject(parent), network_(network), baseUrl_(std::move(baseUrl)), cache_(cacheBytes) {
  while (baseUrl_.endsWith(u'/')) baseUrl_.chop(1);
}

TileLoader::~TileLoader() {
  for (QNetworkReply* reply : std::as_const(pending_)) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

QByteArray TileLoader::userAgent() { return QByteArrayLiteral("LarkspenTileMap/1.0 (com.larkspen.app)"); }

QString TileLoader::tileUrl(const TileId& key) const {
  return QStringLiteral("%1/%2/%3/%4.png").arg(baseUrl_).arg(key.z).arg(key.x).arg(key.y);
}

void TileLoader::setWanted(const QList<TileId>& tiles) {
  QSet<TileId> wanted;
  QList<TileId> order;
  for (const TileId& t : tiles) {
    const TileId key = tileKey(t);
    if (!wanted.contains(key)) order.append(key);
    wanted.insert(key);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    QNetworkReply* reply = it.value();
    it = pending_.erase(it);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  // Out of view once: a failed tile may be asked again.
  for (auto it = failed_.begin(); it != failed_.end();) it = wanted.contains(*it) ? std::next(it) : failed_.erase(it);
  if (baseUrl_.isEmpty()) return;
  for (const TileId& key : order) {
    if (pending_.contains(key) || failed_.contains(key) || cache_.contains(key)) continue;
    QNetworkRequest request{QUrl(tileUrl(key))};
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    pending_.insert(key, reply);
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] { finished(key, reply); });
  }
}

const QImage* TileLoader::tile(const TileId& t) { return cache_.find(tileKey(t)); }

void TileLoader::finished(const TileId& key, QNetworkReply* reply) {
  reply->deleteLater();
  if (pending_.value(key) != reply) return;
  pending_.remove(key);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QImage image;
  if (reply->error() == QNetworkReply::NoError && status == 200) image.loadFromData(reply->readAll());
  if (image.isNull()) {
    failed_.insert(key);
    return;
  }
  cache_.insert(key, std::move(image));
  emit tileReady(key);
}

}  // namespace lk
