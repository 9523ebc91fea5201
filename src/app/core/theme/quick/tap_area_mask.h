#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

namespace lk {

// A containment mask that widens a small item's hit area to 44 x 44:
//   containmentMask: TapAreaMask { target: button }
class TapAreaMask : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TapAreaMask)
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

public:
  using QObject::QObject;
  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* target);
  Q_INVOKABLE bool contains(const QPointF& point) const;

signals:
  void targetChanged();

private:
  QPointer<QQuickItem> target_;
};

}  // namespace lk
