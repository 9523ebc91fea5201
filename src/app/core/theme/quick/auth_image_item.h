#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/theme/quick/http_client_handle.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class AuthImageCache;

// A NAS picture fetched through the NAS's own HTTP client (bearer token, request id,
// route), never through Qt's image loader, and held in the process-wide
// AuthImageCache (never in Qt's pixmap cache). A cached picture is drawn in the
// same frame it is asked for; the bytes are decoded at the box's pixel size, on the UI
// thread only when the picture is small (a thumbnail), else on a worker thread.
// `status` follows Image's values: Null (no path), Ready, Loading, Error (the
// request failed or the bytes do not decode); AuthImage shows the skeleton and the
// fallback around it. With `localFile` set it shows that file of this computer
// instead, read on a worker thread and decoded the same way (EXIF orientation applied).
class AuthImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(AuthImageView)
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY sourceChanged)
  Q_PROPERTY(QString revision READ revision WRITE setRevision NOTIFY sourceChanged)
  Q_PROPERTY(QString cacheScope READ cacheScope WRITE setCacheScope NOTIFY sourceChanged)
  Q_PROPERTY(lk::HttpClientHandle* client READ client WRITE setClient NOTIFY sourceChanged)
  Q_PROPERTY(QString localFile READ localFile WRITE setLocalFile NOTIFY sourceChanged)
  Q_PROPERTY(int fit READ fit WRITE setFit NOTIFY fitChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
  Q_PROPERTY(double bottomRadius READ bottomRadius WRITE setBottomRadius NOTIFY shapeChanged)
  Q_PROPERTY(int status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString cacheKey READ cacheKey NOTIFY sourceChanged)
  Q_PROPERTY(QSize decodedSize READ decodedSize NOTIFY statusChanged)

public:
  enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
  Q_ENUM(Status)
  enum Fit { Cover = 0, Contain = 1 };
  Q_ENUM(Fit)
  // A local picture larger than this is not read.
  static constexpr qint64 kMaxLocalBytes = 256LL * 1024 * 1024;
  // Pictures of at most this many stored pixels decode on the UI thread.
  static constexpr qint64 kInlineDecodePixels = 1024 * 1024;

  explicit AuthImageItem(QQuickItem* parent = nullptr);
  ~AuthImageItem() override;

  QString path() const { return path_; }
  void setPath(const QString& path);
  QString revision() const { return revision_; }
  void setRevision(const QString& revision);
  QString cacheScope() const { return cacheScope_; }
  void setCacheScope(const QString& scope);
  HttpClientHandle* client() const { return client_; }
  void setClient(HttpClientHandle* client);
  QString localFile() const { return localFile_; }
  void setLocalFile(const QString& file);
  int fit() const { return fit_; }
  void setFit(int fit);
  double radius() const { return radius_; }
  void setRadius(double radius);
  // -1: the same as radius.
  double bottomRadius() const { return bottomRadius_; }
  void setBottomRadius(double radius);
  int status() const { return status_; }
  QString cacheKey() const;
  QSize decodedSize() const { return image_.size(); }

  void paint(QPainter* painter) override;

  // Tests use a cache of their own; null: the process-wide one.
  static void setCacheForTests(AuthImageCache* cache);

signals:
  void sourceChanged();
  void fitChanged();
  void shapeChanged();
  void statusChanged();

protected:
  void componentComplete() override;
  void updatePolish() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
  void rebuild();
  // Changes of path, revision and scope made together rebuild once, before the next frame.
  void requestRebuild();
  // Decodes bytes_ for the box now (at once when small, else on a worker thread).
  void decode();
  void show(QImage image, const QSize& box);
  void setStatus(Status status);
  QSize targetPixels() const;
  QCoro::Task<void> await(std::shared_ptr<Pending<QByteArray>> pending, quint64 build);
  // Reads localFile (when given, else takes bytes) and decodes on a worker thread; the
  // result lands only while build and run are still the latest.
  QCoro::Task<void> decodeAway(QByteArray bytes, QString localFile, QSize box, int fit, quint64 build, quint64 run);

  QString path_;
  QString localFile_;
  QString revision_;
  QString cacheScope_;
  QPointer<HttpClientHandle> client_;
  int fit_ = Cover;
  double radius_ = 0;
  double bottomRadius_ = -1;
  Status status_ = Null;
  QByteArray bytes_;
  QImage image_;
  // The cache key of the last build.
  QString builtKey_;
  // The box (in device pixels) the picture was decoded for.
  QSize decodedFor_;
  // A decode runs on a worker thread, for this box.
  bool decoding_ = false;
  QSize decodingFor_;
  quint64 build_ = 0;
  // The latest decode: a worker's result of an earlier one is dropped.
  quint64 decodes_ = 0;
  bool complete_ = false;
  bool rebuildQueued_ = false;
  TaskScope scope_;
};

}  // namespace lk
