#pragma once

#include <QByteArray>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace lk::test {

// Loads QML against the built module tree (bin/qml), shows it in a window of a given
// size, finds items by objectName and saves screenshots under <build>/screenshots.
class QmlHarness {
public:
  QmlHarness();
  ~QmlHarness();

  QQmlEngine& engine() { return *engine_; }
  // qml is a document; an Item root is put into a window of width x height,
  // a Window root is shown at that size.
  QObject* load(const QByteArray& qml, int width = 800, int height = 600);
  QQuickWindow* window() const { return window_; }
  QQuickItem* find(const QString& objectName) const;
  // Renders a frame and saves it; returns the file path ("" on failure).
  QString saveScreenshot(const QString& name);
  QString lastError() const { return error_; }

private:
  std::unique_ptr<QQmlEngine> engine_;
  QObject* root_ = nullptr;
  QQuickWindow* window_ = nullptr;
  bool ownsWindow_ = false;
  QString error_;
};

QString screenshotDir();

}  // namespace lk::test
