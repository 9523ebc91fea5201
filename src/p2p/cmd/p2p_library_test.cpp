/*
 * Tests the library object with scripted connects and probes in place of the real pipeline, so no
 * network is involved. Each test passes in a function that returns prepared outcomes, drives the
 * library with raw C strings, and then checks the JSON results, the recorded closes and the
 * registry's size. The scripted sessions point back to their recorder, which therefore has to
 * outlive any call that may close them.
 */
#include "p2p_library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace lkp {
namespace {

using nlohmann::json;
constexpr const char* kUuid = "0b3c7d5e-1f2a-4b6c-8d9e-0a1b2c3d4e5f";

// A connect that answers from a script: each call takes the next outcome; a
// session's close and hand-off are recorded by name.
struct FakeConnects {
  std::vector<std::string> closed;
  std::vector<ConnectConfig> seen;
  std::mutex mutex;

  // Builds a successful outcome whose path token is the name, so a test can tell from the result
  // JSON which session it got. Closing it appends the same name to the closed list, under the
  // mutex. The hand-off ignores its arguments and returns the given result.
  ConnectOutcome session(const std::string& name, Result<std::string> handoff = std::string("/h/link")) {
    ConnectOutcome out;
    out.result =
        ConnectResult{1000,
                      name,
                      {{"gather", 1}},
                      false,
                      [this, name] {
                        std::lock_guard lock(mutex);
                        closed.push_back(name);
                      },
                      [handoff](const std::string&, std::chrono::system_clock::time_point) { return handoff; }};
    return out;
  }
  static ConnectOutcome failure() {
    ConnectOutcome out;
    out.error = ConnectError{"signal", "await_answer", Timing{}, false, Error("p2p: no answer")};
    return out;
  }
};

// The library holds a mutex through its registry and cannot be moved, so it must be returned
// directly as a temporary, which is built in the caller's variable.
P2pLibrary libraryWith(std::function<ConnectOutcome(const ConnectConfig&)> fn) {
  return P2pLibrary(std::move(fn), [] { return std::string("endpoint_independent"); });
}

TEST(P2pLibrary, UnreadableConfigurationNeverReachesTheConnect) {
  int calls = 0;
  auto lib = libraryWith([&](const ConnectConfig&) {
    ++calls;
    return FakeConnects::failure();
  });
  // The cast gives all elements one type; a bare nullptr beside string literals would not deduce.
  for (const char* cfg : {static_cast<const char*>(nullptr), "", "{", R"({"timeout_ms":"5"})"}) {
    EXPECT_EQ(json::parse(lib.connect(cfg)),
              json::parse(R"({"ok":false,"stage":"seal","error":"invalid config JSON"})"));
  }
  EXPECT_EQ(calls, 0);
}

// Runs three connects under the empty key: success, failure, success. The failure must not touch
// session "one", and the second success must close it, leaving "two" as the only session.
TEST(P2pLibrary, FailedConnectKeepsTheOlderSessionAndASuccessReplacesIt) {
  FakeConnects fakes;
  std::vector<ConnectOutcome> script = {fakes.session("one"), FakeConnects::failure(), fakes.session("two")};
  size_t next = 0;
  auto lib = libraryWith([&](const ConnectConfig& c) {
    fakes.seen.push_back(c);
    return script.at(next++);
  });
  auto first = json::parse(lib.connect(R"({"timeout_ms":1,"stun_servers":[]})"));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["path_token"], "one");
  EXPECT_EQ(fakes.seen.at(0).timeout, std::chrono::milliseconds(1));

  auto failed = json::parse(lib.connect("{}"));
  EXPECT_EQ(failed["failed_at"], "await_answer");
  // Nothing is closed and the registry still holds one session, because only a successful outcome
  // is stored.
  EXPECT_TRUE(fakes.closed.empty());
  EXPECT_EQ(lib.registry().size(), 1u);

  lib.connect("{}");
  EXPECT_EQ(fakes.closed, std::vector<std::string>{"one"});
  lib.closeFor("");
  EXPECT_EQ(fakes.closed, (std::vector<std::string>{"one", "two"}));
}

// A close that arrives while a connect is still running finds nothing under the key and is not
// remembered. The session registers when the connect ends, and stays open until a later close.
// Both kinds of close are tried.
TEST(P2pLibrary, AConnectThatEndsAfterACloseStillRegisters) {
  for (bool closeAll : {false, true}) {
    FakeConnects fakes;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    auto lib = libraryWith([&](const ConnectConfig&) {
      entered = true;
      released.wait();
      return fakes.session("late");
    });
    std::thread worker([&] { lib.connect(R"({"session_id":"nas-1"})"); });
    while (!entered) std::this_thread::yield();
    // The worker is inside the connect and cannot return before the release below, so this close
    // is certain to come before the registration.
    if (closeAll) {
      lib.closeAll();
    } else {
      lib.closeFor("nas-1");
    }
    release.set_value();
    worker.join();
    EXPECT_EQ(lib.registry().size(), 1u) << closeAll;
    EXPECT_TRUE(fakes.closed.empty());
    // An expiry of 1 would be long past, but the scripted hand-off does not look at it.
    EXPECT_EQ(json::parse(lib.handoff("nas-1", kUuid, 1))["ok"], true);
  }
}

// Each row has one expected error, and together they fix the order of the checks: file id, then
// session, then the hand-off itself.
TEST(P2pLibrary, HandoffChecksTheIdFirstThenTheSessionAndMapsRefusalsToExpired) {
  FakeConnects fakes;
  // Session "b" refuses every hand-off with "no entropy"; its row below shows that the caller only
  // sees "expired".
  std::vector<ConnectOutcome> script = {fakes.session("a", std::string("/h/AAAA")),
                                        fakes.session("b", Error("no entropy"))};
  size_t next = 0;
  auto lib = libraryWith([&](const ConnectConfig&) { return script.at(next++); });
  lib.connect(R"({"session_id":"a"})");
  lib.connect(R"({"session_id":"b"})");
  struct Case {
    const char* key;
    const char* fileId;
    const char* want;
  };
  const Case cases[] = {
      {"unknown", "not-a-uuid", R"({"ok":false,"error":"invalid file id"})"},
      {"a", nullptr, R"({"ok":false,"error":"invalid file id"})"},
      {"unknown", kUuid, R"({"ok":false,"error":"no session"})"},
      {nullptr, kUuid, R"({"ok":false,"error":"no session"})"},
      {"b", kUuid, R"({"ok":false,"error":"expired"})"},
      {"a", kUuid, R"({"ok":true,"path":"/h/AAAA"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse(lib.handoff(c.key, c.fileId, 4102444800)), json::parse(c.want))
        << (c.key ? c.key : "<null>") << " " << (c.fileId ? c.fileId : "<null>");
  }
}

// Records the time points that reach the hand-off function. An ordinary expiry must arrive
// unchanged, and the two ends of int64_t must arrive clamped instead of wrapped round.
TEST(P2pLibrary, HandoffPassesTheExpiryInWholeSecondsAndSurvivesExtremeValues) {
  std::vector<std::chrono::system_clock::time_point> seen;
  auto lib = libraryWith([&](const ConnectConfig&) {
    ConnectOutcome out;
    out.result = ConnectResult{1,
                               "t",
                               {},
                               false,
                               [] {},
                               [&](const std::string&, std::chrono::system_clock::time_point t) -> Result<std::string> {
                                 seen.push_back(t);
                                 return std::string("/h/x");
                               }};
    return out;
  });
  lib.connect("{}");
  for (int64_t e : {int64_t(1700000000), std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
    lib.handoff("", kUuid, e);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].time_since_epoch(), std::chrono::seconds(1700000000));
  // The largest value is clamped to 2^33 seconds, around the year 2242. An overflow could have
  // turned it into a time in the past.
  EXPECT_GT(seen[1], std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 100));
  // The smallest value becomes -2^33 seconds, which is still before the epoch.
  EXPECT_LT(seen[2], std::chrono::system_clock::time_point{});
}

// Both injected functions throw. A connect reports the exception's text under the "seal" stage,
// while the probe falls back to "unknown". The closes at the end run with nothing registered.
TEST(P2pLibrary, NothingThrownEscapes) {
  auto lib = P2pLibrary([](const ConnectConfig&) -> ConnectOutcome { throw std::runtime_error("broken"); },
                        []() -> std::string { throw std::bad_alloc(); });
  auto r = json::parse(lib.connect("{}"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["stage"], "seal");
  EXPECT_EQ(r["error"], "p2p: internal error: broken");
  EXPECT_EQ(json::parse(lib.probeNat()), json::parse(R"({"nat_type":"unknown"})"));
  lib.closeFor(nullptr);
  lib.closeFor("none");
  lib.closeAll();
}

}  // namespace
}  // namespace lkp
