#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>

class QNetworkReply;

namespace lk {

// A picture cropped to a circle (centre crop, filled), drawn without shader effects.
// Loads file:, qrc: and data: URLs directly and http(s) through the engine's network
// access; `status` follows Image's values (Null, Ready, Loading, Error).
class CircleImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(CircleImage)
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
  enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
  Q_ENUM(Status)

  explicit CircleImageItem(QQuickItem* parent = nullptr);
  ~CircleImageItem() override;

  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  int status() const { return status_; }
  void paint(QPainter* painter) override;

  // Decodes file:, qrc: and data: URLs; a null image when unreadable.
  static QImage decodeLocal(const QUrl& url);

signals:
  void sourceChanged();
  void statusChanged();

private:
  void setStatus(Status s);
  void finish(const QImage& image);

  QUrl source_;
  QImage image_;
  Status status_ = Null;
  QPointer<QNetworkReply> reply_;
};

}  // namespace lk
