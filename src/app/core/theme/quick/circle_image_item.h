#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/cancel_token.h"
#include "core/utils/task_scope.h"

class QQmlEngine;

namespace lk {

class HttpClient;
class TimerSource;

// A picture cropped to a circle (centre crop, filled), drawn without shader effects.
// Loads file:, qrc: and data: URLs directly and http(s) through the engine's picture
// client (setHttpClient); `status` follows Image's values (Null, Ready, Loading, Error).
// A picture over kMaxBytes is refused, an http(s) one as its bytes arrive.
class CircleImageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(CircleImage)
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
  enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };
  Q_ENUM(Status)

  static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

  explicit CircleImageItem(QQuickItem* parent = nullptr);
  ~CircleImageItem() override;

  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  int status() const { return status_; }
  void paint(QPainter* painter) override;

  // Decodes file:, qrc: and data: URLs; a null image when unreadable.
  static QImage decodeLocal(const QUrl& url);

  // The client the engine's http(s) pictures load through, and the TimerSource it
  // runs on; a running load keeps both alive. Without one the engine's first picture
  // makes a plain client on real time, with the bug reporter's interceptor when the
  // reporter is installed.
  static void setHttpClient(QQmlEngine& engine, std::shared_ptr<TimerSource> timers,
                            std::shared_ptr<HttpClient> client);

signals:
  void sourceChanged();
  void statusChanged();

private:
  void setStatus(Status s);
  void finish(const QImage& image);
  QCoro::Task<void> show(QCoro::Task<std::optional<QByteArray>> fetching, quint64 load);

  QUrl source_;
  QImage image_;
  Status status_ = Null;
  // Cancels the running http(s) load; each load has its own number, so a superseded
  // one is ignored.
  CancelToken cancel_;
  quint64 load_ = 0;
  TaskScope scope_;
};

}  // namespace lk
