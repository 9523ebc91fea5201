#pragma once

// The main of a benchmark that shows windows (run it under Xvfb; Mesa renders through
// OpenGL). Without a display (make bench outside Xvfb) the software scene graph still
// runs it.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

#include <benchmark/benchmark.h>

namespace lk::bench {

inline int runWindowBenchmarks(int argc, char** argv, const char* buildDir) {
  qputenv("LARKSPEN_TEST", "1");
  if (!qEnvironmentVariableIsSet("LARKSPEN_BUILD_DIR")) qputenv("LARKSPEN_BUILD_DIR", buildDir);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
      !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Our image plugins (HEIC, AVIF) sit in bin/imageformats, not beside the benchmark.
  QCoreApplication::addLibraryPath(QString::fromUtf8(buildDir) + QStringLiteral("/bin"));
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lk::bench
