/*
 * Drives the local endpoint end to end: plain HTTP/1.1 goes over TCP to a Loopback, which forwards
 * it through a real H3Client to a fake NAS peer. The fixture builds that chain in SetUp and takes
 * it down from the client-facing end. Simple exchanges go through request(), the streaming tests
 * run Beast piecewise so bodies are not held in memory, and the limit tests use a bare socket. Two
 * notions of time are in play: link expiry follows the fixture's settable clock, while header
 * deadlines are measured in real time.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <limits>
#include <thread>

#include "chunked_body_reader.h"
#include "fake_nas_peer.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a 256 MiB quarantine, which would count as
// growth in the streaming bound; a small quarantine keeps the bound meaningful.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace lkp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using lk::fakes::p2p::CertOptions;
using lk::fakes::p2p::FakeNasPeer;
using lk::fakes::p2p::makeCert;
using lk::fakes::p2p::TestKey;
using std::chrono::hours;
using std::chrono::seconds;

// ok is set last, once a whole response has been parsed. After a failed connect error stays empty;
// after a failed read it holds the reason, and status stays 0 in both cases.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool ok = false;
  std::string error;
};

// Opens a new connection per call and closes it on return, so nothing here depends on keep-alive.
Reply request(uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r;
  net::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return r;
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  // set() replaces a field of the same name: a header listed twice goes out once with the last
  // value, and a caller's Host would replace the default above.
  for (auto& [k, v] : headers) req.set(k, v);
  // prepare_payload() adds the Content-Length; with an empty body the request carries none.
  if (!body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(sock, req, ec);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Beast's response parser refuses bodies above its built-in default limit, so the limit is
  // lifted.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD answer may announce a Content-Length but has no body; without skip the parser would
  // wait for bytes that do not come.
  if (method == http::verb::head) parser.skip(true);
  http::read(sock, buf, parser, ec);
  if (ec) {
    r.error = ec.message() + " raw=" + beast::buffers_to_string(buf.data()).substr(0, 400);
    return r;
  }
  r.ok = true;
  r.status = static_cast<int>(parser.get().result_int());
  // Keys keep the spelling received and the map is case-sensitive, so look-ups must match it, as
  // with "Allow". A repeated header leaves its last value.
  for (const auto& f : parser.get()) r.headers[std::string(f.name_string())] = std::string(f.value());
  r.body = parser.get().body();
  return r;
}

// A bare client socket for the limit tests, so they control every byte and notice a
// close without a parser in the way.
class RawClient {
public:
  // Failure shows through connected(). Success means the kernel finished the handshake, not that
  // the endpoint has accepted the connection, so a client past the cap can still count as
  // connected.
  explicit RawClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has gone.
  bool send(std::string_view data) {
    // MSG_NOSIGNAL turns a write to a gone peer into an error instead of a SIGPIPE that would end
    // the test process. A partial write counts as failure too, which suits the short requests sent
    // here.
    return !closed_ && ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Takes what has arrived, waiting at most wait; true once the server has closed.
  bool closedWithin(std::chrono::milliseconds wait) {
    // The end time is fixed once, so arriving data does not prolong the wait.
    const auto until = SteadyClock::now() + wait;
    while (!closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      // The clamp matters because poll() takes a negative timeout as "wait forever". With a wait
      // of 0 the loop still drains what is already queued and notices a close behind it.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        received_.append(buf, static_cast<size_t>(n));
      } else {
        closed_ = true;  // end of stream or reset
      }
    }
    return true;
  }
  const std::string& received() const { return received_; }

private:
  int fd_;
  bool connected_ = false;
  // Stays true once set, after which closedWithin() returns true at once and send() false.
  bool closed_ = false;
  std::string received_;
};

// Polls for state that other threads change. The predicate runs before the clock is checked, so it
// is tried at least once, and the long default wait costs time only when the condition fails to
// come true.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto until = SteadyClock::now() + wait;
  while (!pred()) {
    if (SteadyClock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Linux reports this peak in KiB. It does not fall when memory is freed, so the difference of two
// calls is how far the peak rose between them.
long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Member order matters: destruction runs in reverse, so the Loopback goes before the H3Client it
// holds a reference to, and the client before the socket it was dialled on.
struct LoopbackFixture : ::testing::Test {
  lk::fakes::p2p::TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer{cert};
  std::unique_ptr<UdpSocket> sock = std::move(*UdpSocket::bind("127.0.0.1:0"));
  std::unique_ptr<H3Client> client;
  std::unique_ptr<Loopback> lb;
  // Atomic because the endpoint may read the clock from its own threads while a test moves it.
  std::atomic<int64_t> nowSec{1700000000};
  // The same id in two spellings, to check that hand-off links settle on the lower-case one.
  const std::string uuidUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

  void SetUp() override {
    peer.acceptWithoutPunch(true);
    auto c = H3Client::dial(Limit::after(seconds(5)), *sock, *SockAddr::parseNumeric(peer.address()), cert.spkiPin,
                            seconds(60), seconds(15));
    ASSERT_TRUE(c.ok()) << c.error().text;
    client = std::move(*c);
    serveWith(LoopbackLimits{});
  }
  // Swaps in a new endpoint with its own port and path token, so port() and base() must be read
  // again afterwards. The ASSERT leaves just this helper; the calling test goes on.
  void serveWith(LoopbackLimits limits) {
    if (lb) lb->close();
    auto l = Loopback::serve(
        *client, [this] { return std::chrono::system_clock::time_point(seconds(nowSec.load())); }, nullptr, limits);
    ASSERT_TRUE(l.ok()) << l.error().text;
    lb = std::move(*l);
  }
  std::string healthRequest() const { return "GET " + base() + "/api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
  // The endpoint forwards over the client, so it closes first. The null checks cover a SetUp that
  // stopped early, and close() has to bear a second call because some tests have already made one.
  void TearDown() override {
    if (lb) lb->close();
    if (client) client->close();
  }
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(seconds(nowSec.load()));
  }
  std::string base() const { return "/" + lb->pathToken(); }
  uint16_t port() const { return lb->port(); }
};

TEST_F(LoopbackFixture, PathTokenRouting) {
  EXPECT_EQ(lb->pathToken().size(), 22u);
  auto health = request(port(), http::verb::get, base() + "/api/v1/health");
  ASSERT_TRUE(health.ok) << health.error;
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");

  struct Case {
    std::string target;
    int status;
    std::string forwardedPath;
  };
  // The token must be a whole path segment: base() without a slash and base() + "x/api" are both
  // refused. The query is forwarded untouched, with %2F still escaped.
  const std::vector<Case> cases = {
      {base(), 404, ""}, {base() + "/", 200, "/"},      {base() + "/x/y?a=1&b=%2F", 200, "/x/y?a=1&b=%2F"},
      {"/", 404, ""},    {"/wrong-token/api", 404, ""}, {base() + "x/api", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = request(port(), http::verb::get, c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.status == 200) {
      // The fake peer echoes the request as JSON, so "path" is what really crossed the link.
      EXPECT_EQ(nlohmann::json::parse(r.body)["path"], c.forwardedPath);
    } else {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(LoopbackFixture, HopByHopHeadersStayAndNoForwardingHeadersAreAdded) {
  // X-Drop is an ordinary header that becomes hop-by-hop because Connection lists it, while TE is
  // one by itself. Range must survive, or partial reads would turn into full ones.
  auto r = request(port(), http::verb::get, base() + "/echo", {},
                   {{"Connection", "keep-alive, X-Drop"},
                    {"X-Drop", "1"},
                    {"X-Keep", "2"},
                    {"TE", "trailers"},
                    {"Range", "bytes=0-9"}});
  ASSERT_EQ(r.status, 200);
  const auto headers = nlohmann::json::parse(r.body)["headers"];
  EXPECT_EQ(headers.value("x-keep", ""), "2");
  EXPECT_EQ(headers.value("range", ""), "bytes=0-9");
  for (const char* gone : {"x-drop", "connection", "te", "host", "x-forwarded-for", "forwarded", "x-forwarded-host"})
    EXPECT_FALSE(headers.contains(gone)) << gone;
}

// The test client and the endpoint share this process, so the bound covers both. It is 65,536 KiB
// against a body of 262,144 KiB: holding the whole body anywhere in the process would exceed it.
TEST_F(LoopbackFixture, StreamsA256MiBBodyWithBoundedMemory) {
  const uint64_t total = 256ull << 20;
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect({net::ip::make_address("127.0.0.1"), port()});
  http::request<http::empty_body> req{http::verb::get, base() + "/big?bytes=" + std::to_string(total), 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(s, req);
  const long before = maxRssKb();
  beast::flat_buffer buf;
  // buffer_body hands the data over in caller-owned pieces, so the client side does not collect
  // the body either.
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(s, buf, parser);
  ASSERT_EQ(parser.get().result_int(), 200u);
  EXPECT_EQ(parser.get()[http::field::content_length], std::to_string(total));
  bool patternOk = true;
  const uint64_t got = lk::fakes::p2p::readBodyInChunks(s, buf, parser, [&](const char* data, size_t n, uint64_t at) {
    // Samples one byte in 997. at + i is the position in the whole body, so a lost or reordered
    // piece is compared with the byte that belongs there.
    for (size_t i = 0; i < n; i += 997)
      patternOk = patternOk && static_cast<uint8_t>(data[i]) == lk::fakes::p2p::fakeBodyByte(at + i);
  });
  EXPECT_EQ(got, total);
  EXPECT_TRUE(patternOk);
  const long growthKb = maxRssKb() - before;
  EXPECT_LT(growthKb, 64 * 1024) << "peak RSS grew by " << growthKb << " KiB";
}

TEST_F(LoopbackFixture, StreamsALargeUpload) {
  const size_t total = 48u << 20;
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect({net::ip::make_address("127.0.0.1"), port()});
  http::request<http::empty_body> req{http::verb::post, base() + "/upload", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_length, std::to_string(total));
  const long before = maxRssKb();
  // Only the head is written through Beast; the body follows as raw writes. The hand-set
  // Content-Length must therefore match exactly: 50,331,648 bytes is 768 chunks of 65,536.
  http::request_serializer<http::empty_body> sr{req};
  http::write_header(s, sr);
  std::string chunk(1 << 16, '\0');
  uint64_t sum = 0;
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    // Marks 16 bytes per chunk with a value that depends on its position: at sent = 65,536 the
    // mark is (16 + j) & 0xff = 16, since j is a multiple of 4,096.
    for (size_t j = 0; j < chunk.size(); j += 4096) chunk[j] = static_cast<char>((sent / 4096 + j) & 0xff);
    // The sum depends on order (bytes 1, 2 give 33, bytes 2, 1 give 63) and wraps modulo 2^64,
    // which is well defined for unsigned types. The unsigned char keeps bytes above 0x7f from
    // being sign-extended.
    for (unsigned char c : chunk) sum = sum * 31 + c;
    net::write(s, net::buffer(chunk));
  }
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  ASSERT_EQ(res.result_int(), 200u);
  const auto j = nlohmann::json::parse(res.body());
  EXPECT_EQ(j["bytes"], total);
  EXPECT_EQ(j["sum"], sum);
  EXPECT_LT(maxRssKb() - before, 64 * 1024);
}

TEST_F(LoopbackFixture, HandoffLinkServesExactlyTheContentPath) {
  auto link = lb->handoff(uuidUpper, now() + hours(1));
  ASSERT_TRUE(link.ok());
  // "/h/" is 3 characters, followed by the 22 of the link token.
  ASSERT_EQ(link->size(), 3u + 22u);
  const std::string contentPath = "/api/v1/files/" + uuid + "/content";
  const std::string url = *link + contentPath;

  auto get = request(port(), http::verb::get, url + "?download=1", {}, {{"Range", "bytes=5-"}});
  ASSERT_EQ(get.status, 200);
  const auto echo = nlohmann::json::parse(get.body);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["path"], contentPath + "?download=1");
  EXPECT_EQ(echo["headers"].value("range", ""), "bytes=5-");
  // Links are not used up.
  EXPECT_EQ(request(port(), http::verb::get, url).status, 200);
  auto head = request(port(), http::verb::head, url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(peer.requestLog().back(), "HEAD " + contentPath);

  // 405 is kept for the exact content path with a wrong method; the loop below shows that a wrong
  // path gives 404 whatever the method.
  auto post = request(port(), http::verb::post, url, "x");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["Allow"], "GET, HEAD");
  EXPECT_EQ(request(port(), http::verb::delete_, url).status, 405);

  const std::string token = link->substr(3);
  // The path is compared as raw text: an upper-case id, an escaped slash or %61 for "a" is refused
  // even though it would decode or fold to the right path, and ".." is not resolved.
  const std::vector<std::string> refused = {*link,
                                            *link + "/",
                                            *link + contentPath + "/",
                                            *link + contentPath + "x",
                                            *link + "/api/v1/files/" + uuidUpper + "/content",
                                            *link + "/api/v1/files/1b4e28ba-2fa1-11d2-883f-0016d3cca427/content",
                                            *link + "/api/v1/files/" + uuid + "%2Fcontent",
                                            *link + "/%61pi/v1/files/" + uuid + "/content",
                                            "/h/" + token + "x" + contentPath,
                                            "/h/",
                                            "/h/../" + lb->pathToken() + "/api/v1/health"};
  for (const std::string& bad : refused) {
    auto r = request(port(), http::verb::get, bad);
    EXPECT_EQ(r.status, 404) << bad;
    auto p = request(port(), http::verb::post, bad, "x");
    EXPECT_EQ(p.status, 404) << bad;
  }
  // None of the refused requests reached the NAS.
  for (const auto& line : peer.requestLog()) EXPECT_NE(line.find(contentPath), std::string::npos) << line;
}

TEST_F(LoopbackFixture, HandoffRefusals) {
  EXPECT_EQ(lb->handoff("not-a-uuid", now() + hours(1)).error().text, "invalid file id");
  // An expiry equal to the current time already counts as past, and a missing one is refused the
  // same way.
  EXPECT_EQ(lb->handoff(uuid, now()).error().text, "expired");
  EXPECT_EQ(lb->handoff(uuid, now() - seconds(1)).error().text, "expired");
  EXPECT_EQ(lb->handoff(uuid, std::nullopt).error().text, "expired");
  // The braced spelling of a UUID is accepted as well.
  EXPECT_TRUE(lb->handoff("{" + uuid + "}", now() + seconds(1)).ok());
}

TEST_F(LoopbackFixture, ExpiryIsCappedAtFourHours) {
  auto link = lb->handoff(uuid, now() + hours(10));
  ASSERT_TRUE(link.ok());
  const std::string url = *link + "/api/v1/files/" + uuid + "/content";
  // The 10 hours asked for shrink to 14,400 s: the link still works at 14,399 s and is gone at
  // 14,400 s, so the end itself is excluded.
  nowSec += 4 * 3600 - 1;
  EXPECT_EQ(request(port(), http::verb::get, url).status, 200);
  nowSec += 1;
  EXPECT_EQ(request(port(), http::verb::get, url).status, 404);
  // The refused look-up also removed the entry.
  EXPECT_EQ(lb->linkCount(), 0u);
}

TEST_F(LoopbackFixture, OldestLinkIsDroppedAfter1024AndExpiredOnesDoNotCount) {
  std::vector<std::string> links;
  // One more than the cap of 1,024: adding the last link pushes out links[0] and leaves links[1]
  // to links[1024].
  for (int i = 0; i < 1025; ++i) links.push_back(*lb->handoff(uuid, now() + hours(1)));
  const std::string content = "/api/v1/files/" + uuid + "/content";
  EXPECT_EQ(request(port(), http::verb::get, links[0] + content).status, 404);
  EXPECT_EQ(request(port(), http::verb::get, links[1] + content).status, 200);
  EXPECT_EQ(lb->linkCount(), 1024u);

  // The 1,023 short links expire; the next link must not push out the one left.
  auto longLived = lb->handoff(uuid, now() + hours(3));
  EXPECT_EQ(request(port(), http::verb::get, links[1] + content).status, 404);  // pushed out by longLived
  EXPECT_EQ(request(port(), http::verb::get, links[2] + content).status, 200);
  nowSec += 2 * 3600;
  auto fresh = lb->handoff(uuid, now() + hours(1));
  ASSERT_TRUE(fresh.ok());
  // After two hours the one-hour links are past their expiry and longLived has an hour left.
  // Creating fresh clears the expired ones, leaving just these two.
  EXPECT_EQ(lb->linkCount(), 2u);
  EXPECT_EQ(request(port(), http::verb::get, *longLived + content).status, 200);
  EXPECT_EQ(request(port(), http::verb::get, *fresh + content).status, 200);
}

TEST_F(LoopbackFixture, FailedForwardingAnswers502WithEmptyBody) {
  // Closes the upstream under a running endpoint, which must still accept the request and answer
  // by itself.
  client->close();
  auto r = request(port(), http::verb::get, base() + "/api/v1/health");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(LoopbackFixture, CloseStopsTheListener) {
  const uint16_t p = port();
  EXPECT_EQ(request(p, http::verb::get, base() + "/api/v1/health").status, 200);
  lb->close();
  // Checks ok rather than a status, since without a listener there is no response to read.
  EXPECT_FALSE(request(p, http::verb::get, base() + "/api/v1/health").ok);
}

TEST_F(LoopbackFixture, ConnectionsPastTheCapAreClosedAtOnce) {
  // Long enough that none of the idle ones times out before the 65th arrives.
  serveWith(LoopbackLimits{.headerTimeout = std::chrono::seconds(2)});
  // Ties the literal 64s below to the default cap, which serveWith() above left unchanged.
  ASSERT_EQ(LoopbackLimits{}.maxConnections, 64u);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The clients connect before the endpoint accepts them, so wait until all 64 are counted;
  // otherwise the extra one might not be past the cap.
  ASSERT_TRUE(eventually([&] { return lb->connectionCount() == 64; })) << lb->connectionCount();

  RawClient extra(port());
  extra.send(healthRequest());
  // One second is shorter than the two-second header deadline, so a close seen here comes from the
  // cap and not from a timeout.
  EXPECT_TRUE(extra.closedWithin(std::chrono::seconds(1)));
  EXPECT_EQ(extra.received(), "");
  EXPECT_EQ(lb->connectionCount(), 64u);

  // The idle ones end at their deadline; then a proper request is served again.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(idle.begin(), idle.end(), [](auto& c) { return c->closedWithin(std::chrono::milliseconds(0)); });
  }));
  // The count may drop a little after the clients see the close, so it gets its own wait.
  ASSERT_TRUE(eventually([&] { return lb->connectionCount() == 0; }));
  auto health = request(port(), http::verb::get, base() + "/api/v1/health");
  ASSERT_TRUE(health.ok) << health.error;
  EXPECT_EQ(health.status, 200);
}

TEST_F(LoopbackFixture, ARequestHeadNotCompleteByTheDeadlineEndsTheConnection) {
  const auto deadline = std::chrono::milliseconds(300);
  serveWith(LoopbackLimits{.headerTimeout = deadline});
  // Lacks the final blank line, so the head stays unfinished.
  const std::string partial = "GET " + base() + "/api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::string first;  // sent at once
    bool trickle;       // then one more header byte every 20 ms, never ending the head
    bool answered;      // the first request is whole and gets its answer
  };
  const std::vector<Case> cases = {
      {"nothing sent", "", false, false},
      {"partial head", partial, false, false},
      {"head trickling in", partial + "X-Pad: ", true, false},
      {"idle after a kept-alive answer", healthRequest(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient conn(port());
    ASSERT_TRUE(conn.connected());
    const auto start = SteadyClock::now();
    if (!c.first.empty()) {
      ASSERT_TRUE(conn.send(c.first));
    }
    bool closed = false;
    // closedWithin() also paces the trickle at about 20 ms a byte, some 15 bytes before the 300 ms
    // deadline. Were the deadline restarted by each byte, the connection would stay open and the
    // 10 s stop would fail the case.
    while (!closed && SteadyClock::now() - start < std::chrono::seconds(10)) {
      if (c.trickle && !conn.send("a")) break;
      closed = conn.closedWithin(std::chrono::milliseconds(20));
    }
    // A failed send leaves the loop before the close has been read, so look once more.
    closed = closed || conn.closedWithin(std::chrono::milliseconds(0));
    EXPECT_TRUE(closed);
    EXPECT_GE(SteadyClock::now() - start, deadline);
    if (c.answered) {
      // rfind with position 0 matches only at the start, making this a prefix test.
      EXPECT_EQ(conn.received().rfind("HTTP/1.1 200", 0), 0u) << conn.received();
    } else {
      // A timed-out head ends the connection without any response, not even an error status.
      EXPECT_EQ(conn.received(), "");
    }
  }
  EXPECT_TRUE(eventually([&] { return lb->connectionCount() == 0; }));
}

TEST(PathEscapes, StandardForm) {
  // The slash stays as a separator, while "%" and "?" are escaped because they would otherwise
  // start an escape or a query.
  EXPECT_EQ(escapePath("/a b/c%?"), "/a%20b/c%25%3F");
  // Decoding loses the difference between an escaped and a plain slash: escaping "/a/b" again does
  // not bring back "%2F".
  EXPECT_EQ(*unescapePath("/a%2Fb"), "/a/b");
  EXPECT_FALSE(unescapePath("/a%2").has_value());
  EXPECT_FALSE(unescapePath("/a%zz").has_value());
}

}  // namespace
}  // namespace lkp
