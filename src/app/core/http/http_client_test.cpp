/*
 * Drives HttpClient against local servers and checks the answers, the failure kinds and what
 * reached the server. The fixture offers a FakeHttpServer with a few routes and a virtual clock,
 * so limits of many seconds are tested without waiting for them. Plain runs go through runTask;
 * tests of a limit let the virtual helpers move the clock, or advance it by hand around a started
 * request. Raw QTcpServer peers stand in where an answer must be cut short or trickle. Later
 * fixtures build on the first for transfer policies and redirects.
 */
#include "core/http/http_client.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/http/request_id.h"
#include "core/http/transfer_policy.h"
#include "core/http/transfer_timeout_interceptor.h"
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;
namespace fk = lk::fakes;

QUrl urlOf(const FakeHttpServer& server, const char* path = "") {
  return QUrl(QString::fromStdString(server.baseUrl()) + QLatin1String(path));
}

// Records which hook ran, and can be told to answer, reject or replace.
class Recorder : public HttpInterceptor {
public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

  // The three functions are optional. A hook that is unset, or that returns nullopt, passes on
  // with next(), and its call is logged all the same. They get the object by reference, so a test
  // can also change it in place.
  std::function<std::optional<InterceptorAction>(HttpRequest&)> request;
  std::function<std::optional<InterceptorAction>(HttpResponse&)> response;
  std::function<std::optional<InterceptorAction>(HttpFailure&)> error;

  QCoro::Task<InterceptorAction> onRequest(HttpRequest& r, HttpClient&) override {
    // Logged before the function runs, so the log shows the order in which hooks were entered,
    // even for one that answers or rejects.
    log_.push_back(name_ + ".request");
    if (request)
      if (auto a = request(r)) co_return std::move(*a);
    co_return InterceptorAction::next();
  }
  QCoro::Task<InterceptorAction> onResponse(HttpResponse& r, HttpClient&) override {
    log_.push_back(name_ + ".response");
    if (response)
      if (auto a = response(r)) co_return std::move(*a);
    co_return InterceptorAction::next();
  }
  QCoro::Task<InterceptorAction> onError(HttpFailure& f, HttpClient&) override {
    log_.push_back(name_ + ".error");
    if (error)
      if (auto a = error(f)) co_return std::move(*a);
    co_return InterceptorAction::next();
  }

private:
  std::string name_;
  // A reference to the test's own vector, so several recorders write one common sequence. The
  // vector must outlive them.
  std::vector<std::string>& log_;
};

// Runs the task to its end and hands back the HttpFailure it threw. On success it records a test
// failure and returns a placeholder of kind unknown, so the caller's later checks still have an
// object to read. Exceptions of other types pass through.
HttpFailure expectFailure(QCoro::Task<HttpResponse> task) {
  try {
    test::runTask(std::move(task));
  } catch (const HttpFailure& f) {
    return f;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpFailure(HttpFailureKind::unknown, {}, {});
}

// Same contract as expectFailure, but with the virtual clock handed to the runner. A request that
// can end only by a time limit needs this one.
HttpFailure expectFailureVirtual(QCoro::Task<HttpResponse> task, test::VirtualTimerSource& timers) {
  try {
    test::runTaskVirtual(std::move(task), timers);
  } catch (const HttpFailure& f) {
    return f;
  }
  ADD_FAILURE() << "the request did not fail";
  return HttpFailure(HttpFailureKind::unknown, {}, {});
}

// How a started request ended: its failure.
HttpFailure failureOf(test::Started<HttpResponse>& running) {
  if (!test::waitUntil([&] { return running.done(); })) {
    ADD_FAILURE() << "the request did not end";
  } else {
    try {
      // result() rethrows what the task threw, so reaching the next line means that the request
      // succeeded.
      running.result();
      ADD_FAILURE() << "the request did not fail";
    } catch (const HttpFailure& f) {
      return f;
    }
  }
  return HttpFailure(HttpFailureKind::unknown, {}, {});
}

// The shared setting: one server, one virtual clock starting at 0, and clients made per test.
// Clients keep a reference to the clock, so it belongs to the fixture and outlives those a test
// body creates.
class HttpClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Sends back the request as the server saw it: the raw target for checks of the encoding, and
    // the parsed query and headers for checks of the meaning.
    server.route("GET", "/api/v1/echo", [](const fk::HttpRequest& r) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : r.headers) headers[name] = value;
      nlohmann::json query = nlohmann::json::object();
      for (const auto& [name, value] : r.query) query[name] = value;
      return fk::HttpResponse::json(200, {{"target", r.target}, {"headers", headers}, {"query", query}});
    });
    server.route("*", "/api/v1/body", [](const fk::HttpRequest& r) {
      // The body is echoed only when it is JSON. The JSON library refuses to write strings that
      // are not valid UTF-8, such as one holding the byte 0xff, so for other types the length has
      // to do.
      const bool text = r.header("Content-Type") == "application/json";
      return fk::HttpResponse::json(200, {{"method", r.method},
                                          {"contentType", r.header("Content-Type")},
                                          {"body", text ? r.body : std::string()},
                                          {"length", r.body.size()}});
    });
    // The last argument comes back as request_id in the JSON body, which StatusRules reads from
    // the failure.
    server.route("GET", "/api/v1/missing", [](const fk::HttpRequest&) {
      return fk::HttpResponse::apiError(404, "NOT_FOUND_FILE", "no such file", "req-404");
    });
  }

  HttpClientOptions optionsFor(const FakeHttpServer& s) {
    HttpClientOptions o;
    o.baseUrl = urlOf(s);
    return o;
  }
  std::shared_ptr<HttpClient> makeClient() { return HttpClient::create(optionsFor(server), timers); }

  FakeHttpServer server;
  test::VirtualTimerSource timers;
};

TEST_F(HttpClientTest, SendsBodiesAndDecodesJson) {
  auto client = makeClient();
  // The non-ASCII name shows that the text survives the way there and back as UTF-8. The
  // comparison below is between parsed objects, so the order of keys and the spacing do not
  // matter.
  const QJsonObject sent{{"name", "Ünïcode"}, {"n", 3}};
  auto json = test::runTask(client->fetch(HttpRequest::post("/api/v1/body", HttpBody::fromJson(sent))));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.json["method"].toString(), "POST");
  EXPECT_EQ(json.json["contentType"].toString(), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(json.json["body"].toString().toUtf8()).object(), sent);

  // The length 3 is given explicitly because the first byte is zero; read as a C string, the data
  // would be empty.
  auto bytes = test::runTask(
      client->fetch(HttpRequest::put("/api/v1/body", HttpBody::fromBytes(QByteArray("\x00\x01\xff", 3)))));
  EXPECT_EQ(bytes.json["length"].toInt(), 3);
  EXPECT_EQ(bytes.json["contentType"].toString(), "application/octet-stream");

  // The device must be open for reading before it becomes a body, and the size passed with it
  // matches its 300000 bytes. The server's count and the last progress value must both reach that
  // number.
  auto device = std::make_shared<QBuffer>();
  device->setData(QByteArray(300000, 'z'));
  device->open(QIODevice::ReadOnly);
  std::vector<qint64> sentProgress;
  HttpRequest streamed = HttpRequest::post("/api/v1/body", HttpBody::fromStream(device, 300000));
  streamed.onSendProgress = [&](qint64 done, qint64) { sentProgress.push_back(done); };
  auto stream = test::runTask(client->fetch(streamed));
  EXPECT_EQ(stream.json["length"].toInt(), 300000);
  ASSERT_FALSE(sentProgress.empty());
  EXPECT_EQ(sentProgress.back(), 300000);

  HttpRequest plain = HttpRequest::post("/api/v1/body", HttpBody::fromJson(QJsonArray{1, 2}));
  // Asking for bytes turns decoding off although the server answers with JSON, so json stays
  // undefined and the text is found in body.
  plain.responseType = ResponseType::bytes;
  auto raw = test::runTask(client->fetch(plain));
  EXPECT_TRUE(raw.json.isUndefined());
  EXPECT_TRUE(raw.body.contains(R"("body":"[1,2]")")) << raw.body.constData();

  // A bare true is a complete JSON value although it is neither an object nor an array, so the
  // decoder must take it too.
  server.route("GET", "/api/v1/flag",
               [](const fk::HttpRequest&) { return fk::HttpResponse::text(200, "true", "application/json"); });
  EXPECT_EQ(test::runTask(client->fetch(HttpRequest::get("/api/v1/flag"))).json, QJsonValue(true));
}

TEST_F(HttpClientTest, JoinsPathsAndEncodesTheQuery) {
  // The route includes the prefix, so a client that dropped the base URL's path while joining
  // would miss it.
  server.route("GET", "/tok-123/api/v1/echo", [](const fk::HttpRequest& r) {
    return fk::HttpResponse::json(200, {{"target", r.target}});
  });
  HttpClientOptions o = optionsFor(server);
  o.baseUrl = urlOf(server, "/tok-123");
  auto client = HttpClient::create(o, timers);
  auto r = test::runTask(client->fetch(HttpRequest::get("/api/v1/echo")));
  EXPECT_EQ(r.json["target"].toString(), "/tok-123/api/v1/echo");
  EXPECT_EQ(r.realUrl, urlOf(server, "/tok-123/api/v1/echo"));

  // Here the base ends in a slash and the path starts without one; the target must still have
  // exactly one between them. The base set on the request also wins over the client's, as the
  // prefix is gone from the target.
  HttpRequest q = HttpRequest::get("api/v1/echo");
  q.baseUrl = urlOf(server, "/");
  // A plus sign must travel as %2B because servers commonly read a bare one as a space. The space
  // becomes %20, the ampersand and equals sign are escaped so they do not split the pair, and é
  // becomes its two UTF-8 bytes. An empty value keeps its equals sign.
  q.query = {{"device_id", "a+b c&d=é"}, {"x", ""}};
  auto echoed = test::runTask(client->fetch(q));
  EXPECT_EQ(echoed.json["query"]["device_id"].toString(), "a+b c&d=é");
  EXPECT_EQ(echoed.json["target"].toString(), "/api/v1/echo?device_id=a%2Bb%20c%26d%3D%C3%A9&x=");
}

TEST(HttpUrlTest, JoinAndOrigin) {
  EXPECT_EQ(joinUrl(QUrl("http://127.0.0.1:9/tok"), "/api/v1/x").toString(), "http://127.0.0.1:9/tok/api/v1/x");
  EXPECT_EQ(joinUrl(QUrl("http://127.0.0.1:9/tok/"), "api/v1/x?a=1").toString(), "http://127.0.0.1:9/tok/api/v1/x?a=1");
  // An escaped slash stays escaped, as decoding it would split one path segment into two.
  EXPECT_EQ(joinUrl(QUrl("http://h:9"), "/a%2Fb").toString(QUrl::FullyEncoded), "http://h:9/a%2Fb");
  // An absolute URL given as the path replaces the base altogether. This is why the bearer token
  // needs the origin check tested below.
  EXPECT_EQ(joinUrl(QUrl("http://h:9/p"), "https://other.example/x").toString(), "https://other.example/x");
  // An origin is written in lower case with its port always present: 80 for http and 443 for https
  // when none is given. Other schemes and relative URLs have none and give an empty string.
  EXPECT_EQ(originOf(QUrl("HTTP://Host.Example/x")), "http://host.example:80");
  EXPECT_EQ(originOf(QUrl("https://[::1]/x")), "https://[::1]:443");
  EXPECT_EQ(originOf(QUrl("ftp://h/x")), "");
  EXPECT_EQ(originOf(QUrl("/relative")), "");
}

TEST(HttpUrlTest, SameOriginAndWhereABearerTokenGoes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The last two rows compare a URL with itself and still expect false: a URL without an http or
  // https origin matches nothing, not even its equal. The row with https on port 80 shows that the
  // scheme counts even where the ports agree.
  const Case cases[] = {
      {"http://h.example/x", "http://h.example:80/y", true},
      {"https://h.example", "https://h.example:443/", true},
      {"HTTP://H.Example:8080/a", "http://h.example:8080/b", true},
      {"http://h.example:8080", "http://h.example", false},
      {"http://h.example", "https://h.example", false},
      {"https://h.example:80", "http://h.example", false},
      {"http://127.0.0.1:7070", "http://127.0.0.2:7070", false},
      {"ftp://h.example", "ftp://h.example", false},
      {"/relative", "/relative", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameOrigin(QUrl(c.a), QUrl(c.b)), c.same) << c.a << " / " << c.b;
    // Compared both ways round, so the rule must not depend on which URL comes first.
    EXPECT_EQ(sameOrigin(QUrl(c.b), QUrl(c.a)), c.same) << c.b << " / " << c.a;
  }

  // The home URL has a path, but only its origin counts: the absolute request below lies outside
  // /tok and still gets the token.
  const QUrl home("http://127.0.0.1:9/tok");
  HttpRequest relative = HttpRequest::get("/api/v1/x");
  EXPECT_TRUE(setBearerToken(relative, home, "t1"));
  EXPECT_EQ(relative.headers.value("Authorization"), "Bearer t1");
  HttpRequest ownAbsolute = HttpRequest::get("http://127.0.0.1:9/api/v1/x");
  EXPECT_TRUE(setBearerToken(ownAbsolute, home, "t1"));

  // Another port, an absolute URL elsewhere, another base: no token, and what the
  // request carried is left alone.
  for (HttpRequest foreign : {HttpRequest::get("http://127.0.0.1:10/api/v1/x"),
                              HttpRequest::get("https://127.0.0.1:9/api/v1/x"), HttpRequest::get("/api/v1/x")}) {
    // Only the relative request lacks the leading "h", and it becomes foreign through this base.
    // The other two are foreign as they stand, one by port 10 instead of 9 and one by https
    // instead of http.
    if (!foreign.path.startsWith(u'h')) foreign.baseUrl = QUrl("http://other.example");
    foreign.headers.set("X-Kept", "1");
    EXPECT_FALSE(setBearerToken(foreign, home, "t1")) << foreign.url().toString().toStdString();
    EXPECT_FALSE(foreign.headers.contains("Authorization"));
    EXPECT_EQ(foreign.headers.value("X-Kept"), "1");
  }
}

TEST(RequestIdTest, ThirtySixLowerHexCharactersInGroups) {
  // 8 + 4 + 4 + 4 + 12 = 32 hex digits, and with the four hyphens 36 characters.
  const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  const QByteArray a = newRequestId();
  EXPECT_TRUE(form.match(QString::fromLatin1(a)).hasMatch()) << a.constData();
  EXPECT_NE(a, newRequestId());
}

TEST_F(HttpClientTest, StatusRules) {
  auto client = makeClient();
  // With no rule set anywhere, a 404 lies outside 200 to 299 and fails. The failure carries the
  // decoded answer, so callers can read the server's error fields from it.
  const HttpFailure missing = expectFailure(client->fetch(HttpRequest::get("/api/v1/missing")));
  EXPECT_EQ(missing.kind(), HttpFailureKind::badResponse);
  ASSERT_TRUE(missing.response());
  EXPECT_EQ(missing.response()->status, 404);
  EXPECT_EQ(missing.response()->json["request_id"].toString(), "req-404");

  HttpRequest tolerant = HttpRequest::get("/api/v1/missing");
  // The request's own rule takes the place of the default, so the same 404 now comes back as a
  // normal answer.
  tolerant.validateStatus = [](int status) { return status < 500; };
  EXPECT_EQ(test::runTask(client->fetch(tolerant)).status, 404);

  HttpClientOptions strict = optionsFor(server);
  // A rule on the client replaces the default range as well: the echo route answers 200, which
  // this rule refuses.
  strict.validateStatus = [](int status) { return status == 201; };
  EXPECT_EQ(expectFailure(HttpClient::create(strict, timers)->fetch(HttpRequest::get("/api/v1/echo"))).kind(),
            HttpFailureKind::badResponse);
}

TEST_F(HttpClientTest, AMalformedJsonAnswerFails) {
  // The status is accepted and the body breaks off inside an object, so the failure comes from
  // decoding. Its kind is therefore unknown and not badResponse.
  server.route("GET", "/api/v1/broken",
               [](const fk::HttpRequest&) { return fk::HttpResponse::text(200, "{\"a\":", "application/json"); });
  const HttpFailure f = expectFailure(makeClient()->fetch(HttpRequest::get("/api/v1/broken")));
  EXPECT_EQ(f.kind(), HttpFailureKind::unknown);
  EXPECT_TRUE(f.message().startsWith("The answer is not valid JSON"));
}

TEST_F(HttpClientTest, InterceptorsRunInOrderAndCanResendThroughTheChain) {
  auto client = makeClient();
  std::vector<std::string> log;
  auto first = std::make_shared<Recorder>("a", log);
  auto second = std::make_shared<Recorder>("b", log);
  client->addInterceptor(first);
  client->addInterceptor(second);

  test::runTask(client->fetch(HttpRequest::get("/api/v1/echo")));
  // Response hooks run in the order of adding, the same as request hooks, not in reverse.
  EXPECT_EQ(log, (std::vector<std::string>{"a.request", "b.request", "a.response", "b.response"}));

  // The first error hook repeats the request once with a header, through the whole
  // chain, and answers with the repeat's response.
  log.clear();
  class Resender : public HttpInterceptor {
  public:
    int resends = 0;
    QCoro::Task<InterceptorAction> onError(HttpFailure& failure, HttpClient& c) override {
      // The X-Again header ends the recursion. The repeat passes through this hook too if it
      // fails, and without the mark a route that kept answering 404 would be requested without
      // end.
      if (failure.status() != 404 || failure.request().headers.contains("X-Again")) co_return InterceptorAction::next();
      ++resends;
      // A copy of the failed request keeps its other headers, which is why the request id set
      // below must arrive unchanged with the repeat.
      HttpRequest again = failure.request();
      again.headers.set("X-Again", "1");
      again.path = QStringLiteral("/api/v1/echo");
      // fetch, unlike dispatch, runs the interceptors again. The log therefore shows a second
      // "a.request" and an "a.response" that belong to the repeat.
      HttpResponse answer = co_await c.fetch(again);
      co_return InterceptorAction::resolve(std::move(answer));
    }
  };
  auto resender = std::make_shared<Resender>();
  auto client2 = makeClient();
  client2->addInterceptor(resender);
  client2->addInterceptor(first);
  HttpRequest request = HttpRequest::get("/api/v1/missing");
  request.headers.set(kRequestIdHeader, "kept-id");
  const HttpResponse answer = test::runTask(client2->fetch(request));
  EXPECT_EQ(resender->resends, 1);
  EXPECT_EQ(answer.json["headers"]["X-Again"].toString(), "1");
  EXPECT_EQ(answer.json["headers"]["X-Request-ID"].toString(), "kept-id");
  // The resender is first, so it answers before "a" sees the failure.
  EXPECT_EQ(log, (std::vector<std::string>{"a.request", "a.request", "a.response"}));
}

TEST_F(HttpClientTest, RequestHooksCanAnswerOrRejectWithoutTheNetwork) {
  auto client = makeClient();
  std::vector<std::string> log;
  auto gate = std::make_shared<Recorder>("gate", log);
  auto after = std::make_shared<Recorder>("after", log);
  client->addInterceptor(gate);
  client->addInterceptor(after);

  // resolve without a second argument leaves callFollowing off: the chain stops at the gate,
  // "after" never sees the request, and no response hook runs.
  gate->request = [](HttpRequest& r) -> std::optional<InterceptorAction> {
    HttpResponse cached;
    cached.status = 200;
    cached.body = "cached";
    cached.request = r;
    return InterceptorAction::resolve(cached);
  };
  EXPECT_EQ(test::runTask(client->fetch(HttpRequest::get("/api/v1/echo"))).body, "cached");
  EXPECT_EQ(log, (std::vector<std::string>{"gate.request"}));

  log.clear();
  // A plain reject skips the error hooks in the same way, so the caller gets the gate's own
  // message and the log again holds one entry.
  gate->request = [](HttpRequest& r) -> std::optional<InterceptorAction> {
    return InterceptorAction::reject(
        HttpFailure(HttpFailureKind::connectionError, r, QStringLiteral("NAS is offline. Reconnect to continue.")));
  };
  const HttpFailure refused = expectFailure(client->fetch(HttpRequest::get("/api/v1/echo")));
  EXPECT_EQ(refused.message(), "NAS is offline. Reconnect to continue.");
  EXPECT_EQ(log, (std::vector<std::string>{"gate.request"}));

  log.clear();
  gate->request = [](HttpRequest& r) -> std::optional<InterceptorAction> {
    // The second argument, true, turns the error hooks on. They start at the head of the chain, so
    // the gate also sees the failure it has just made.
    return InterceptorAction::reject(HttpFailure(HttpFailureKind::unknown, r, QStringLiteral("no")), true);
  };
  expectFailure(client->fetch(HttpRequest::get("/api/v1/echo")));
  EXPECT_EQ(log, (std::vector<std::string>{"gate.request", "gate.error", "after.error"}));
  // All three requests so far were decided in the hook, so the server must have seen none.
  EXPECT_EQ(server.requestCount("*", "*"), 0);

  // A response hook turning an answer into a failure; an error hook answering one.
  log.clear();
  // An empty function makes the gate log and pass on, so the request now does reach the server.
  gate->request = nullptr;
  gate->response = [](HttpResponse& r) -> std::optional<InterceptorAction> {
    return InterceptorAction::reject(HttpFailure(HttpFailureKind::badResponse, r.request, QStringLiteral("x"), r),
                                     true);
  };
  // response() holds a value here because the gate passed r on as the last argument of its
  // failure.
  after->error = [](HttpFailure& f) -> std::optional<InterceptorAction> {
    HttpResponse replaced = *f.response();
    replaced.body = "replaced";
    return InterceptorAction::resolve(replaced);
  };
  // The gate's rejection ends the response loop, so "after.response" is missing from the log. The
  // error hooks then start from the beginning, and the second one turns the failure back into an
  // answer.
  EXPECT_EQ(test::runTask(client->fetch(HttpRequest::get("/api/v1/echo"))).body, "replaced");
  EXPECT_EQ(log,
            (std::vector<std::string>{"gate.request", "after.request", "gate.response", "gate.error", "after.error"}));
}

TEST_F(HttpClientTest, StreamsAcceptedBodiesWithoutBufferingThem) {
  // 65536 * 128 = 8388608 bytes, sent in separate writes with the full length declared in the
  // head.
  constexpr size_t kPiece = 64 * 1024;
  constexpr int kPieces = 128;  // 8 MiB
  server.routeStream("GET", "/api/v1/big", [](const fk::HttpRequest&, std::shared_ptr<fk::ResponseStream> out) {
    out->sendHead(200,
                  {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(kPiece * kPieces)}});
    for (int i = 0; i < kPieces; ++i) out->write(std::string(kPiece, static_cast<char>('a' + i % 26)));
    out->close();
  });
  auto client = makeClient();
  qint64 received = 0;
  int heads = 0;
  qint64 lastProgress = 0;
  qint64 lastTotal = 0;
  HttpRequest request = HttpRequest::get("/api/v1/big");
  request.responseType = ResponseType::stream;
  request.onResponseHead = [&](const HttpResponse& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    // The head must be announced before the first piece of the body, so nothing may have been
    // counted yet.
    EXPECT_EQ(received, 0);
  };
  request.onData = [&](const QByteArray& piece) { received += piece.size(); };
  request.onReceiveProgress = [&](qint64 done, qint64 total) {
    lastProgress = done;
    lastTotal = total;
  };
  const HttpResponse r = test::runTask(client->fetch(request));
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, static_cast<qint64>(kPiece * kPieces));
  // In stream mode the pieces go to onData alone, and the returned answer has an empty body.
  EXPECT_TRUE(r.body.isEmpty());
  EXPECT_EQ(lastProgress, received);
  // The total comes from the declared Content-Length, so at the end it equals what was received.
  EXPECT_EQ(lastTotal, received);

  // A refused answer is kept for the error mapping, never handed to the listener.
  HttpRequest missing = HttpRequest::get("/api/v1/missing");
  missing.responseType = ResponseType::stream;
  bool got = false;
  missing.onData = [&](const QByteArray&) { got = true; };
  const HttpFailure f = expectFailure(client->fetch(missing));
  EXPECT_FALSE(got);
  ASSERT_TRUE(f.response());
  EXPECT_EQ(f.response()->json["error_code"].toString(), "NOT_FOUND_FILE");
}

// A listener that fails by a fault of its own ends the exchange with that very error,
// which no catch of recoverable failures takes in; a recoverable one stays wrapped.
TEST_F(HttpClientTest, AListenersOwnFaultGoesOnAsItWasThrown) {
  auto client = makeClient();
  HttpRequest broken = HttpRequest::get("/api/v1/echo");
  broken.responseType = ResponseType::stream;
  // fetch catches HttpFailure and nothing else, so a logic_error passes the error hooks by and
  // reaches the caller unchanged.
  broken.onData = [](const QByteArray&) { throw std::logic_error("listener bug"); };
  EXPECT_THROW(test::runTask(client->fetch(broken)), std::logic_error);

  HttpRequest refusing = HttpRequest::get("/api/v1/echo");
  refusing.responseType = ResponseType::stream;
  refusing.onData = [](const QByteArray&) {};
  // Thrown from the head listener, before any piece of the body, to show that this listener's
  // errors are turned into an HttpFailure.
  refusing.onResponseHead = [](const HttpResponse&) { throw RecoverableError(std::string("not wanted")); };
  const HttpFailure f = expectFailure(client->fetch(refusing));
  EXPECT_EQ(f.kind(), HttpFailureKind::unknown);
}

// A buffered answer over its bound fails as tooLarge, whatever its status and
// however its length is told.
TEST_F(HttpClientTest, BufferedAnswersHaveABound) {
  // The number in the path sets the length of the answer, so a case picks its size through its URL
  // alone.
  server.route("GET", "/api/v1/sized/{n}", [](const fk::HttpRequest& r) {
    const size_t n = std::stoul(r.params.at("n"));
    return fk::HttpResponse::text(200, std::string(n, 'a'), "application/octet-stream");
  });
  server.route("GET", "/api/v1/refused/{n}", [](const fk::HttpRequest& r) {
    const size_t n = std::stoul(r.params.at("n"));
    return fk::HttpResponse::text(500, std::string(n, 'e'));
  });
  // This head declares no length, so the client can find out only by counting what arrives. 1001
  // bytes come as three pieces of 300 and one of 101, and the bound of 1000 is passed within the
  // last.
  server.routeStream("GET", "/api/v1/chunked/{n}",
                     [](const fk::HttpRequest& r, std::shared_ptr<fk::ResponseStream> out) {
                       size_t left = std::stoul(r.params.at("n"));
                       out->sendHead(200, {{"Content-Type", "application/octet-stream"}});
                       while (left > 0 && !out->closed()) {
                         const size_t piece = std::min<size_t>(left, 300);
                         out->write(std::string(piece, 'c'));
                         left -= piece;
                       }
                       out->close();
                     });
  struct Case {
    const char* path;
    bool onTheClient;  // the bound is the client's setting, else the request's
    ResponseType type;
    bool fits;
  };
  // The bound is inclusive: 1000 bytes fit and 1001 do not. The last row answers with status 500,
  // and its size must still decide the kind: tooLarge, not badResponse.
  const Case cases[] = {
      {"/api/v1/sized/1000", false, ResponseType::bytes, true},
      {"/api/v1/sized/1001", false, ResponseType::bytes, false},
      {"/api/v1/sized/1001", true, ResponseType::plain, false},
      {"/api/v1/chunked/1000", true, ResponseType::bytes, true},
      {"/api/v1/chunked/1001", false, ResponseType::json, false},
      {"/api/v1/refused/1001", false, ResponseType::bytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpClientOptions options = optionsFor(server);
    // The bound is set in one place per case. When it is on the request, the client keeps its much
    // larger default, so the case also shows that the request's value wins.
    if (c.onTheClient) options.maxBodyBytes = 1000;
    auto client = HttpClient::create(options, timers);
    HttpRequest request = HttpRequest::get(c.path);
    request.responseType = c.type;
    if (!c.onTheClient) RequestOptions{.maxBodyBytes = 1000}.applyTo(request);
    if (c.fits) {
      EXPECT_EQ(test::runTask(client->fetch(request)).body.size(), 1000);
      continue;
    }
    const HttpFailure f = expectFailure(client->fetch(request));
    EXPECT_EQ(f.kind(), HttpFailureKind::tooLarge);
    EXPECT_EQ(f.message(), "The answer is larger than 1000 bytes");
    // An oversized answer is not attached to the failure, not even in part.
    EXPECT_FALSE(f.response());
  }
  EXPECT_EQ(HttpClientOptions{}.maxBodyBytes, 64 * 1024 * 1024);
}

TEST_F(HttpClientTest, ADeclaredLengthOverTheBoundFailsBeforeTheBody) {
  std::atomic<bool> closedBeforeTheBody{false};
  server.routeStream("GET", "/api/v1/promised", [&](const fk::HttpRequest&, std::shared_ptr<fk::ResponseStream> out) {
    // Promises 10485760 bytes against a bound of 65536 and then sends none. The head alone must be
    // enough to fail the request.
    out->sendHead(200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", "10485760"}});
    // Waits for the client to hang up, which has to happen although no byte of the body was sent.
    closedBeforeTheBody = out->waitClosed(5000);
    out->abort();
  });
  HttpRequest request = HttpRequest::get("/api/v1/promised");
  request.responseType = ResponseType::bytes;
  request.maxBodyBytes = 64 * 1024;
  const HttpFailure f = expectFailureVirtual(makeClient()->fetch(request), timers);
  EXPECT_EQ(f.kind(), HttpFailureKind::tooLarge);
  EXPECT_EQ(f.message(), "The answer is larger than 65536 bytes");
  // 15000 ms is the default receive limit. A clock below it shows that the declared length ended
  // the request and not a time-out.
  EXPECT_LT(timers.monotonicMs(), 15000) << "no wait for a body";
  EXPECT_TRUE(test::waitUntil([&] { return closedBeforeTheBody.load(); }));
}

TEST_F(HttpClientTest, AGrowingChunkedAnswerFailsAsItsBytesArrive) {
  constexpr size_t kPiece = 64 * 1024;
  // 65536 * 4096 = 268435456 bytes, far beyond the bound of 1 MiB set below.
  constexpr size_t kPieces = 4096;  // 256 MiB, were it all sent
  std::atomic<size_t> written{0};
  std::atomic<bool> finished{false};
  server.routeStream("GET", "/api/v1/endless", [&](const fk::HttpRequest&, std::shared_ptr<fk::ResponseStream> out) {
    out->sendHead(200, {{"Content-Type", "application/json"}});
    // The loop ends when a write fails, so written counts the accepted pieces only.
    for (size_t i = 0; i < kPieces && out->write(std::string(kPiece, ' ')); ++i) written += kPiece;
    out->close();
    finished = true;
  });
  HttpRequest request = HttpRequest::get("/api/v1/endless");
  request.maxBodyBytes = 1024 * 1024;
  const HttpFailure f = expectFailure(makeClient()->fetch(request));
  EXPECT_EQ(f.kind(), HttpFailureKind::tooLarge);
  // The handler holds references to this test's variables, so the test must not end before it has
  // finished. It also makes written final before it is read.
  ASSERT_TRUE(test::waitUntil([&] { return finished.load(); }));
  // A quarter is 64 MiB. The server may write more than the 1 MiB bound because sockets buffer
  // data before the hang-up is noticed, so the check leaves generous room.
  EXPECT_LT(written.load(), kPiece * kPieces / 4) << "the client hung up once the bound was passed";
}

TEST_F(HttpClientTest, ACutAnswerIsAConnectionErrorNotASuccess) {
  // Promises 100000 bytes, sends 1000 and hangs up.
  QTcpServer raw;
  ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
  QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
    QTcpSocket* socket = raw.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n");
      socket->write(QByteArray(1000, 'x'));
      // Qt first sends what is still waiting to be written and then closes, so the 1000 bytes go
      // out ahead of the cut.
      socket->disconnectFromHost();
    });
  });
  HttpClientOptions o;
  o.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()));
  auto client = HttpClient::create(o, timers);
  // Both ways of receiving must notice the shortfall. A stream listener may already have been
  // given some of the bytes, so the failure is what tells it that they are incomplete.
  for (ResponseType type : {ResponseType::bytes, ResponseType::stream}) {
    HttpRequest request = HttpRequest::get("/api/v1/cut");
    request.responseType = type;
    qint64 streamed = 0;
    request.onData = [&](const QByteArray& piece) { streamed += piece.size(); };
    const HttpFailure f = expectFailure(client->fetch(request));
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
    EXPECT_EQ(f.networkError(), QNetworkReply::RemoteHostClosedError);
    EXPECT_FALSE(f.response());
    // An upper bound, as how many of the 1000 bytes are handed on before the cut is noticed may
    // vary.
    EXPECT_LE(streamed, 1000);
  }
}

// Qt sends a request again by itself when the connection drops before the answer, if
// it can rewind the body; a request that changes something must reach the server once,
// and its caller must see the cut.
TEST_F(HttpClientTest, ACutRequestThatChangesSomethingIsSentOnceAndFailsAsAConnectionError) {
  auto client = makeClient();
  // A QBuffer can seek back to its start, which makes this a stream that could be sent a second
  // time.
  const auto stream = [](qint64 size) {
    auto device = std::make_shared<QBuffer>();
    device->setData(QByteArray(size, 's'));
    device->open(QIODevice::ReadOnly);
    return HttpBody::fromStream(device, size);
  };
  // 1 MiB is 16 times the 64 KiB after which the mid-body cases cut, so those cuts surely fall
  // inside the body.
  const QByteArray piece(1 << 20, 'p');
  const struct {
    const char* name;
    HttpRequest request;
    bool midBody;  // cut after 64 KiB of the body, else after the whole request
  } cases[] = {
      {"a JSON POST", HttpRequest::post("/api/v1/body", HttpBody::fromJson(QJsonObject{{"n", 1}})), false},
      {"a PUT of bytes", HttpRequest::put("/api/v1/body", HttpBody::fromBytes(piece)), false},
      {"a PUT of bytes cut mid-body", HttpRequest::put("/api/v1/body", HttpBody::fromBytes(piece)), true},
      {"a POST of a rewindable stream", HttpRequest::post("/api/v1/body", stream(1 << 20)), true},
      {"a POST without a body", HttpRequest::post("/api/v1/body"), false},
      {"a DELETE with a body", HttpRequest::deleteRequest("/api/v1/body", HttpBody::fromJson(QJsonArray{1})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fk::Fault cut;
    if (c.midBody) {
      cut.dropAfterBodyBytes = 64 * 1024;
    } else {
      cut.drop = true;
    }
    // Empties the log so that the count below belongs to this case alone. The client stays the
    // same from case to case.
    server.clearRequests();
    server.setFault("*", "/api/v1/body", cut);
    const HttpFailure f = expectFailure(client->fetch(c.request));
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
    // Qt reports the failure only after its own repeats, which the server has logged.
    EXPECT_EQ(server.requestCount("*", "/api/v1/body"), 1);
  }
  // The same requests go through once the connection holds.
  server.clearFaults();
  // Repeats the cases on the same client after the faults are cleared, which shows that the
  // failures came from the cuts and not from the requests. The stream case uses the same QBuffer
  // as before.
  for (const auto& c : cases) EXPECT_EQ(test::runTask(client->fetch(c.request)).status, 200) << c.name;
}

TEST_F(HttpClientTest, ConnectionRefused) {
  HttpClientOptions o;
  // Nothing listens on this port, so the connection itself fails. The failure must keep Qt's error
  // code beside the client's broader kind.
  o.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(fk::closedLoopbackPort()));
  const HttpFailure f = expectFailure(HttpClient::create(o, timers)->fetch(HttpRequest::get("/api/v1/echo")));
  EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
  EXPECT_EQ(f.networkError(), QNetworkReply::ConnectionRefusedError);
  EXPECT_EQ(f.message(), "Connection refused");
}

TEST_F(HttpClientTest, CancelTokens) {
  server.setFault("GET", "/api/v1/echo", fk::Fault{.hold = true});
  auto client = makeClient();
  HttpRequest request = HttpRequest::get("/api/v1/echo");
  test::Started<HttpResponse> running(client->fetch(request));
  // Waits until the server has the request. Cancelled earlier, it could end at the check before
  // the hooks, and the test would not cover an exchange on the wire.
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("GET", "/api/v1/echo") == 1; }));
  // fetch was given a copy of the request, but copies of a token share one state, so cancelling
  // through the original reaches the running exchange.
  request.cancelToken.cancel(QStringLiteral("user closed the page"));
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  try {
    running.result();
    FAIL();
  } catch (const HttpFailure& f) {
    EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
    EXPECT_EQ(f.cancelReason(), "user closed the page");
  }
  server.release("GET", "/api/v1/echo");

  // Already cancelled: nothing reaches the server.
  server.clearRequests();
  HttpRequest early = HttpRequest::get("/api/v1/body");
  // Cancelled before the fetch, so the check ahead of the first request hook, or the exchange
  // itself, has to end it. The client has no interceptors here, which leaves that to the exchange.
  early.cancelToken.cancel();
  EXPECT_EQ(expectFailure(client->fetch(early)).kind(), HttpFailureKind::cancelled);
  EXPECT_EQ(server.requestCount("*", "/api/v1/body"), 0);
}

TEST_F(HttpClientTest, ReceiveLimitOnVirtualTime) {
  server.setFault("GET", "/api/v1/echo", fk::Fault{.hold = true});
  auto client = makeClient();
  // The held route never answers, so only the clock can end the request. It starts at 0 and must
  // stop at exactly the default receive limit.
  const HttpFailure f = expectFailureVirtual(client->fetch(HttpRequest::get("/api/v1/echo")), timers);
  EXPECT_EQ(f.kind(), HttpFailureKind::receiveTimeout);
  EXPECT_EQ(f.timeoutMs(), 15000);
  EXPECT_EQ(timers.monotonicMs(), 15000);

  HttpRequest longer = HttpRequest::get("/api/v1/echo");
  // The download policy puts 60000 ms on the request, which replaces the client's 15000. The
  // duration is taken from start because the first request has already moved the clock.
  TransferPolicy::download().options().applyTo(longer);
  const qint64 start = timers.monotonicMs();
  EXPECT_EQ(expectFailureVirtual(client->fetch(longer), timers).timeoutMs(), 60000);
  EXPECT_EQ(timers.monotonicMs() - start, 60000);
  // Both exchanges are over, so no limit of theirs may still be waiting on the clock.
  EXPECT_EQ(timers.pendingCount(), 0);
  server.release("GET", "/api/v1/echo");
}

TEST_F(HttpClientTest, ConnectLimitFromTheRequestOption) {
  // A TLS handshake that never completes keeps the connect phase open.
  fk::SilentListener silent;
  HttpClientOptions o;
  // https matters here: the listener never answers the handshake, so the connection is not
  // finished and the connect limit keeps running.
  o.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.port()));
  auto client = HttpClient::create(o, timers);
  client->addInterceptor(transferTimeoutInterceptor());

  const HttpFailure byDefault = expectFailureVirtual(client->fetch(HttpRequest::get("/x")), timers);
  EXPECT_EQ(byDefault.kind(), HttpFailureKind::connectTimeout);
  EXPECT_EQ(byDefault.timeoutMs(), 15000);

  HttpRequest quick = HttpRequest::get("/x");
  // Sets the connect limit alone; the two nullopt values leave the other limits of the policy
  // unset. The request must fail after 3000 ms although the client still allows 15000.
  TransferPolicy{3000, std::nullopt, std::nullopt}.options().applyTo(quick);
  const qint64 start = timers.monotonicMs();
  const HttpFailure f = expectFailureVirtual(client->fetch(quick), timers);
  EXPECT_EQ(f.kind(), HttpFailureKind::connectTimeout);
  EXPECT_EQ(timers.monotonicMs() - start, 3000);
}

// The whole exchange has one bound of its own beside the phase limits.
TEST_F(HttpClientTest, TotalLimitEndsAHeldAnswerAtExactlyItsLength) {
  EXPECT_EQ(HttpClientOptions{}.totalTimeoutMs, 0);
  server.setFault("GET", "/api/v1/echo", fk::Fault{.hold = true});
  struct Case {
    const char* name;
    qint64 onTheClient;
    std::optional<qint64> onTheRequest;
    qint64 expected;
  };
  // nullopt leaves the choice to the client, and a value on the request wins over the client's, as
  // 3000 does over 4000. All the expected lengths lie below the default receive limit of 15000,
  // which would otherwise end the held request first.
  const Case cases[] = {
      {"the request's", 0, 5000, 5000},
      {"the client's", 4000, std::nullopt, 4000},
      {"the request's over the client's", 4000, 3000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions o = optionsFor(server);
    o.totalTimeoutMs = c.onTheClient;
    HttpRequest request = HttpRequest::get("/api/v1/echo");
    request.totalTimeoutMs = c.onTheRequest;
    const qint64 start = timers.monotonicMs();
    const HttpFailure f = expectFailureVirtual(HttpClient::create(o, timers)->fetch(request), timers);
    // The total limit is reported as a sendTimeout and has no kind of its own; timeoutMs tells
    // which length ran out.
    EXPECT_EQ(f.kind(), HttpFailureKind::sendTimeout);
    EXPECT_TRUE(f.isTimeout());
    EXPECT_EQ(f.timeoutMs(), c.expected);
    EXPECT_EQ(timers.monotonicMs() - start, c.expected);
    EXPECT_EQ(timers.pendingCount(), 0);
  }
  server.release("GET", "/api/v1/echo");
}

// (A caller's cancellation under the limit: TransferPolicyTest.)
TEST_F(HttpClientTest, TotalLimitLeavesAFastAnswerAlone) {
  HttpRequest fast = HttpRequest::get("/api/v1/echo");
  fast.totalTimeoutMs = 5000;
  // Run without moving the virtual clock, so it must still read 0 afterwards. A limit left behind
  // would show up in pendingCount.
  EXPECT_EQ(test::runTask(makeClient()->fetch(fast)).status, 200);
  EXPECT_EQ(timers.monotonicMs(), 0);
  EXPECT_EQ(timers.pendingCount(), 0) << "the limit ends with the exchange";
}

// Bytes arriving all along do not move the total limit.
TEST_F(HttpClientTest, TotalLimitIsNotResetByProgress) {
  QTcpServer raw;
  ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
  // Becomes null by itself if Qt deletes the socket, so the test does not keep a dangling pointer.
  QPointer<QTcpSocket> peer;
  QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&] {
    peer = raw.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
      peer->readAll();
      // Declares 100 bytes and sends the first one with the head. The answer stays open and far
      // from complete for the whole test.
      peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\nx");
    });
  });
  HttpClientOptions o;
  o.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()));
  HttpRequest request = HttpRequest::get("/api/v1/trickle");
  // Streamed, so that each piece is seen as it comes (Qt reports progress at most
  // every 100 ms of real time).
  request.responseType = ResponseType::stream;
  // 0 turns the receive limit off, which leaves the total limit as the one that can end this
  // exchange.
  request.receiveTimeoutMs = 0;
  request.totalTimeoutMs = 5000;
  qint64 received = 0;
  request.onData = [&](const QByteArray& piece) { received += piece.size(); };
  test::Started<HttpResponse> running(HttpClient::create(o, timers)->fetch(request));
  ASSERT_TRUE(test::waitUntil([&] { return received == 1; }));
  // Four steps of 1000 ms bring the clock to 4000, with one new byte after each. If progress
  // restarted the limit, the request would outlive the 5000 ms checked below.
  for (qint64 second = 1; second <= 4; ++second) {
    timers.advance(1000);
    peer->write("x");
    // Waits until the byte has really arrived before the clock moves on, so that each step counts
    // as progress made at that time.
    ASSERT_TRUE(test::waitUntil([&] { return received == 1 + second; }));
  }
  // 4000 + 999 = 4999, one millisecond short of the limit, so the request must still run. The next
  // millisecond ends it.
  timers.advance(999);
  EXPECT_FALSE(running.done());
  timers.advance(1);
  const HttpFailure f = failureOf(running);
  EXPECT_EQ(f.kind(), HttpFailureKind::sendTimeout);
  EXPECT_EQ(f.timeoutMs(), 5000);
  EXPECT_EQ(timers.monotonicMs(), 5000);
  EXPECT_EQ(timers.pendingCount(), 0);
}

class TransferPolicyTest : public HttpClientTest {
protected:
  // The parameters are taken by value because a coroutine keeps its own copies while it is
  // suspended; references to the caller's temporaries would not last that long. Awaiting here also
  // holds the client until the request ends.
  static QCoro::Task<HttpResponse> send(std::shared_ptr<HttpClient> client, RequestOptions options, CancelToken token) {
    HttpRequest request = HttpRequest::put("/api/v1/body", HttpBody::fromBytes(QByteArray(1000, 'u')));
    options.applyTo(request);
    request.cancelToken = token;
    co_return co_await client->fetch(request);
  }
};

TEST_F(TransferPolicyTest, DeadlineIsASendTimeoutAndACallerCancelStaysACancel) {
  // The held route takes the request and gives no answer, so the first request can end only by a
  // limit and the second only by the caller's cancel or a limit.
  server.setFault("PUT", "/api/v1/body", fk::Fault{.hold = true});
  auto client = makeClient();
  const TransferPolicy upload = TransferPolicy::uploadBody();

  const HttpFailure late = expectFailureVirtual(send(client, upload.options(), CancelToken()), timers);
  // The upload policy's limit runs out at 90000 ms as a sendTimeout. The default receive limit of
  // 15000 ms must not end the request earlier.
  EXPECT_EQ(late.kind(), HttpFailureKind::sendTimeout);
  EXPECT_EQ(late.timeoutMs(), 90000);
  EXPECT_EQ(timers.monotonicMs(), 90000);

  CancelToken caller;
  test::Started<HttpResponse> running(send(client, upload.options(), caller));
  // The timed-out request is still in the server's log, so the second one brings the count to 2.
  ASSERT_TRUE(test::waitUntil([&] { return server.requestCount("PUT", "/api/v1/body") == 2; }));
  // Moves into the running limit, so that the cancel comes while that limit is still pending. The
  // result must be cancelled with the caller's reason, not a time-out.
  timers.advance(1000);
  caller.cancel(QStringLiteral("stop"));
  const HttpFailure stopped = failureOf(running);
  EXPECT_EQ(stopped.kind(), HttpFailureKind::cancelled);
  EXPECT_EQ(stopped.cancelReason(), "stop");
  EXPECT_EQ(timers.pendingCount(), 0);
  server.release("PUT", "/api/v1/body");

  RequestOptions options = TransferPolicy::download().options({{{"Accept", "image/*"}}}, ResponseType::bytes);
  HttpRequest r;
  options.applyTo(r);
  EXPECT_EQ(r.connectTimeoutOption(), 15000);
  EXPECT_EQ(r.receiveTimeoutMs, 60000);
  // Set as "Accept" and read as "accept": header names are looked up without regard to case.
  EXPECT_EQ(r.headers.value("accept"), "image/*");
  EXPECT_EQ(r.responseType, ResponseType::bytes);
}

// Adds a second server on another port, which makes it a different origin. Both have a /landing
// route that reports the Authorization header it received; /away leads to the other server and
// /home stays on the same one.
class RedirectTest : public HttpClientTest {
protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    other.route("GET", "/landing", [](const fk::HttpRequest& r) {
      return fk::HttpResponse::json(200, {{"authorization", r.header("Authorization")}});
    });
    server.route("GET", "/landing", [](const fk::HttpRequest& r) {
      return fk::HttpResponse::json(200, {{"authorization", r.header("Authorization")}});
    });
    server.route("GET", "/away", [this](const fk::HttpRequest&) {
      return fk::HttpResponse::empty(302).withHeader("Location", other.baseUrl() + "/landing");
    });
    server.route("GET", "/home", [](const fk::HttpRequest&) {
      // A relative Location, which the client has to resolve against the address it requested.
      return fk::HttpResponse::empty(307).withHeader("Location", "/landing");
    });
  }
  FakeHttpServer other;
};

TEST_F(RedirectTest, ABearerTokenNeverLeavesItsOrigin) {
  auto client = makeClient();
  HttpRequest home = HttpRequest::get("/home");
  home.headers.set("Authorization", "Bearer secret");
  const HttpResponse same = test::runTask(client->fetch(home));
  // The origin is unchanged, so the header must still be there after the redirect. realUrl names
  // the address that finally answered, not the one requested.
  EXPECT_EQ(same.json["authorization"].toString(), "Bearer secret");
  EXPECT_EQ(same.realUrl, urlOf(server, "/landing"));

  HttpRequest away = HttpRequest::get("/away");
  away.headers.set("Authorization", "Bearer secret");
  const HttpFailure refused = expectFailure(client->fetch(away));
  // A redirect that is not followed comes back as the 302 itself, which the default status rule
  // refuses. The other server must not have been contacted at all, with or without the header.
  EXPECT_EQ(refused.kind(), HttpFailureKind::badResponse);
  EXPECT_EQ(refused.status(), 302);
  EXPECT_EQ(other.requestCount("*", "*"), 0);

  // The same redirect is followed when the request carries no Authorization, so it was the header
  // that stopped it before.
  const HttpResponse followed = test::runTask(client->fetch(HttpRequest::get("/away")));
  EXPECT_EQ(followed.realUrl, urlOf(other, "/landing"));
  EXPECT_EQ(followed.json["authorization"].toString(), "");
}

TEST_F(HttpClientTest, TlsTrustsOnlyTheGivenAuthorities) {
  FakeHttpServer secure(FakeHttpServer::Options{.tls = true});
  secure.route("GET", "/api/v1/health", [](const fk::HttpRequest&) {
    return fk::HttpResponse::json(200, {{"status", "ok"}});
  });
  HttpClientOptions trusting = optionsFor(secure);
  // The one difference between the two clients is this list. With the test authority added the
  // request succeeds; without it the same server must be refused as badCertificate.
  trusting.caCertificates = fakes::testCaCertificates();
  EXPECT_EQ(test::runTask(HttpClient::create(trusting, timers)->fetch(HttpRequest::get("/api/v1/health"))).status, 200);

  const HttpFailure f =
      expectFailure(HttpClient::create(optionsFor(secure), timers)->fetch(HttpRequest::get("/api/v1/health")));
  EXPECT_EQ(f.kind(), HttpFailureKind::badCertificate);
}

}  // namespace
}  // namespace lk
