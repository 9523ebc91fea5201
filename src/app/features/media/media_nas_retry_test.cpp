/*
 * Measures when retries happen, on virtual time. The fixture plays the session owner: its
 * invalidate notes the time, reports loading and then at once the outcome, all inside the timer
 * callback. gaps() steps the clock from timer to timer and returns the waits between attempts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "features/media/media_nas_retry.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

const QString kNas = QStringLiteral("nas-b");

// A session that fails every attempt; records when attempts were asked for.
class MediaNasRetryTest : public ::testing::Test {
public:
  MediaNasRetryTest()
      : retry_({[this](const QString&) { return session_; },
                [this](const QString& id) {
                  attempts_.push_back(timers_.monotonicMs());
                  session_.loading = true;
                  // Loading has to be reported before the result, because that report is where the
                  // retry's own mark is used up; the back-off steps depend on it.
                  retry_.sessionChanged(id);
                  session_ = {false, succeed_};
                  retry_.sessionChanged(id);
                },
                [this] { return online_; }},
               timers_) {}

  // The gaps between the attempts from now on, for the next n attempts.
  std::vector<qint64> gaps(size_t n) {
    const size_t before = attempts_.size();
    qint64 last = timers_.monotonicMs();
    std::vector<qint64> out;
    // Stops as well when no timer is left, so a missing retry gives a shorter list and not an
    // endless loop.
    while (attempts_.size() < before + n && timers_.advanceToNext()) {
    }
    for (size_t i = before; i < attempts_.size(); ++i) {
      out.push_back(attempts_[i] - last);
      last = attempts_[i];
    }
    return out;
  }

  test::VirtualTimerSource timers_;
  MediaNasRetry::Session session_;  // not loading, not usable: failed
  bool succeed_ = false;
  bool online_ = true;
  std::vector<qint64> attempts_;
  // Declared last: it is destroyed first, and its destructor cancels a timer on timers_, which
  // must still exist.
  MediaNasRetry retry_;
};

TEST_F(MediaNasRetryTest, InFrontAtOnceThenTwoSecondsAfterEachFailure) {
  retry_.update(kNas, true);
  EXPECT_EQ(gaps(3), (std::vector<qint64>{0, 2000, 2000}));
}

TEST_F(MediaNasRetryTest, HiddenBacksOffAndComingBackRetriesAtOnce) {
  retry_.update(kNas, true);
  gaps(1);
  retry_.update(kNas, false);
  // Hiding drops the pending 2 s timer and starts the back-off afresh: 15 s, doubled to 30 s, then
  // held at 60 s.
  EXPECT_EQ(gaps(4), (std::vector<qint64>{15'000, 30'000, 60'000, 60'000}));
  timers_.advance(5'000);
  retry_.update(kNas, true);
  EXPECT_EQ(gaps(2), (std::vector<qint64>{0, 2000}));
}

TEST_F(MediaNasRetryTest, ResumeRetriesAtOnceAndAnUnchangedStateDoesNothing) {
  retry_.update(kNas, true);
  gaps(1);
  retry_.setResumed(false);
  timers_.advance(1'000);
  retry_.setResumed(false);  // inactive to hidden
  // The 15 s timer was armed 1 s ago and the repeated call left it alone, so 14 s remain.
  EXPECT_EQ(gaps(1), (std::vector<qint64>{14'000}));
  timers_.advance(3'000);
  retry_.setResumed(true);
  EXPECT_EQ(gaps(1), (std::vector<qint64>{0}));
}

TEST_F(MediaNasRetryTest, OfflineOnlyReArms) {
  online_ = false;
  retry_.update(kNas, true);
  timers_.advance(10'000);
  EXPECT_TRUE(attempts_.empty());
  EXPECT_TRUE(retry_.timerPending());
  online_ = true;
  // While offline the timer fired every 2 s, the last time at 10 s, so the first real attempt
  // comes at 12 s.
  EXPECT_EQ(gaps(1), (std::vector<qint64>{2000}));
}

TEST_F(MediaNasRetryTest, TheActiveNasAndAUsableSessionAreLeftAlone) {
  retry_.update(std::nullopt, true);
  EXPECT_FALSE(retry_.timerPending());
  succeed_ = true;
  retry_.update(kNas, true);
  EXPECT_EQ(gaps(1), (std::vector<qint64>{0}));
  EXPECT_FALSE(retry_.timerPending());
  EXPECT_EQ(timers_.pendingCount(), 0);
}

}  // namespace
}  // namespace lk
