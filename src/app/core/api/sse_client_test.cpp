/*
 * Runs the event-stream client against a fake NAS that speaks real HTTP, first alone and then
 * driven by RealtimeEvents with token renewal. The tests start a connect without awaiting it, wait
 * until the NAS counts the stream as open, push bytes, and then check the collected events and how
 * the connect ended. Timers are virtual, while network progress is awaited by polling a condition.
 * The last test instead checks its result with no waiting at all, because that is the behaviour it
 * proves.
 */
#include "core/api/sse_client.h"

#include <gtest/gtest.h>

#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_parser.h"
#include "core/http/owned_http_clients.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeNas;

struct SseAgainstFakeNas : ::testing::Test {
  FakeNas nas;
  test::VirtualTimerSource timers;
  std::string userId;
  std::string token;
  std::vector<QJsonObject> events;

  void SetUp() override {
    fakes::installEventRoutes(nas);
    const auto user = nas.addUser("a@example.com");
    userId = user.id;
    token = nas.signIn(user.id).accessToken;
  }
  QString base() const { return QString::fromStdString(nas.baseUrl()); }
  // The sink appends to the fixture's events and answers true, so reading goes on until the stream
  // ends, fails or is closed.
  SseSource::EventSink collect() {
    return [this](const QJsonObject& e) {
      events.push_back(e);
      return true;
    };
  }
  // Compares for equality as seen by the NAS: 1 means the request has arrived and a push has a
  // stream to go to, 0 that the client's connection is gone.
  bool waitForStreams(int n) {
    return test::waitUntil([&] { return fakes::openEventStreams(nas) == n; });
  }
};

TEST_F(SseAgainstFakeNas, SendsTheStreamHeadersAndReadsEventsUntilTheNasEnds) {
  SseClient client(base(), QString::fromStdString(token), timers);
  test::Started<void> reading(client.connect(collect()));
  ASSERT_TRUE(waitForStreams(1));
  const auto request = nas.server().requests("GET", "/api/v1/events").at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");

  fakes::pushEvent(nas, {{"type", "file:created"}, {"data", {{"name", "a.txt"}}}});
  // The chunk border falls inside the word "connected", and the lines end in CR LF, so the parser
  // has to keep a partial line between pieces. The "event:" line has no effect on the result.
  fakes::pushEventText(nas, "event: x\r\ndata: {\"type\":\"drive:con");
  // The blank line after the first object emits it. The "pending" object is followed by a single
  // line end only, so it is still waiting when the body ends.
  fakes::pushEventText(nas, "nected\"}\r\n\r\ndata: {\"type\":\"pending\"}\n");
  ASSERT_TRUE(test::waitUntil([&] { return events.size() == 2; }));
  fakes::endEventStreams(nas);
  ASSERT_TRUE(test::waitUntil([&] { return reading.done(); }));
  EXPECT_NO_THROW(reading.result());
  EXPECT_EQ(events.size(), 2u) << "pending data at the end is dropped";
  EXPECT_EQ(events[0].value("type").toString(), "file:created");
  EXPECT_EQ(events[1].value("type").toString(), "drive:connected");
}

TEST_F(SseAgainstFakeNas, RefusedTokenIsAnSseHttpException) {
  SseClient client(base(), "not-a-token", timers);
  try {
    test::runTask(client.connect(collect()));
    ADD_FAILURE() << "no failure";
  } catch (const SseHttpException& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.toString(), "SSE connection failed: 401");
  }
}

// Both halves use the same client: the second connect works after the first failed because it
// starts with a fresh connection record and parser.
TEST_F(SseAgainstFakeNas, DroppedConnectionAndMalformedTextFailTheStream) {
  SseClient client(base(), QString::fromStdString(token), timers);
  {
    test::Started<void> reading(client.connect(collect()));
    ASSERT_TRUE(waitForStreams(1));
    fakes::dropEventStreams(nas);
    ASSERT_TRUE(test::waitUntil([&] { return reading.done(); }));
    // Nobody called close(), so the transport's failure is passed on instead of counting as a
    // normal end.
    EXPECT_TRUE(reading.failed());
  }
  {
    test::Started<void> reading(client.connect(collect()));
    ASSERT_TRUE(waitForStreams(1));
    // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF next; 0x28 is "(",
    // so the text is malformed. The body callback stores the parser's exception and cancels the
    // request, and connect then rethrows the stored one.
    fakes::pushEventText(nas, "data: {\"a\":\"\xC3\x28\"}\n\n");
    ASSERT_TRUE(test::waitUntil([&] { return reading.done(); }));
    EXPECT_THROW(reading.result(), SseDecodeError);
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(SseAgainstFakeNas, OversizedEventIsSkippedOnTheLiveStream) {
  SseClient client(base(), QString::fromStdString(token), timers);
  test::Started<void> reading(client.connect(collect()));
  ASSERT_TRUE(waitForStreams(1));
  // The limit is 1,048,576 bytes, and the 1,048,676 x characters alone exceed it. The closing
  // blank line ends the skipping, so the next event is read normally.
  fakes::pushEventText(nas, "data: {\"big\":\"" + std::string(SseParser::kMaxEventBytes + 100, 'x') + "\"}\n\n");
  fakes::pushEvent(nas, {{"type", "after"}});
  ASSERT_TRUE(test::waitUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0].value("type").toString(), "after");
  EXPECT_FALSE(reading.done()) << "no reconnect: the same response goes on";
  client.close();
  ASSERT_TRUE(test::waitUntil([&] { return reading.done(); }));
  // Closing sets the flag before cancelling, so connect returns normally instead of throwing the
  // cancellation.
  EXPECT_NO_THROW(reading.result());
  EXPECT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(nas) == 0; }));
}

TEST_F(SseAgainstFakeNas, TheTokenNeverReachesAnotherOrigin) {
  // The NAS's answer points at another server (same host, another port).
  fakes::FakeHttpServer elsewhere;
  // This route exists so that a followed redirect would get an answer and be counted below, rather
  // than fail for lack of a route.
  elsewhere.routeStream("GET", "/api/v1/events", [](const fakes::HttpRequest&, auto out) { out->close(); });
  nas.server().route("GET", "/api/v1/events", [&](const fakes::HttpRequest&) {
    return fakes::HttpResponse::empty(307).withHeader("Location", elsewhere.baseUrl() + "/api/v1/events");
  });
  SseClient client(base(), QString::fromStdString(token), timers);
  try {
    test::runTask(client.connect(collect()));
    ADD_FAILURE() << "no failure";
  } catch (const SseHttpException& e) {
    EXPECT_EQ(e.status(), 307);
  }
  EXPECT_EQ(nas.server().requests("GET", "/api/v1/events").at(0).header("Authorization"), "Bearer " + token);
  // The status alone would not prove it: no request of any kind may reach the other server, with
  // or without the token.
  EXPECT_EQ(elsewhere.requestCount("*", "*"), 0);
}

// Renewal against the fake NAS: a new token pair for the same user.
class NasTokens final : public RealtimeTokenAccess {
public:
  NasTokens(FakeNas& nas, std::string userId, std::string token)
      : nas_(nas), userId_(std::move(userId)), token_(std::move(token)) {}
  int renewals = 0;
  QCoro::Task<std::optional<QString>> accessToken() override { co_return QString::fromStdString(token_); }
  // Signs the same user in again and swaps the held token, so the next accessToken() call returns
  // the new one. The count lets a test assert that one renewal was enough.
  QCoro::Task<bool> renew() override {
    ++renewals;
    token_ = nas_.signIn(userId_).accessToken;
    co_return true;
  }

private:
  FakeNas& nas_;
  std::string userId_;
  std::string token_;
};

TEST_F(SseAgainstFakeNas, ExpiredTokenIsRenewedAndTheStreamReconnectsAtOnce) {
  const auto user = nas.addUser("b@example.com");
  const std::string stale = nas.signIn(user.id).accessToken;
  // The token was issued properly and then expired, so the first connect is refused and renewal is
  // the way forward.
  nas.expireAccessTokens(user.id);
  NasTokens tokens(nas, user.id, stale);
  RealtimeSignals signals_;
  RealtimeDispatcher dispatcher(signals_);
  RealtimeEvents stream(timers, tokens, dispatcher, [this](const QString& b, const QString& t) {
    return std::make_shared<SseClient>(b, t, timers);
  });
  stream.setConnectionState(base());
  auto listening = stream.listen();
  ASSERT_TRUE(waitForStreams(1));
  EXPECT_EQ(tokens.renewals, 1);
  // One request refused with the stale token and one accepted with the renewed one.
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/events"), 2);
  // The new stream's connect time-out goes once its client has seen the connection,
  // which can come after the NAS counts the stream; a back-off wait would stay.
  EXPECT_TRUE(test::waitUntil([&] { return timers.pendingCount() == 0; }, 2000))
      << "no back-off wait before the reconnect";
  fakes::pushEvent(nas, {{"type", "file:renamed"}});
  ASSERT_TRUE(test::waitUntil([&] { return signals_.mediaEvents() == 1; }));
  listening.reset();
  EXPECT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(nas) == 0; })) << "disposal closes the connection";
}

// At the application's end no later turn of the event loop comes: the owner goes
// while it reads an answer that never ends, and closing the owner's clients (as the
// graph does after its services) ends the reading inside the close, its run and
// source with it.
TEST_F(SseAgainstFakeNas, AStreamBeingReadEndsWithItsOwnersClients) {
  NasTokens tokens(nas, userId, token);
  RealtimeSignals signals_;
  RealtimeDispatcher dispatcher(signals_);
  OwnedHttpClients clients;
  // Watches the client without keeping it alive, so expiry shows that the last owner, including
  // the suspended read, has let go.
  std::weak_ptr<SseSource> source;
  auto stream = std::make_unique<RealtimeEvents>(timers, tokens, dispatcher, [&](const QString& b, const QString& t) {
    // Passing the owner registers the HTTP client there, which is what lets closeAll() below reach
    // a request whose RealtimeEvents is already gone.
    auto made = std::make_shared<SseClient>(b, t, timers, &clients);
    source = made;
    return made;
  });
  stream->setConnectionState(base());
  auto listening = stream->listen();
  ASSERT_TRUE(waitForStreams(1));
  stream.reset();
  EXPECT_FALSE(source.expired()) << "the request is still on its way out";
  clients.closeAll();
  // Checked directly rather than through waitUntil, since waiting would let the event loop turn
  // and hide a reading that ended only later.
  EXPECT_TRUE(source.expired());
}

}  // namespace
}  // namespace lk
