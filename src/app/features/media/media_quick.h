#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

#include "features/media/media_library.h"
#include "features/media/media_nas_retry.h"

namespace lk {

class HttpClientHandle;

// Drives the session retry of the NAS the media section shows while its page is
// active (MediaNasAutoRetry.qml sets `active`).
class MediaNasRetryDriver : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lk::MediaLibrary* library READ library WRITE setLibrary NOTIFY libraryChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(bool timerPending READ timerPending NOTIFY timerPendingChanged)
public:
  explicit MediaNasRetryDriver(QObject* parent = nullptr);
  ~MediaNasRetryDriver() override;

  MediaLibrary* library() const { return library_; }
  void setLibrary(MediaLibrary* library);
  bool active() const { return active_; }
  void setActive(bool active);
  bool timerPending() const { return retry_ && retry_->timerPending(); }

signals:
  void libraryChanged();
  void activeChanged();
  void timerPendingChanged();

private:
  void update();

  QPointer<MediaLibrary> library_;
  bool active_ = false;
  std::unique_ptr<MediaNasRetry> retry_;
  QList<QMetaObject::Connection> links_;
};

// The pictures' client of the NAS the media section shows, for AuthImage: `client`
// (an HttpClientHandle) and `cacheScope` ("" for the active NAS).
class MediaImageTargetSource : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lk::MediaLibrary* library READ library WRITE setLibrary NOTIFY changed)
  Q_PROPERTY(QObject* client READ client NOTIFY changed)
  Q_PROPERTY(QString cacheScope READ cacheScope NOTIFY changed)
public:
  using QObject::QObject;
  MediaLibrary* library() const { return library_; }
  void setLibrary(MediaLibrary* library);
  QObject* client() const;
  QString cacheScope() const { return scope_; }

signals:
  void changed();

private:
  void refresh();

  QPointer<MediaLibrary> library_;
  QMetaObject::Connection link_;
  QPointer<HttpClientHandle> handle_;
  std::shared_ptr<HttpClient> client_;
  QString scope_;
};

class MediaSectionBarInsetAttached;

// The height the compact section bar covers at the bottom of the window, placed around
// the media section's body: the bottom safe area plus 60 in the compact class, else 0.
// Items below read it as MediaSectionBarInset.value (0 outside any inset).
class MediaSectionBarInset : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  QML_ATTACHED(lk::MediaSectionBarInsetAttached)
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY valueChanged)
  Q_PROPERTY(double bottomSafeArea READ bottomSafeArea WRITE setBottomSafeArea NOTIFY valueChanged)
  Q_PROPERTY(double value READ value NOTIFY valueChanged)
public:
  static constexpr double kCompactBarHeight = 60;

  using QQuickItem::QQuickItem;
  bool compact() const { return compact_; }
  void setCompact(bool compact);
  double bottomSafeArea() const { return bottomSafeArea_; }
  void setBottomSafeArea(double inset);
  double value() const { return compact_ ? bottomSafeArea_ + kCompactBarHeight : 0; }

  // The nearest inset above the item (the item itself included), or none.
  static MediaSectionBarInset* nearest(const QQuickItem* item);
  // Its value, 0 without one.
  static double of(const QQuickItem* item);
  static MediaSectionBarInsetAttached* qmlAttachedProperties(QObject* object);

signals:
  void valueChanged();

private:
  bool compact_ = false;
  double bottomSafeArea_ = 0;
};

class MediaSectionBarInsetAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(double value READ value NOTIFY valueChanged)
public:
  explicit MediaSectionBarInsetAttached(QObject* attachee);
  double value() const;

signals:
  void valueChanged();

private:
  void resolve();

  QPointer<QQuickItem> item_;
  QPointer<MediaSectionBarInset> provider_;
  QMetaObject::Connection link_;
};

}  // namespace lk
