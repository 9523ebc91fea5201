/*
 * Tests reconnectLoop and redactErr without a network. A script supplies one AttemptResult per
 * attempt, while VirtualEnv stands in for the clock, the jitter and the sleep, so minutes of
 * backoff pass at once. The tests then compare the delays handed to jitter and the warnings
 * logged. One test uses the real environment to see the limit end the loop.
 */
#include "p2p/signal_client.h"

#include <gtest/gtest.h>

#include <deque>

namespace lkp {
namespace {

using std::chrono::seconds;

// Virtual time for the loop: sleeps advance the clock and are recorded.
struct VirtualEnv {
  SteadyTime now = SteadyTime(std::chrono::hours(1));
  std::vector<SteadyClock::duration> delays;  // the delay handed to jitter
  std::vector<SteadyClock::duration> sleeps;
  // The callbacks capture this, so the VirtualEnv must outlive the loop that uses them.
  ReconnectEnv env() {
    ReconnectEnv e;
    e.now = [this] { return now; };
    e.jitter = [this](SteadyClock::duration d) {
      delays.push_back(d);
      return d / 2;  // the smallest value jitter may give
    };
    e.sleep = [this](SteadyClock::duration d, const Limit&) {
      sleeps.push_back(d);
      // Moving the clock lets the loop see time pass between attempts, which the spacing of
      // warnings depends on.
      now += d;
    };
    return e;
  }
};

// A stream that never opened: no message, and the status of the refusal.
AttemptResult refused(int status) { return AttemptResult{false, false, status, {}, Error("refused")}; }
// A stream that opened, hence 101, and then ended; gotMessage becomes the reset flag.
AttemptResult dropped(bool gotMessage) { return AttemptResult{false, gotMessage, 101, {}, Error("eof")}; }
AttemptResult answered() { return AttemptResult{true, true, 101, Bytes{1, 2, 3}, std::nullopt}; }

// Each attempt takes the front entry, so a script must end with answered(): calling front() on an
// empty deque is undefined.
Result<Bytes> runScript(std::deque<AttemptResult> script, VirtualEnv& venv, RecordingLogger& log) {
  auto attempt = [&script](const Limit&) {
    auto r = script.front();
    script.pop_front();
    return r;
  };
  return reconnectLoop(Limit::after(std::chrono::hours(1)), attempt, log, venv.env());
}

TEST(ReconnectLoop, DelayDoublesWithoutMessagesAndResetsAfterOne) {
  VirtualEnv venv;
  RecordingLogger log;
  auto r =
      runScript({dropped(false), dropped(false), dropped(false), dropped(true), dropped(false), answered()}, venv, log);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Bytes{1, 2, 3}));
  // Six attempts make five waits. Three silent drops give 2, 4 and 8 s, the drop after a message
  // goes back to 1 s, and the next silent one doubles that to 2 s.
  const std::vector<SteadyClock::duration> want = {seconds(2), seconds(4), seconds(8), seconds(1), seconds(2)};
  EXPECT_EQ(venv.delays, want);
  EXPECT_EQ(venv.sleeps.front(), seconds(1));  // half of 2 s: jitter lies in [d/2, d)
  EXPECT_TRUE(log.lines().empty());
}

TEST(ReconnectLoop, DelayCapsAtSixtySeconds) {
  VirtualEnv venv;
  RecordingLogger log;
  // Nine silent drops ask for 2, 4, 8, 16 and 32 s, then 60 s four times, since the next doubling
  // would be 64 s.
  std::deque<AttemptResult> script(9, dropped(false));
  script.push_back(answered());
  ASSERT_TRUE(runScript(script, venv, log).ok());
  EXPECT_EQ(venv.delays.back(), seconds(60));
  EXPECT_EQ(venv.delays[4], seconds(32));
  EXPECT_EQ(venv.delays[5], seconds(60));
}

TEST(ReconnectLoop, WarnsOnThirdRefusalAtMostEvery300Seconds) {
  VirtualEnv venv;
  RecordingLogger log;
  // Attempts start at 0, 1, 3 (warn), 7, 15, 31, 61 s and then every 30 s (the
  // delay is capped at 60 s, jitter gives half): the 16th refusal at 331 s is the
  // first more than 300 s after the warning.
  std::deque<AttemptResult> script(15, refused(403));
  // Status 0 marks the 16th refusal, so the second warning can be told from the first. The 15th,
  // at 301 s, is only 298 s after the warning at 3 s and stays silent.
  script.push_back(refused(0));
  script.push_back(answered());
  ASSERT_TRUE(runScript(script, venv, log).ok());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "p2p: signaling stream rejected repeatedly");
  EXPECT_EQ(lines[0].level, LogLevel::Warn);
  EXPECT_EQ(lines[0].attr("status"), "403");
  EXPECT_EQ(lines[0].attr("consecutive_failures"), "3");
  EXPECT_EQ(lines[1].attr("status"), "0");
  EXPECT_EQ(lines[1].attr("consecutive_failures"), "16");
}

TEST(ReconnectLoop, OpenedStreamClearsTheRefusalCount) {
  VirtualEnv venv;
  RecordingLogger log;
  ASSERT_TRUE(
      runScript({refused(403), refused(403), dropped(false), refused(403), refused(403), answered()}, venv, log).ok());
  EXPECT_TRUE(log.lines().empty());
}

TEST(ReconnectLoop, EndsWithTheLimitsError) {
  RecordingLogger log;
  int calls = 0;
  auto attempt = [&calls](const Limit&) {
    ++calls;
    return refused(503);
  };
  // The first real wait is at least 1 s, well past this 30 ms limit, so the loop has to end with
  // the limit's error.
  auto r = reconnectLoop(Limit::after(std::chrono::milliseconds(30)), attempt, log, ReconnectEnv::real());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrKind::DeadlineExceeded));
  EXPECT_GE(calls, 1);
}

TEST(RedactErr, UsesInnerErrorAndRedactsKey) {
  UrlError e{"Post", "https://c/v1/signal/SECRET/sessions/x/offer", Error("dial /v1/signal/SECRET?x: refused")};
  // Only the inner error's text is kept, so the URL held by UrlError does not appear. The key is
  // cut out up to the question mark, and the rest of the text survives.
  EXPECT_EQ(redactErr("send offer", e).text, "p2p signal: send offer: dial /v1/signal/REDACTED?x: refused");
}

}  // namespace
}  // namespace lkp
