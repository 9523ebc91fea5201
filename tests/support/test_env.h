#pragma once

#include <QtGlobal>

namespace lk::test {

// Every test runs offscreen, as a test run, and knows the build and source folders.
inline void setTestEnvironment() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LARKSPEN_TEST", "1");
  if (!qEnvironmentVariableIsSet("LARKSPEN_BUILD_DIR")) qputenv("LARKSPEN_BUILD_DIR", LK_BUILD_DIR);
  if (!qEnvironmentVariableIsSet("LARKSPEN_SOURCE_DIR")) qputenv("LARKSPEN_SOURCE_DIR", LK_SOURCE_DIR);
}

}  // namespace lk::test
