/*
 * Loads kit QML for UI tests, sets the theme, sends input and finds items. A load puts the common
 * imports before the test's body and applies the stored theme mode once the root exists. Input and
 * theme changes end by draining events, so handlers have run before the test reads a property.
 * Both lookups walk QObject children and visual children together, since neither tree alone
 * reaches everything.
 */
#include "ui/kit_test_support.h"

#include <QProcess>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "support/test_support.h"

// These stand outside the namespace because the macro declares the plugin's global symbol; inside
// lk::test it would name another one.
Q_IMPORT_QML_PLUGIN(lk_theme_qmlPlugin)
Q_IMPORT_QML_PLUGIN(lk_dev_qmlPlugin)
Q_IMPORT_QML_PLUGIN(lk_style_qmlPlugin)

namespace lk::test {

void importKitModules() {}

// The application's own style, as the window has it: Qt's stock controls would hide
// what a page really looks like (and faults of its layout).
void useLarkspenStyle() {
  // The initialiser of a static local runs once per process, so later harnesses skip the call.
  static const bool styled = [] {
    QQuickStyle::setStyle(QStringLiteral("Larkspen.Style"));
    return true;
  }();
  (void)styled;
}

KitHarness::KitHarness(int themeMode) : mode_(themeMode) { useLarkspenStyle(); }

QObject* KitHarness::loadKit(const QByteArray& body, int width, int height) {
  const QByteArray doc = "import QtQuick\nimport QtQuick.Templates as T\nimport Larkspen.Theme\n" + body;
  QObject* root = load(doc, width, height);
  if (root) setThemeMode(mode_);
  return root;
}

QObject* KitHarness::theme() const {
  const int id = qmlTypeId("Larkspen.Theme", 1, 0, "Theme");
  // Fetching a singleton may create it and so needs a non-const engine, hence the cast.
  return const_cast<KitHarness*>(this)->engine().singletonInstance<QObject*>(id);
}

void KitHarness::setThemeMode(int mode) {
  // Stored before the null check, so a mode set while there is no theme still applies at the next
  // loadKit.
  mode_ = mode;
  QObject* t = theme();
  if (!t) return;
  t->setProperty("mode", mode);
  QMetaObject::invokeMethod(t, "finishAnimation");
  drainEvents();
}

void KitHarness::frame() {
  // Positioners and layouts apply on polish, which a rendered frame runs.
  drainEvents();
  // Grabbing renders synchronously; the picture itself is thrown away.
  if (window()) window()->grabWindow();
  drainEvents();
}

void KitHarness::click(const QPointF& p) {
  QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, p.toPoint());
  drainEvents();
}

void KitHarness::hover(const QPointF& p) {
  QTest::mouseMove(window(), p.toPoint());
  drainEvents();
}

void KitHarness::key(int qtKey) {
  QTest::keyClick(window(), static_cast<Qt::Key>(qtKey));
  drainEvents();
}

QPointF KitHarness::at(QQuickItem* item, double x, double y) {
  // Without a frame first, an item in a layout could still report its old position.
  frame();
  return item->mapToScene(QPointF(x, y));
}

QList<QQuickItem*> findItems(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> found;
  QList<QObject*> queue{root};
  QSet<QObject*> seen;
  while (!queue.isEmpty()) {
    QObject* o = queue.takeFirst();
    // An item is often both a QObject child and a visual child of its parent; without the set it
    // would be found twice.
    if (!o || seen.contains(o)) continue;
    seen.insert(o);
    auto* item = qobject_cast<QQuickItem*>(o);
    if (item && o != root && o->objectName() == name) found.append(item);
    queue.append(o->children());
    if (item) {
      for (QQuickItem* c : item->childItems()) queue.append(c);
    }
  }
  return found;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) { return findItems(root, name).value(0); }

QObject* KitHarness::findObject(const QString& name) const {
  if (!window()) return nullptr;
  // Walk both trees: QObject children (popups and their content) and visual children.
  QList<QObject*> queue{window()->contentItem()};
  QSet<QObject*> seen;
  while (!queue.isEmpty()) {
    QObject* o = queue.takeFirst();
    if (!o || seen.contains(o)) continue;
    seen.insert(o);
    // Unlike findItems, this also returns objects that are not items, such as popups, and may
    // match the starting item.
    if (o->objectName() == name) return o;
    queue.append(o->children());
    if (auto* item = qobject_cast<QQuickItem*>(o)) {
      for (QQuickItem* c : item->childItems()) queue.append(c);
    }
  }
  return nullptr;
}

QColor colorProp(QObject* o, const char* name) { return o ? o->property(name).value<QColor>() : QColor(); }

QByteArray decodeQr(const QString& png) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("--nodbus"),
                                         QStringLiteral("-Sbinary"), png});
  if (!zbar.waitForFinished(20000)) return "<zbarimg hung>";
  QByteArray out = zbar.readAllStandardOutput();
  // Removes one newline at most, so a payload that itself ends in one keeps it.
  if (out.endsWith('\n')) out.chop(1);
  return out;
}

}  // namespace lk::test
