#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/cancel_token.h"
#include "core/utils/task_scope.h"
#include "features/media/map/map_projection.h"
#include "features/media/map/tile_cache.h"

namespace lk {

class HttpClient;

// The map's tiles are this many bytes of decoded images at most (about 256 tiles).
inline constexpr qint64 kMapTileCacheBytes = 64ll * 1024 * 1024;

// Fetches the tiles the view wants from "{base}/{z}/{x}/{y}.png" through a client of
// its own (a tile server gets no NAS credentials), decodes them on a worker thread
// and keeps them in a byte-bounded cache. The tile server is outside input: a tile is
// read up to kMaxTileBytes within kTileTimeoutMs, and decoded only up to kMaxTileSide
// pixels a side. A tile that leaves the view has its request cancelled; a failed tile
// stays empty and is asked again only once it left the view and came back.
class TileLoader : public QObject {
  Q_OBJECT

public:
  static constexpr qint64 kMaxTileBytes = 1024 * 1024;
  static constexpr qint64 kTileTimeoutMs = 20000;
  // Tiles are 256 px; high-density servers send 512.
  static constexpr int kMaxTileSide = 1024;

  TileLoader(std::shared_ptr<HttpClient> client, QString baseUrl, qint64 cacheBytes = kMapTileCacheBytes,
             QObject* parent = nullptr);
  ~TileLoader() override;

  // The header every tile request carries.
  static QByteArray userAgent();
  QString tileUrl(const TileId& key) const;

  // The tiles in view now (x wrapped or not); everything else in flight is cancelled.
  void setWanted(const QList<TileId>& tiles);
  // The decoded tile, null when not (yet) there.
  const QImage* tile(const TileId& tile);

  int inFlight() const { return int(pending_.size()); }
  const TileCache& cache() const { return cache_; }

signals:
  void tileReady(lk::TileId key);

private:
  QCoro::Task<void> load(TileId key, CancelToken cancel);

  std::shared_ptr<HttpClient> client_;
  QString baseUrl_;
  TileCache cache_;
  QHash<TileId, CancelToken> pending_;
  QSet<TileId> failed_;
  TaskScope scope_;
};

}  // namespace lk
