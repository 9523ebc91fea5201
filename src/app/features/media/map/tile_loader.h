#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "features/media/map/map_projection.h"
#include "features/media/map/tile_cache.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace lk {

// The map's tiles are this many bytes of decoded images at most (about 256 tiles).
inline constexpr qint64 kMapTileCacheBytes = 64ll * 1024 * 1024;

// Fetches the tiles the view wants from "{base}/{z}/{x}/{y}.png" on a plain network
// manager (a tile server gets no NAS credentials) and keeps them in a byte-bounded
// cache. A tile that leaves the view has its request aborted; a failed tile stays
// empty and is asked again only once it left the view and came back.
class TileLoader : public QObject {
  Q_OBJECT

public:
  TileLoader(QNetworkAccessManager& network, QString baseUrl, qint64 cacheBytes = kMapTileCacheBytes,
             QObject* parent = nullptr);
  ~TileLoader() override;

  // The header every tile request carries.
  static QByteArray userAgent();
  QString tileUrl(const TileId& key) const;

  // The tiles in view now (x wrapped or not); everything else in flight is aborted.
  void setWanted(const QList<TileId>& tiles);
  // The decoded tile, null when not (yet) there.
  const QImage* tile(const TileId& tile);

  int inFlight() const { return int(pending_.size()); }
  const TileCache& cache() const { return cache_; }

signals:
  void tileReady(lk::TileId key);

private:
  void finished(const TileId& key, QNetworkReply* reply);

  QNetworkAccessManager& network_;
  QString baseUrl_;
  TileCache cache_;
  QHash<TileId, QNetworkReply*> pending_;
  QSet<TileId> failed_;
};

}  // namespace lk
