#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <clocale>

#include <gmock/gmock.h>

#include "support/test_support.h"
#include "test_env.h"

int main(int argc, char** argv) {
  lk::test::setTestEnvironment();
  QApplication app(argc, argv);
  // Qt took LC_NUMERIC from the environment; libmpv refuses to start unless it is "C".
  std::setlocale(LC_NUMERIC, "C");
  // The video surface draws through OpenGL; offscreen has none (software scene graph).
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  ::testing::InitGoogleMock(&argc, argv);
  lk::test::drainAfterEachTest();
  return RUN_ALL_TESTS();
}
