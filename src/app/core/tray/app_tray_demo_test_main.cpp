// The tray in a process of its own, for the D-Bus test: a window named as the
// application's, an AppTray over fixed pairs, and a line on stdout for each thing the
// test waits for ("tray:1", "log:...", "state:N", "active:1").
//   lk-tray-demo [--pairs=paused,syncing,...] [--minimised] [--close-after-init]
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>

#include "core/tray/app_tray.h"
#include "core/utils/detached.h"
#include "core/utils/timer_source.h"

namespace {

// The flush sends each line out at once. Stdout into a pipe is block buffered, so without it a
// waiting test would see nothing until the buffer filled or the process ended.
void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// One object serves as both store and agent. The agent's calls finish at once and leave the list
// as it was, so a click on a pair action never changes what the next refresh reads.
class FixedPairs final : public lk::SyncPairStore, public lk::SyncAgent {
public:
  QList<lk::SyncPair> list;
  QCoro::Task<QList<lk::SyncPair>> pairs() override {
    const QList<lk::SyncPair> copy = list;
    co_return copy;
  }
  QCoro::Task<void> syncNow(std::optional<QString>) override { co_return; }
  QCoro::Task<void> pause(QString) override { co_return; }
  QCoro::Task<void> resume(QString) override { co_return; }
};

// A name that matches none of the four, a misspelt one included, becomes idle and is not refused.
lk::SyncPairState stateNamed(const QString& name) {
  if (name == QLatin1String("syncing")) return lk::SyncPairState::syncing;
  if (name == QLatin1String("paused")) return lk::SyncPairState::paused;
  if (name == QLatin1String("conflict")) return lk::SyncPairState::conflict;
  if (name == QLatin1String("error")) return lk::SyncPairState::error;
  return lk::SyncPairState::idle;
}

// Both references are held across the co_await, so the tray and the window must outlive the task;
// they are locals of main. The result is printed only after init is done, so what init logs comes
// out before "tray:".
QCoro::Task<void> start(lk::AppTray& tray, QWindow& window, bool closeAfter) {
  co_await tray.init();
  say(QStringLiteral("tray:%1").arg(tray.active() ? 1 : 0));
  if (closeAfter) window.close();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  FixedPairs pairs;
  bool minimised = false;
  bool closeAfter = false;
  for (const QString& arg : args) {
    if (arg.startsWith(QLatin1String("--pairs="))) {
      int n = 0;
      // mid(8) drops the eight characters of "--pairs=". "paused,syncing" becomes pair-1 paused
      // and pair-2 syncing; an empty part is skipped and takes no number.
      for (const QString& name : arg.mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts))
        pairs.list.append({.id = QStringLiteral("pair-%1").arg(++n), .state = stateNamed(name), .terminal = false});
    }
    minimised = minimised || arg == QLatin1String("--minimised");
    closeAfter = closeAfter || arg == QLatin1String("--close-after-init");
  }
  // The directory is deleted with this object. It is declared before the tray, so the icon file
  // exists for as long as the tray does.
  QTemporaryDir dir;
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(0xff008080u);  // teal, as ARGB
  const QString icon = dir.filePath(QStringLiteral("icon.png"));
  image.save(icon);

  QWindow window;
  window.setObjectName(QStringLiteral("rootWindow"));
  window.setTitle(QStringLiteral("Larkspen"));
  window.resize(320, 240);
  // Connected before show(), so that the change made by showMinimized() is printed too: 1 is
  // minimised, 0 is normal.
  QObject::connect(&window, &QWindow::windowStateChanged,
                   [](Qt::WindowState state) { say(QStringLiteral("state:%1").arg(int(state))); });
  QObject::connect(&window, &QWindow::activeChanged,
                   [&window] { say(QStringLiteral("active:%1").arg(window.isActive() ? 1 : 0)); });
  window.show();
  if (minimised) window.showMinimized();

  lk::QtTimerSource timers;
  // trayAvailable is left unset, so the real desktop and the session bus decide. The tray is
  // declared last and goes first, while the objects its callbacks refer to still exist.
  lk::AppTray tray({.timers = &timers,
                    .store = [&pairs]() -> lk::SyncPairStore* { return &pairs; },
                    .agent = [&pairs]() -> lk::SyncAgent* { return &pairs; },
                    .window = [&window] { return &window; },
                    .iconPath = icon,
                    .log = [](const QString& line) { say(QStringLiteral("log:") + line); }});
  // Once the loop runs: a window closed before exec() would not end the process.
  QMetaObject::invokeMethod(
      &app, [&] { lk::runDetached(start(tray, window, closeAfter)); }, Qt::QueuedConnection);
  const int status = app.exec();
  say(QStringLiteral("exit:%1").arg(status));
  return status;
}
