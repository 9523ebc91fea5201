// The main of UI tests that need a real X display (Xvfb): the xcb platform when a
// display is there, offscreen (and the tests skip) when not.
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QRegularExpression>
#include <QString>

#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include "support/test_env.h"
#include "support/test_support.h"

namespace {

// The tests on one display share its pointer, keyboard focus and window stack: one
// test process at a time per display (ctest runs them in parallel otherwise).
std::unique_ptr<QLockFile> lockDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return nullptr;  // test discovery touches nothing
  QString display = qEnvironmentVariable("DISPLAY");
  display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
  auto lock = std::make_unique<QLockFile>(QDir::tempPath() + QStringLiteral("/lk-xcb-tests-") + display +
                                          QStringLiteral(".lock"));
  lock->setStaleLockTime(0);  // stale only when its holder is gone
  lock->lock();
  return lock;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QLockFile> display;
  if (!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    display = lockDisplay(argc, argv);
  }
  lk::test::setTestEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  lk::test::drainAfterEachTest();
  return RUN_ALL_TESTS();
}
