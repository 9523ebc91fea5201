/*
 * Checks that queued jobs run one at a time in the order given, with jobs that log their start and
 * end and a gate that holds the first one open.
 */
#include "features/pdf/pdf_render_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.h"

namespace lk {
namespace {

struct Log {
  QStringList events;
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
};

QCoro::Task<void> step(Log* log, QString name, bool wait, bool fail) {
  log->events << name + " start";
  // The start is already logged here, so jobs that overlapped would show as extra starts.
  if (wait) co_await *log->gate;
  if (fail) throw std::runtime_error("render failed");
  log->events << name + " end";
}

TEST(PdfRenderQueue, RunsJobsStrictlyInOrderThroughAFailingOne) {
  PdfRenderQueue queue;
  Log log;
  test::Started<void> a(queue.run([&] { return step(&log, "a", true, false); }));
  test::Started<void> b(queue.run([&] { return step(&log, "b", false, true); }));
  test::Started<void> c(queue.run([&] { return step(&log, "c", false, false); }));
  test::drainEvents();
  // b and c wait for a, which waits for its gate.
  EXPECT_EQ(log.events, QStringList{"a start"});
  log.gate->set();
  ASSERT_TRUE(test::waitUntil([&] { return c.done(); }));
  EXPECT_EQ(log.events, (QStringList{"a start", "a end", "b start", "c start", "c end"}));
  // b threw and so logged no end, yet its own task completes without a failure.
  EXPECT_FALSE(b.failed());
  EXPECT_FALSE(c.failed());
}

}  // namespace
}  // namespace lk
