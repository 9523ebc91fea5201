/*
 * Loads a picture from a data:, file:, qrc: or http(s) URL and draws it cropped to the ellipse
 * that fills the item. setSource() first drops the old picture and cancels its load, then either
 * decodes on the spot or starts a coroutine that fetches the bytes; both ways end in finish(),
 * which sets picture and status together. The HTTP client is shared by all pictures of one QML
 * engine and hangs on that engine as a child object. A load number keeps a replaced fetch from
 * overwriting the newer picture.
 */
#include "core/theme/quick/circle_image_item.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report_http_interceptor.h"
#include "core/http/http_client.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {
constexpr int kMaxSide = 4096;
constexpr const char* kPictureHttpName = "lk.pictureHttp";

QImage decode(QIODevice* device) {
  QImageReader reader(device);
  const QSize size = reader.size();
  // The size comes from the header, so a huge picture is refused before its pixels are allocated:
  // 4096 x 4096 passes, 4097 x 10 does not. If the format reports no size, the check is skipped
  // and read() decides.
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return {};
  return reader.read();
}

QImage decodeBytes(QByteArray bytes) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return decode(&buffer);
}

// The client of one engine's pictures with the timers it runs on.
struct PictureHttp {
  // Declared before the client, which is created on a reference to it: members are destroyed in
  // reverse order, so the client lets go first.
  std::shared_ptr<TimerSource> timers;
  std::shared_ptr<HttpClient> client;
};

// Kept as a child of the engine, so every engine has its own.
class PictureHttpHolder final : public QObject {
public:
  PictureHttpHolder(QQmlEngine& engine, std::shared_ptr<PictureHttp> http) : QObject(&engine), http(std::move(http)) {
    setObjectName(QString::fromLatin1(kPictureHttpName));
  }
  std::shared_ptr<PictureHttp> http;
};

PictureHttpHolder* holderOf(QQmlEngine& engine) {
  // The holder has no Q_OBJECT macro, so qobject_cast cannot be used; the name narrows the search
  // and dynamic_cast confirms the type.
  return dynamic_cast<PictureHttpHolder*>(
      engine.findChild<QObject*>(QString::fromLatin1(kPictureHttpName), Qt::FindDirectChildrenOnly));
}

void install(QQmlEngine& engine, std::shared_ptr<PictureHttp> http) {
  if (PictureHttpHolder* holder = holderOf(engine)) {
    // Only the holder's pointer is swapped. Loads already running hold their own reference to the
    // previous client and finish on it.
    holder->http = std::move(http);
    return;
  }
  // The engine is the parent and deletes the holder.
  new PictureHttpHolder(engine, std::move(http));
}

std::shared_ptr<PictureHttp> pictureHttpOf(QQmlEngine& engine) {
  if (PictureHttpHolder* holder = holderOf(engine)) return holder->http;
  auto http = std::make_shared<PictureHttp>();
  http->timers = std::make_shared<QtTimerSource>();
  http->client = HttpClient::create(HttpClientOptions{}, *http->timers);
  if (auto crumbs = BugReportHttpInterceptor::ifInstalled()) http->client->addInterceptor(std::move(crumbs));
  install(engine, http);
  return http;
}

// The picture's bytes, or none when they cannot be had (any failure, a status other
// than 2xx, more than kMaxBytes).
QCoro::Task<std::optional<QByteArray>> fetchPicture(std::shared_ptr<PictureHttp> http, QUrl url, CancelToken cancel) {
  // The parameters are taken by value because they must live in the coroutine's frame across the
  // co_await, after the caller has returned.
  HttpRequest request = HttpRequest::get(url.toString(QUrl::FullyEncoded));
  request.responseType = ResponseType::bytes;
  request.maxBodyBytes = CircleImageItem::kMaxBytes;
  request.cancelToken = std::move(cancel);
  request.extra.insert(QString::fromLatin1(kNoAuthOption), true);
  std::optional<QByteArray> bytes;
  try {
    HttpResponse response = co_await http->client->fetch(std::move(request));
    bytes = std::move(response.body);
  } catch (const HttpFailure&) {
    bytes.reset();
  }
  co_return bytes;
}
}  // namespace

CircleImageItem::CircleImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

CircleImageItem::~CircleImageItem() { cancel_.cancel(QStringLiteral("picture gone")); }

void CircleImageItem::setHttpClient(QQmlEngine& engine, std::shared_ptr<TimerSource> timers,
                                    std::shared_ptr<HttpClient> client) {
  install(engine, std::make_shared<PictureHttp>(PictureHttp{std::move(timers), std::move(client)}));
}

QImage CircleImageItem::decodeLocal(const QUrl& url) {
  if (url.scheme() == QLatin1String("data")) {
    // data:[<type>][;base64],<payload>
    const QByteArray raw = url.toString(QUrl::FullyEncoded).toLatin1();
    const int comma = raw.indexOf(',');
    if (comma < 0) return {};
    // Skips the five characters of "data:". In data:image/png;base64,AAAA the comma is at 21, so
    // the header is the 16 characters image/png;base64.
    const QByteArray header = raw.mid(5, comma - 5);
    // Percent escapes are undone before base64, since the alphabet's + and / may arrive as %2B and
    // %2F.
    QByteArray payload = QByteArray::fromPercentEncoding(raw.mid(comma + 1));
    if (header.endsWith(";base64")) payload = QByteArray::fromBase64(payload);
    if (payload.size() > kMaxBytes) return {};
    return decodeBytes(std::move(payload));
  }
  QString path;
  // Qt opens resources by a colon path, so qrc:/img/a.png becomes :/img/a.png. Any other scheme
  // gives a null image.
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
  cancel_.cancel(QStringLiteral("picture replaced"));
  // Cancelling may come too late for a fetch that has already finished, so the number changes as
  // well: if load 4 resumes when load_ is 5, show() drops its bytes.
  ++load_;
  image_ = QImage();
  update();
  if (source_.isEmpty()) {
    setStatus(Null);
    return;
  }
  const QString scheme = source_.scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    QQmlEngine* engine = qmlEngine(this);
    // An item that was not created by a QML engine has no client to load through.
    if (!engine) {
      setStatus(Error);
      return;
    }
    setStatus(Loading);
    // The previous token was cancelled above, so this load needs a fresh one. It stays in cancel_
    // for the next setSource() or the destructor.
    cancel_ = CancelToken();
    scope_.start(show(fetchPicture(pictureHttpOf(*engine), source_, cancel_), load_));
    return;
  }
  finish(decodeLocal(source_));
}

QCoro::Task<void> CircleImageItem::show(QCoro::Task<std::optional<QByteArray>> fetching, quint64 load) {
  std::optional<QByteArray> bytes = co_await scope_(std::move(fetching));
  if (load != load_) co_return;  // superseded by another source
  // Missing bytes and undecodable bytes both end as a null image, which finish() reports as Error.
  finish(bytes ? decodeBytes(std::move(*bytes)) : QImage());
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
  // The overhang is split evenly: a 200 x 100 picture in a 50 x 50 item is scaled to 100 x 50 and
  // starts at x = -25, losing 25 on either side.
  const QRectF drawn((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
  QPainterPath clip;
  clip.addEllipse(target);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(drawn, image_);
}

}  // namespace lk
