#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include "support/qml_support.h"

namespace lk::test {

// The kit's QML modules are linked statically into the test: this makes their
// plugins known to the engine (call once before loading QML).
void importKitModules();

// The application's own controls style, once per process before any engine loads
// the controls (as the host chooses it).
void useLarkspenStyle();

// A harness with the kit imported and the theme in the given mode (0 system,
// 1 light, 2 dark), animation settled.
class KitHarness : public QmlHarness {
public:
  explicit KitHarness(int themeMode = 1);
  QObject* loadKit(const QByteArray& body, int width = 800, int height = 600);
  QObject* theme() const;
  void setThemeMode(int mode);
  void click(const QPointF& windowPoint);
  void hover(const QPointF& windowPoint);
  void key(int qtKey);
  // Point of an item's local position in window coordinates.
  QPointF at(QQuickItem* item, double x, double y);
  // Renders a frame so positioners and layouts are applied.
  void frame();
  QObject* findObject(const QString& name) const;

private:
  int mode_;
};

QColor colorProp(QObject* o, const char* name);
// Items under root (visual and QObject children) with the object name, in tree order.
QList<QQuickItem*> findItems(QQuickItem* root, const QString& name);
QQuickItem* findItem(QQuickItem* root, const QString& name);
// What zbarimg reads from a picture, byte for byte (no charset conversion).
QByteArray decodeQr(const QString& png);

}  // namespace lk::test
