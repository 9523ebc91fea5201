/*
 * Tests the process-wide error hooks through a LogBuffer that writes to a temporary folder. The
 * fixture puts its own message and terminate handlers in place first, so the hooks find them as
 * the previous ones and a test can see both what was recorded and what was passed on. Records are
 * read from the buffer's snapshot by component; the terminate test runs in a child process and
 * reads the log file instead. The hooks are global, so a test must leave none behind for the next.
 */
#include "core/bugreport/error_hooks.h"

#include <QFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <unistd.h>

#include "core/bugreport/log_buffer.h"
#include "core/bugreport/programming_error.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::runTask;

// A handler that was there before ours: records what reaches it.
std::mutex gSeenMutex;
QStringList gSeen;
// Qt calls a message handler on the thread that logs, and one test logs from a worker, so the list
// is locked on each access.
void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::lock_guard lock(gSeenMutex);
  gSeen << message;
}
QStringList seen() {
  std::lock_guard lock(gSeenMutex);
  return gSeen;
}

// _exit ends the process at once, without exit handlers. Code 3 is how the death test knows that
// the chain got here.
void previousTerminate() { _exit(3); }

// Keeps the installed handler so that a test can raise a framework error by hand. After
// uninstall(), fire() does nothing.
class FakeFrameworkSource : public FrameworkErrorSource {
public:
  void install(std::function<void(const QString&)> handler) override { handler_ = std::move(handler); }
  void uninstall() override {
    handler_ = nullptr;
    ++uninstalls;
  }
  void fire(const QString& text) {
    if (handler_) handler_(text);
  }
  int uninstalls = 0;

private:
  std::function<void(const QString&)> handler_;
};

// Joins level and message with a space, as in "debug from a worker", so one comparison checks
// both.
QStringList messagesOf(const LogBuffer& buffer, const char* component) {
  QStringList out;
  for (const LogEntry& e : buffer.snapshot()) {
    if (e.component() == QLatin1String(component)) out << e.level() + u' ' + e.message();
  }
  return out;
}

class ErrorHooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard lock(gSeenMutex);
      gSeen.clear();
    }
    // Set before installErrorHooks() is called, because the hooks chain to the handlers they find
    // and the tests rely on these two.
    outer_ = qInstallMessageHandler(recordingHandler);
    outerTerminate_ = std::set_terminate(previousTerminate);
    buffer = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.path()));
    runTask(buffer->open());
  }
  void TearDown() override {
    // Comes first because uninstalling puts the fixture's handlers back; the outer ones must be
    // the last to be set.
    buffer->uninstallErrorHooks();
    qInstallMessageHandler(outer_);
    std::set_terminate(outerTerminate_);
  }

  test::TempDir dir;
  std::shared_ptr<LogBuffer> buffer;
  QtMessageHandler outer_ = nullptr;
  std::terminate_handler outerTerminate_ = nullptr;
};

TEST_F(ErrorHooksTest, ConsoleOutputIsRecordedAndPassedOn) {
  buffer->installErrorHooks();
  qWarning("copied token=abc");
  // The record is redacted and has level debug even for a qWarning, while the previous handler
  // gets the text unchanged.
  EXPECT_EQ(messagesOf(*buffer, kConsoleComponent), QStringList{QStringLiteral("debug copied token=[REDACTED]")});
  EXPECT_EQ(seen(), QStringList{QStringLiteral("copied token=abc")});
  {
    const ConsoleCaptureSuppressor quiet;
    qWarning("already logged");
  }
  EXPECT_EQ(messagesOf(*buffer, kConsoleComponent).size(), 1);
  EXPECT_EQ(seen().size(), 2);
}

TEST_F(ErrorHooksTest, OtherThreadsHandTheirOutputToTheBuffersThread) {
  buffer->installErrorHooks();
  std::thread worker([] { qWarning("from a worker"); });
  worker.join();
  EXPECT_TRUE(messagesOf(*buffer, kConsoleComponent).isEmpty());  // not yet: queued for this thread
  ASSERT_TRUE(test::waitUntil([&] { return !messagesOf(*buffer, kConsoleComponent).isEmpty(); }));
  EXPECT_EQ(messagesOf(*buffer, kConsoleComponent), QStringList{QStringLiteral("debug from a worker")});
}

TEST_F(ErrorHooksTest, UninstallRestoresThePreviousHandlers) {
  auto framework = std::make_shared<FakeFrameworkSource>();
  buffer->installErrorHooks(framework);
  EXPECT_TRUE(buffer->errorHooksInstalled());
  EXPECT_NE(std::get_terminate(), &previousTerminate);
  framework->fire(QStringLiteral("Binding loop on width, password=x"));
  EXPECT_EQ(messagesOf(*buffer, kFrameworkComponent),
            QStringList{QStringLiteral("error Binding loop on width, password=[REDACTED]")});

  buffer->uninstallErrorHooks();
  EXPECT_FALSE(buffer->errorHooksInstalled());
  EXPECT_EQ(framework->uninstalls, 1);
  EXPECT_EQ(std::get_terminate(), &previousTerminate);
  qWarning("after");
  EXPECT_EQ(messagesOf(*buffer, kConsoleComponent).size(), 0);
  EXPECT_EQ(seen(), QStringList{QStringLiteral("after")});
  // qInstallMessageHandler returns the handler it replaces, so putting the same one in again tells
  // which was active.
  EXPECT_EQ(qInstallMessageHandler(recordingHandler), &recordingHandler);
}

TEST_F(ErrorHooksTest, OnlyOneBufferHooksAtATime) {
  buffer->installErrorHooks();
  auto other = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.file(QStringLiteral("other"))));
  EXPECT_THROW(other->installErrorHooks(), std::logic_error);
  other->uninstallErrorHooks();  // not its hooks: nothing happens
  EXPECT_TRUE(buffer->errorHooksInstalled());
}

TEST_F(ErrorHooksTest, DetachedCoroutineFailureIsReported) {
  buffer->installErrorHooks();
  runDetached([]() -> QCoro::Task<void> {
    throw std::runtime_error("lost in the background");
    // Not reached, but it makes the lambda a coroutine. Without it the throw would leave a plain
    // call before runDetached was entered.
    co_return;
  }());
  // The task fails before its first suspension, so its line is already there when runDetached
  // returns.
  const QStringList uncaught = messagesOf(*buffer, kZoneComponent);
  ASSERT_EQ(uncaught.size(), 1);
  EXPECT_TRUE(uncaught.first().contains(QStringLiteral("(runtime_error)"))) << uncaught.first().toStdString();
  EXPECT_TRUE(uncaught.first().contains(QStringLiteral("lost in the background")));
  // The text, a line break, then the stack trace (numbered frames).
  EXPECT_TRUE(uncaught.first().section(QLatin1Char('\n'), 1).trimmed().startsWith(QStringLiteral("0#")))
      << uncaught.first().toStdString();
  EXPECT_TRUE(messagesOf(*buffer, kUncaughtComponent).isEmpty());
  // Printed once for the developer, not captured a second time as console output.
  EXPECT_EQ(seen().size(), 1);
  EXPECT_TRUE(messagesOf(*buffer, kConsoleComponent).isEmpty());

  // One that fails after it was suspended, with nobody holding its task.
  test::VirtualTimerSource timers;
  // The clock is a parameter, not a capture: parameters are kept in the coroutine's frame, while
  // captures live in the lambda object, a temporary that is gone before the sleep ends.
  runDetached([](TimerSource& clock) -> QCoro::Task<int> {
    co_await clock.sleep(10);
    throw std::logic_error("later");
  }(timers));
  EXPECT_EQ(messagesOf(*buffer, kZoneComponent).size(), 1);
  timers.advance(10);
  EXPECT_EQ(messagesOf(*buffer, kZoneComponent).size(), 2);
}

QCoro::Task<void> absorbingCatchAll() {
  try {
    throw std::logic_error("broken invariant");
  } catch (...) {
    // The empty callback drops the log entry, so what is left to observe is whether the rethrown
    // error gets a zone line as well.
    rethrowIfProgrammingError(QStringLiteral("test"), [](const LogEntry&) {});
  }
  co_return;
}

TEST_F(ErrorHooksTest, DetachedEscapesAreRecordedOnceAndOnlyWhileInstalled) {
  buffer->installErrorHooks();
  // A catch-all logged it as a programming error on its way out: not a second line.
  runDetached(absorbingCatchAll());
  EXPECT_TRUE(messagesOf(*buffer, kZoneComponent).isEmpty());

  buffer->uninstallErrorHooks();
  runDetached([]() -> QCoro::Task<void> {
    throw std::runtime_error("after the reporter went");
    co_return;
  }());
  EXPECT_TRUE(messagesOf(*buffer, kZoneComponent).isEmpty());
  // Back to the console's own line.
  ASSERT_EQ(seen().size(), 1);
  // The programming error above left no console line, so this single one belongs to the second
  // failure.
  EXPECT_TRUE(seen().first().contains(QStringLiteral("a task nobody awaits"))) << seen().first().toStdString();
}

// The terminate path writes its line before the process ends, then chains on.
void terminateWithHooks(const QString& folder) {
  // Set before the hooks, so that they chain to it and the child ends with code 3.
  std::set_terminate(previousTerminate);
  auto buffer = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(folder));
  runTask(buffer->open());
  buffer->installErrorHooks();
  try {
    throw std::runtime_error("escaped the event loop");
  } catch (...) {
    // Called inside the handler, where the exception is still current and its text can be read.
    std::terminate();
  }
}

TEST_F(ErrorHooksTest, TerminateWritesItsLineSynchronously) {
  // The threadsafe style starts the test program afresh for the child instead of only forking; a
  // fork would not copy the log store's worker thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test again with a temporary folder of its own: hand
  // it this one.
  if (!qEnvironmentVariableIsSet("LK_DYING_LOG_DIR"))
    qputenv("LK_DYING_LOG_DIR", dir.file(QStringLiteral("dying")).toUtf8());
  // The same path in both processes: the parent sets the variable and the child inherits it.
  const QString folder = qEnvironmentVariable("LK_DYING_LOG_DIR");
  EXPECT_EXIT(terminateWithHooks(folder), ::testing::ExitedWithCode(3), "");
  QFile file(folder + QStringLiteral("/bugreports/logs/current.jsonl"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains(R"("level":"error","component":"platform")")) << text.toStdString();
  EXPECT_TRUE(text.contains("escaped the event loop"));
  qunsetenv("LK_DYING_LOG_DIR");
}

}  // namespace
}  // namespace lk
