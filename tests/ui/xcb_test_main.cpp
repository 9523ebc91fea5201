// The main of UI tests that need a real X display (Xvfb): the xcb platform when a
// display is there, offscreen (and the tests skip) when not.
#include <QApplication>

#include <gmock/gmock.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  lk::test::setTestEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
