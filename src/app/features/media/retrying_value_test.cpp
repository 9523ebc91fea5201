/*
 * Drives RetryingValue on a virtual clock, so back-offs of many seconds pass without waiting. The
 * fixture wires a Builder, which logs when each build starts and fails the first few, into a value
 * whose change callback records the loading and error flags. Each test sets up the failures, calls
 * invalidate, runs the clock out and then compares the logged builds and flags with the retry
 * policy.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/api/api_exception.h"
#include "features/media/retrying_value.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Records the virtual time of each build and fails the first `failures` of them.
struct Builder {
  test::VirtualTimerSource& timers;
  int failures = 0;
  bool programmingError = false;
  std::vector<qint64> calls;

  QCoro::Task<int> build() {
    calls.push_back(timers.monotonicMs());
    // The running call is already in the list, so with failures = 2 the first and second builds
    // throw and the third returns 7.
    if (static_cast<int>(calls.size()) <= failures) {
      if (programmingError) throw std::logic_error("bug");
      throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("down"));
    }
    co_return 7;
  }
};

// A value built from another one.
struct Dependent {
  const RetryingValue<int>& source;
  int calls = 0;
  QCoro::Task<int> build() {
    ++calls;
    // While the source has failed, require throws DependencyFailure inside this build, which is
    // how the dependent's own run comes to see it.
    co_return source.require() + 1;
  }
};

class RetryingValueTest : public ::testing::Test {
public:
  void make(int failures, bool programmingError = false) {
    builder_.failures = failures;
    builder_.programmingError = programmingError;
    value_ =
        std::make_unique<RetryingValue<int>>([this] { return builder_.build(); }, timers_,
                                             [this] {
                                               states_.push_back({value_->isLoading(), value_->error() != nullptr});
                                             });
  }
  void runOut() {
    // Each step can let a retry set a new timer, so this goes on until no timer is left.
    while (timers_.advanceToNext()) {
    }
    test::drainEvents();
  }

  test::VirtualTimerSource timers_;
  Builder builder_{timers_};
  std::vector<std::pair<bool, bool>> states_;  // loading, error
  std::unique_ptr<RetryingValue<int>> value_;
};

TEST_F(RetryingValueTest, AFailingBuildRetriesTenTimesWithLoadingShown) {
  make(100);
  value_->invalidate();
  runOut();
  // Eleven builds: the first and ten retries. The gaps are 200, 400, 800, 1600, 3200 and then 6400
  // five times, as the doubling stops at the cap.
  const std::vector<qint64> expected = {0, 200, 600, 1400, 3000, 6200, 12600, 19000, 25400, 31800, 38200};
  EXPECT_EQ(builder_.calls, expected);
  ASSERT_FALSE(states_.empty());
  for (size_t i = 0; i + 1 < states_.size(); ++i) EXPECT_TRUE(states_[i].first) << i;
  EXPECT_EQ(states_.back(), std::make_pair(false, true));
  EXPECT_THROW(value_->require(), DependencyFailure);
}

TEST_F(RetryingValueTest, ARetryThatSucceedsGivesTheValue) {
  make(2);
  value_->invalidate();
  runOut();
  EXPECT_EQ(builder_.calls.size(), 3u);
  EXPECT_EQ(value_->value(), 7);
  EXPECT_FALSE(value_->error());
  EXPECT_EQ(value_->require(), 7);
}

TEST_F(RetryingValueTest, ProgrammingErrorsAndFailedDependenciesAreFinal) {
  make(100, true);
  value_->invalidate();
  runOut();
  EXPECT_EQ(builder_.calls.size(), 1u);
  EXPECT_FALSE(value_->isLoading());

  // With no retries allowed, attempt 0 is the last one, so the source settles as failed at once.
  RetryingValue<int> failed([]() -> QCoro::Task<int> { throw ApiException(QStringLiteral("X"), QStringLiteral("x")); },
                            timers_, {}, RetryPolicy{0});
  failed.invalidate();
  runOut();
  Dependent reader{failed};
  RetryingValue<int> dependent([&reader] { return reader.build(); }, timers_);
  dependent.invalidate();
  runOut();
  EXPECT_EQ(reader.calls, 1);
  EXPECT_TRUE(dependent.error());
}

}  // namespace
}  // namespace lk
