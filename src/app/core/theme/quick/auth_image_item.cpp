#include "core/theme/quick/auth_image_item.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

#include "core/bugreport/programming_error.h"
#include "core/theme/auth_image_cache.h"
#include "core/theme/quick/kit_services.h"

namespace lk {

namespace {
AuthImageCache* testCache = nullptr;

AuthImageCache& cache() { return testCache ? *testCache : AuthImageCache::shared(); }

// The bytes of a local picture; empty when it cannot be read or is too large.
QByteArray readLocalPicture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > AuthImageItem::kMaxLocalBytes) return {};
  QByteArray bytes = file.read(AuthImageItem::kMaxLocalBytes + 1);
  if (bytes.size() > AuthImageItem::kMaxLocalBytes) return {};
  return bytes;
}

// The picture decoded upright at the size the box needs (covered or contained), never
// above its stored size; null when the bytes do not decode.
QImage decodePicture(const QByteArray& bytes, const QSize& box, int fit) {
  // The encoded picture stays shared with the cache; only the decoded one is ours.
  QByteArray encoded = bytes;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  QSize source = reader.size();
  if (source.isValid() && !box.isEmpty()) {
    // The scaled size applies before the EXIF turn.
    const QSize upright =
        reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? box.transposed() : box;
    const double sx = double(upright.width()) / source.width();
    const double sy = double(upright.height()) / source.height();
    const double scale = std::min(1.0, fit == AuthImageItem::Cover ? std::max(sx, sy) : std::min(sx, sy));
    if (scale < 1.0)
      reader.setScaledSize(QSize(std::max(1, int(std::lround(source.width() * scale))),
                                 std::max(1, int(std::lround(source.height() * scale)))));
  }
  return reader.read();
}

// A small picture (a thumbnail) decodes at once, so that a cached one shows in the
// frame it is asked for; so do bytes without a readable size, which fail at once.
bool decodesInline(const QByteArray& bytes) {
  QByteArray encoded = bytes;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::ReadOnly);
  const QSize stored = QImageReader(&buffer).size();
  return !stored.isValid() || qint64(stored.width()) * stored.height() <= AuthImageItem::kInlineDecodePixels;
}

struct Decoded {
  QByteArray bytes;
  QImage image;
};

QCoro::Task<Decoded> decodedBy(QFuture<Decoded> future) {
  Decoded decoded = co_await future;
  co_return decoded;
}
}  // namespace

void AuthImageItem::setCacheForTests(AuthImageCache* cache) { testCache = cache; }

AuthImageItem::AuthImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

AuthImageItem::~AuthImageItem() = default;

void AuthImageItem::setPath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  emit sourceChanged();
  requestRebuild();
}

void AuthImageItem::setLocalFile(const QString& file) {
  if (file == localFile_) return;
  localFile_ = file;
  emit sourceChanged();
  requestRebuild();
}

void AuthImageItem::setRevision(const QString& revision) {
  if (revision == revision_) return;
  revision_ = revision;
  emit sourceChanged();
  requestRebuild();
}

void AuthImageItem::setCacheScope(const QString& scope) {
  if (scope == cacheScope_) return;
  cacheScope_ = scope;
  emit sourceChanged();
  requestRebuild();
}

void AuthImageItem::setClient(HttpClientHandle* client) {
  if (client == client_) return;
  client_ = client;
  emit sourceChanged();
  // A picture that failed is asked again through the new client.
  if (status_ == Error) requestRebuild();
}

void AuthImageItem::setFit(int fit) {
  if (fit == fit_) return;
  fit_ = fit;
  emit fitChanged();
  if (!bytes_.isEmpty()) decode();
  update();
}

void AuthImageItem::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit shapeChanged();
  update();
}

void AuthImageItem::setBottomRadius(double radius) {
  if (radius == bottomRadius_) return;
  bottomRadius_ = radius;
  emit shapeChanged();
  update();
}

QString AuthImageItem::cacheKey() const { return AuthImageCache::keyOf(cacheScope_, path_, revision_); }

void AuthImageItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  complete_ = true;
  if (KitServices* kit = KitServices::of(this)) {
    // Another active client: what failed (or had none) asks again through it.
    connect(kit, &KitServices::activeClientChanged, this, [this] {
      if (!client_ && status_ == Error) requestRebuild();
    });
  }
  rebuild();
}

void AuthImageItem::requestRebuild() {
  if (!complete_) return;
  rebuildQueued_ = true;
  polish();
}

void AuthImageItem::updatePolish() {
  if (!rebuildQueued_) return;
  rebuildQueued_ = false;
  rebuild();
}

void AuthImageItem::rebuild() {
  if (!complete_) return;
  rebuildQueued_ = false;
  ++build_;
  bytes_.clear();
  image_ = QImage();
  decodedFor_ = QSize();
  decoding_ = false;
  update();
  if (!localFile_.isEmpty()) {
    builtKey_.clear();
    const QSize box = targetPixels();
    decoding_ = true;
    decodingFor_ = box;
    setStatus(Loading);
    scope_.start(decodeAway({}, localFile_, box, fit_, build_, ++decodes_));
    return;
  }
  if (path_.isEmpty()) {
    setStatus(Null);
    return;
  }
  const QString key = cacheKey();
  if (key != builtKey_) {
    // Another picture starts over: its fallback is a new one, even when it fails at
    // once from the cache as the previous one did.
    builtKey_ = key;
    setStatus(Null);
  }
  if (auto cached = cache().peek(key)) {
    bytes_ = std::move(*cached);
    decode();
    return;
  }
  std::shared_ptr<HttpClient> client;
  if (client_) {
    client = client_->client();
  } else if (KitServices* kit = KitServices::of(this)) {
    client = kit->activeClient();
  }
  setStatus(Loading);
  scope_.start(await(cache().load(std::move(client), path_, key), build_));
}

QCoro::Task<void> AuthImageItem::await(std::shared_ptr<Pending<QByteArray>> pending, quint64 build) {
  std::optional<QByteArray> bytes;
  try {
    QByteArray received = co_await scope_(*pending);
    bytes = std::move(received);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Shown as the fallback, neither logged nor remembered.
    rethrowIfProgrammingError(QStringLiteral("kit"));
  }
  if (build != build_) co_return;  // another path, scope or revision meanwhile
  if (!bytes) {
    setStatus(Error);
    co_return;
  }
  bytes_ = std::move(*bytes);
  decode();
}

QSize AuthImageItem::targetPixels() const {
  const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  return QSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
}

void AuthImageItem::decode() {
  const QSize box = targetPixels();
  const quint64 run = ++decodes_;
  if (decodesInline(bytes_)) {
    decoding_ = false;
    show(decodePicture(bytes_, box, fit_), box);
    return;
  }
  // A shown picture stays until its larger decode replaces it.
  if (status_ != Ready) setStatus(Loading);
  decoding_ = true;
  decodingFor_ = box;
  scope_.start(decodeAway(bytes_, QString(), box, fit_, build_, run));
}

QCoro::Task<void> AuthImageItem::decodeAway(QByteArray bytes, QString localFile, QSize box, int fit, quint64 build,
                                            quint64 run) {
  QFuture<Decoded> future = QtConcurrent::run([bytes, localFile, box, fit] {
    Decoded out;
    out.bytes = localFile.isEmpty() ? bytes : readLocalPicture(localFile);
    if (!out.bytes.isEmpty()) out.image = decodePicture(out.bytes, box, fit);
    return out;
  });
  auto waiting = decodedBy(std::move(future));
  Decoded decoded = co_await scope_(std::move(waiting));
  if (build != build_ || run != decodes_) co_return;  // another source or box meanwhile
  decoding_ = false;
  if (!localFile.isEmpty()) bytes_ = std::move(decoded.bytes);
  show(std::move(decoded.image), box);
}

void AuthImageItem::show(QImage image, const QSize& box) {
  image_ = std::move(image);
  decodedFor_ = box;
  update();
  const Status next = image_.isNull() ? Error : Ready;
  if (next == status_)
    emit statusChanged();  // decodedSize moved
  else
    setStatus(next);
}

void AuthImageItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  if (!decoding_ && (status_ != Ready || bytes_.isEmpty())) return;
  const QSize box = targetPixels();
  if (box.isEmpty()) return;
  const QSize had = decoding_ ? decodingFor_ : decodedFor_;
  // Decoded (or decoding) for a smaller box, or none yet: decode again at the new size.
  if (!had.isEmpty() && box.width() <= had.width() && box.height() <= had.height()) return;
  if (bytes_.isEmpty())
    requestRebuild();  // the local file is still being read
  else
    decode();
}

void AuthImageItem::setStatus(Status status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void AuthImageItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF target(0, 0, width(), height());
  const QSizeF scaled =
      QSizeF(image_.size()).scaled(target.size(), fit_ == Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  const QRectF drawn((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const double top = radius_;
  const double bottom = bottomRadius_ < 0 ? radius_ : bottomRadius_;
  if (top > 0 || bottom > 0) {
    // Rounded corners: top ones of radius, bottom ones of bottomRadius (square at 0).
    QPainterPath clip;
    const auto corner = [&clip](const QPointF& at, double r, double startAngle, const QPointF& arcBox) {
      if (r <= 0)
        clip.lineTo(at);
      else
        clip.arcTo(QRectF(arcBox, QSizeF(2 * r, 2 * r)), startAngle, -90);
    };
    clip.moveTo(target.left(), target.top() + top);
    corner(target.topLeft(), top, 180, target.topLeft());
    corner(target.topRight(), top, 90, QPointF(target.right() - 2 * top, target.top()));
    corner(target.bottomRight(), bottom, 0, QPointF(target.right() - 2 * bottom, target.bottom() - 2 * bottom));
    corner(target.bottomLeft(), bottom, 270, QPointF(target.left(), target.bottom() - 2 * bottom));
    clip.closeSubpath();
    painter->setClipPath(clip);
  } else {
    painter->setClipRect(target);
  }
  painter->drawImage(drawn, image_);
}

}  // namespace lk
