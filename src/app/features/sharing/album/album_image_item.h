#pragma once

#include <QImage>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/http/owned_http_clients.h"
#include "core/theme/quick/http_client_handle.h"
#include "core/utils/task_scope.h"

namespace lk {

class TimerSource;

// The client an album's pictures load through, one per view: no interceptor, no
// credentials, no redirects, each answer bounded. Its requests end with it.
class AlbumPictureClient : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lk::HttpClientHandle* handle READ handle NOTIFY handleChanged)

public:
  // Pictures are outside input: a thumbnail, a web copy or a whole file.
  static constexpr qint64 kMaxPictureBytes = 64LL * 1024 * 1024;

  explicit AlbumPictureClient(QObject* parent = nullptr);
  ~AlbumPictureClient() override;
  HttpClientHandle* handle() const { return handle_; }
  void classBegin() override {}
  void componentComplete() override;

signals:
  void handleChanged();

private:
  std::shared_ptr<TimerSource> timers_;
  OwnedHttpClients clients_;
  HttpClientHandle* handle_ = nullptr;
};

// A picture of a shared album: loaded from its address through the album's client
// (no credentials, the body bounded), decoded upright at the box's size. Unlike Image
// it tells why it failed: `failed` carries the HTTP status (-1 when the failure was no
// HTTP status), which the album's probe and the 429 retry need. A new `loadKey` loads
// afresh; nothing is cached. `sourceSize` is the stored picture's upright size.
class AlbumImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(AlbumImage)
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QString loadKey READ loadKey WRITE setLoadKey NOTIFY sourceChanged)
  Q_PROPERTY(lk::HttpClientHandle* client READ client WRITE setClient NOTIFY sourceChanged)
  Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged)
  Q_PROPERTY(int status READ status NOTIFY statusChanged)
  Q_PROPERTY(int httpStatus READ httpStatus NOTIFY statusChanged)
  Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY statusChanged)

public:
  enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
  Q_ENUM(Status)
  // Pictures of at most this many stored pixels decode on the UI thread.
  static constexpr qint64 kInlineDecodePixels = 1024 * 1024;

  explicit AlbumImageItem(QQuickItem* parent = nullptr);
  ~AlbumImageItem() override;

  QString source() const { return source_; }
  void setSource(const QString& source);
  QString loadKey() const { return loadKey_; }
  void setLoadKey(const QString& key);
  HttpClientHandle* client() const { return client_; }
  void setClient(HttpClientHandle* client);
  bool cover() const { return cover_; }
  void setCover(bool cover);
  int status() const { return status_; }
  int httpStatus() const { return httpStatus_; }
  QSize sourceSize() const { return sourceSize_; }

  void paint(QPainter* painter) override;

signals:
  void sourceChanged();
  void coverChanged();
  void statusChanged();
  // The picture could not be shown: the HTTP status, or -1.
  void failed(int httpStatus);

protected:
  void componentComplete() override;
  void updatePolish() override;

private:
  void requestLoad();
  void fail(int httpStatus);
  QCoro::Task<void> load(quint64 run);
  QSize targetPixels() const;

  QString source_;
  QString loadKey_;
  QPointer<HttpClientHandle> client_;
  bool cover_ = true;
  Status status_ = Null;
  int httpStatus_ = -1;
  QSize sourceSize_;
  QImage image_;
  quint64 run_ = 0;
  bool complete_ = false;
  bool queued_ = false;
  TaskScope scope_;
};

}  // namespace lk
