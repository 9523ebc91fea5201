/*
 * Turns QML source into a live window that a test can search and photograph. The constructor
 * prepares an engine that finds the built modules, and load() creates the root object and the
 * window around it. Searching and screenshots work on that window and give an empty result until
 * load() has produced one.
 */
#include "support/qml_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlError>

#include "support/test_support.h"

namespace lk::test {

QString screenshotDir() {
  QString base = qEnvironmentVariable("LARKSPEN_BUILD_DIR");
  if (base.isEmpty()) base = QDir::tempPath();
  const QString dir = base + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  return dir;
}

QmlHarness::QmlHarness() : engine_(std::make_unique<QQmlEngine>()) {
  const QString build = qEnvironmentVariable("LARKSPEN_BUILD_DIR");
  if (!build.isEmpty()) engine_->addImportPath(build + QStringLiteral("/bin/qml"));
  // A QML warning (a binding that failed, a TypeError) fails the test that met it.
  QObject::connect(engine_.get(), &QQmlEngine::warnings, engine_.get(), [](const QList<QQmlError>& warnings) {
    // The failure is not fatal: the test carries on and can report several warnings.
    for (const QQmlError& warning : warnings) ADD_FAILURE() << "QML warning: " << warning.toString().toStdString();
  });
}

QmlHarness::~QmlHarness() {
  // A Window root is `root_` and `window_` at once and must be deleted only once, hence the flag.
  // The engine goes last, after the objects created from it.
  if (ownsWindow_) delete window_;
  delete root_;
  engine_.reset();
}

QObject* QmlHarness::load(const QByteArray& qml, int width, int height) {
  QQmlComponent component(engine_.get());
  component.setData(qml, QUrl(QStringLiteral("qrc:/test/Harness.qml")));
  root_ = component.create();
  if (!root_) {
    // Kept for lastError(), because the component is gone once this function returns.
    error_ = component.errorString();
    return nullptr;
  }
  if (auto* win = qobject_cast<QQuickWindow*>(root_)) {
    window_ = win;
  } else if (auto* item = qobject_cast<QQuickItem*>(root_)) {
    window_ = new QQuickWindow();
    ownsWindow_ = true;
    // This sets the visual parent only; the root is still owned by the harness, which deletes it
    // itself.
    item->setParentItem(window_->contentItem());
    item->setSize(QSizeF(width, height));
  }
  // A root that is neither a Window nor an Item gets no window but is still returned.
  if (window_) {
    window_->resize(width, height);
    window_->show();
    drainEvents();
  }
  return root_;
}

QQuickItem* QmlHarness::find(const QString& objectName) const {
  if (!window_) return nullptr;
  if (window_->contentItem()->objectName() == objectName) return window_->contentItem();
  return window_->contentItem()->findChild<QQuickItem*>(objectName);
}

QString QmlHarness::saveScreenshot(const QString& name) {
  if (!window_) return {};
  // Changes still waiting in the event loop are applied first, so that the picture shows them.
  drainEvents();
  const QImage image = window_->grabWindow();
  if (image.isNull()) return {};
  const QString path = screenshotDir() + u'/' + name + QStringLiteral(".png");
  return image.save(path) ? path : QString();
}

}  // namespace lk::test
