/*
 * Drives the event loop by hand and makes the folders and files that tests need. pumpOnce takes
 * one step and tells real work from animation ticks; waitUntil repeats it against a real-time
 * limit. drainEvents runs what is already due without waiting, and a gtest listener calls it after
 * each test. The two folder classes make a uniquely named folder and remove it with the object.
 */
#include "support/test_support.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lk::test {

// Ends at the first pass in which the dispatcher has nothing to do. The cap of 1000 passes keeps
// something that reposts itself forever, such as an animation, from hanging the test.
void drainEvents() {
  for (int i = 0; i < 1000; ++i) {
    // Deferred deletes are asked for by type, because a plain sendPostedEvents outside a running
    // event loop leaves them queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) return;
  }
}

namespace {
class DrainAfterEachTest final : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { drainEvents(); }
};
}  // namespace

// The listener list takes ownership of the listener, so nothing here deletes it.
void drainAfterEachTest() { ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest); }

namespace detail {
namespace {
// The frame clock (animation drivers, update requests, render loops) ticks for as
// long as an animation runs: a skeleton shown while a page loads would otherwise
// keep virtual time from ever seeing the loop idle.
bool isFrameClock(QObject* receiver, QEvent* event) {
  if (event->type() == QEvent::UpdateRequest) return true;
  if (event->type() != QEvent::Timer || !receiver) return false;
  if (receiver->isWindowType() || qobject_cast<QAnimationDriver*>(receiver)) return true;
  const char* name = receiver->metaObject()->className();
  return std::strstr(name, "RenderLoop") || std::strcmp(name, "QUnifiedTimer") == 0 ||
         std::strcmp(name, "QAnimationTimer") == 0;
}

class ActivityFilter final : public QObject {
public:
  QObject* wake = nullptr;
  quint64 work = 0;
  quint64 ticks = 0;

  bool eventFilter(QObject* receiver, QEvent* event) override {
    // The wake timer belongs to pumpOnce; counting its timeout would make an idle wait look like
    // work.
    if (receiver == wake) return false;
    if (isFrameClock(receiver, event))
      ++ticks;
    else
      ++work;
    return false;
  }
};

// The application's filters see only the main thread's events: elsewhere every
// event counts as work.
ActivityFilter* activityFilter() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return nullptr;
  static ActivityFilter* filter = [app] {
    auto* f = new ActivityFilter;
    app->installEventFilter(f);
    return f;
  }();
  return filter;
}
}  // namespace

bool pumpOnce(int waitMs) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return false;
  ActivityFilter none;
  ActivityFilter* filter = activityFilter();
  if (!filter) filter = &none;
  const quint64 workBefore = filter->work;
  const quint64 ticksBefore = filter->ticks;
  // Something ran that was not the frame clock (a source the filter cannot see counts).
  const auto worked = [&](bool processed) {
    // A pass that delivered only one animation tick leaves work unchanged and raises ticks by one,
    // so it counts as idle.
    return processed && (filter->work != workBefore || filter->ticks == ticksBefore);
  };
  if (worked(dispatcher->processEvents(QEventLoop::AllEvents))) return true;
  if (waitMs <= 0) return false;
  // Block until something happens or the wake timer fires; the wake alone is idle.
  bool woke = false;
  QTimer wake;
  wake.setSingleShot(true);
  QObject::connect(&wake, &QTimer::timeout, [&woke] { woke = true; });
  filter->wake = &wake;
  wake.start(waitMs);
  const bool waited = dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
  const bool after = woke ? dispatcher->processEvents(QEventLoop::AllEvents) : false;
  // The shared filter outlives this local timer; a pointer left behind could match a later object
  // at the same address and hide its events.
  filter->wake = nullptr;
  if (!woke) return worked(waited) || filter->ticks == ticksBefore;
  return worked(after) || filter->work != workBefore;
}
}  // namespace detail

// The condition is tested before the clock, so it is tried at least once, and the last step may
// satisfy it even past the limit.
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

int networkThreadCount() {
  int count = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // A thread may end between the listing and this open; its file then fails to open and it is
    // not counted.
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    // The thread's name, cut to 15 bytes by the kernel.
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess")) ++count;
  }
  return count;
}

SocketDir::SocketDir(const QString& longestName) {
  QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/lk-XXXXXX";
  if (!::mkdtemp(pattern.data())) {  // mkdtemp makes it 0700
    throw std::runtime_error("SocketDir: cannot create a folder under " + QDir::tempPath().toStdString() + ": " +
                             std::strerror(errno));
  }
  path_ = QFile::decodeName(pattern);
  const QString longest = longestName.isEmpty() ? path_ : path_ + u'/' + longestName;
  // Counted in encoded bytes, not characters. With /tmp as the temp folder the folder path takes
  // 14 bytes, so a name of 92 bytes just fits: 14 + 1 + 92 = 107.
  const qsizetype bytes = QFile::encodeName(longest).size();
  if (bytes > kMaxSocketPath) {
    // A constructor that throws gets no destructor call, so the folder is removed here.
    QDir(path_).removeRecursively();
    throw std::runtime_error("SocketDir: the socket path " + longest.toStdString() + " has " + std::to_string(bytes) +
                             " bytes, more than a Unix socket allows (" + std::to_string(kMaxSocketPath) +
                             "); point TMPDIR at a shorter folder");
  }
}

SocketDir::~SocketDir() { QDir(path_).removeRecursively(); }

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // ASSERT_TRUE leaves only this function; the calling test runs on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

}  // namespace lk::test
