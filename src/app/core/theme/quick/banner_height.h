#pragma once

#include <QObject>
#include <QQmlEngine>

namespace lk {

// The connection banner's visible height in logical pixels (0 while hidden): the
// root application owns one, hands it to the banner, which writes it after layout,
// and to whatever must sit below the banner (the bug-report overlay).
class BannerHeight : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)

public:
  using QObject::QObject;
  double value() const { return value_; }
  void setValue(double value) {
    if (value == value_) return;
    value_ = value;
    emit valueChanged();
  }

signals:
  void valueChanged();

private:
  double value_ = 0;
};

}  // namespace lk
