/*
 * Checks that of two requests running together the failure that arrives first is the one kept,
 * though the first task is always awaited first. Pending values stand in for requests, so each
 * test step decides which one ends and when. A last run without failures checks that both values
 * come through.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/utils/pending.h"
#include "features/media/albums/album_requests.h"
#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<int> awaitPending(std::shared_ptr<Pending<int>> pending) {
  const int value = co_await *pending;
  co_return value;
}

QCoro::Task<QString> bothInOrder(std::shared_ptr<Pending<int>> first, std::shared_ptr<Pending<int>> second) {
  auto failure = std::make_shared<FirstFailure>();
  // Both tasks start here, before either is awaited, so the second can record its failure while
  // the first is still open.
  auto a = settleInto(failure, awaitPending(first));
  auto b = settleInto(failure, awaitPending(second));
  const std::optional<int> x = co_await std::move(a);
  const std::optional<int> y = co_await std::move(b);
  // With no failure recorded both optionals hold a value, so they can be dereferenced.
  if (!failure->error) co_return QString::number(*x + *y);
  try {
    std::rethrow_exception(failure->error);
  } catch (const std::runtime_error& e) {
    co_return QString::fromLatin1(e.what());
  }
  co_return QString();
}

TEST(FirstFailureTest, TheFailureThatArrivesFirstWinsWhateverTheAwaitOrder) {
  struct Case {
    bool secondFailsFirst;
    const char* expected;
  };
  const Case cases[] = {{true, "second"}, {false, "first"}};
  for (const Case& c : cases) {
    auto first = Pending<int>::create();
    auto second = Pending<int>::create();
    test::Started<QString> run(bothInOrder(first, second));
    if (c.secondFailsFirst) {
      second->fail(std::make_exception_ptr(std::runtime_error("second")));
      // Lets this failure be recorded before the other is sent; settleInto then finds error filled
      // and keeps "second".
      test::drainEvents();
      first->fail(std::make_exception_ptr(std::runtime_error("first")));
    } else {
      first->fail(std::make_exception_ptr(std::runtime_error("first")));
      test::drainEvents();
      second->fail(std::make_exception_ptr(std::runtime_error("second")));
    }
    test::drainEvents();
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.result(), c.expected);
  }
  auto first = Pending<int>::create();
  auto second = Pending<int>::create();
  test::Started<QString> run(bothInOrder(first, second));
  // The values arrive in reverse order and still give 1 + 2 = 3.
  second->set(2);
  first->set(1);
  test::drainEvents();
  ASSERT_TRUE(run.done());
  EXPECT_EQ(run.result(), "3");
}

}  // namespace
}  // namespace lk
