// The fake server's cut and aborted answers, seen byte for byte by a bare client (no
// Qt, so the ThreadSanitizer run takes these too).
#include "fakes/fake_http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lk::fakes {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// One connection to the server, plain or TLS, trusting the test CA only.
class RawClient {
public:
  // Connects, and for TLS also handshakes, before returning. The calls used here throw, so a
  // refused connection or a rejected certificate surfaces as an exception from the constructor.
  explicit RawClient(const FakeHttpServer& server) : ctx_(ssl::context::tls_client), tls_(server.tls()) {
    const tcp::endpoint ep(net::ip::make_address(server.host()), server.port());
    if (tls_) {
      ctx_.add_certificate_authority(net::buffer(FakeHttpServer::testCaPem()));
      ctx_.set_verify_mode(ssl::verify_peer);
      // The stream takes its settings from the context when it is created, so the CA and the
      // verify mode have to be set on ctx_ first. The name check below must likewise be in place
      // before the handshake.
      tlsStream_.emplace(ioc_, ctx_);
      tlsStream_->set_verify_callback(ssl::host_name_verification(server.host()));
      tlsStream_->next_layer().connect(ep);
      tlsStream_->handshake(ssl::stream_base::client);
    } else {
      sock_.emplace(ioc_);
      sock_->connect(ep);
    }
  }

  // Blocks until all of data is written and throws boost::system::system_error on failure. A test
  // that expects the server to hang up mid-request has to catch that.
  void send(const std::string& data) {
    if (tls_)
      net::write(*tlsStream_, net::buffer(data));
    else
      net::write(*sock_, net::buffer(data));
  }
  // Connection: close asks the server to end the connection after its answer, which is what lets
  // readToEnd() return.
  void get(const std::string& path) {
    send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }

  // Reads until the text holds marker (or the connection ends); what came is kept.
  std::string readUntil(const std::string& marker) {
    std::string out;
    // Searches before reading, and one read may bring more than the marker. Bytes after it are in
    // the returned string and not kept here, so a caller who reads on must append to that string.
    while (out.find(marker) == std::string::npos && readSome(out)) {
    }
    return out;
  }
  // Everything until the server ends the connection (cleanly or not).
  std::string readToEnd() {
    std::string out;
    while (readSome(out)) {
    }
    return out;
  }

private:
  // Appends what one read brought; false once the connection ended.
  bool readSome(std::string& out) {
    char buf[64 * 1024];
    boost::system::error_code ec;
    // The error_code overloads do not throw, so a clean end, a reset and a truncated TLS stream
    // all come back as false.
    const size_t n = tls_ ? tlsStream_->read_some(net::buffer(buf), ec) : sock_->read_some(net::buffer(buf), ec);
    // Appended before the error is looked at, so bytes delivered by the last read are never lost.
    out.append(buf, n);
    return !ec;
  }

  // Declared before the sockets so that it is destroyed after them; they refer to it for as long
  // as they live.
  net::io_context ioc_;
  ssl::context ctx_;
  bool tls_;
  // Exactly one of the two optionals is filled, chosen by tls_.
  std::optional<tcp::socket> sock_;
  std::optional<ssl::stream<tcp::socket>> tlsStream_;
};

struct Answer {
  std::string head;  // status line and fields
  std::string body;  // payload (chunked framing removed)
  // True only if the body reached its declared end: as many bytes as Content-Length says, or a
  // zero chunk with its closing blank line.
  bool complete = false;
  std::string header(const std::string& name) const {
    // The leading line break ties the name to the start of a field, so the tail of a longer name
    // cannot match. The match is case-sensitive. The 4 added below is that line break plus the
    // colon and space.
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

// Splits raw bytes into head and payload. If the head never ended, the result is empty and not
// complete.
Answer parse(const std::string& wire) {
  Answer a;
  const auto end = wire.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  // Keeps the line break of the last field, which header() needs to find the end of that value.
  a.head = wire.substr(0, end + 2);
  std::string rest = wire.substr(end + 4);
  if (a.header("Transfer-Encoding") != "chunked") {
    const std::string length = a.header("Content-Length");
    // Without a Content-Length the body cannot be shown to be whole, so complete stays false.
    // Surplus bytes make it false too.
    a.complete = !length.empty() && rest.size() == std::stoull(length);
    a.body = std::move(rest);
    return a;
  }
  size_t at = 0;
  // Walks the chunks. For "a\r\n0123456789\r\n0\r\n\r\n", eol is 1 and n is 10, so the next size
  // line starts at 1 + 2 + 10 + 2 = 15; there n is 0 and the four bytes from 16 must be the two
  // closing line breaks.
  for (;;) {
    const auto eol = rest.find("\r\n", at);
    if (eol == std::string::npos) return a;
    const size_t n = std::stoul(rest.substr(at, eol - at), nullptr, 16);
    if (n == 0) {
      a.complete = rest.compare(eol, 4, "\r\n\r\n") == 0;
      return a;
    }
    // substr stops at the end of what arrived, so a chunk cut in the middle still adds its partial
    // payload and body.size() counts every payload byte received.
    a.body += rest.substr(eol + 2, n);
    if (rest.size() < eol + 2 + n + 2) return a;
    at = eol + 2 + n + 2;
  }
}

// Each byte depends only on its absolute offset, so pieces join up to the whole: pattern(10'000,
// 1) is "q", since 10,000 % 26 is 16, just as at that place in pattern(0, kBody).
std::string pattern(size_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (from + i) % 26);
  return s;
}

constexpr size_t kBody = 100'000;
// Divides kBody evenly into ten writes. A cut at 20,000 falls between two pieces, one at 25,000
// inside the third.
constexpr size_t kPiece = 10'000;

class FakeStreamCut : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    server.route("GET", "/file", [](const HttpRequest&) { return HttpResponse::text(200, pattern(0, kBody)); });
    auto pieces = [](std::shared_ptr<ResponseStream> s, bool sized) {
      HeaderList headers;
      if (sized) headers.emplace_back("Content-Length", std::to_string(kBody));
      s->sendHead(200, headers);
      for (size_t at = 0; at < kBody; at += kPiece) {
        // A false write means the stream has ended, so the remaining pieces and the close are
        // skipped.
        if (!s->write(pattern(at, kPiece))) return;
      }
      s->close();
    };
    // Captures by value because pieces is local to SetUp and the handler runs after SetUp has
    // returned.
    server.routeStream("GET", "/sized", [=](const HttpRequest&, auto s) { pieces(s, true); });
    server.routeStream("GET", "/chunked", [=](const HttpRequest&, auto s) { pieces(s, false); });
  }
  Answer fetch(const std::string& path) {
    RawClient c(server);
    c.get(path);
    return parse(c.readToEnd());
  }
  FakeHttpServer server{FakeHttpServer::Options{.tls = GetParam()}};
};

TEST_P(FakeStreamCut, TheBodyEndsAfterTheGivenBytes) {
  struct Case {
    std::string path;
    int64_t cut;
    size_t expected;  // payload bytes the client gets
  };
  // Covers a cut inside a piece, on a piece boundary, before the first body byte and exactly at
  // the end. With a cut of 0 the head is still expected.
  const std::vector<Case> cases = {
      {"/file", 1000, 1000},      {"/file", 0, 0},  {"/file", kBody, kBody},      {"/sized", 25'000, 25'000},
      {"/sized", 20'000, 20'000}, {"/sized", 0, 0}, {"/chunked", 25'000, 25'000}, {"/chunked", kBody, kBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " cut after " + std::to_string(c.cut));
    server.setFault("GET", c.path, Fault{.cutAfterBytes = c.cut, .times = 1});
    const Answer got = fetch(c.path);
    EXPECT_EQ(got.head.rfind("HTTP/1.1 200", 0), 0u) << got.head;
    // The head still announces the full length, which is how a client can tell a cut answer from a
    // short one.
    if (c.path != "/chunked") {
      EXPECT_EQ(got.header("Content-Length"), std::to_string(kBody));
    }
    EXPECT_EQ(got.body.size(), c.expected);
    EXPECT_TRUE(got.body == pattern(0, got.body.size()));
    // A body no longer than the cut goes out whole.
    EXPECT_EQ(got.complete, c.expected == kBody);
  }
  // The fault was for one request each.
  for (const char* path : {"/file", "/sized", "/chunked"}) {
    const Answer whole = fetch(path);
    EXPECT_TRUE(whole.complete) << path;
    EXPECT_EQ(whole.body.size(), kBody) << path;
  }
}

TEST_P(FakeStreamCut, SetThroughTheControlEndpoint) {
  RawClient control(server);
  const std::string body = R"({"method":"GET","path":"/sized","cut_after_bytes":12345})";
  control.send("POST /__control/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  // Reading the answer to its end ensures the fault has been accepted before the next request is
  // sent.
  ASSERT_EQ(control.readToEnd().rfind("HTTP/1.1 204", 0), 0u);
  const Answer got = fetch("/sized");
  EXPECT_EQ(got.body.size(), 12345u);
  EXPECT_FALSE(got.complete);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FakeStreamCut, ::testing::Bool());

class FakeRequestBodies : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    server.route("POST", "/upload/{name}", [this](const HttpRequest& req) {
      handled += 1;
      return HttpResponse::text(200, std::to_string(req.body.size()));
    });
  }
  // The declared length is separate from the data sent, so a test can announce a body and hold
  // part of it back.
  static std::string head(const std::string& path, size_t length) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }
  // Polls a server count that a server thread moves (no timing is asserted).
  bool eventually(const std::function<bool()>& pred) {
    // Gives up after about 10 seconds (2000 waits of 5 ms); the predicate is then asked once more
    // for the result.
    for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
    return pred();
  }
  FakeHttpServer server{FakeHttpServer::Options{.tls = GetParam()}};
  // Atomic because the handler counts on a server thread while the test reads it.
  std::atomic<int> handled{0};
};

TEST_P(FakeRequestBodies, DroppedAfterSomeBodyBytesWithoutAnAnswer) {
  // The fault and the request count are keyed by the route pattern, not by the concrete path such
  // as /upload/a.
  server.setFault("POST", "/upload/{name}", Fault{.dropAfterBodyBytes = 1000, .times = 1});
  RawClient c(server);
  std::string answer;
  try {
    // Only 5,000 of the announced 100,000 bytes are sent, so the request can never complete and
    // the handler must not run.
    c.send(head("/upload/a", kBody) + pattern(0, 5000));
    answer = c.readToEnd();
  } catch (const boost::system::system_error&) {
    // A reset may already meet the write.
  }
  EXPECT_EQ(answer, "");
  EXPECT_EQ(handled.load(), 0);
  // The dropped request still counts as received, though its handler never ran.
  EXPECT_EQ(server.requestCount("POST", "/upload/{name}"), 1);

  // For one request only.
  RawClient again(server);
  again.send(head("/upload/b", kBody) + pattern(0, kBody));
  const Answer whole = parse(again.readToEnd());
  EXPECT_EQ(whole.body, std::to_string(kBody));
  EXPECT_EQ(handled.load(), 1);
}

TEST_P(FakeRequestBodies, BodiesCountFromTheirHeadUntilTheAnswer) {
  RawClient first(server);
  RawClient second(server);
  first.send(head("/upload/a", kBody) + pattern(0, 10));
  second.send(head("/upload/b", kBody) + pattern(0, 10));
  // Both bodies must be seen open before either is finished; otherwise the first could end before
  // the second began and the peak would be 1.
  ASSERT_TRUE(eventually([&] { return server.bodiesInFlight() == 2; }));
  EXPECT_EQ(handled.load(), 0);
  first.send(pattern(10, kBody - 10));
  second.send(pattern(10, kBody - 10));
  first.readToEnd();
  second.readToEnd();
  EXPECT_TRUE(eventually([&] { return server.bodiesInFlight() == 0; }));
  // The peak stays at 2 after the current count has gone back to 0, until it is reset.
  EXPECT_EQ(server.mostBodiesInFlight(), 2);
  server.resetMostBodiesInFlight();
  RawClient bodiless(server);
  bodiless.get("/upload/none");
  bodiless.readToEnd();
  EXPECT_EQ(server.mostBodiesInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FakeRequestBodies, ::testing::Bool());

// A stream handed to the test, and the end of the handler that produced it.
struct Handed {
  std::promise<std::shared_ptr<ResponseStream>> stream;
  std::atomic<bool> writerDone{false};
};

class FakeStreamAbort : public ::testing::TestWithParam<bool> {
protected:
  // Tests here build their own server, so each controls how long it lives relative to the stream
  // it holds.
  FakeHttpServer::Options options() const { return FakeHttpServer::Options{.tls = GetParam()}; }
  // /big: a head for 64 MiB, 32 MiB at once (far beyond the socket buffers, so still
  // being written while the client reads nothing), then more until the end comes.
  static void routeBig(FakeHttpServer& server, Handed& handed) {
    server.routeStream("GET", "/big", [&handed](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
      s->sendHead(200, {{"Content-Length", std::to_string(64u << 20)}});
      s->write(std::string(32u << 20, 'x'));
      // Reached only after the 32 MiB write has returned. The tests read nothing until they have
      // the stream, so that write cannot wait for the client to take the data.
      handed.stream.set_value(s);
      // A false write is the only way out of this loop, so writerDone shows that the handler
      // noticed the end. handed is captured by reference and must live until then.
      while (s->write(std::string(64 * 1024, 'y'))) {
      }
      handed.writerDone = true;
    });
  }
};

TEST_P(FakeStreamAbort, MidBodyAbortDuringAWriteCutsTheAnswerOnce) {
  FakeHttpServer server(options());
  Handed handed;
  routeBig(server, handed);
  server.route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
  RawClient client(server);
  client.get("/big");
  auto s = handed.stream.get_future().get();
  // From the test's thread, not a server thread, while the 32 MiB are in flight.
  s->abort();
  EXPECT_TRUE(s->closed());
  s->abort();
  s->close();
  EXPECT_FALSE(s->write("late"));
  const Answer got = parse(client.readToEnd());
  EXPECT_EQ(got.head.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_FALSE(got.complete);
  EXPECT_LT(got.body.size(), 64u << 20);
  // The stream is already closed, so a wait of zero is enough.
  EXPECT_TRUE(s->waitClosed(0));
  for (int i = 0; i < 500 && !handed.writerDone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handed.writerDone);

  // A fresh connection shows that the abort ended one answer and not the server.
  RawClient again(server);
  again.get("/ping");
  EXPECT_EQ(parse(again.readToEnd()).body, "pong");
}

TEST_P(FakeStreamAbort, BeforeTheHeadNothingAndAfterTheEndEverything) {
  FakeHttpServer server(options());
  server.routeStream("GET", "/early", [](const HttpRequest&, std::shared_ptr<ResponseStream> s) { s->abort(); });
  server.routeStream("GET", "/late", [](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    s->respond(HttpResponse::text(200, pattern(0, kBody)));
    // respond() has already finished the answer, so this abort must not take back bytes still on
    // their way to the client.
    s->abort();
  });
  RawClient early(server);
  early.get("/early");
  EXPECT_EQ(early.readToEnd(), "");
  RawClient late(server);
  late.get("/late");
  const Answer got = parse(late.readToEnd());
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.body, pattern(0, kBody));
}

TEST_P(FakeStreamAbort, FromAServerThread) {
  FakeHttpServer server(options());
  // Guards kept, which one handler sets and another uses, possibly on different threads.
  std::mutex m;
  std::shared_ptr<ResponseStream> kept;
  std::promise<void> started;
  server.routeStream("GET", "/events", [&](const HttpRequest&, std::shared_ptr<ResponseStream> s) {
    s->write("data: x\n\n");
    {
      std::lock_guard lock(m);
      kept = s;
    }
    started.set_value();
  });
  // A plain handler runs on a server thread.
  server.route("POST", "/kill", [&](const HttpRequest&) {
    std::lock_guard lock(m);
    kept->abort();
    return HttpResponse::empty(204);
  });
  RawClient events(server);
  events.get("/events");
  // Ensures kept is set before /kill dereferences it.
  started.get_future().get();
  // An abort drops what is still queued: the event must be out before the kill.
  std::string wire = events.readUntil("data: x\n\n");
  RawClient kill(server);
  kill.send("POST /kill HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(kill.readToEnd().rfind("HTTP/1.1 204", 0), 0u);
  // The first read already took the head, so the rest is joined to it before parsing.
  wire += events.readToEnd();
  const Answer got = parse(wire);
  EXPECT_EQ(got.body, "data: x\n\n");
  EXPECT_FALSE(got.complete);
}

TEST_P(FakeStreamAbort, RacingStopAndOutlivingTheServer) {
  // Which of abort() and stop() gets in first varies from run to run, so the race is repeated.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::shared_ptr<ResponseStream> s;
    Handed handed;
    {
      FakeHttpServer server(options());
      routeBig(server, handed);
      RawClient client(server);
      client.get("/big");
      s = handed.stream.get_future().get();
      std::promise<void> go;
      // A shared future lets both threads wait for the same signal, so that abort() and stop()
      // start as close together as possible.
      auto goNow = go.get_future().share();
      std::thread aborter([&] {
        goNow.wait();
        s->abort();
      });
      std::thread stopper([&] {
        goNow.wait();
        server.stop();
      });
      go.set_value();
      aborter.join();
      stopper.join();
      EXPECT_TRUE(handed.writerDone);  // stop() waits for the stream's thread
      EXPECT_FALSE(parse(client.readToEnd()).complete);
    }
    // The stream outlives its server: every call is a harmless no-op.
    s->abort();
    s->close();
    EXPECT_FALSE(s->write("late"));
    EXPECT_TRUE(s->closed());
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FakeStreamAbort, ::testing::Bool());

}  // namespace
}  // namespace lk::fakes
