#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QQuickItem;

namespace lk {

using PlayerHeaders = QMap<QString, QString>;

// The video engine as the player controller drives it. The streams are signals, each
// emitted only when its value changes; times are microseconds.
class PlayerPlatform : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~PlayerPlatform() override = default;

  // Hands the media (a file URI or an http(s) URL) to the engine and starts playing;
  // the headers go with this media's requests only. Throws when the engine refuses it.
  virtual QCoro::Task<void> open(QString url, std::optional<PlayerHeaders> headers) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(std::chrono::milliseconds position) = 0;
  virtual void setRate(double rate) = 0;
  // Releases the engine; nothing is emitted afterwards.
  virtual void dispose() = 0;
  // The item that shows the video, owned by parent and filling it; none for an engine
  // without a picture.
  virtual QQuickItem* buildSurface(QQuickItem* parent) {
    Q_UNUSED(parent);
    return nullptr;
  }

signals:
  void positionChanged(qint64 positionUs);
  void durationChanged(qint64 durationUs);
  void playingChanged(bool playing);
  void bufferingChanged(bool buffering);
  void errorOccurred(const QString& message);
};

// Makes the engine; the composition root holds it so that tests can swap the engine.
using PlayerPlatformFactory = std::function<std::unique_ptr<PlayerPlatform>()>;

}  // namespace lk
