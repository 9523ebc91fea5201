#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

#include "core/channels/method_channel.h"
#include "incoming_files.h"

namespace {

// LARKSPEN_HOST_PROBE=1: print the root page's object name once the first frame
// is drawn, then quit (used by the start-up test).
void armProbe(QQmlApplicationEngine& engine) {
  if (qEnvironmentVariable("LARKSPEN_HOST_PROBE") != QLatin1String("1")) return;
  for (QObject* root : engine.rootObjects()) {
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) continue;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window] {
          auto* page = window->findChild<QObject*>(QStringLiteral("rootPage"));
          std::printf("root: %s\n", page ? qPrintable(page->objectName()) : "none");
          std::fflush(stdout);
          // A moment more, so the start-up steps that follow the first frame run too.
          QTimer::singleShot(300, qApp, &QCoreApplication::quit);
        },
        Qt::SingleShotConnection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Larkspen"));
  QApplication::setOrganizationName(QStringLiteral("Larkspen"));
  QApplication::setQuitOnLastWindowClosed(true);

  auto* messenger = new lk::ChannelMessenger(&app);
  lk::ChannelMessenger::publish(messenger);

  lk::IncomingFiles incoming(messenger);
  QStringList files;
  for (const QString& arg : QApplication::arguments().mid(1)) {
    if (!arg.startsWith(u'-')) files << QFileInfo(arg).absoluteFilePath();
  }
  incoming.add(files);
  incoming.attach();

  // The application's own controls style (on the Basic style), shipped in the module tree.
  QQuickStyle::setStyle(QStringLiteral("Larkspen.Style"));
  QQmlApplicationEngine engine;
  // The module sits beside the executable, never relative to the working folder.
  engine.addImportPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qml")));
  engine.loadData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/larkspen/host/Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  armProbe(engine);
  return app.exec();
}
