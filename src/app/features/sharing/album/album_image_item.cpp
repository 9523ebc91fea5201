/*
 * Fetches a picture over HTTP, decodes it near the size it is shown at and paints it centred in
 * the item. The setters for address, key and client only queue work; updatePolish then starts a
 * numbered run, load fetches and decodes for that run, and paint draws what load left in image_. A
 * run whose number is no longer run_ is stale, so load compares the two after its waits and drops
 * late answers. Without a client handle, which exists only once its owner has completed with kit
 * services, an item stays Null.
 */
#include "features/sharing/album/album_image_item.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

struct Picture {
  QImage image;
  QSize stored;  // upright
};

// Decodes upright (EXIF orientation), no larger than the box needs.
Picture decodeFor(QByteArray bytes, QSize box, bool cover) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  Picture out;
  // The reader gives the size before the EXIF turn, and scaling also happens before it. For a
  // quarter turn the box is therefore transposed: 300x400 is compared as 400x300.
  const QSize stored = reader.size();
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  if (stored.isValid() && !box.isEmpty()) {
    const QSize want = turned ? box.transposed() : box;
    const double sx = double(want.width()) / stored.width();
    const double sy = double(want.height()) / stored.height();
    // Cover takes the larger ratio so both sides fill the box, contain the smaller. Stored
    // 4000x3000 in a 300x300 box gives 0.075 and 0.1: cover decodes at 400x300, contain at
    // 300x225. The cap at 1.0 avoids enlarging here; paint does that.
    const double scale = std::min(1.0, cover ? std::max(sx, sy) : std::min(sx, sy));
    if (scale < 1.0)
      reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * scale))),
                                 std::max(1, int(std::lround(stored.height() * scale)))));
  }
  out.image = reader.read();
  // Reports the full stored size, not the scaled one. When the header gave no size nothing was
  // scaled, so the decoded image's own size serves.
  if (!out.image.isNull()) out.stored = stored.isValid() ? (turned ? stored.transposed() : stored) : out.image.size();
  return out;
}

// Reads only the size, not the pixels. The product is taken in 64 bits because two large int sides
// could overflow.
bool smallPicture(QByteArray bytes) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const QSize stored = QImageReader(&buffer).size();
  return !stored.isValid() || qint64(stored.width()) * stored.height() <= AlbumImageItem::kInlineDecodePixels;
}

// Wraps the future in a task, so load can wait for it through scope_ just as it waits for the
// fetch.
QCoro::Task<Picture> decodedBy(QFuture<Picture> future) {
  Picture picture = co_await future;
  co_return picture;
}

}  // namespace

AlbumPictureClient::AlbumPictureClient(QObject* parent) : QObject(parent) {}

AlbumPictureClient::~AlbumPictureClient() {
  // Requests still on the wire end now, while the timers they use are there.
  clients_.closeAll();
}

void AlbumPictureClient::componentComplete() {
  KitServices* kit = KitServices::of(this);
  if (!kit) return;
  // Kept as a member because the client is handed only a reference to the timers.
  timers_ = kit->timers();
  HttpClientOptions options;
  options.maxBodyBytes = kMaxPictureBytes;
  options.maxRedirects = 0;
  handle_ = new HttpClientHandle(clients_.create(std::move(options), *timers_), this);
  emit handleChanged();
}

AlbumImageItem::AlbumImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

AlbumImageItem::~AlbumImageItem() = default;

void AlbumImageItem::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  requestLoad();
}

void AlbumImageItem::setLoadKey(const QString& key) {
  if (key == loadKey_) return;
  loadKey_ = key;
  emit sourceChanged();
  requestLoad();
}

void AlbumImageItem::setClient(HttpClientHandle* client) {
  if (client == client_) return;
  client_ = client;
  emit sourceChanged();
  requestLoad();
}

void AlbumImageItem::setCover(bool cover) {
  if (cover == cover_) return;
  cover_ = cover;
  emit coverChanged();
  update();
}

void AlbumImageItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  complete_ = true;
  requestLoad();
}

// Changes made together (address and key) load once, before the next frame.
void AlbumImageItem::requestLoad() {
  if (!complete_) return;
  queued_ = true;
  polish();
}

void AlbumImageItem::updatePolish() {
  if (!queued_) return;
  queued_ = false;
  // From here a load still waiting under the old number finds a mismatch and leaves the new state
  // alone.
  const quint64 run = ++run_;
  image_ = QImage();
  sourceSize_ = QSize();
  httpStatus_ = -1;
  update();
  if (source_.isEmpty() || !client_) {
    status_ = Null;
    emit statusChanged();
    return;
  }
  status_ = Loading;
  emit statusChanged();
  scope_.start(load(run));
}

QSize AlbumImageItem::targetPixels() const {
  const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  return QSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
}

QCoro::Task<void> AlbumImageItem::load(quint64 run) {
  std::shared_ptr<HttpClient> client = client_ ? client_->client() : nullptr;
  if (!client) co_return;
  HttpRequest request = HttpRequest::get(source_);
  request.responseType = ResponseType::bytes;
  QByteArray bytes;
  int status = -1;
  bool loaded = false;
  try {
    auto task = client->fetch(std::move(request));
    const HttpResponse response = co_await scope_(std::move(task));
    bytes = response.body;
    loaded = true;
  } catch (const OwnerGone&) {
    // Passed on so that nothing after the try block runs for this item.
    throw;
  } catch (const HttpFailure& failure) {
    status = failure.status().value_or(-1);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("share-album"));
  }
  if (run != run_) co_return;  // another address or key meanwhile
  if (!loaded || bytes.isEmpty()) {
    fail(status);
    co_return;
  }
  // Measured after the download, so a resize meanwhile is respected. An empty box means decoding
  // at full size.
  const QSize box = targetPixels();
  Picture picture;
  if (smallPicture(bytes)) {
    picture = decodeFor(bytes, box, cover_);
  } else {
    // The worker gets its own copies of the arguments and touches no member of the item.
    QFuture<Picture> future = QtConcurrent::run(decodeFor, bytes, box, cover_);
    auto waiting = decodedBy(std::move(future));
    picture = co_await scope_(std::move(waiting));
    if (run != run_) co_return;
  }
  if (picture.image.isNull()) {
    fail(-1);
    co_return;
  }
  image_ = std::move(picture.image);
  sourceSize_ = picture.stored;
  status_ = Ready;
  update();
  emit statusChanged();
}

// The state is set before both signals, so a handler of either one reads Error and the matching
// HTTP status.
void AlbumImageItem::fail(int httpStatus) {
  status_ = Error;
  httpStatus_ = httpStatus;
  emit statusChanged();
  emit failed(httpStatus);
}

void AlbumImageItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF box(0, 0, width(), height());
  // A 400x300 image covering a 200x200 box is drawn about 267x200, starting at x = -33; the clip
  // cuts off the overhang.
  const QSizeF drawn =
      QSizeF(image_.size()).scaled(box.size(), cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(box);
  painter->drawImage(
      QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height()), image_);
}

}  // namespace lk
