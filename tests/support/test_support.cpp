#include "support/test_support.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QTimer>
#include <QUuid>

namespace lk::test {

void drainEvents() {
  for (int i = 0; i < 1000; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) return;
  }
}

namespace detail {
bool pumpOnce(int waitMs) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return false;
  if (dispatcher->processEvents(QEventLoop::AllEvents)) return true;
  if (waitMs <= 0) return false;
  // Block until something happens or the wake timer fires; the wake alone is idle.
  bool woke = false;
  QTimer wake;
  wake.setSingleShot(true);
  QObject::connect(&wake, &QTimer::timeout, [&woke] { woke = true; });
  wake.start(waitMs);
  dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
  if (!woke) return true;
  return dispatcher->processEvents(QEventLoop::AllEvents);
}
}  // namespace detail

bool waitUntil(const std::function<bool()>& pred, int realTimeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > realTimeoutMs) return false;
    detail::pumpOnce(5);
  }
  return true;
}

TempDir::TempDir() {
  QString base = qEnvironmentVariable("LARKSPEN_BUILD_DIR");
  if (base.isEmpty()) base = QDir::tempPath();
  path_ = base + QStringLiteral("/test-tmp/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QDir().mkpath(path_);
}

TempDir::~TempDir() { QDir(path_).removeRecursively(); }

}  // namespace lk::test
