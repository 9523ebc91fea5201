#include "p2p/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "network/encoding.h"
#include "network/random.h"

namespace lkp {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// Size of the upload buffer of a connection and the most body bytes read from upstream in one
// step.
constexpr size_t kChunk = 256 * 1024;

// Bytes that escapePath leaves as they are. routeRequest compares its output with the raw path, so
// changing this set changes which spellings of a handoff link are accepted.
bool keepInPath(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Through unsigned char, because tolower is undefined for negative values other than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects a lower-case name; "Connection" would not match.
bool isHopByHop(const std::string& lowerName) {
  static const char* names[] = {
      "connection", "keep-alive",         "proxy-connection",   "te", "trailer", "transfer-encoding",
      "upgrade",    "proxy-authenticate", "proxy-authorization"};
  for (const char* n : names)
    if (lowerName == n) return true;
  return false;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// Header names listed in Connection are hop-by-hop for this message too. The
// white space around a name may be tabs as well as spaces.
std::set<std::string> connectionTokens(const std::string& value) {
  std::set<std::string> out;
  std::string cur;
  // The added comma flushes the last name. "Keep-Alive,\tX-Foo " gives "keep-alive" and "x-foo",
  // and empty items are skipped.
  for (char c : value + ",") {
    if (c == ',') {
      while (!cur.empty() && isWhiteSpace(cur.back())) cur.pop_back();
      if (!cur.empty()) out.insert(lower(cur));
      cur.clear();
    } else if (!(cur.empty() && isWhiteSpace(c))) {
      cur.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Works in two passes because a Connection header may come after the fields it names. Host is left
// out since the HTTP/3 request carries its own :authority, and names are lowered as HTTP/3
// requires.
HeaderList forwardedRequestHeaders(const HeaderList& fields) {
  std::set<std::string> drop;
  for (const auto& [name, value] : fields)
    if (lower(name) == "connection") {
      auto t = connectionTokens(value);
      drop.insert(t.begin(), t.end());
    }
  HeaderList out;
  for (const auto& [rawName, value] : fields) {
    const std::string name = lower(rawName);
    if (isHopByHop(name) || drop.count(name) || name == "host") continue;
    out.emplace_back(name, value);
  }
  return out;
}

// Decides between a local error status and a target to forward. Paths under /h/ are handoff links,
// limited to one file and to GET or HEAD; paths under the path token reach the whole upstream.
LoopbackRoute routeRequest(const std::string& target, bool getOrHead, const std::string& pathToken,
                           const LinkLookup& lookup) {
  const auto q = target.find('?');
  const std::string rawPath = target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : target.substr(q);
  LoopbackRoute route;
  const std::string tokenPrefix = "/" + pathToken + "/";
  if (rawPath.rfind("/h/", 0) == 0) {
    auto decoded = unescapePath(rawPath);
    // Accepts one spelling per path: "/h/%61b" decodes to "/h/ab", which escapes to "/h/ab" and
    // not to the raw text, so it gets 404.
    if (!decoded || escapePath(*decoded) != rawPath) {
      route.localStatus = 404;
    } else {
      const std::string rest = decoded->substr(3);
      const std::string token = rest.substr(0, rest.find('/'));
      auto contentPath = lookup(token);
      // The full path must follow the token, so a link cannot be used for another path. Tested
      // before the method, so 405 is given only for a link that exists.
      if (!contentPath || *decoded != "/h/" + token + *contentPath) {
        route.localStatus = 404;
      } else if (!getOrHead) {
        route.localStatus = 405;
      } else {
        route.forwardTarget = *contentPath + query;
      }
    }
  } else if (rawPath.rfind(tokenPrefix, 0) == 0) {
    // The -1 keeps the slash after the token: with token "abc", "/abc/x?y=1" is cut at 4 and
    // becomes "/x?y=1".
    route.forwardTarget = target.substr(tokenPrefix.size() - 1);
  } else {
    route.localStatus = 404;
  }
  return route;
}

// Writes upper-case hex, so a space becomes "%20", and '%' itself becomes "%25".
std::string escapePath(const std::string& decoded) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : decoded) {
    if (keepInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> unescapePath(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Two characters must follow the '%'. In "a%4" i is 1 and the size 3, so 3 >= 3 fails; "%41"
    // passes and gives 4 * 16 + 1, the letter A.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Loopback::Loopback(H3Client& upstream, WallClock clock, Logger* logger, LoopbackLimits limits)
    : upstream_(upstream), clock_(std::move(clock)), logger_(logger), limits_(limits) {
  // An empty clock means real time; tests of expiry can pass their own.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

Loopback::~Loopback() { close(); }

// Opens the listening socket and starts the accept thread. Failures before the fd is stored close
// it by hand, because the Loopback does not own it until then.
Result<std::unique_ptr<Loopback>> Loopback::serve(H3Client& upstream, WallClock clock, Logger* logger,
                                                  LoopbackLimits limits) {
  std::unique_ptr<Loopback> lb(new Loopback(upstream, std::move(clock), logger, limits));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("p2p: loopback listen: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel picks a free port, and getsockname reads it back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, since ::close may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Error("p2p: loopback listen: " + why);
  }
  auto token = randomToken();
  if (!token) {
    ::close(fd);
    return Error("p2p: loopback: no entropy for the path token");
  }
  lb->listenFd_ = fd;
  lb->port_ = ntohs(addr.sin_port);
  lb->pathToken_ = *token;
  // Started last, because the thread and its workers read the fd and the token set above.
  lb->acceptThread_ = std::thread([p = lb.get()] { p->acceptLoop(); });
  return lb;
}

// Interrupts everything that may block, then joins. The accept thread goes first so that no new
// worker can appear, and the workers are joined without connMutex_, which they need in order to
// finish. The listening fd is closed only at the end, so its number cannot be reused while accept4
// still runs on it.
void Loopback::close() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(connMutex_);
    if (closing_ && workers_.empty() && !acceptThread_.joinable()) return;
    closing_ = true;
    // Wakes accept4, which then fails and ends the accept loop.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (TcpConn* c : openConns_) c->close();
    for (H3Stream* s : activeStreams_) s->cancel();
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(connMutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

// Joins workers that have set their done flag. The joins happen outside the lock, and are short
// because the flag is the last thing a worker sets.
void Loopback::reapFinished() {
  std::vector<Worker> done;
  {
    std::lock_guard lock(connMutex_);
    auto it = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); });
    std::move(it, workers_.end(), std::back_inserter(done));
    workers_.erase(it, workers_.end());
  }
  for (auto& w : done) w.thread.join();
}

void Loopback::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern a single call or connection, so the listener goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard lock(connMutex_);
      if (!closing_) orDefault(logger_).warn("p2p loopback proxy stopped", {{"err", std::strerror(errno)}});
      return;
    }
    // Called before taking connMutex_, which it locks itself.
    reapFinished();
    std::lock_guard lock(connMutex_);
    // A connection accepted while close() was sweeping openConns_ would be missed by it, so it is
    // dropped here.
    if (closing_) {
      ::close(fd);
      return;
    }
    // Past the cap the newest connection goes, so the ones being served keep going.
    if (openConns_.size() >= limits_.maxConnections) {
      ::close(fd);
      continue;
    }
    auto conn = TcpConn::adopt(fd);
    openConns_.insert(conn.get());
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, conn = std::move(conn), done] {
                          serveConnection(*conn);
                          {
                            std::lock_guard lock(connMutex_);
                            // Removed before the connection is destroyed, so close() does not
                            // follow a dangling pointer.
                            openConns_.erase(conn.get());
                          }
                          conn->close();
                          done->store(true);
                        }),
                        done});
  }
}

// Creates a temporary link to one file and returns "/h/" plus its token; the content path has to
// be appended to form a URL that routeRequest accepts. entries_ and order_ hold the same tokens,
// order_ with the oldest first.
Result<std::string> Loopback::handoff(const std::string& fileId,
                                      std::optional<std::chrono::system_clock::time_point> expiry) {
  auto uuid = canonicalUuid(fileId);
  if (!uuid) return Error("invalid file id");
  const auto now = clock_();
  if (!expiry || *expiry <= now) return Error("expired");
  // A later expiry is cut to kMaxHandoffLife from now.
  const auto expiresAt =
      std::min(*expiry, now + std::chrono::duration_cast<std::chrono::system_clock::duration>(kMaxHandoffLife));
  auto token = randomToken();
  if (!token) return Error("no entropy");
  std::lock_guard lock(linksMutex_);
  // Expired links do not count toward the limit.
  for (auto it = order_.begin(); it != order_.end();) {
    auto e = entries_.find(*it);
    if (e == entries_.end() || e->second.expiresAt <= now) {
      if (e != entries_.end()) entries_.erase(e);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
  // When full, the oldest link gives way to the new one.
  if (entries_.size() >= kMaxHandoffLinks && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  entries_[*token] = HandoffEntry{"/api/v1/files/" + *uuid + "/content", expiresAt};
  order_.push_back(*token);
  return "/h/" + *token;
}

// Returns the content path of a live link. An expired one is removed from both containers on the
// way, and a link expiring exactly now already counts as expired.
std::optional<std::string> Loopback::lookup(const std::string& token) {
  std::lock_guard lock(linksMutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.expiresAt > clock_()) return it->second.contentPath;
  entries_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), token), order_.end());
  return std::nullopt;
}

// May include expired links, which are removed only by handoff() or by a lookup of their token.
size_t Loopback::linkCount() const {
  std::lock_guard lock(linksMutex_);
  return entries_.size();
}

size_t Loopback::connectionCount() const {
  std::lock_guard lock(connMutex_);
  return openConns_.size();
}

namespace {
template <class Stream>
void writeStatus(Stream& sock, int status, unsigned version, bool keepAlive, boost::system::error_code& ec,
                 const char* allow = nullptr) {
  http::response<http::empty_body> res{static_cast<http::status>(status), version};
  if (allow) res.set(http::field::allow, allow);
  // An explicit zero length tells a client on a kept connection where the answer ends.
  res.content_length(0);
  res.keep_alive(keepAlive);
  http::write(sock, res, ec);
}
}  // namespace

void Loopback::serveConnection(TcpConn& sock) {
  boost::system::error_code ec;
  // Lives across requests, because a read may already pull in bytes of the next one.
  beast::flat_buffer buffer;
  std::vector<char> body(kChunk);
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    // Beast limits request bodies by default. Here they pass through in pieces of kChunk, so their
    // size does not matter for memory.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The whole head within the deadline: a trickle of bytes does not extend it.
    sock.setDeadline(SteadyClock::now() + limits_.headerTimeout);
    http::read_header(sock, buffer, parser, ec);
    if (ec) break;
    sock.setDeadline(SteadyTime::max());
    auto& req = parser.get();
    // Once the head is read, the parser is already done if no body follows.
    const bool hasBody = !parser.is_done();
    // Local answers leave an unread body behind, so the connection ends with them.
    const bool keepAlive = req.keep_alive() && !hasBody;

    const bool getOrHead = req.method() == http::verb::get || req.method() == http::verb::head;
    const LoopbackRoute route = routeRequest(std::string(req.target()), getOrHead, pathToken_,
                                             [this](const std::string& token) { return lookup(token); });
    if (route.localStatus) {
      writeStatus(sock, route.localStatus, req.version(), keepAlive, ec,
                  route.localStatus == 405 ? "GET, HEAD" : nullptr);
      if (ec || !keepAlive) break;
      continue;
    }

    HeaderList fields;
    for (const auto& f : req) fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    H3Request h3req;
    h3req.method = std::string(req.method_string());
    h3req.path = route.forwardTarget;
    h3req.headers = forwardedRequestHeaders(fields);
    h3req.hasBody = hasBody;
    auto stream = upstream_.open(h3req);
    {
      std::lock_guard lock(connMutex_);
      // A stream opened after close() went through activeStreams_ would not be cancelled by it,
      // and this worker could block for good.
      if (closing_) stream->cancel();
      activeStreams_.insert(stream.get());
    }
    // Must run on each way out before stream is destroyed, because close() uses the raw pointers
    // in activeStreams_.
    auto release = [&] {
      std::lock_guard lock(connMutex_);
      activeStreams_.erase(stream.get());
    };
    bool clientFailed = false;
    while (hasBody && !parser.is_done()) {
      req.body().data = body.data();
      req.body().size = body.size();
      http::read(sock, buffer, parser, ec);
      // need_buffer just means that the given buffer is full, not that the read failed.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        clientFailed = true;
        break;
      }
      // Beast leaves the unused space in size: with 200000 of 262144 bytes left over, 62144 were
      // read.
      const size_t n = body.size() - req.body().size;
      // A failed write is an upstream problem, so it does not count as clientFailed;
      // waitResponse() below decides between a response that already came and a 502.
      if (n && !stream->write(body.data(), n)) break;
    }
    if (clientFailed) {
      stream->cancel();
      release();
      break;
    }
    if (hasBody) stream->finishBody();

    int status = 0;
    HeaderList headers;
    if (!stream->waitResponse(status, headers)) {
      stream->cancel();
      release();
      // Still possible because nothing has been sent to the client for this request.
      writeStatus(sock, 502, req.version(), keepAlive, ec);
      if (ec || !keepAlive) break;
      continue;
    }
    http::response<http::buffer_body> res{static_cast<http::status>(status), req.version()};
    std::optional<uint64_t> length;
    std::set<std::string> drop;
    for (const auto& [k, v] : headers)
      if (k == "connection") {
        auto t = connectionTokens(v);
        drop.insert(t.begin(), t.end());
      }
    for (const auto& [k, v] : headers) {
      if (isHopByHop(k) || drop.count(k)) continue;
      if (k == "content-length") {
        try {
          // stoull throws on text without a leading number; the header is then dropped and the
          // body sent chunked.
          length = std::stoull(v);
        } catch (...) {
          continue;
        }
      }
      res.insert(k, v);
    }
    const bool head = req.method() == http::verb::head;
    // These responses end after their head, whatever Content-Length says.
    const bool noBody = head || status == 204 || status == 304 || (status >= 100 && status < 200);
    // Without a length, chunking marks the end of the body.
    if (!length && !noBody) res.chunked(true);
    res.keep_alive(keepAlive);
    res.body().data = nullptr;
    res.body().more = !noBody;
    http::response_serializer<http::buffer_body> sr{res};
    http::write_header(sock, sr, ec);
    bool ok = !ec;
    if (ok && !noBody) {
      std::string chunk;
      for (;;) {
        if (!stream->read(chunk, kChunk)) {
          ok = false;  // the link failed mid-body: the client sees a cut connection
          break;
        }
        if (chunk.empty()) break;
        res.body().data = chunk.data();
        res.body().size = chunk.size();
        res.body().more = true;
        http::write(sock, sr, ec);
        // The serializer has used up this chunk and wants the next, which is the normal case here.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
          ok = false;
          break;
        }
      }
      if (ok) {
        res.body().data = nullptr;
        res.body().size = 0;
        // Tells the serializer that the body is complete, so it can write the closing chunk.
        res.body().more = false;
        http::write(sock, sr, ec);
        ok = !ec;
      }
    }
    // Stops upstream from sending a body that nobody will read.
    if (!ok) stream->cancel();
    release();
    if (!ok || !keepAlive) break;
  }
}

}  // namespace lkp
