/*
 * Runs the direct sender against servers on the loopback interface, through a real HttpClient
 * except where suits is asked directly. Requests come from putOf and direct, which set the option
 * that selects this way of sending. FakeHttpServer answers by route, with a JSON echo of what it
 * received, while RawServer writes exact bytes so that a test controls the framing and the close.
 * Limits and idle ages run on the fixture's virtual timer source, so time passes by moving a
 * clock. failureFrom turns a thrown HttpFailure into a value whose kind the tests compare.
 */
#include "core/http/direct_exchange.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "core/http/http_client.h"
#include "core/http/transfer_policy.h"
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;
namespace fk = lk::fakes;

// The option is only a wish: DirectExchange::suits still decides, and turns down a GET marked this
// way.
HttpRequest direct(HttpRequest request) {
  request.extra.insert(QLatin1String(kDirectBodyOption), true);
  return request;
}

// The path is relative and gets the client's base URL in fillDefaults, so the same request can go
// to whichever server the client was made for.
HttpRequest putOf(QByteArray bytes, const char* path = "/api/v1/body") {
  return direct(HttpRequest::put(QString::fromLatin1(path), HttpBody::fromBytes(std::move(bytes))));
}

// Catches HttpFailure alone; another exception goes on to the test framework. When nothing is
// thrown the test is marked as failed and goes on with a failure of kind unknown, so a case that
// expects unknown cannot pass by accident.
template <typename Run>
HttpFailure failureFrom(Run run) {
  try {
    run();
  } catch (const HttpFailure& f) {
    return f;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpFailure(HttpFailureKind::unknown, {}, {});
}

// A server of raw bytes: answers each request with what the test gives.
class RawServer {
public:
  // No port is given, so the system picks a free one and url() reads it back from the server. The
  // handlers capture this, so the object has to stay where it was built.
  explicit RawServer(std::function<void(QTcpSocket*)> answer) {
    listening = server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, answer] {
      QTcpSocket* socket = server.nextPendingConnection();
      ++connections;
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answer] {
        // One readyRead may bring only part of a request, so the bytes are gathered until the
        // marker ends them. The buffer belongs to the server and not to a socket, which works as
        // long as requests come one at a time.
        received += socket->readAll();
        // Answers once the whole request is in (head and body end with the marker).
        if (!received.endsWith("#end")) return;
        // Emptied before the answer goes out, so that the next request on the same connection is
        // matched from its own first byte.
        received.clear();
        answer(socket);
      });
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }

  QTcpServer server;
  bool listening = false;
  int connections = 0;
  QByteArray received;
};

class DirectExchangeTest : public ::testing::Test {
protected:
  void SetUp() override {
    server.route("*", "/api/v1/body", [](const fk::HttpRequest& r) {
      // The intact field compares the body with its first byte repeated to the same length, so it
      // can be true only for bodies of one repeated byte, such as QByteArray(size, 'b'). An empty
      // body counts as intact.
      return fk::HttpResponse::json(200,
                                    {{"method", r.method},
                                     {"target", r.target},
                                     {"host", r.header("Host")},
                                     {"contentType", r.header("Content-Type")},
                                     {"custom", r.header("X-Piece-SHA256")},
                                     {"length", r.body.size()},
                                     {"intact", r.body == std::string(r.body.size(), r.body.empty() ? 0 : r.body[0])}});
    });
    server.route("PUT", "/api/v1/refused", [](const fk::HttpRequest&) {
      return fk::HttpResponse::apiError(409, "CONFLICT_UPLOAD_OFFSET", "offset", "req-1").withHeader("X-Extra", "yes");
    });
  }
  std::shared_ptr<HttpClient> clientFor(const QUrl& base) {
    HttpClientOptions o;
    o.baseUrl = base;
    return HttpClient::create(o, timers);
  }
  std::shared_ptr<HttpClient> makeClient() { return clientFor(QUrl(QString::fromStdString(server.baseUrl()))); }

  FakeHttpServer server;
  // A client keeps a reference to its timer source. Tests hold their clients in local variables,
  // which go before the fixture's members do.
  test::VirtualTimerSource timers;
};

// Each refusal changes one thing about a request that would suit: the option is absent, there is
// no body to send, or the answer is to be streamed rather than buffered.
TEST_F(DirectExchangeTest, OnlyBodiesHeldInMemoryWithABufferedAnswerGoThisWay) {
  EXPECT_TRUE(DirectExchange::suits(putOf("x")));
  EXPECT_TRUE(DirectExchange::suits(direct(HttpRequest::post("/x", HttpBody::fromJson(QJsonObject{{"a", 1}})))));
  EXPECT_FALSE(DirectExchange::suits(HttpRequest::put("/x", HttpBody::fromBytes("x")))) << "not asked for";
  EXPECT_FALSE(DirectExchange::suits(direct(HttpRequest::get("/x"))));
  HttpRequest streamed = putOf("x");
  streamed.responseType = ResponseType::stream;
  EXPECT_FALSE(DirectExchange::suits(streamed));
}

TEST_F(DirectExchangeTest, ABodyArrivesWholeWithItsHeadersAndTheAnswerIsDecoded) {
  auto client = makeClient();
  std::vector<std::pair<qint64, qint64>> progress;
  // 9,437,191 bytes: the odd 7 past 9 MiB leaves a partial last block, so a sender that lost the
  // tail would show in the length.
  const qint64 size = 9 * 1024 * 1024 + 7;
  // The escaped space has to reach the server as %20, neither decoded nor escaped again to %2520.
  HttpRequest put = putOf(QByteArray(size, 'b'), "/api/v1/body?part=3&name=a%20b");
  put.headers.set("X-Piece-SHA256", "abc123");
  put.onSendProgress = [&](qint64 done, qint64 total) { progress.emplace_back(done, total); };
  const HttpResponse answer = test::runTask(client->fetch(put));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json[QLatin1String("method")].toString(), "PUT");
  EXPECT_EQ(answer.json[QLatin1String("target")].toString(), "/api/v1/body?part=3&name=a%20b");
  EXPECT_EQ(answer.json[QLatin1String("host")].toString(),
            QStringLiteral("127.0.0.1:%1").arg(QUrl(QString::fromStdString(server.baseUrl())).port()));
  EXPECT_EQ(answer.json[QLatin1String("contentType")].toString(), "application/octet-stream");
  EXPECT_EQ(answer.json[QLatin1String("custom")].toString(), "abc123");
  EXPECT_EQ(answer.json[QLatin1String("length")].toInteger(), size);
  EXPECT_TRUE(answer.json[QLatin1String("intact")].toBool());
  ASSERT_FALSE(progress.empty());
  // The last report must be the whole body. Pairs sort by bytes done first, so the next check
  // allows a repeated report but none that goes backwards.
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // A JSON body too, and the server saw each request once.
  const HttpResponse json = test::runTask(
      client->fetch(direct(HttpRequest::post("/api/v1/body", HttpBody::fromJson(QJsonObject{{"n", 1}})))));
  EXPECT_EQ(json.json[QLatin1String("contentType")].toString(), "application/json");
  // One PUT and one POST; a body sent twice would make this 3.
  EXPECT_EQ(server.requestCount("*", "/api/v1/body"), 2);
}

TEST_F(DirectExchangeTest, ARefusalCarriesTheAnswerAsQtsWayDoes) {
  const HttpFailure f = failureFrom([&] { test::runTask(makeClient()->fetch(putOf("x", "/api/v1/refused"))); });
  EXPECT_EQ(f.kind(), HttpFailureKind::badResponse);
  // No validateStatus is set on the request or the client, so the 200 to 299 rule applies and 409
  // becomes a failure that still carries the decoded answer and its headers.
  EXPECT_EQ(f.status(), 409);
  ASSERT_TRUE(f.response());
  EXPECT_EQ(f.response()->json[QLatin1String("error_code")].toString(), "CONFLICT_UPLOAD_OFFSET");
  EXPECT_EQ(f.response()->headers.value("x-extra"), "yes");
}

// Answers as servers write them: the parser, not the test, decides where each ends.
TEST_F(DirectExchangeTest, AnswersOfEveryShape) {
  struct Case {
    const char* name;
    QByteArray answer;
    // Closing matters in two opposite ways: without a length it is the normal end of the body,
    // while with Content-Length: 100 and only 9 bytes received it is a connection error.
    bool closeAfter;
    int status;            // 0: the request fails
    HttpFailureKind kind;  // when it fails
    QByteArray body;
    ResponseType type = ResponseType::bytes;
  };
  // In the chunked row the sizes 3 and 2 give "abc" and "de", and the chunk of size 0 ends the
  // body as "abcde". The row over the bound sends no body byte at all, so the announced length
  // alone must be enough to fail it.
  const Case cases[] = {
      {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200, {}, "ok"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       false,
       200,
       {},
       "abcde"},
      {"ended by the close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
       true,
       200,
       {},
       "until the end"},
      {"an interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nc",
       false,
       201,
       {},
       "c"},
      {"cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
       true,
       0,
       HttpFailureKind::connectionError,
       {}},
      {"closed before a byte", "", true, 0, HttpFailureKind::connectionError, {}},
      {"a length over the bound",
       "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n",
       false,
       0,
       HttpFailureKind::tooLarge,
       {}},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, HttpFailureKind::unknown, {}},
      {"accepted but not the JSON it claims",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n{x}",
       false,
       0,
       HttpFailureKind::unknown,
       {},
       ResponseType::json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw([&c](QTcpSocket* socket) {
      socket->write(c.answer);
      // disconnectFromHost first sends what is still buffered, so the client gets the whole answer
      // before it sees the close.
      if (c.closeAfter) socket->disconnectFromHost();
    });
    ASSERT_TRUE(raw.listening);
    // The body ends with the marker RawServer waits for; without it the server would never answer.
    HttpRequest request = putOf("body#end");
    // Only the announced 2000 exceeds this bound. The cut answer announces 100, so it fails for
    // the close and not for its size.
    request.maxBodyBytes = 1000;
    request.responseType = c.type;
    // A new client and server for each row, so no kept connection carries over from the row
    // before.
    auto client = clientFor(raw.url());
    if (c.status != 0) {
      const HttpResponse answer = test::runTask(client->fetch(request));
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
    } else {
      const HttpFailure f = failureFrom([&] { test::runTask(client->fetch(request)); });
      EXPECT_EQ(f.kind(), c.kind) << f.message().toStdString();
    }
  }
}

TEST_F(DirectExchangeTest, ConsecutiveBodiesShareAConnectionWhileItIsFresh) {
  auto client = makeClient();
  // The client's port identifies the connection as the server sees it: a reused connection keeps
  // its port, so the set grows only when a new one is made.
  std::set<uint16_t> ports;
  const auto send = [&] {
    test::runTask(client->fetch(putOf(QByteArray(1 << 20, 'k'))));
    ports.insert(server.requests().back().remotePort);
  };
  send();
  send();
  send();
  EXPECT_EQ(ports.size(), 1u) << "one connection for three bodies";
  // Idle past the limit: a new connection, never a guess that the old one still holds.
  timers.advance(DirectConnections::kMaxIdleMs + 1);
  // The virtual clock has moved 4001 ms, one more than kMaxIdleMs, so the kept connection is too
  // old to take.
  send();
  EXPECT_EQ(ports.size(), 2u);

  // A server that closes after each answer: each body gets a new connection, no failure.
  RawServer closing([](QTcpSocket* socket) {
    // With a length of 0 the answer is whole before the close arrives, so the close must not turn
    // it into a failure.
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
  });
  auto other = clientFor(closing.url());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::runTask(other->fetch(putOf("x#end"))).status, 200);
  EXPECT_EQ(closing.connections, 3);
}

TEST_F(DirectExchangeTest, FailuresAreTheClientsOwn) {
  // Refused.
  HttpClientOptions o;
  o.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(fk::closedLoopbackPort()));
  const HttpFailure refused = failureFrom([&] { test::runTask(HttpClient::create(o, timers)->fetch(putOf("x"))); });
  EXPECT_EQ(refused.kind(), HttpFailureKind::connectionError);
  // No QNetworkReply takes part in this way of sending, yet the failure has to carry the same Qt
  // error code that callers get from the other way.
  EXPECT_EQ(refused.networkError(), QNetworkReply::ConnectionRefusedError);

  // Cut mid-body: sent once, a connection error.
  server.setFault("PUT", "/api/v1/body", fk::Fault{.dropAfterBodyBytes = 64 * 1024});
  // The connection drops after 65,536 of 1,048,576 body bytes, so most of the body is still unsent
  // when it breaks.
  const HttpFailure cut = failureFrom([&] { test::runTask(makeClient()->fetch(putOf(QByteArray(1 << 20, 'c')))); });
  EXPECT_EQ(cut.kind(), HttpFailureKind::connectionError);
  EXPECT_EQ(server.requestCount("PUT", "/api/v1/body"), 1);
  server.clearFaults();

  // A header that would break out of its line never goes out.
  server.clearRequests();
  HttpRequest hostile = putOf("x");
  // Written out as it stands, this value would end its own line and add a second header, X-Admin.
  hostile.headers.set("X-Filename", "a\r\nX-Admin: yes");
  const HttpFailure header = failureFrom([&] { test::runTask(makeClient()->fetch(hostile)); });
  EXPECT_EQ(header.kind(), HttpFailureKind::unknown);
  EXPECT_EQ(server.requestCount("*", "*"), 0);
}

TEST_F(DirectExchangeTest, LimitsAndCancellation) {
  // The server takes each request but holds the answer back until the release at the end, so only
  // a limit, a cancel or a close can end the requests below.
  server.setFault("PUT", "/api/v1/body", fk::Fault{.hold = true});
  auto client = makeClient();

  // The uploader's limits: the deadline passes as a send time-out of its length.
  HttpRequest held = putOf(QByteArray(1000, 'u'));
  TransferPolicy::uploadBody().options().applyTo(held);
  const HttpFailure late = failureFrom([&] { test::runTaskVirtual(client->fetch(held), timers); });
  EXPECT_EQ(late.kind(), HttpFailureKind::sendTimeout);
  EXPECT_EQ(late.timeoutMs(), 90000);

  HttpRequest waiting = putOf("w");
  const qint64 start = timers.monotonicMs();
  const HttpFailure silent = failureFrom([&] { test::runTaskVirtual(client->fetch(waiting), timers); });
  EXPECT_EQ(silent.kind(), HttpFailureKind::receiveTimeout);
  // The request sets no limits, so fillDefaults gives it the client's receive limit of 15000 ms,
  // and the virtual clock must have moved by just that much.
  EXPECT_EQ(timers.monotonicMs() - start, 15000);

  HttpRequest cancelled = putOf("c");
  test::Started<HttpResponse> running(client->fetch(cancelled));
  // The two timed-out requests above were counted as 1 and 2, so 3 means this one has reached the
  // server and the cancel hits an exchange that is waiting for its answer.
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("PUT", "/api/v1/body") == 3; }));
  cancelled.cancelToken.cancel(QStringLiteral("stop"));
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  const HttpFailure stopped = failureFrom([&] { running.result(); });
  EXPECT_EQ(stopped.kind(), HttpFailureKind::cancelled);
  EXPECT_EQ(stopped.cancelReason(), "stop");
  // An ended exchange must leave no timer armed, whether it ended by a limit or by a cancel.
  EXPECT_EQ(timers.pendingCount(), 0);

  // Closing the client ends a body on the wire at once.
  test::Started<HttpResponse> closing(client->fetch(putOf("z")));
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("PUT", "/api/v1/body") == 4; }));
  client->close(QStringLiteral("switched"));
  // Checked without waiting: close has to resume the caller before it returns.
  EXPECT_TRUE(closing.done());
  EXPECT_EQ(failureFrom([&] { closing.result(); }).kind(), HttpFailureKind::cancelled);
  server.release("PUT", "/api/v1/body");
}

TEST_F(DirectExchangeTest, TlsTrustsOnlyTheGivenAuthorities) {
  FakeHttpServer secure(FakeHttpServer::Options{.tls = true});
  secure.route("PUT", "/api/v1/body", [](const fk::HttpRequest& r) {
    return fk::HttpResponse::json(200, {{"length", r.body.size()}});
  });
  HttpClientOptions trusting;
  trusting.baseUrl = QUrl(QString::fromStdString(secure.baseUrl()));
  trusting.caCertificates = fakes::testCaCertificates();
  auto client = HttpClient::create(trusting, timers);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(test::runTask(client->fetch(putOf(QByteArray(3 << 20, 's')))).json[QLatin1String("length")].toInteger(),
              3 << 20);

  HttpClientOptions plain = trusting;
  // Same server and same options except for the authority, so trust is the only thing that can
  // make this request fail.
  plain.caCertificates.clear();
  const HttpFailure f = failureFrom([&] { test::runTask(HttpClient::create(plain, timers)->fetch(putOf("x"))); });
  EXPECT_EQ(f.kind(), HttpFailureKind::badCertificate);
  // Still the two requests from the loop: the body is not sent when the certificate is refused.
  EXPECT_EQ(secure.requestCount("PUT", "/api/v1/body"), 2);
}

}  // namespace
}  // namespace lk
