/*
 * Checks offThread() from the caller's side: the work runs on another thread, and its value or its
 * original exception comes back through the awaited task.
 */
#include "core/utils/off_thread.h"

#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.h"

namespace lk {
namespace {

// A type of its own, so that an exception arriving as anything else fails the checks below.
class ReadFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

TEST(OffThread, TheWorkRunsOnAWorkerAndItsValueOrItsOwnFailureComesBack) {
  QThread* const here = QThread::currentThread();
  auto where = offThread([] { return QThread::currentThread(); });
  EXPECT_NE(test::runTask(std::move(where)), here);

  auto value = offThread([] { return QStringLiteral("done"); });
  EXPECT_EQ(test::runTask(std::move(value)), QStringLiteral("done"));

  bool ran = false;
  // The work writes through a reference, so the task has to end before ran is read.
  auto nothing = offThread([&ran] { ran = true; });
  test::runTask(std::move(nothing));
  EXPECT_TRUE(ran);

  // The failure keeps its type; QtConcurrent alone would wrap it.
  auto failing = offThread([]() -> int { throw ReadFailure("gone"); });
  EXPECT_THROW(test::runTask(std::move(failing)), ReadFailure);
  // Void work takes the Outcome specialization that carries only an error.
  auto failingVoid = offThread([] { throw ReadFailure("gone"); });
  EXPECT_THROW(test::runTask(std::move(failingVoid)), ReadFailure);
}

}  // namespace
}  // namespace lk
