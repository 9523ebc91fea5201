/*
 * Turns the set of tiles in view into image requests and a cache of decoded pictures. setWanted()
 * reconciles the new view with the requests in flight and the failures, then starts one load() per
 * tile that is still needed. load() fetches, hands the bytes to a worker thread and, back in the
 * loader, files the outcome under the cache or the failures before announcing a success.
 */
#include "features/media/map/tile_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/http/http_client.h"

namespace lk {

namespace {

// On a worker thread: the picture, or null when it is none or larger than a tile can be.
QImage decodeTile(QByteArray bytes) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  // The declared size is checked before read() decodes any pixels: a picture 2048 wide exceeds
  // 1024 and comes back null, as does one whose size cannot be told.
  if (!size.isValid() || size.width() > TileLoader::kMaxTileSide || size.height() > TileLoader::kMaxTileSide) return {};
  return reader.read();
}

QCoro::Task<QImage> decodedOffThread(QByteArray bytes) {
  QFuture<QImage> decoding = QtConcurrent::run(decodeTile, std::move(bytes));
  QImage image = co_await decoding;
  co_return image;
}

}  // namespace

TileLoader::TileLoader(std::shared_ptr<HttpClient> client, QString baseUrl, qint64 cacheBytes, QObject* parent)
    : QObject(parent), client_(std::move(client)), baseUrl_(std::move(baseUrl)), cache_(cacheBytes) {
  while (baseUrl_.endsWith(u'/')) baseUrl_.chop(1);
}

TileLoader::~TileLoader() {
  // This body runs while all members still exist; scope_, declared last, is then the first to be
  // destroyed.
  for (CancelToken& cancel : pending_) cancel.cancel(QStringLiteral("map gone"));
}

QByteArray TileLoader::userAgent() { return QByteArrayLiteral("LarkspenTileMap/1.0 (com.larkspen.app)"); }

QString TileLoader::tileUrl(const TileId& key) const {
  return QStringLiteral("%1/%2/%3/%4.png").arg(baseUrl_).arg(key.z).arg(key.x).arg(key.y);
}

void TileLoader::setWanted(const QList<TileId>& tiles) {
  QSet<TileId> wanted;
  QList<TileId> order;
  for (const TileId& t : tiles) {
    // Tiles that share a key are requested once, in the order in which they were first listed.
    const TileId key = tileKey(t);
    if (!wanted.contains(key)) order.append(key);
    wanted.insert(key);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    // The token is copied because erase() destroys the stored one. The entry is gone before
    // cancel() runs, so the cancelled load() cannot count the tile as failed.
    CancelToken cancel = it.value();
    it = pending_.erase(it);
    cancel.cancel(QStringLiteral("tile left the view"));
  }
  // Out of view once: a failed tile may be asked again.
  for (auto it = failed_.begin(); it != failed_.end();) it = wanted.contains(*it) ? std::next(it) : failed_.erase(it);
  if (baseUrl_.isEmpty() || !client_) return;
  for (const TileId& key : order) {
    if (pending_.contains(key) || failed_.contains(key) || cache_.contains(key)) continue;
    CancelToken cancel;
    pending_.insert(key, cancel);
    scope_.start(load(key, cancel));
  }
}

const QImage* TileLoader::tile(const TileId& t) { return cache_.find(tileKey(t)); }

QCoro::Task<void> TileLoader::load(TileId key, CancelToken cancel) {
  HttpRequest request = HttpRequest::get(tileUrl(key));
  request.responseType = ResponseType::bytes;
  request.maxBodyBytes = kMaxTileBytes;
  request.totalTimeoutMs = kTileTimeoutMs;
  request.validateStatus = [](int status) { return status == 200; };
  request.headers.set("User-Agent", userAgent());
  request.extra.insert(QString::fromLatin1(kNoAuthOption), true);
  request.cancelToken = cancel;
  QImage image;
  try {
    HttpResponse response = co_await scope_(client_->fetch(std::move(request)));
    QImage decoded = co_await scope_(decodedOffThread(std::move(response.body)));
    image = std::move(decoded);
  } catch (const HttpFailure&) {
    // An empty square, as any tile that does not come.
  }
  // The token is compared and not just the key: a tile that left and came back is pending again
  // under a fresh token, which an older load() must not remove.
  if (!(pending_.value(key) == cancel)) co_return;  // left the view meanwhile
  pending_.remove(key);
  if (image.isNull()) {
    failed_.insert(key);
    co_return;
  }
  // Stored before the signal, so a slot can already fetch the picture with tile().
  cache_.insert(key, std::move(image));
  emit tileReady(key);
}

}  // namespace lk
