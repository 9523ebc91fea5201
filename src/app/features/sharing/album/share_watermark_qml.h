#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace lk {

// The watermark's tiles for QML: WatermarkOverlay reads its text here, on the clock of
// the kit's timers (virtual in tests).
class ShareWatermark : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ShareWatermark)
  QML_SINGLETON

public:
  static constexpr int kTileWidth = 160;
  static constexpr int kTileHeight = 72;

  explicit ShareWatermark(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QString label(const QString& value, QObject* context) const;
  // (ceil(W / 160) + 2) × (ceil(H / 72) + 2).
  Q_INVOKABLE int columns(double width) const;
  Q_INVOKABLE int rows(double height) const;
};

}  // namespace lk
