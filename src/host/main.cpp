#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <clocale>
#include <cstdio>

#include "core/channels/method_channel.h"
#include "host_channels.h"
#include "launch_arguments.h"
#include "launch_channel.h"

namespace {

QList<QQuickWindow*> windowsOf(QQmlApplicationEngine& engine) {
  QList<QQuickWindow*> windows;
  for (QObject* root : engine.rootObjects()) {
    if (auto* window = qobject_cast<QQuickWindow*>(root)) windows << window;
  }
  return windows;
}

void bringForward(QQmlApplicationEngine& engine) {
  for (QQuickWindow* window : windowsOf(engine)) {
    if (window->windowState() & Qt::WindowMinimized) window->showNormal();
    window->show();
    window->raise();
    window->requestActivate();
  }
}

// LARKSPEN_HOST_PROBE=1: print the root page's object name once the first frame
// is drawn, then quit; =close: the same, then close the main window instead (used
// by the start-up tests).
void armProbe(QQmlApplicationEngine& engine) {
  const QString probe = qEnvironmentVariable("LARKSPEN_HOST_PROBE");
  if (probe != QLatin1String("1") && probe != QLatin1String("close")) return;
  const bool close = probe == QLatin1String("close");
  for (QQuickWindow* window : windowsOf(engine)) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, close] {
          auto* page = window->findChild<QObject*>(QStringLiteral("rootPage"));
          std::printf("root: %s\n", page ? qPrintable(page->objectName()) : "none");
          std::fflush(stdout);
          // A moment more, so the start-up steps that follow the first frame run too.
          if (close)
            QTimer::singleShot(300, window, &QWindow::close);
          else
            QTimer::singleShot(300, qApp, &QCoreApplication::quit);
        },
        Qt::SingleShotConnection);
  }
}

// LARKSPEN_HOST_PROBE=routes: prints the root stack's locations whenever they change
// ("stack: <location> …") and, while a video page shows, its position ("video: <s>"),
// polled five times a second (used by the end-to-end launch test).
void armRouteProbe(QQmlApplicationEngine& engine) {
  if (qEnvironmentVariable("LARKSPEN_HOST_PROBE") != QLatin1String("routes")) return;
  for (QQuickWindow* window : windowsOf(engine)) {
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window, last = QString()]() mutable {
      auto* view = window->findChild<QObject*>(QStringLiteral("routerView"));
      auto* router = view ? view->property("router").value<QObject*>() : nullptr;
      if (router) {
        QStringList locations;
        for (const QVariant& entry : router->property("rootStack").toList())
          locations << entry.toMap().value(QStringLiteral("location")).toString();
        const QString line = locations.join(u' ');
        if (line != last) {
          last = line;
          std::printf("stack: %s\n", qPrintable(line));
        }
      }
      if (auto* video = window->findChild<QObject*>(QStringLiteral("videoPlayerScreen")))
        std::printf("video: %.3f\n", video->property("position").toDouble());
      std::fflush(stdout);
    });
    poll->start(200);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt took LC_NUMERIC from the environment; libmpv refuses to start unless it is "C".
  std::setlocale(LC_NUMERIC, "C");
  // The video surface draws through OpenGL (offscreen runs have only the software one).
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QApplication::setApplicationName(QStringLiteral("Larkspen"));
  QApplication::setOrganizationName(QStringLiteral("Larkspen"));
  // Ties the window to the desktop entry (its icon, its name in the task bar).
  QGuiApplication::setDesktopFileName(QStringLiteral("io.larkspen.larkspenapp"));
  QApplication::setQuitOnLastWindowClosed(true);

  const QStringList files = lk::openedPaths(QApplication::arguments().mid(1), QDir::currentPath());
  lk::LaunchChannel launch(lk::LaunchChannel::defaultFolder());
  const lk::LaunchChannel::Role role = launch.start(files);
  if (const std::optional<int> code = lk::exitCodeFor(role)) return *code;

  auto* messenger = new lk::ChannelMessenger(&app);
  lk::ChannelMessenger::publish(messenger);

  lk::HostChannels channels(messenger, files, launch);

  // The application's own controls style (on the Basic style), shipped in the module tree.
  QQuickStyle::setStyle(QStringLiteral("Larkspen.Style"));
  QQmlApplicationEngine engine;
  // The module sits beside the executable, never relative to the working folder.
  engine.addImportPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qml")));
  engine.loadData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/larkspen/host/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  QObject::connect(&launch, &lk::LaunchChannel::received, &app, [&] { bringForward(engine); });
  armProbe(engine);
  armRouteProbe(engine);
  return app.exec();
}
