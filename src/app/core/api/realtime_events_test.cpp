/*
 * Runs the event stream against a virtual clock, scripted sources and fake tokens, so waits of
 * many seconds pass at once and can be checked to the millisecond. A test queues scripts in the
 * shared World; each connect takes the front one, records its URL, token and time, plays its
 * events and ends as told. The stream reacts by pausing, renewing or ending, and the test compares
 * the recorded connects, signals and remaining timers. Coroutines and timers move only when the
 * test drains the event loop or advances the clock, so the order of those calls matters.
 */
#include "core/api/realtime_events.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <variant>

#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_source.h"
#include "core/utils/pending.h"
#include "support/test_support.h"

namespace lk {
namespace {

QJsonObject event(const char* type) { return QJsonObject{{"type", QString::fromLatin1(type)}}; }

// What one connect does: deliver these events, then end as told.
struct Script {
  // A clean end is not retried, status 401 leads to a renewal, and another status or a transport
  // failure leads to a pause and a reconnect. With hang the connect stays open until close().
  enum End { clean, status, transport, hang };
  std::vector<QJsonObject> events;
  End end = hang;
  int code = 0;
};

Script failing(int status) { return {{}, Script::status, status}; }

struct Connect {
  QString baseUrl;
  QString token;
  qint64 atMs;
};

// The scripts and what happened, shared by every source the factory makes.
struct World {
  // Must be set before the first connect, which reads the clock through it; the fixture does so in
  // SetUp.
  test::VirtualTimerSource* timers = nullptr;
  std::deque<Script> scripts;  // once empty, connects hang until closed
  std::vector<Connect> connects;
  // Counts calls to close(), not closed sources: a run may close the same source more than once.
  int closes = 0;
};

class ScriptedSource final : public SseSource {
public:
  ScriptedSource(World& world, QString baseUrl, QString token)
      : world_(world), baseUrl_(std::move(baseUrl)), token_(std::move(token)) {}

  QCoro::Task<void> connect(EventSink onEvent) override {
    world_.connects.push_back({baseUrl_, token_, world_.timers->monotonicMs()});
    Script script;
    if (!world_.scripts.empty()) {
      script = world_.scripts.front();
      world_.scripts.pop_front();
    }
    // The coroutine holds the state itself, so the check and the wait after the events do not
    // depend on this object's members.
    auto state = state_;
    state->closed = false;
    // While the token is unchanged the run connects the same source again after a pause, so every
    // connect begins open and with a wait of its own.
    state->closing = Pending<>::create();
    // The sink answers false once the run is inactive or its owner is gone; the remaining events
    // must then be dropped.
    for (const QJsonObject& e : script.events)
      if (!onEvent(e)) break;
    switch (script.end) {
      case Script::clean:
        co_return;
      case Script::status:
        throw SseHttpException(script.code);
      case Script::transport:
        // Carries no HTTP status and is not a programming error, so the run takes the back-off
        // path.
        throw RecoverableError(std::string("connection reset"));
      case Script::hang:
        // A listener may have closed the source while the events above were delivered; connect
        // then returns without waiting.
        if (!state->closed) {
          const std::shared_ptr<Pending<>> closing = state->closing;
          co_await *closing;
        }
        co_return;
    }
  }

  void close() override {
    ++world_.closes;
    state_->closed = true;
    state_->closing->set();
  }

private:
  struct State {
    bool closed = false;
    // Settled by close(): ends a hanging connect.
    std::shared_ptr<Pending<>> closing = Pending<>::create();
  };

  World& world_;
  QString baseUrl_;
  QString token_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class FakeTokens final : public RealtimeTokenAccess {
public:
  std::optional<QString> token = QString("t1");
  // Each renewal answers the front value and, when it is true, moves to the next token.
  std::deque<std::pair<bool, std::optional<QString>>> renewals;
  int renewCalls = 0;

  QCoro::Task<std::optional<QString>> accessToken() override {
    // A copy: GCC 12 moves from a member named in co_return.
    std::optional<QString> copy = token;
    co_return copy;
  }
  QCoro::Task<bool> renew() override {
    ++renewCalls;
    if (renewals.empty()) co_return false;
    auto [ok, next] = renewals.front();
    renewals.pop_front();
    // The next token may be the old one, empty or absent: a renewal that reports success without
    // giving a usable new token.
    if (ok) token = next;
    co_return ok;
  }
};

// Member order matters: the stream holds references to the timers, tokens and dispatcher, so it is
// declared after them and destroyed before them.
struct Stream : ::testing::Test {
  test::VirtualTimerSource timers;
  World world;
  FakeTokens tokens;
  RealtimeSignals signals_;
  RealtimeDispatcher dispatcher{signals_};
  // Destroyed right after events: the run it leaves (a connect it closed, a pause it
  // cut short) ends from the event loop, before the rest of the fixture goes.
  struct DrainAfterEvents {
    ~DrainAfterEvents() { test::drainEvents(); }
  } drainAfterEvents;
  RealtimeEvents events{timers, tokens, dispatcher, [this](const QString& base, const QString& token) {
                          return std::make_shared<ScriptedSource>(world, base, token);
                        }};
  int ended = 0;
  std::vector<QString> received;

  void SetUp() override {
    world.timers = &timers;
    QObject::connect(&events, &RealtimeEvents::streamEnded, [this] { ++ended; });
    QObject::connect(&events, &RealtimeEvents::eventReceived,
                     [this](const QJsonObject& e) { received.push_back(e.value("type").toString()); });
  }

  // Fires timers until none is left (connects without a script hang, so this ends).
  void settle() {
    // Draining comes first because a run has to reach its pause before there is a timer to advance
    // to.
    test::drainEvents();
    while (timers.advanceToNext()) test::drainEvents();
  }

  // Points the stream at the NAS, listens and lets everything run.
  std::unique_ptr<RealtimeEvents::Listening> listenToNas() {
    // Without listeners this only stores the URL, so listen() starts a single run. In the other
    // order a first run would end for lack of a URL and count in ended.
    events.setConnectionState("http://nas");
    auto listening = events.listen();
    settle();
    return listening;
  }
  void expectEndedAfter(size_t connects) {
    EXPECT_EQ(world.connects.size(), connects);
    EXPECT_EQ(ended, 1);
    // No timer left means that no reconnect is waiting.
    EXPECT_EQ(timers.pendingCount(), 0);
  }

  std::vector<qint64> gaps() const {
    std::vector<qint64> out;
    for (size_t i = 1; i < world.connects.size(); ++i)
      out.push_back(world.connects[i].atMs - world.connects[i - 1].atMs);
    return out;
  }
};

TEST_F(Stream, ReconnectWaitsGrowLinearlyAndAnEventResetsThem) {
  // Failures 1, 2 and 3 wait 2, 4 and 6 s. The fourth connect delivers an event, which sets the
  // count back to 0, so its failure waits 2 s again and the transport failure after it 4 s. The
  // sixth connect finds no script and hangs.
  world.scripts = {failing(500),
                   failing(500),
                   failing(500),
                   {{event("file:created")}, Script::status, 500},
                   {{}, Script::transport}};
  auto listening = listenToNas();
  EXPECT_EQ(gaps(), (std::vector<qint64>{2000, 4000, 6000, 2000, 4000}));
  EXPECT_EQ(received, std::vector<QString>{"file:created"});
  EXPECT_EQ(signals_.mediaEvents(), 1);
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(events.isRunning());
}

TEST_F(Stream, WaitStopsGrowingAtSixteenSeconds) {
  // The wait is min(failures, 8) x 2 s: the eighth failure reaches 16 s, and the ninth to eleventh
  // stay there.
  for (int i = 0; i < 11; ++i) world.scripts.push_back(failing(503));
  auto listening = listenToNas();
  EXPECT_EQ(gaps(), (std::vector<qint64>{2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 16000, 16000, 16000}));
}

TEST_F(Stream, RenewedTokenReconnectsAtOnceWithANewClient) {
  world.scripts = {failing(401)};
  tokens.renewals = {{true, QString("t2")}};
  auto listening = listenToNas();
  ASSERT_EQ(world.connects.size(), 2u);
  // The same virtual time shows that a renewed token skips the back-off pause.
  EXPECT_EQ(world.connects[1].atMs, world.connects[0].atMs);
  EXPECT_EQ(world.connects[0].token, "t1");
  EXPECT_EQ(world.connects[1].token, "t2");
  EXPECT_EQ(tokens.renewCalls, 1);
  EXPECT_EQ(ended, 0);
}

TEST_F(Stream, ThreeRefusalsInARowEndAfterTheSecondRenewal) {
  world.scripts = {failing(401), failing(401), failing(401)};
  // The third refusal finds two renewals already used and ends the run before asking for another,
  // so the t4 entry stays unused.
  tokens.renewals = {{true, QString("t2")}, {true, QString("t3")}, {true, QString("t4")}};
  auto listening = listenToNas();
  EXPECT_EQ(world.connects.size(), 3u);
  EXPECT_EQ(tokens.renewCalls, 2);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(events.isRunning());
}

TEST_F(Stream, AnEventBetweenRefusalsRestoresTheRenewals) {
  // Two refusals use up both renewals; the event on the third connect sets the count back to 0, so
  // the refusal that follows may renew again, to t4.
  world.scripts = {failing(401), failing(401), {{event("x")}, Script::status, 401}};
  tokens.renewals = {{true, QString("t2")}, {true, QString("t3")}, {true, QString("t4")}};
  auto listening = listenToNas();
  EXPECT_EQ(tokens.renewCalls, 3);
  EXPECT_EQ(world.connects.size(), 4u);
  EXPECT_EQ(world.connects.back().token, "t4");
}

TEST_F(Stream, RefusalEndsWhenTheRenewalFailsOrKeepsTheToken) {
  struct Case {
    const char* name;
    std::pair<bool, std::optional<QString>> renewal;
  };
  const Case cases[] = {
      {"renewal refused", {false, std::nullopt}},
      {"same token", {true, QString("t1")}},
      {"no token after renewal", {true, std::nullopt}},
      {"empty token after renewal", {true, QString("")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.connects.clear();
    world.scripts = {failing(401)};
    // The previous case's renewal may have left the token empty or absent, which would end this
    // run before it connects.
    tokens.token = "t1";
    tokens.renewals = {c.renewal};
    ended = 0;
    auto listening = listenToNas();
    expectEndedAfter(1);
  }
}

TEST_F(Stream, CleanCloseIsNotRetriedUntilStateChangesOrListenedAnew) {
  world.scripts = {{{event("a")}, Script::clean}, {{}, Script::clean}};
  auto listening = listenToNas();
  expectEndedAfter(1);
  auto second = events.listen();  // another listener while ended: nothing restarts
  settle();
  EXPECT_EQ(world.connects.size(), 1u);

  // The URL is the same, yet the stream restarts: a connection state is not compared with the
  // previous one.
  events.setConnectionState("http://nas");
  settle();
  EXPECT_EQ(world.connects.size(), 2u);

  // Both handles must go, since listen() starts a run only when the count rises from 0 to 1.
  second.reset();
  listening.reset();
  EXPECT_FALSE(events.isRunning());
  listening = events.listen();
  settle();
  EXPECT_EQ(world.connects.size(), 3u);
  EXPECT_TRUE(events.isRunning()) << "no script left: the third connect stays open";
}

TEST_F(Stream, NoRequestWithoutBaseUrlOrToken) {
  auto listening = events.listen();  // initial state: no base URL
  settle();
  EXPECT_EQ(ended, 1);
  // An absent token and then an empty one each end a run before a source is made, which brings
  // ended from 1 to 3.
  tokens.token.reset();
  events.setConnectionState("http://nas");
  settle();
  tokens.token = "";
  events.setConnectionState("http://nas");
  settle();
  EXPECT_EQ(ended, 3);
  EXPECT_TRUE(world.connects.empty());
}

TEST_F(Stream, NothingRunsWithoutListeners) {
  events.setConnectionState("http://nas");
  settle();
  EXPECT_TRUE(world.connects.empty());
  EXPECT_FALSE(events.isRunning());
}

TEST_F(Stream, DisposalCutsTheWaitShortAndRebuildClosesTheOldConnection) {
  world.scripts = {failing(500)};
  events.setConnectionState("http://nas");
  auto listening = events.listen();
  // Only drained, not settled: settling would fire the back-off timer and reconnect, and the pause
  // is what this test interrupts.
  test::drainEvents();
  EXPECT_EQ(timers.pendingCount(), 1);
  listening.reset();
  EXPECT_EQ(timers.pendingCount(), 0);
  settle();
  EXPECT_EQ(world.connects.size(), 1u);

  listening = events.listen();  // hangs: no script
  settle();
  // The first run's source was already closed at disposal, so only the increase from here on
  // belongs to the rebuild.
  const int closesBefore = world.closes;
  events.setConnectionState("http://other");
  settle();
  EXPECT_GT(world.closes, closesBefore);
  ASSERT_EQ(world.connects.size(), 3u);
  EXPECT_EQ(world.connects.back().baseUrl, "http://other");
}

// At the application's end no later turn of the event loop comes: a run waiting to
// reconnect ends inside its owner's destructor, its source with it, also when its
// wait is already over or it was replaced, its wake still waiting for its turn.
TEST_F(Stream, RunsWaitingToReconnectEndWithTheirOwner) {
  struct Case {
    const char* name;
    std::function<void(RealtimeEvents&)> lastStep;
  };
  const Case cases[] = {
      {"waiting", [](RealtimeEvents&) {}},
      {"its wait is over", [this](RealtimeEvents&) { ASSERT_TRUE(timers.advanceToNext()); }},
      {"replaced by a run that waits too",
       [this](RealtimeEvents& owner) {
         // The first run is cancelled but still waits to resume, while the new one connects, takes
         // the second 500 and pauses, all within this call. The destructor then has two runs to
         // end.
         owner.setConnectionState("http://other");
         ASSERT_EQ(world.connects.size(), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.connects.clear();
    world.scripts = {failing(500), failing(500)};
    // Weak pointers, so that this list keeps no source alive; an expired one shows that the run
    // holding it was freed.
    std::vector<std::weak_ptr<SseSource>> made;
    auto owner =
        std::make_unique<RealtimeEvents>(timers, tokens, dispatcher, [&](const QString& base, const QString& token) {
          auto source = std::make_shared<ScriptedSource>(world, base, token);
          made.push_back(source);
          return source;
        });
    owner->setConnectionState("http://nas");
    auto listening = owner->listen();
    test::drainEvents();
    ASSERT_EQ(timers.pendingCount(), 1);
    c.lastStep(*owner);
    // No drain follows before the checks, so whatever ends must end inside the destructor. The
    // listening handle outlives the owner and does nothing when it goes.
    owner.reset();
    for (const auto& source : made) EXPECT_TRUE(source.expired());
    EXPECT_EQ(timers.pendingCount(), 0);
  }
}

TEST_F(Stream, EventsReachDispatchListenersAndLatestEvent) {
  world.scripts = {{{event("drive:connected"), event("file:moved")}, Script::hang}};
  int latestChanges = 0;
  QObject::connect(&events, &RealtimeEvents::latestEventChanged, [&] { ++latestChanges; });
  auto listening = listenToNas();
  EXPECT_EQ(received, (std::vector<QString>{"drive:connected", "file:moved"}));
  EXPECT_EQ(signals_.driveEvents(), 1);
  EXPECT_EQ(signals_.mediaEvents(), 1);
  ASSERT_TRUE(events.latestEvent());
  EXPECT_EQ(events.latestEvent()->value("type").toString(), "file:moved");
  EXPECT_EQ(latestChanges, 2);
}

TEST_F(Stream, ListenerLeavingInsideAnEventStopsDelivery) {
  world.scripts = {{{event("a"), event("b"), event("c")}, Script::hang}};
  events.setConnectionState("http://nas");
  std::unique_ptr<RealtimeEvents::Listening> listening;
  // SetUp connected its slot first, so "a" is recorded before this one drops the handle. That
  // disposes the run, the sink answers false, and "b" and "c" are not delivered.
  QObject::connect(&events, &RealtimeEvents::eventReceived, [&](const QJsonObject&) { listening.reset(); });
  // The scripted source delivers synchronously: hold the handle before the connect.
  events.setConnectionState("");
  // With no URL this run ends at once and takes no script; the next call starts the one that
  // delivers, when the handle is already assigned.
  listening = events.listen();
  events.setConnectionState("http://nas");
  settle();
  EXPECT_EQ(received, std::vector<QString>{"a"});
  EXPECT_FALSE(events.isRunning());
  EXPECT_EQ(timers.pendingCount(), 0);
}

}  // namespace
}  // namespace lk
