/*
 * Runs a blocking HTTP and WebSocket server on loopback, with one accept thread and a thread per
 * connection that handles a single request. An offer is recorded and given to the handler, whose
 * answer is queued in queued_ under the session id; the WebSocket thread for that id waits on cv_
 * and writes it out. The queue belongs to the session rather than the stream, so the answer may be
 * ready before the client connects. Settings, records and queues are guarded by mutex_. The
 * destructor shuts the sockets down to unblock the threads, then joins them.
 */
#include "fake_signal_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace lk::fakes::p2p {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct FakeSignalService::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  ssl::context ctx{ssl::context::tls_server};
  std::filesystem::path dir;
};

namespace {
// Splits ".../v1/signal/<key>/<rest>" into key and rest; false without the marker.
bool splitSignalPath(const std::string& target, std::string& key, std::string& rest, std::string& query) {
  std::string path = target;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  const std::string marker = "/v1/signal/";
  const auto at = path.find(marker);
  if (at == std::string::npos) return false;
  // For "/v1/signal/abc/ws?sid=7" this is "abc/ws", giving the key "abc" and the rest "/ws", which
  // keeps its slash; the query "sid=7" was cut off above.
  const auto after = path.substr(at + marker.size());
  const auto slash = after.find('/');
  if (slash == std::string::npos) return false;
  key = after.substr(0, slash);
  rest = after.substr(slash);
  return true;
}

std::string queryValue(const std::string& query, const std::string& name) {
  // Looking for "sid" in "role=client&sid=7", the first part ends at 11, the search goes on from
  // 12 and "7" is returned. Values are not percent-decoded, and a missing name gives the same
  // empty string as an empty value.
  size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const auto part = query.substr(pos, amp - pos);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = amp + 1;
  }
  return {};
}
}  // namespace

FakeSignalService::FakeSignalService(bool tls) : impl_(std::make_unique<Impl>()), tls_(tls) {
  std::random_device rd;
  // The random suffix keeps the directories of several instances apart.
  impl_->dir = std::filesystem::temp_directory_path() / ("lk-fake-signal-" + std::to_string(rd()));
  std::filesystem::create_directories(impl_->dir);
  if (tls_) {
    const TestKey caKey = TestKey::generate();
    CertOptions caOpts;
    caOpts.commonName = "Larkspen Test CA";
    caOpts.dnsNames = {};
    caOpts.isCa = true;
    const TestCert ca = makeCert(caKey, caOpts);
    CertOptions leafOpts;
    leafOpts.commonName = "127.0.0.1";
    leafOpts.dnsNames = {"localhost"};
    // baseUrl() names the host by its IP address, so the certificate has to list that address for
    // a client's host check to pass.
    leafOpts.ipAddresses = {"127.0.0.1"};
    const TestCert leaf = makeCert(TestKey::generate(), leafOpts, &ca);
    caFile_ = (impl_->dir / "ca.pem").string();
    // Only the authority's certificate is written out, for the client to trust; the leaf and its
    // key go straight into the TLS context.
    std::ofstream(caFile_) << ca.certPem;
    impl_->ctx.use_certificate_chain(net::buffer(leaf.certPem));
    impl_->ctx.use_private_key(net::buffer(leaf.keyPem), ssl::context::pem);
  }
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Port 0 lets the system choose a free port, which baseUrl() reads back from the acceptor.
  impl_->acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
  impl_->acceptor.listen();
  // Started last, because connections use the TLS context and the listening acceptor as soon as
  // the thread runs.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeSignalService::~FakeSignalService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down rather than closed: this wakes a blocked read, while the descriptor still belongs
    // to the thread that serves it.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // The shutdown wakes the blocking accept; the acceptor object itself belongs to the
  // accept thread until it has ended.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The accept thread has ended, so nothing is added any more. The joins happen outside the lock
    // because each serving thread takes it once more to leave openFds_.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::error_code fsEc;
  std::filesystem::remove_all(impl_->dir, fsEc);
}

std::string FakeSignalService::baseUrl() const {
  return std::string(tls_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeSignalService::setOfferHandler(OfferHandler h) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(h);
}
void FakeSignalService::setOfferStatus(int s) {
  std::lock_guard lock(mutex_);
  offerStatus_ = s;
}
void FakeSignalService::setDeleteStatus(int s) {
  std::lock_guard lock(mutex_);
  deleteStatus_ = s;
}
void FakeSignalService::refuseUpgrades(int status, int n) {
  std::lock_guard lock(mutex_);
  refuseStatus_ = status;
  refuseLeft_ = n;
}
void FakeSignalService::setPreludeMessages(std::vector<std::string> msgs) {
  std::lock_guard lock(mutex_);
  prelude_ = std::move(msgs);
}
void FakeSignalService::dropStreamsAfterPrelude(int n) {
  std::lock_guard lock(mutex_);
  dropLeft_ = n;
}
void FakeSignalService::queueMessage(const std::string& sid, const std::string& msg) {
  {
    std::lock_guard lock(mutex_);
    queued_[sid].push_back(msg);
  }
  // Streams of different sessions wait on the same condition variable, so all are woken and each
  // checks its own queue.
  cv_.notify_all();
}
std::vector<FakeSignalService::Offer> FakeSignalService::offers() const {
  std::lock_guard lock(mutex_);
  return offers_;
}
std::vector<FakeSignalService::Delete> FakeSignalService::deletes() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}
int FakeSignalService::upgradeAttempts() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}
std::vector<std::string> FakeSignalService::clientMessages() const {
  std::lock_guard lock(mutex_);
  return clientMessages_;
}

void FakeSignalService::acceptLoop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock(impl_->ioc);
    impl_->acceptor.accept(sock, ec);
    if (ec) return;
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the registration below, so the destructor either finds the
    // descriptor in openFds_ or the connection is dropped here.
    if (stopping_) return;
    // Releasing the raw descriptor lets the serving thread wrap it in a socket on its own
    // io_context.
    const int fd = sock.release(ec);
    openFds_.insert(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {
template <class Stream>
struct Session {
  // Reads one request; false when the connection ended.
  static bool readRequest(Stream& s, beast::flat_buffer& buf, http::request<http::string_body>& req) {
    boost::system::error_code ec;
    http::read(s, buf, req, ec);
    return !ec;
  }
};
}  // namespace

void FakeSignalService::serve(int fd) {
  net::io_context ioc;
  tcp::socket sock(ioc, tcp::v4(), fd);
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    openFds_.erase(fd);
  };
  // Generic over the stream, so plain and TLS connections share the same routing.
  auto run = [&](auto& stream) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(stream, buf, req, ec);
    if (ec) return;
    std::string key, rest, query;
    const std::string target(req.target());
    auto reply = [&](int status, const std::string& body) {
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = body;
      res.prepare_payload();
      res.keep_alive(false);
      http::write(stream, res, ec);
    };
    if (!splitSignalPath(target, key, rest, query)) return reply(404, "{}");
    if (websocket::is_upgrade(req) && rest == "/ws") {
      const std::string sid = queryValue(query, "sid");
      int refuse = 0;
      bool drop = false;
      std::vector<std::string> prelude;
      {
        std::lock_guard lock(mutex_);
        ++upgrades_;
        if (refuseLeft_ > 0) {
          --refuseLeft_;
          refuse = refuseStatus_;
        }
        // A refused upgrade does not use up a drop. With refuseUpgrades(503, 1) and
        // dropStreamsAfterPrelude(1), the first attempt gets 503, the second ends after the
        // prelude and the third stays open for the answer.
        if (dropLeft_ > 0 && !refuse) {
          --dropLeft_;
          drop = true;
        }
        prelude = prelude_;
      }
      // A configured refusal wins over the parameter check, which answers 400 for a wrong role or
      // a missing sid.
      if (refuse || queryValue(query, "role") != "client" || sid.empty()) return reply(refuse ? refuse : 400, "{}");
      websocket::stream<std::remove_reference_t<decltype(stream)>&> ws(stream);
      ws.accept(req, ec);
      if (ec) return;
      for (const auto& m : prelude) {
        ws.text(true);
        ws.write(net::buffer(m), ec);
        if (ec) return;
      }
      // The connection ends here without a WebSocket close frame, as a lost link would.
      if (drop) return;
      // The client must send nothing: any byte from it after the upgrade is noted.
      // (Peeking at the socket keeps this thread the stream's only user.)
      auto peerState = [fd]() {
        char probe;
        // MSG_PEEK leaves the byte in place and MSG_DONTWAIT returns at once. The result is 0 when
        // the peer has gone, 1 when bytes are waiting and -1 when the line is quiet.
        const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 ? 0 : n > 0 ? 1 : (errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0);
      };
      for (;;) {
        std::vector<std::string> out;
        const int peer = peerState();
        {
          std::unique_lock lock(mutex_);
          if (peer == 1) clientMessages_.push_back("<bytes after upgrade>");
          // Waiting bytes end the stream as well as a closed peer does, so a stream adds at most
          // one note.
          if (peer != -1) break;
          // The wait is limited to 20 ms because cv_ does not signal socket events; the loop has
          // to come round to look at the peer again.
          cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_ || !queued_[sid].empty(); });
          if (stopping_) break;
          // Swapping empties the queue, so a message goes out on one stream only, and the writes
          // below run without the lock.
          out.swap(queued_[sid]);
        }
        for (const auto& m : out) {
          ws.text(true);
          ws.write(net::buffer(m), ec);
          if (ec) break;
        }
        if (ec) break;
      }
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    const std::string sessions = "/sessions/";
    if (rest.rfind(sessions, 0) != 0) return reply(404, "{}");
    const std::string tail = rest.substr(sessions.size());
    // "/offer" has 6 characters, so the tail must be longer to hold a session id: "s1/offer" gives
    // "s1", while a bare "/offer" falls through to the 404.
    if (req.method() == http::verb::post && tail.size() > 6 && tail.substr(tail.size() - 6) == "/offer") {
      Offer offer{key, tail.substr(0, tail.size() - 6), req.body(), std::string(req[http::field::content_type])};
      OfferHandler handler;
      int status;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the status is looked at, so offers() also lists the refused ones.
        offers_.push_back(offer);
        handler = handler_;
        status = offerStatus_;
      }
      // A forced status skips the handler, so no answer is queued.
      if (status) return reply(status, "{}");
      if (handler) {
        // The handler runs without the lock, which queueMessage takes itself. The answer is queued
        // before the 201 goes out.
        if (auto answer = handler(offer)) queueMessage(offer.sessionId, *answer);
      }
      return reply(201, "{}");
    }
    // A tail with a further slash is not a plain session id and gets the 404.
    if (req.method() == http::verb::delete_ && tail.find('/') == std::string::npos) {
      int status;
      {
        std::lock_guard lock(mutex_);
        deletes_.push_back({key, tail});
        status = deleteStatus_;
      }
      return reply(status ? status : 204, "");
    }
    reply(404, "{}");
  };
  if (tls_) {
    // The TLS stream only refers to the socket, so the close at the end serves both kinds of
    // connection.
    ssl::stream<tcp::socket&> stream(sock, impl_->ctx);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) run(stream);
  } else {
    run(sock);
  }
  // Must precede the close: once closed, the number could be given to a new connection, and
  // erasing it then would remove the wrong entry.
  finish();
  boost::system::error_code ec;
  sock.close(ec);
}

}  // namespace lk::fakes::p2p
