#include "core/theme/quick/circle_image_item.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

namespace lk {

namespace {
// Pictures larger than this are refused rather than decoded (hostile files).
constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
constexpr int kMaxSide = 4096;

QImage decode(QIODevice* device) {
  QImageReader reader(device);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return {};
  return reader.read();
}
}  // namespace

CircleImageItem::CircleImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

CircleImageItem::~CircleImageItem() {
  if (reply_) reply_->abort();
}

QImage CircleImageItem::decodeLocal(const QUrl& url) {
  if (url.scheme() == QLatin1String("data")) {
    // data:[<type>][;base64],<payload>
    const QByteArray raw = url.toString(QUrl::FullyEncoded).toLatin1();
    const int comma = raw.indexOf(',');
    if (comma < 0) return {};
    const QByteArray header = raw.mid(5, comma - 5);
    QByteArray payload = QByteArray::fromPercentEncoding(raw.mid(comma + 1));
    if (header.endsWith(";base64")) payload = QByteArray::fromBase64(payload);
    if (payload.size() > kMaxBytes) return {};
    QBuffer buffer(&payload);
    buffer.open(QIODevice::ReadOnly);
    return decode(&buffer);
  }
  QString path;
  if (url.isLocalFile())
    path = url.toLocalFile();
  else if (url.scheme() == QLatin1String("qrc"))
    path = QLatin1Char(':') + url.path();
  else
    return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return {};
  return decode(&file);
}

void CircleImageItem::setSource(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  if (reply_) reply_->abort();
  image_ = QImage();
  update();
  if (source_.isEmpty()) {
    setStatus(Null);
    return;
  }
  const QString scheme = source_.scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    QQmlEngine* engine = qmlEngine(this);
    QNetworkAccessManager* nam = engine ? engine->networkAccessManager() : nullptr;
    if (!nam) {
      setStatus(Error);
      return;
    }
    setStatus(Loading);
    reply_ = nam->get(QNetworkRequest(source_));
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
      reply->deleteLater();
      if (reply != reply_) return;  // superseded by another source
      if (reply->error() != QNetworkReply::NoError) {
        finish({});
        return;
      }
      QByteArray bytes = reply->read(kMaxBytes + 1);
      if (bytes.size() > kMaxBytes) {
        finish({});
        return;
      }
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      finish(decode(&buffer));
    });
    return;
  }
  finish(decodeLocal(source_));
}

void CircleImageItem::finish(const QImage& image) {
  image_ = image;
  setStatus(image_.isNull() ? Error : Ready);
  update();
}

void CircleImageItem::setStatus(Status s) {
  if (s == status_) return;
  status_ = s;
  emit statusChanged();
}

void CircleImageItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF target(0, 0, width(), height());
  // Centre crop to the item's aspect, then clip to the ellipse.
  const QSizeF scaled = QSizeF(image_.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
  const QRectF drawn((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
  QPainterPath clip;
  clip.addEllipse(target);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(drawn, image_);
}

}  // namespace lk
