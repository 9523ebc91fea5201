/*
 * Exercises a loopback HTTP, TLS and WebSocket server through real sockets, with Qt clients on the
 * test thread and handlers that can run beside it. A test registers routes, optionally lays a
 * fault over one, sends a request, then checks both the client's answer and the server's own log
 * and held counts. QNetworkAccessManager serves for ordinary traffic; raw sockets take over where
 * exact bytes, pipelining or a stalled reader matter. Values shared with handlers go through
 * atomics, mutexes or promises. Waits on client state go through waitUntil instead of blocking,
 * because Qt sockets and replies only progress while events are processed.
 */
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#include "fakes/qt_fetch.h"
#include "support/test_support.h"

namespace lk::fakes {
namespace {

using lk::fakes::test::fetch;
using lk::fakes::test::requestFor;
using lk::fakes::test::trustingTestCa;
using lk::test::waitUntil;

// gtest builds a new fixture for each test, so routes, faults and the request log start empty.
// That is what lets tests assert exact counts such as three logged requests.
class FakeHttpServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fault tests lean on this route: "pong" coming back shows that a fault has been cleared,
    // used up or released.
    server.route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
  }
  std::string url(const std::string& path) const { return server.baseUrl() + path; }

  // Members are destroyed in reverse order, so the network manager and its connections go before
  // the server does. Swapping these two lines would reverse that.
  FakeHttpServer server;
  QNetworkAccessManager nam;
};

TEST_F(FakeHttpServerTest, RoutesByPatternWithDecodedParamsQueryAndHeaders) {
  server.route("GET", "/api/v1/files/{id}/content", [](const HttpRequest& r) {
    // The "missing" field carries has_value(), so false is the expected result for an absent key.
    // The header is looked up as x-CUSTOM although the client sends X-Custom, which makes this a
    // check of case-insensitive lookup as well.
    return HttpResponse::json(200, {{"id", r.params.at("id")},
                                    {"q", r.queryValue("q").value_or("-")},
                                    {"missing", r.queryValue("nope").has_value()},
                                    {"auth", r.bearerToken()},
                                    {"custom", r.header("x-CUSTOM")},
                                    {"remote", r.remoteAddress}});
  });
  // Registered after the {id} pattern that also matches this path, so the literal can't win merely
  // by having been added first.
  server.route("GET", "/api/v1/files/browse/content",
               [](const HttpRequest&) { return HttpResponse::text(200, "literal"); });
  // Unlike {id}, which stands for one segment, {rest*} spans slashes: /dav/Photos/2024/a.jpg
  // yields "Photos/2024/a.jpg" without a leading slash.
  server.route("GET", "/dav/{rest*}",
               [](const HttpRequest& r) { return HttpResponse::text(200, r.params.at("rest")); });

  // Path and query are decoded by different rules: %20 becomes a space in the path, while in the
  // query both + becomes a space and %C3%B6 becomes the two UTF-8 bytes C3 B6.
  QNetworkRequest req = requestFor(url("/api/v1/files/a%20b/content?q=hello+w%C3%B6rld"));
  req.setRawHeader("Authorization", "Bearer tok-1");
  req.setRawHeader("X-Custom", "yes");
  auto got = fetch(nam, req);
  ASSERT_EQ(got.status, 200);
  auto j = got.json();
  EXPECT_EQ(j["id"], "a b");
  // The escape \xb6 ends where it does because 'r' is no hex digit. A following letter from a to f
  // would be swallowed into the escape, and the literal would have to be split.
  EXPECT_EQ(j["q"], "hello w\xc3\xb6rld");
  EXPECT_EQ(j["missing"], false);
  EXPECT_EQ(j["auth"], "tok-1");
  EXPECT_EQ(j["custom"], "yes");
  EXPECT_EQ(j["remote"], "127.0.0.1");

  // A literal segment beats {id}; a tail pattern takes the rest of the path.
  EXPECT_EQ(fetch(nam, url("/api/v1/files/browse/content")).text(), "literal");
  EXPECT_EQ(fetch(nam, url("/dav/Photos/2024/a.jpg")).text(), "Photos/2024/a.jpg");

  auto missing = fetch(nam, url("/api/v1/nothing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error_code"], "NOT_FOUND");
  // Only GET is registered for /ping. A known path with another method is answered with 404 like
  // an unknown path, not with 405.
  auto wrongMethod = fetch(nam, url("/ping"), "DELETE");
  EXPECT_EQ(wrongMethod.status, 404);
}

TEST_F(FakeHttpServerTest, HandlerFailuresBecomeErrorAnswers) {
  // The handler catches nothing, so the 400 for a malformed body has to come from the server's
  // treatment of the failed r.json() call.
  server.route("POST", "/json", [](const HttpRequest& r) { return HttpResponse::json(200, r.json()); });
  // The explicit return type is required: a lambda whose body only throws would deduce void and
  // not fit the handler signature.
  server.route("GET", "/throws", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });

  auto bad = fetch(nam, url("/json"), "POST", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error_code"], "VALIDATION_INVALID_JSON");
  EXPECT_EQ(fetch(nam, url("/json"), "POST", R"({"a":1})").json()["a"], 1);
  auto thrown = fetch(nam, url("/throws"));
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.json()["message"], "boom");
}

TEST_F(FakeHttpServerTest, LogsRequestsInOrderAndMatchesByPattern) {
  server.route("PUT", "/items/{id}", [](const HttpRequest&) { return HttpResponse::empty(204); });
  // Each fetch finishes before the next one starts, which fixes the log order that the indexes
  // below depend on.
  fetch(nam, url("/items/1"), "PUT", R"({"n":1})");
  fetch(nam, url("/ping"));
  fetch(nam, url("/items/2"), "PUT", R"({"n":2})");

  auto all = server.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "/items/1");
  EXPECT_EQ(all[0].body, R"({"n":1})");
  EXPECT_EQ(all[1].path, "/ping");
  // The filter is itself a pattern: {id} counts both /items/1 and /items/2, while the literal path
  // in the next check counts just one of them.
  EXPECT_EQ(server.requestCount("PUT", "/items/{id}"), 2);
  EXPECT_EQ(server.requestCount("PUT", "/items/2"), 1);
  EXPECT_EQ(server.requestCount("*", "*"), 3);
  EXPECT_EQ(server.requestCount("GET", "/items/{id}"), 0);
  // Two matches are already logged, so the short time-out is enough. The next call asks for a
  // third that never comes and must give up with false.
  EXPECT_TRUE(server.waitForRequest("PUT", "/items/{id}", 2, 10));
  EXPECT_FALSE(server.waitForRequest("PUT", "/items/{id}", 3, 50));
}

TEST_F(FakeHttpServerTest, FaultsTakeEffectAndClear) {
  // One row per kind of fault. A wantStatus of 0 stands for no HTTP answer at all, which is how a
  // dropped connection shows up in the fetch result.
  struct Case {
    const char* name;
    Fault fault;
    int wantStatus;
    bool wantNetworkError;
  };
  const Case cases[] = {
      {"status", Fault{.status = 503, .body = R"({"error_code":"UNAVAILABLE"})"}, 503, false},
      {"drop", Fault{.drop = true}, 0, true},
      {"delay", Fault{.delayMs = 150}, 200, false},
      {"delayThenStatus", Fault{.status = 429, .delayMs = 100}, 429, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFault("GET", "/ping", c.fault);
    QElapsedTimer clock;
    clock.start();
    auto got = fetch(nam, url("/ping"));
    EXPECT_EQ(got.status, c.wantStatus);
    // Qt also reports an error for HTTP statuses such as 503, so the error alone proves nothing.
    // Only together with status 0 does it mean the connection failed: 503 gives false here, the
    // dropped connection gives true.
    EXPECT_EQ(got.error != QNetworkReply::NoError && got.status == 0, c.wantNetworkError) << got.error;
    // A delay can only make the answer later, never earlier.
    EXPECT_GE(clock.elapsed(), c.fault.delayMs);
    if (c.fault.status == 503) {
      EXPECT_EQ(got.json()["error_code"], "UNAVAILABLE");
    }
    // Clearing inside the loop keeps the rows independent, and the fetch after it shows that the
    // route underneath was left intact.
    server.clearFault("GET", "/ping");
    EXPECT_EQ(fetch(nam, url("/ping")).text(), "pong");
  }
}

TEST_F(FakeHttpServerTest, FaultTimesPatternsAndPrecedence) {
  server.route("GET", "/items/{id}", [](const HttpRequest&) { return HttpResponse::text(200, "item"); });
  // Two uses are allowed, and they go to /items/1 and /items/2. The request for /items/7 comes
  // first but is taken by the exact fault, so it must not use one up; if it did, /items/2 would
  // already answer 200.
  server.setFault("GET", "/items/{id}", Fault{.status = 500, .times = 2});
  server.setFault("GET", "/items/7", Fault{.status = 418});
  EXPECT_EQ(fetch(nam, url("/items/7")).status, 418);  // exact path wins
  EXPECT_EQ(fetch(nam, url("/items/1")).status, 500);
  EXPECT_EQ(fetch(nam, url("/items/2")).status, 500);
  EXPECT_EQ(fetch(nam, url("/items/3")).status, 200);  // used up
  // The double wildcard reaches /ping, which has no fault of its own.
  server.setFault("*", "*", Fault{.status = 502});
  EXPECT_EQ(fetch(nam, url("/ping")).status, 502);
  // Removes all the faults in one call, including the 418 on /items/7, which has no use limit and
  // would otherwise still answer.
  server.clearFaults();
  EXPECT_EQ(fetch(nam, url("/items/7")).status, 200);
}

TEST_F(FakeHttpServerTest, HeldAnswerWaitsForRelease) {
  // The fault only holds and sets no status, so after the release the route's own "pong" is what
  // arrives.
  server.setFault("GET", "/ping", Fault{.hold = true, .times = 1});
  QNetworkReply* reply = nam.get(requestFor(url("/ping")));
  ASSERT_TRUE(server.waitForRequest("GET", "/ping", 1, 5000));
  // Checked without polling: once the request is visible in the log, it must already count as
  // held.
  EXPECT_EQ(server.heldCount("GET", "/ping"), 1);
  // Pending events are processed first, so that an answer sent too early would have a chance to
  // show. Without this, the check that the reply is unfinished could pass merely because nothing
  // had been delivered yet.
  lk::test::drainEvents();
  EXPECT_FALSE(reply->isFinished());

  EXPECT_EQ(server.release("GET", "/ping"), 1);
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->readAll(), "pong");
  reply->deleteLater();
  EXPECT_EQ(server.heldCount("GET", "/ping"), 0);
}

TEST_F(FakeHttpServerTest, HeldByPatternReleasedByPatternThenFaultRestApplies) {
  server.route("GET", "/items/{id}", [](const HttpRequest&) { return HttpResponse::text(200, "item"); });
  server.setFault("GET", "/items/{id}", Fault{.status = 409, .hold = true});
  QNetworkReply* a = nam.get(requestFor(url("/items/1")));
  QNetworkReply* b = nam.get(requestFor(url("/items/2")));
  ASSERT_TRUE(server.waitForRequest("GET", "/items/{id}", 2, 5000));
  EXPECT_EQ(server.heldCount("GET", "/items/{id}"), 2);
  // Both requests were held through one pattern fault, yet a literal path lets go of just the
  // matching one. The return value is the number released, so the later call with the pattern
  // finds only the other one left.
  EXPECT_EQ(server.release("GET", "/items/1"), 1);
  ASSERT_TRUE(waitUntil([&] { return a->isFinished(); }));
  // Holding and status combine: the 409 of the fault is applied after the release, and the route's
  // "item" is not sent.
  EXPECT_EQ(a->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 409);
  EXPECT_FALSE(b->isFinished());
  EXPECT_EQ(server.release("GET", "/items/{id}"), 1);
  ASSERT_TRUE(waitUntil([&] { return b->isFinished(); }));
  a->deleteLater();
  b->deleteLater();
}

TEST_F(FakeHttpServerTest, AnswersExpectContinueBeforeTheBody) {
  server.route("POST", "/upload",
               [](const HttpRequest& r) { return HttpResponse::text(200, std::to_string(r.body.size())); });
  // A raw socket is used so that the interim 100 answer is visible as bytes and the body can be
  // withheld until it has arrived.
  QTcpSocket sock;
  sock.connectToHost(QStringLiteral("127.0.0.1"), server.port());
  ASSERT_TRUE(sock.waitForConnected(5000));
  sock.write(
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  QByteArray got;
  // Only the head has been sent so far. A server that waited for the five body bytes before
  // answering would run this wait into its time-out.
  ASSERT_TRUE(waitUntil([&] {
    got += sock.readAll();
    return got.contains("\r\n\r\n");
  }));
  EXPECT_TRUE(got.startsWith("HTTP/1.1 100 Continue"));
  sock.write("hello");
  // The buffer still holds the interim answer, so the end condition looks for the final body: the
  // handler returns the body's size, and "hello" gives "5" right after the blank line.
  ASSERT_TRUE(waitUntil([&] {
    got += sock.readAll();
    return sock.state() == QAbstractSocket::UnconnectedState || got.endsWith("\r\n\r\n5");
  }));
  EXPECT_TRUE(got.contains("HTTP/1.1 200 OK"));
  EXPECT_TRUE(got.endsWith("5"));
}

TEST_F(FakeHttpServerTest, ControlEndpointSetsReleasesAndClearsFaults) {
  // Here the fault's body is a JSON object, while the C++ Fault takes it as a string of JSON text.
  auto set = fetch(nam, url("/__control/faults"), "POST",
                   R"({"method":"GET","path":"/ping","status":507,"body":{"error_code":"STORAGE_FULL"}})");
  ASSERT_EQ(set.status, 204);
  auto faulted = fetch(nam, url("/ping"));
  EXPECT_EQ(faulted.status, 507);
  EXPECT_EQ(faulted.json()["error_code"], "STORAGE_FULL");

  // Posting again for the same method and path replaces the 507 fault, which is why the held
  // request later ends in "pong".
  fetch(nam, url("/__control/faults"), "POST", R"({"method":"GET","path":"/ping","hold":true})");
  QNetworkReply* held = nam.get(requestFor(url("/ping")));
  // Counts two because the request answered with 507 is in the log as well.
  ASSERT_TRUE(server.waitForRequest("GET", "/ping", 2, 5000));
  auto released = fetch(nam, url("/__control/release"), "POST", R"({"method":"GET","path":"/ping"})");
  EXPECT_EQ(released.json()["released"], 1);
  ASSERT_TRUE(waitUntil([&] { return held->isFinished(); }));
  EXPECT_EQ(held->readAll(), "pong");
  held->deleteLater();

  auto log = fetch(nam, url("/__control/requests?method=GET&path=/ping")).json();
  EXPECT_EQ(log.size(), 2u);  // control requests are not logged
  // The hold fault has no use limit and is still set after the release. Without this DELETE the
  // last /ping would be held too.
  EXPECT_EQ(fetch(nam, url("/__control/faults"), "DELETE").status, 204);
  EXPECT_EQ(fetch(nam, url("/ping")).text(), "pong");
}

TEST_F(FakeHttpServerTest, SilentFaultNeverAnswers) {
  server.setFault("GET", "/ping", Fault{.silent = true});
  // The second argument of requestFor is the transfer time-out in milliseconds. It is kept short
  // because the request can end in no other way.
  auto got = fetch(nam, requestFor(url("/ping"), 300));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.error, QNetworkReply::OperationCanceledError);  // the transfer time-out
}

TEST_F(FakeHttpServerTest, ServerSentEventsArriveAsTheyAreWritten) {
  // The mutex guards the stream pointer, which the route handler stores and the test thread reads.
  std::mutex m;
  std::shared_ptr<ResponseStream> live;
  server.routeStream("GET", "/api/v1/events", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    s->sendHead(200, {{"Content-Type", "text/event-stream"}});
    s->write(sseEvent(R"({"type":"hello"})"));
    std::lock_guard lock(m);
    live = std::move(s);
  });
  // A time-out of 0 switches the limit off, as an event stream is meant to stay open without
  // traffic.
  QNetworkReply* reply = nam.get(requestFor(url("/api/v1/events"), 0));
  QByteArray seen;
  // readAll() empties the reply each time, so the text is gathered here. An event may arrive split
  // over several signals, and the waits below search the whole of it.
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { seen += reply->readAll(); });
  ASSERT_TRUE(waitUntil([&] { return seen.contains("hello"); }));
  EXPECT_FALSE(reply->isFinished());
  EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");

  std::shared_ptr<ResponseStream> s;
  {
    std::lock_guard lock(m);
    s = live;
  }
  ASSERT_TRUE(s);
  // A newline may not appear inside an event's data line, so the payload is split into one "data:"
  // line per text line, after the event name and the id. A blank line ends the event.
  EXPECT_TRUE(s->write(sseEvent("line one\nline two", "file:created", "7")));
  ASSERT_TRUE(waitUntil([&] { return seen.contains("line two"); }));
  EXPECT_TRUE(seen.contains("event: file:created\nid: 7\ndata: line one\ndata: line two\n\n"));
  // No length was announced, so it is the orderly close that tells the client the body is
  // complete; the reply has to finish without an error.
  s->close();
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_TRUE(s->closed());
  EXPECT_FALSE(s->write("late"));
  reply->deleteLater();
}

TEST_F(FakeHttpServerTest, LargeStreamedBodiesArriveWhole) {
  // 48 chunks of 1 MiB make 48 MiB. Each chunk is filled with one letter that follows from its
  // index, wrapping after 26, so a byte's position in the body predicts its value.
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kChunks = 48;
  auto generate = [](const HttpRequest&, std::shared_ptr<ResponseStream> s, bool withLength) {
    HeaderList headers{{"Content-Type", "application/octet-stream"}};
    // With a length the body goes out at its announced size; without one the server has to frame
    // it itself. Both ways share the same generator.
    if (withLength) headers.emplace_back("Content-Length", std::to_string(kChunk * kChunks));
    s->sendHead(200, headers);
    for (size_t i = 0; i < kChunks; ++i) {
      // write() returns false once the stream has ended, for example because the client has left.
      // Stopping here avoids generating the rest for nobody.
      if (!s->write(std::string(kChunk, static_cast<char>('a' + i % 26)))) return;
    }
    s->close();
  };
  server.routeStream("GET", "/chunked", [&](const HttpRequest& r, auto s) { generate(r, s, false); });
  server.routeStream("GET", "/sized", [&](const HttpRequest& r, auto s) { generate(r, s, true); });
  for (const char* path : {"/chunked", "/sized"}) {
    SCOPED_TRACE(path);
    QNetworkReply* reply = nam.get(requestFor(url(path), 0));
    size_t total = 0;
    bool ordered = true;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
      QByteArray part = reply->readAll();
      for (qsizetype i = 0; i < part.size(); i += 4096) {
        // The absolute offset in the body decides the expected letter: offset 30,000,000 lies in
        // chunk 28, and 28 % 26 = 2 gives 'c'. Checking one byte in 4096 keeps the loop cheap and
        // still notices lost or swapped chunks.
        size_t at = total + static_cast<size_t>(i);
        ordered = ordered && part[i] == static_cast<char>('a' + (at / kChunk) % 26);
      }
      total += static_cast<size_t>(part.size());
    });
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 60000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // Picks up bytes that no readyRead signal delivered before the reply finished; otherwise the
    // total could fall short.
    total += static_cast<size_t>(reply->readAll().size());
    EXPECT_EQ(total, kChunk * kChunks);
    EXPECT_TRUE(ordered);
    reply->deleteLater();
  }
}

TEST_F(FakeHttpServerTest, StreamRouteCanAnswerPlainly) {
  server.routeStream("GET", "/events", [](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    // A stream handler may decide against streaming: respond() sends a complete ordinary answer in
    // place of sendHead() and write().
    s->respond(HttpResponse::apiError(401, "AUTH_TOKEN_EXPIRED", "expired"));
  });
  auto got = fetch(nam, url("/events"));
  EXPECT_EQ(got.status, 401);
  EXPECT_EQ(got.json()["error_code"], "AUTH_TOKEN_EXPIRED");
}

TEST_F(FakeHttpServerTest, StreamNoticesAClientThatLeaves) {
  // Carries the stream from the handler to the test. A promise can be fulfilled only once, so this
  // route is good for a single request.
  std::promise<std::shared_ptr<ResponseStream>> started;
  server.routeStream("GET", "/events", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    s->write("data: x\n\n");
    started.set_value(s);
  });
  QNetworkReply* reply = nam.get(requestFor(url("/events"), 0));
  auto future = started.get_future();
  // Polls with a zero wait instead of blocking in get(), so that client events go on being
  // processed while the handler gets its turn.
  ASSERT_TRUE(waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto s = future.get();
  reply->abort();
  reply->deleteLater();
  // The server has to notice the departure by itself: nothing is written between the client's
  // abort and this wait.
  EXPECT_TRUE(s->waitClosed(5000));
  EXPECT_FALSE(s->write("data: y\n\n"));
}

TEST_F(FakeHttpServerTest, TakesLargeRequestBodies) {
  server.route("POST", "/upload", [](const HttpRequest& r) {
    return HttpResponse::json(200, {{"size", r.body.size()}, {"last", std::string(1, r.body.back())}});
  });
  QByteArray body(24 << 20, 'u');
  // The body is 24 MiB of 'u' with a single 'z' at the end, so a body of the right size whose tail
  // is wrong is caught too.
  body[body.size() - 1] = 'z';
  QNetworkRequest req = requestFor(url("/upload"), 30000);
  req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  auto got = fetch(nam, req, "POST", body);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["size"], body.size());
  EXPECT_EQ(got.json()["last"], "z");
}

// Body bytes that came with the head, and a next request right behind the body, are
// kept whatever the reads look like.
TEST_F(FakeHttpServerTest, BodiesAndTheRequestBehindThemSurviveAnyWriteSizes) {
  std::string expected(300 * 1024 + 7, '\0');
  // The low byte of i * 131 alone repeats every 256 bytes; mixing in i >> 8 makes neighbouring
  // blocks differ. Byte 0 is 0 and byte 256 is 1, so a block that is lost, doubled or shifted
  // changes the comparison.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 131) ^ (i >> 8));
  server.route("POST", "/same", [&expected](const HttpRequest& r) {
    return HttpResponse::text(200, r.body == expected ? "same" : "differs:" + std::to_string(r.body.size()));
  });
  // Two requests go out back to back on one connection. The first lets it stay open, and the
  // second asks for it to be closed.
  QByteArray wire =
      "POST /same HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(qsizetype(expected.size())) +
      "\r\n\r\n";
  wire += QByteArray(expected.data(), qsizetype(expected.size()));
  wire += "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  struct Case {
    const char* name;
    qsizetype writeBytes;
  };
  // The wire data is 307,313 bytes long. The first case hands it over in one go; the second needs
  // 308 writes, the last of 313 bytes, so that head, body and next request are cut at arbitrary
  // places.
  for (const Case& c : {Case{"all in one write", wire.size()}, Case{"small writes", 1000}}) {
    SCOPED_TRACE(c.name);
    QTcpSocket sock;
    sock.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(sock.waitForConnected(5000));
    for (qsizetype at = 0; at < wire.size(); at += c.writeBytes) {
      sock.write(wire.mid(at, c.writeBytes));
      // Pushes each piece towards the system right away; otherwise Qt would gather the pieces in
      // its own buffer and the write size would make little difference.
      sock.flush();
    }
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
      got += sock.readAll();
      return sock.state() == QAbstractSocket::UnconnectedState || got.endsWith("pong");
    }));
    EXPECT_TRUE(got.contains("\r\n\r\nsame")) << got.left(200).toStdString();
    EXPECT_TRUE(got.endsWith("\r\n\r\npong"));
  }
}

// What a watcher saw: runs that follow each other in memory, and its end.
struct SeenBody : BodyWatcher {
  // Taken by received() and by the handler that reads the results, as the two need not be on the
  // same thread.
  std::mutex mutex;
  std::string bytes;
  // The address just past the last run, or null before the first one.
  const char* next = nullptr;
  bool contiguous = true;
  // Optional flag owned by the test, set by the destructor. It has to outlive the watcher.
  std::atomic<bool>* gone = nullptr;
  ~SeenBody() override {
    if (gone) *gone = true;
  }
  void received(std::string_view run) override {
    std::lock_guard lock(mutex);
    // A run must start exactly where the previous one ended: 500 bytes at address 1000 require the
    // next run at 1500. A body buffer that moved while it was growing would break this.
    if (next != nullptr && run.data() != next) contiguous = false;
    next = run.data() + run.size();
    bytes.append(run);
  }
};

TEST_F(FakeHttpServerTest, WatchersSeeBodiesWhileTheyArriveAndGoWithTheirConnection) {
  std::atomic<int> handled{0};
  std::atomic<bool> gone{false};
  std::string expected(2 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 7) ^ (i >> 10));
  server.route("PUT", "/pieces/{n}", [&](const HttpRequest& r) {
    ++handled;
    // The cast gives null both when there is no watcher and when it is of another type, so the
    // refused body takes the "unwatched" branch.
    auto seen = std::dynamic_pointer_cast<SeenBody>(r.watcher);
    if (!seen) return HttpResponse::text(200, "unwatched");
    std::lock_guard lock(seen->mutex);
    return HttpResponse::text(200,
                              seen->contiguous && seen->bytes == r.body && r.body == expected ? "seen" : "differs");
  });
  // Called with the request's head, path parameters already bound, before the body is complete.
  // Returning null declines to watch this body.
  server.watchBodies("PUT", "/pieces/{n}", [&](const HttpRequest& head) -> std::shared_ptr<BodyWatcher> {
    if (head.params.at("n") == "skip") return nullptr;
    auto seen = std::make_shared<SeenBody>();
    // Only the body that gets cut off reports its watcher's end; the ordinary uploads leave the
    // flag alone.
    if (head.params.at("n") == "2") seen->gone = &gone;
    return seen;
  });
  // Limits just what the log keeps. The handler still compares the entire 2 MiB body, while the
  // log entry below holds its first 16 bytes.
  server.keepLoggedBodiesUpTo(16);
  const QByteArray body(expected.data(), qsizetype(expected.size()));

  struct Case {
    const char* path;
    const char* answer;
  };
  for (const Case& c : {Case{"/pieces/1", "seen"}, Case{"/pieces/skip", "unwatched"}}) {
    SCOPED_TRACE(c.path);
    auto got = fetch(nam, requestFor(url(c.path), 30000), "PUT", body);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.text(), c.answer);
  }
  // The log keeps the head of each body, and no watcher.
  const auto logged = server.requests("PUT", "/pieces/{n}");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].body, expected.substr(0, 16));
  // A shared pointer left in the log would keep the watcher alive after its connection, and its
  // destructor would not run when the connection ends.
  EXPECT_EQ(logged[0].watcher, nullptr);

  // A connection that goes mid-body takes its watcher along, and no handler runs.
  handled = 0;
  QTcpSocket sock;
  sock.connectToHost(QStringLiteral("127.0.0.1"), server.port());
  ASSERT_TRUE(sock.waitForConnected(5000));
  // Announces 1,000,000 bytes but sends 4,000, so the request stays incomplete and its watcher
  // stays attached until the socket is aborted.
  sock.write("PUT /pieces/2 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + body.left(4000));
  sock.flush();
  // Waits until the server is really in the middle of the body. Aborting sooner could end the
  // connection before any watcher existed.
  ASSERT_TRUE(waitUntil([&] { return server.bodiesInFlight() == 1; }));
  sock.abort();
  EXPECT_TRUE(waitUntil([&] { return gone.load(); }));
  EXPECT_EQ(handled, 0);
}

TEST(FakeHttpServerTls, TrustedThroughTheTestCaOnly) {
  FakeHttpServer server(FakeHttpServer::Options{.host = "127.0.0.1", .port = 0, .tls = true});
  server.route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "secure pong"); });
  // rfind with position 0 returns 0 only if the text starts with the prefix, which makes this a
  // starts-with check. The port is left out because port 0 lets the system choose one.
  ASSERT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
  QNetworkAccessManager nam;

  auto trusted = fetch(nam, trustingTestCa(requestFor(server.baseUrl() + "/ping")));
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.text(), "secure pong");

  // localhost is in the certificate too.
  auto byName = fetch(nam, trustingTestCa(requestFor("https://localhost:" + std::to_string(server.port()) + "/ping")));
  EXPECT_EQ(byName.status, 200);

  QNetworkAccessManager fresh;  // no cached TLS session
  auto untrusted = fetch(fresh, requestFor(server.baseUrl() + "/ping"));
  // The handshake fails before any HTTP is exchanged, so there is no status to report.
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
}

// The parameter chooses between plain and TLS connections.
class FakeWebSocketTest : public ::testing::TestWithParam<bool> {};

TEST_P(FakeWebSocketTest, EchoesMessagesAndClosesCleanly) {
  const bool tls = GetParam();
  FakeHttpServer server(FakeHttpServer::Options{.host = "127.0.0.1", .port = 0, .tls = tls});
  std::atomic<int> closedSessions{0};
  server.routeWebSocket("/ws/{room}", [&](std::shared_ptr<WebSocketSession> s) {
    std::string room = s->request().params.at("room");
    // Sent as soon as the session starts, before the client has said anything, so "joined lobby"
    // must come ahead of every echo.
    s->send("joined " + room);
    // The callbacks receive the session as an argument, so they need not capture s; a stored
    // callback that owned it would keep its own session alive.
    s->onMessage([](WebSocketSession& self, const std::string& m) {
      if (m == "bye")
        self.close(1000, "done");
      else
        self.send("echo:" + m);
    });
    s->onClose([&](WebSocketSession&) { ++closedSessions; });
  });

  QWebSocket ws;
  QStringList got;
  QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& m) { got << m; });
  if (tls) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(fakes::testCaCertificates());
    ws.setSslConfiguration(conf);
  }
  // Swaps the scheme and leaves the rest alone: the first 5 characters "https" become "wss", or
  // the first 4 "http" become "ws".
  std::string base = server.baseUrl().replace(0, tls ? 5 : 4, tls ? "wss" : "ws");
  ws.open(QUrl(QString::fromStdString(base + "/ws/lobby")));
  ASSERT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; }))
      << ws.errorString().toStdString();
  ws.sendTextMessage("hi");
  ASSERT_TRUE(waitUntil([&] { return got.size() >= 2; }));
  EXPECT_EQ(got, (QStringList{"joined lobby", "echo:hi"}));

  ws.sendTextMessage("bye");
  ASSERT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(ws.closeCode(), QWebSocketProtocol::CloseCodeNormal);
  // Polled separately, since the client can reach its closed state before the server has run its
  // own close callback.
  ASSERT_TRUE(waitUntil([&] { return closedSessions.load() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FakeWebSocketTest, ::testing::Bool());

TEST(FakeWebSocketRefusal, UpgradeRefusedThroughAFault) {
  FakeHttpServer server;
  server.routeWebSocket("/ws", [](std::shared_ptr<WebSocketSession>) {});
  // A WebSocket upgrade starts as a GET request, so an ordinary GET fault can refuse it, and the
  // log counts it under GET.
  server.setFault("GET", "/ws", Fault{.status = 403, .body = R"({"error_code":"PERMISSION_DENIED"})"});
  QWebSocket ws;
  bool errored = false;
  // The overload has to be named because QWebSocket uses error both for this signal and for a
  // getter.
  QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] { errored = true; });
  ws.open(QUrl(QString::fromStdString(server.baseUrl().replace(0, 4, "ws") + "/ws")));
  ASSERT_TRUE(waitUntil([&] { return errored; }));
  EXPECT_NE(ws.state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(server.requestCount("GET", "/ws"), 1);
}

// A raw client that takes at most 64 KiB into its buffer and reads no further (QNAM
// may miss the end of a connection while its buffer is full), so the server's writes
// back up behind it.
std::unique_ptr<QTcpSocket> connectStalledClient(const FakeHttpServer& server) {
  std::unique_ptr<QTcpSocket> sock;
  if (server.tls()) {
    auto ssl = std::make_unique<QSslSocket>();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(fakes::testCaCertificates());
    ssl->setSslConfiguration(conf);
    ssl->connectToHostEncrypted(QString::fromStdString(server.host()), server.port());
    sock = std::move(ssl);
  } else {
    sock = std::make_unique<QTcpSocket>();
    sock->connectToHost(QString::fromStdString(server.host()), server.port());
  }
  // Set before the connection is established, so the limit holds from the first byte. The function
  // returns without waiting; callers poll connected() before they write.
  sock->setReadBufferSize(64 * 1024);
  return sock;
}

// A TLS socket is in ConnectedState as soon as TCP is up, before its handshake is done, so there
// readiness is judged by encryption instead.
bool connected(QTcpSocket& sock) {
  auto* ssl = qobject_cast<QSslSocket*>(&sock);
  return ssl ? ssl->isEncrypted() : sock.state() == QAbstractSocket::ConnectedState;
}

// Reads what is left; true once the server has closed the connection.
bool drainedToTheEnd(QTcpSocket& sock) {
  // Discarding the data makes room in the limited buffer. Until that happens, the socket may not
  // read far enough to see the end of the connection, so this is meant to be called repeatedly.
  sock.readAll();
  return sock.state() == QAbstractSocket::UnconnectedState;
}

class StreamAbortTest : public ::testing::TestWithParam<bool> {};

TEST_P(StreamAbortTest, AbortWhileAWriteIsInFlightEndsTheAnswerOnce) {
  FakeHttpServer server(FakeHttpServer::Options{.tls = GetParam()});
  server.route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
  std::promise<std::shared_ptr<ResponseStream>> started;
  std::atomic<bool> writerWoke{false};
  server.routeStream("GET", "/big", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    // Announces 1 TiB, which is never reached, so the answer can't end by being complete.
    s->sendHead(200, {{"Content-Length", std::to_string(1ull << 40)}});
    // Far more than the socket buffers hold: still being written when the abort comes.
    s->write(std::string(32u << 20, 'x'));
    // Reached although the client has taken only a fraction of the 32 MiB: that write queues its
    // data and returns, and it is the later ones that wait for room.
    started.set_value(s);
    // Waits for room in the queue until the abort wakes it.
    while (s->write(std::string(64 * 1024, 'y'))) {
    }
    writerWoke = true;
  });

  auto client = connectStalledClient(server);
  ASSERT_TRUE(waitUntil([&] { return connected(*client); }));
  client->write("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto future = started.get_future();
  // Both conditions matter: the stream has been handed over, and bytes have reached the client, so
  // the transfer is truly under way when the abort comes.
  ASSERT_TRUE(waitUntil([&] {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready && client->bytesAvailable() > 0;
  }));
  auto s = future.get();
  s->abort();
  EXPECT_TRUE(s->closed());
  // Everything after the end is a no-op.
  s->abort();
  s->close();
  EXPECT_FALSE(s->write("late"));
  EXPECT_TRUE(waitUntil([&] { return writerWoke.load(); }));
  EXPECT_TRUE(waitUntil([&] { return drainedToTheEnd(*client); }));

  // The server goes on serving.
  QNetworkAccessManager nam;
  // A fresh connection shows that aborting one answer left the listener and the other routes
  // working.
  auto pong = fetch(nam, trustingTestCa(requestFor(server.baseUrl() + "/ping")));
  EXPECT_EQ(pong.text(), "pong");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, StreamAbortTest, ::testing::Bool());

TEST(FakeHttpServerStop, ClosesEveryConnectionAtOnceAndWakesWriters) {
  QNetworkAccessManager nam;
  FakeHttpServer server;
  std::mutex m;
  std::shared_ptr<ResponseStream> kept;
  // Copies the pointer under the lock, as the /kept handler assigns it while the test thread is
  // polling.
  auto keptStream = [&] {
    std::lock_guard lock(m);
    return kept;
  };
  std::atomic<bool> writerWoke{false};
  for (const char* p : {"/held", "/idle", "/slow"}) {
    server.route("GET", p, [](const HttpRequest&) { return HttpResponse::empty(200); });
  }
  server.routeStream("GET", "/stream", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    // A writer that would go on for ever against a client that reads nothing: it
    // ends up waiting for room, and stop() must wake it.
    while (s->write(std::string(64 * 1024, 'x'))) {
    }
    writerWoke = true;
  });
  server.routeStream("GET", "/kept", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    s->write("x");
    std::lock_guard lock(m);
    kept = s;
  });
  server.routeWebSocket("/ws", [](std::shared_ptr<WebSocketSession>) {});
  server.setFault("GET", "/held", Fault{.hold = true});
  // This path has no route; the fault alone decides what happens to it.
  server.setFault("GET", "/silent", Fault{.silent = true});
  // One hour, so stop() has to cut the delay short instead of sitting it out.
  server.setFault("GET", "/slow", Fault{.delayMs = 3'600'000});  // far beyond the test

  std::vector<QNetworkReply*> replies;
  for (const char* p : {"/held", "/silent", "/kept", "/slow"})
    replies.push_back(nam.get(requestFor(server.baseUrl() + p, 0)));
  auto reader = connectStalledClient(server);
  auto idle = connectStalledClient(server);
  QWebSocket ws;
  ws.open(QUrl(QString::fromStdString(server.baseUrl().replace(0, 4, "ws") + "/ws")));
  ASSERT_TRUE(waitUntil([&] { return connected(*reader) && connected(*idle); }));
  reader->write("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Answered and kept alive: the connection waits for the next request.
  idle->write("GET /idle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray idleGot;
  ASSERT_TRUE(waitUntil([&] {
    idleGot += idle->readAll();
    // Seven requests are expected: /held, /silent, /kept, /slow, /stream, /idle and the /ws
    // upgrade. The other conditions make sure that each kind of connection has reached its
    // intended state before stop() is called.
    return server.requestCount("*", "*") == 7 && keptStream() && reader->bytesAvailable() > 0 &&
           idleGot.contains("\r\n\r\n") && ws.state() == QAbstractSocket::ConnectedState;
  }));
  EXPECT_TRUE(idleGot.startsWith("HTTP/1.1 200"));

  server.stop();
  // The server object is still there, yet every client sees the end and no writer waits.
  EXPECT_TRUE(writerWoke.load());
  EXPECT_TRUE(keptStream()->closed());
  EXPECT_FALSE(keptStream()->write("late"));
  // Stopping discards held requests, so nothing remains for a later release to act on.
  EXPECT_EQ(server.heldCount("*", "*"), 0);
  EXPECT_EQ(server.release("*", "*"), 0);
  for (auto* r : replies) {
    EXPECT_TRUE(waitUntil([&] { return r->isFinished(); })) << r->url().path().toStdString();
    r->deleteLater();
  }
  EXPECT_TRUE(waitUntil([&] { return drainedToTheEnd(*reader); }));
  EXPECT_TRUE(waitUntil([&] { return drainedToTheEnd(*idle); }));
  EXPECT_TRUE(waitUntil([&] { return ws.state() == QAbstractSocket::UnconnectedState; }));
  server.stop();  // idempotent
}

TEST(FakeHttpServerHosts, BindsAnyLoopbackAddressAndNothingElse) {
  FakeHttpServer a(FakeHttpServer::Options{.host = "127.0.212.1", .port = 0});
  a.route("GET", "/where", [](const HttpRequest&) { return HttpResponse::text(200, "a"); });
  EXPECT_EQ(a.baseUrl().rfind("http://127.0.212.1:", 0), 0u);
  // The same port on another loopback address is a different socket.
  FakeHttpServer b(FakeHttpServer::Options{.host = "127.0.212.2", .port = a.port()});
  b.route("GET", "/where", [](const HttpRequest&) { return HttpResponse::text(200, "b"); });
  QNetworkAccessManager nam;
  EXPECT_EQ(fetch(nam, a.baseUrl() + "/where").text(), "a");
  EXPECT_EQ(fetch(nam, b.baseUrl() + "/where").text(), "b");
  // An address already in use is a runtime_error, while a host that isn't accepted gives
  // invalid_argument below. Neither type derives from the other, so callers can tell the two
  // apart.
  EXPECT_THROW(FakeHttpServer(FakeHttpServer::Options{.host = "127.0.212.1", .port = a.port()}), std::runtime_error);

  for (const char* host : {"0.0.0.0", "192.168.1.10", "10.0.0.1", "::", "example.com", ""}) {
    SCOPED_TRACE(host);
    EXPECT_THROW(FakeHttpServer(FakeHttpServer::Options{.host = host}), std::invalid_argument);
  }
}

TEST(SilentListenerTest, AcceptsAndNeverAnswers) {
  SilentListener silent("127.0.0.1");
  QNetworkAccessManager nam;
  auto got = fetch(nam, requestFor(silent.baseUrl() + "/api/v1/device/info", 300));
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.error, QNetworkReply::OperationCanceledError);
  // At least one, not exactly one, because the client is free to open more than one connection.
  EXPECT_GE(silent.acceptedCount(), 1);

  // The contrast to a silent peer: a closed port refuses at once, so the error is a refusal and
  // the 3000 ms limit plays no part.
  auto closed = fetch(nam, requestFor("http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/", 3000));
  EXPECT_EQ(closed.error, QNetworkReply::ConnectionRefusedError);
}

// A test that also tries its server's port at other loopback addresses meets a refusal
// there: no server, of this process or of one beside it, can listen at those.
TEST(FakeHelpers, APortHeldOnOtherHostsIsRefusedThereAndServedAtItsOwn) {
  // The first argument lists the hosts that must refuse the port, the second is the one host where
  // it stays free to be served.
  const uint16_t port = closedLoopbackPortOn({"127.0.212.4", "127.0.212.5"}, "127.0.212.3");
  FakeHttpServer server(FakeHttpServer::Options{.host = "127.0.212.3", .port = port});
  server.route("GET", "/where", [](const HttpRequest&) { return HttpResponse::text(200, "here"); });
  QNetworkAccessManager nam;
  EXPECT_EQ(fetch(nam, server.baseUrl() + "/where").text(), "here");
  for (const char* host : {"127.0.212.4", "127.0.212.5"}) {
    SCOPED_TRACE(host);
    const std::string url = "http://" + std::string(host) + ":" + std::to_string(port) + "/where";
    EXPECT_EQ(fetch(nam, requestFor(url, 3000)).error, QNetworkReply::ConnectionRefusedError);
    // A refused connection shows only that nobody is listening. Failing to bind shows that the
    // port is actually taken there, so no other server can appear on it during a test.
    EXPECT_THROW(FakeHttpServer(FakeHttpServer::Options{.host = host, .port = port}), std::runtime_error);
  }
  // Only the first fetch got through; the refused ones never reached this server.
  EXPECT_EQ(server.requestCount("*", "*"), 1);
}

TEST(FakeHelpers, Base64UrlRoundTripsAndRejectsGarbage) {
  // Lengths 0 to 4 cover each remainder modulo 3, which is where base64 endings differ. The last
  // string passes its length explicitly because it contains a zero byte, at which a plain literal
  // would be cut off.
  for (std::string s :
       {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\xff\xfe\x00\x01", 4)}) {
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(s)), s);
  }
  // The 16 bits split into 62, 63 and 60, which gives '-', '_' and '8': both characters in which
  // the URL alphabet differs from plain base64, and no padding.
  EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
  // Invalid input gives an empty string, the same result as decoding an empty one, so callers
  // can't tell these two apart by the value.
  EXPECT_EQ(base64UrlDecode("a$b"), "");
  EXPECT_EQ(isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))),
            "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace lk::fakes
