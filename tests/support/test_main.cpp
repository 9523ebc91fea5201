/*
 * Runs the tests under a QCoreApplication, for those that need an event loop but no windows.
 */
#include <QCoreApplication>

#include <gmock/gmock.h>

#include "support/test_support.h"
#include "test_env.h"

int main(int argc, char** argv) {
  lk::test::setTestEnvironment();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  lk::test::drainAfterEachTest();
  return RUN_ALL_TESTS();
}
