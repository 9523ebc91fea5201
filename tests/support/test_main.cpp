#include <QCoreApplication>

#include <gmock/gmock.h>

#include "test_env.h"

int main(int argc, char** argv) {
  lk::test::setTestEnvironment();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
