/*
 * Runs an in-process HTTP/1.1 and WebSocket server on loopback, plain or over TLS, with routes and
 * faults that tests can change while it runs. A connection reads a head, then its body, finds the
 * best route, passes through admit() (which logs the request and picks a fault) and ends in
 * dispatch(), which stalls, breaks or answers the exchange. Each connection lives on its own
 * strand and is kept alive by its pending handlers, while the lists shared with test threads sit
 * in Impl behind one mutex. Stream handlers run on threads of their own and reach the socket by
 * posting to its strand. stop() first marks streams and WebSocket sessions closed, then joins the
 * server threads, and only after that touches sockets directly.
 */
#include "fakes/fake_http_server.h"

#include "fakes/fake_activity.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fakes/test_pki.h"

namespace lk::fakes {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Requests up to this size are taken whole (uploads in tests reach 1 GiB).
constexpr uint64_t kBodyLimit = 4ull << 30;
// Smaller bodies are not worth a watcher; nor would a short string's bytes stay where
// they were read when the body moves into the request.
constexpr uint64_t kWatchedBodyBytes = 64 * 1024;
// A streamed answer's writer waits while this much is queued.
constexpr size_t kMaxQueuedStreamBytes = 4u << 20;

// Set to true on the threads that run the io_context. StreamImpl::write() skips its wait for queue
// room there, because the waiting thread could be the one that has to drain the queue.
thread_local bool tlsOnServerThread = false;

// ASCII-style case folding for header names, methods and the bearer scheme. The casts to unsigned
// char are needed because std::tolower is undefined for negative values other than EOF.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The value of one hex digit, or -1 for another character, which percentDecode() uses to leave a
// malformed escape as it stands.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%41" to "A". An escape that is cut short or has a non-hex digit is copied through
// unchanged, so "%4" and "%zz" stay as they are. Only query strings turn '+' into a space; in a
// path it is an ordinary character.
std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Splits at '&' before decoding, so an encoded "%26" stays inside its value. "a=1&a=2&&b" gives
// a=1, a=2 and b with an empty value: repeated keys are kept, empty parts are skipped, and a key
// without '=' has an empty value.
std::multimap<std::string, std::string> parseQuery(std::string_view q) {
  std::multimap<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    // With no further '&', amp is npos and substr() takes the whole rest; the loop then ends
    // below.
    auto part = q.substr(0, amp);
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string key = percentDecode(part.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1), true);
      out.emplace(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// Splits a path that is still percent-encoded, so an encoded slash does not start a new segment.
// "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""} and "/" gives {""}; a trailing slash therefore
// makes a different path for matchRoute().
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  // Uses <= so that the empty segment after a trailing slash is produced too: for "/a/" the last
  // round starts at i == 3, the size of the path.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

// Selects which of a Route's handlers is set and how HttpConn::dispatch() runs it.
enum class RouteKind { plain, stream, websocket };

// One entry of either the route list or the body-watch list; a watch entry fills in watch and
// leaves the three handlers empty. segments is derived from pattern by Impl::addTo(). Entries are
// shared as pointers to const, so a request that already found its route keeps it when the route
// is replaced.
struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  RouteKind kind = RouteKind::plain;
  Handler plain;
  StreamHandler stream;
  WsHandler ws;
  BodyWatch watch;
};

// Score of a match, compared lexicographically: literal segments beat {name}, which
// beats {name*}; no value when the pattern does not match.
std::optional<std::vector<int>> matchRoute(const Route& r, const std::vector<std::string>& segs,
                                           std::map<std::string, std::string>& params) {
  // Segments score 2 for a literal, 1 for {name} and 0 for {name*}. For "/a/b", the pattern "/a/b"
  // scores {2, 2}, "/a/{x}" {2, 1} and "/a/{x*}" {2, 0}, so they win in that order.
  std::vector<int> score;
  // Collected apart from params, so a pattern that fails halfway leaves the caller's map
  // untouched.
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    const std::string& p = r.segments[i];
    bool isParam = p.size() >= 2 && p.front() == '{' && p.back() == '}';
    // A catch-all counts only as the last segment and takes everything from here on, slashes
    // included. It also matches nothing: "/a/{p*}" accepts "/a" with p empty.
    if (isParam && p.size() > 3 && p[p.size() - 2] == '*' && i + 1 == r.segments.size()) {
      std::string rest;
      for (size_t j = i; j < segs.size(); ++j) {
        if (j > i) rest += '/';
        rest += segs[j];
      }
      found[p.substr(1, p.size() - 3)] = percentDecode(rest, false);
      score.push_back(0);
      params = std::move(found);
      return score;
    }
    if (i >= segs.size()) return std::nullopt;
    if (isParam) {
      // A {name} needs a non-empty value, so "/a/{id}" does not match "/a/".
      if (segs[i].empty()) return std::nullopt;
      found[p.substr(1, p.size() - 2)] = percentDecode(segs[i], false);
      score.push_back(1);
    } else {
      // Literals are compared with the segment as it was sent, without decoding.
      if (p != segs[i]) return std::nullopt;
      score.push_back(2);
    }
  }
  // The pattern ran out first: "/a" must not match "/a/b".
  if (segs.size() != r.segments.size()) return std::nullopt;
  params = std::move(found);
  return score;
}

// key is what a test or route registered, with "*" for any method; method is what the request
// carried.
bool methodMatches(const std::string& key, const std::string& method) { return key == "*" || iequals(key, method); }

// 3 exact path, 2 pattern, 1 any path, 0 no match.
int pathMatchRank(const std::string& key, const HttpRequest& req, const std::string& pattern) {
  if (key == req.path || key == percentDecode(req.path, false)) return 3;
  if (!pattern.empty() && key == pattern) return 2;
  if (key == "*") return 1;
  return 0;
}

std::string statusReason(int status) {
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return reason.empty() ? std::string("Status") : std::string(reason);
}

// A chunk size as chunked encoding wants it, in hex without a prefix: 255 gives "ff", 4096 gives
// "1000".
std::string hexSize(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpRequest / HttpResponse

std::string HttpRequest::header(std::string_view name) const {
  // The first header of that name wins. A missing header and an empty one both give an empty
  // string; hasHeader() tells them apart.
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::optional<std::string> HttpRequest::queryValue(std::string_view name) const {
  // When a key is repeated, multimap::find may return any of its values; code that cares should
  // walk query itself.
  auto it = query.find(std::string(name));
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Throws on a body that is not JSON. Inside a plain route that is the short way to a 400, since
// runPlain() turns JSON exceptions into one.
nlohmann::json HttpRequest::json() const { return nlohmann::json::parse(body); }

std::string HttpRequest::bearerToken() const {
  std::string auth = header("authorization");
  // The scheme and its space take 7 characters, and the size test asks for at least one more:
  // "Bearer abc" gives "abc", while "Bearer " alone gives an empty token.
  if (auth.size() > 7 && iequals(std::string_view(auth).substr(0, 7), "bearer ")) return auth.substr(7);
  return {};
}

HttpResponse HttpResponse::json(int status, const nlohmann::json& body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::apiError(int status, std::string code, std::string message, std::string requestId) {
  return json(status,
              {{"error_code", std::move(code)}, {"message", std::move(message)}, {"request_id", std::move(requestId)}});
}

HttpResponse& HttpResponse::withHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Answers a stream route with a complete response. Giving Content-Length makes sendHead() choose a
// plain body instead of a chunked one. Returns false without writing when the head was already
// sent or the stream has ended.
bool ResponseStream::respond(const HttpResponse& response) {
  HeaderList headers = response.headers;
  headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  if (!sendHead(response.status, std::move(headers))) return false;
  bool ok = response.body.empty() || write(response.body);
  close();
  return ok;
}

// Formats one server-sent event. A data line cannot hold a newline, so the text is split: "a\nb"
// becomes "data: a", "data: b" and the blank line that ends the event. Empty data still gives one
// empty data line.
std::string sseEvent(std::string_view data, std::string_view event, std::string_view id) {
  std::string out;
  if (!event.empty()) out.append("event: ").append(event).append("\n");
  if (!id.empty()) out.append("id: ").append(id).append("\n");
  size_t start = 0;
  while (true) {
    auto nl = data.find('\n', start);
    out.append("data: ")
        .append(data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start))
        .append("\n");
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out.append("\n");
  return out;
}

void WebSocketSession::onMessage(MessageCallback cb) { onMessage_ = std::move(cb); }
void WebSocketSession::onClose(CloseCallback cb) { onClose_ = std::move(cb); }

void WebSocketSession::deliverMessage(const std::string& message) {
  if (onMessage_) onMessage_(*this, message);
}

// Calls the close callback at most once, however many paths report the end. The flag is set before
// the call, so a callback that leads back here does not run again.
void WebSocketSession::deliverClose() {
  if (closeDelivered_) return;
  closeDelivered_ = true;
  if (onClose_) onClose_(*this);
}

// ---------------------------------------------------------------------------
// Server state

class StreamImpl;
class WsFacade;

// An accepted socket, plain HTTP or WebSocket.
class Connection {
public:
  virtual ~Connection() = default;
  // Only once no server thread runs: the socket is touched off its strand.
  virtual void closeNow() = 0;
};

// The server's state, shared by the io_context threads, the stream threads and the test. The mutex
// guards the lists and counters declared below it; code that calls handlers or resumes requests
// does so after letting it go.
struct FakeHttpServer::Impl {
  Options options;
  std::string host;
  // Declared before the acceptor, which needs it to exist, and before the mutex, so it is
  // destroyed after both. Handlers still queued in it at that point may own connections.
  net::io_context ioc;
  std::optional<ssl::context> sslCtx;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  // Set once by stop(). Atomic because the accept handler reads it without the mutex.
  std::atomic<bool> stopped{false};

  // A fault and the keys it applies to. Setting a fault first erases one with the same method and
  // path, so a pair of keys has at most one entry.
  struct FaultEntry {
    std::string method, path;
    Fault fault;
  };
  // Keeps the pattern of the matched route next to the request, so tests can look requests up by
  // "/items/{id}" as well as by the real path.
  struct Logged {
    HttpRequest req;
    std::string pattern;
  };
  // A request stopped by a hold fault. resume holds a reference to the connection, which keeps its
  // socket open until release() or stop().
  struct Held {
    std::string method, path;
    std::function<void()> resume;
  };

  mutable std::mutex mutex;
  // Signalled when a request is logged and at the end of stop(); waitForRequest() sleeps on it.
  mutable std::condition_variable requestCv;
  std::vector<std::shared_ptr<const Route>> routes;
  std::vector<std::shared_ptr<const Route>> watches;  // of bodies while they arrive
  // How much of a body the log keeps; npos, the starting value, keeps bodies whole.
  size_t loggedBodyBytes = std::string::npos;
  std::vector<FaultEntry> faults;
  std::vector<Logged> log;
  std::vector<Held> held;
  std::vector<std::shared_ptr<void>> parked;  // silent connections
  std::vector<std::weak_ptr<StreamImpl>> streams;
  std::vector<std::weak_ptr<WsFacade>> sockets;  // WebSocket sessions
  // Every open socket, so stop() closes those waiting on a read, a write or a timer
  // too, not only when the io_context goes.
  std::vector<std::weak_ptr<Connection>> connections;
  std::vector<std::thread> streamThreads;
  // Request bodies between head and answer, and the highest number there has been at once.
  // bodyStarted() keeps both.
  int bodies = 0;
  int mostBodies = 0;

  void addRoute(Route r) { addTo(routes, std::move(r)); }
  void addWatch(Route r) { addTo(watches, std::move(r)); }

  // Registers an entry, replacing one with the same method and pattern. Methods are compared
  // exactly here, though requests are matched without regard to case.
  void addTo(std::vector<std::shared_ptr<const Route>>& list, Route r) {
    r.segments = splitPath(r.pattern);
    std::lock_guard lock(mutex);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& e) { return e->method == r.method && e->pattern == r.pattern; }),
               list.end());
    list.push_back(std::make_shared<const Route>(std::move(r)));
  }

  std::shared_ptr<const Route> findRoute(HttpRequest& req) const { return findIn(routes, req); }

  // The watcher of a body whose head just arrived, if a watch matches it.
  std::shared_ptr<BodyWatcher> watcherFor(HttpRequest head) const {
    {
      std::lock_guard lock(mutex);
      if (watches.empty()) return nullptr;
    }
    // findIn() takes the mutex itself, so the lock above must have ended. The watch callback also
    // runs without it and may call back into the server.
    auto watch = findIn(watches, head);
    return watch ? watch->watch(head) : nullptr;
  }

  // Picks the entry with the highest score among those whose method and pattern match, and fills
  // req.params from that one only. On equal scores the earlier registration stays. Takes the
  // mutex, so callers must not hold it.
  std::shared_ptr<const Route> findIn(const std::vector<std::shared_ptr<const Route>>& list, HttpRequest& req) const {
    auto segs = splitPath(req.path);
    std::lock_guard lock(mutex);
    std::shared_ptr<const Route> best;
    std::vector<int> bestScore;
    std::map<std::string, std::string> bestParams;
    for (const auto& r : list) {
      if (!methodMatches(r->method, req.method)) continue;
      std::map<std::string, std::string> params;
      auto score = matchRoute(*r, segs, params);
      if (!score) continue;
      // Vector comparison is lexicographic, so an early literal outweighs later ones: {2, 0} from
      // "/a/{x*}" beats {1, 2} from "/{x}/b" for the path "/a/b".
      if (!best || *score > bestScore) {
        best = r;
        bestScore = *score;
        bestParams = std::move(params);
      }
    }
    if (best) req.params = std::move(bestParams);
    return best;
  }

  // Under the lock: logs the request, takes the fault that applies (spending one of
  // its times) and, when it holds, parks the resume step — all in one step, so a
  // test that saw the request can release it.
  std::optional<Fault> admit(HttpRequest& req, const std::string& pattern,
                             const std::function<std::function<void()>(Fault)>& makeResume) {
    std::lock_guard lock(mutex);
    // Logged before a fault is chosen, so requests that are then held, dropped or left silent can
    // be seen by tests too.
    log.push_back({loggedCopy(req), pattern});
    int bestRank = 0;
    size_t bestIdx = 0;
    for (size_t i = 0; i < faults.size(); ++i) {
      if (!methodMatches(faults[i].method, req.method)) continue;
      int rank = pathMatchRank(faults[i].path, req, pattern);
      // Only a strictly higher rank replaces the choice. Among faults of equal rank the one set
      // first applies, and rank 0 means the path does not match.
      if (rank > bestRank) {
        bestRank = rank;
        bestIdx = i;
      }
    }
    std::optional<Fault> fault;
    if (bestRank > 0) {
      auto& entry = faults[bestIdx];
      // Copied before the count goes down, because the entry may be erased next. With times 2, the
      // first request leaves 1 and the second brings it to 0 and removes the fault; a negative
      // count never runs out.
      fault = entry.fault;
      if (entry.fault.times > 0 && --entry.fault.times == 0) faults.erase(faults.begin() + static_cast<long>(bestIdx));
      if (fault->hold && !fault->silent) {
        // The resumed request carries the rest of the fault without the hold, so it does not stop
        // again, but a delay, status or cut in the same fault still applies after release.
        Fault rest = *fault;
        rest.hold = false;
        held.push_back({req.method, req.path, makeResume(rest)});
      }
    }
    requestCv.notify_all();
    return fault;
  }

  // Under the lock: the request as the log keeps it (its body cut to the limit, no
  // watcher), without copying a body that does not stay whole.
  HttpRequest loggedCopy(HttpRequest& req) const {
    // The body and watcher are taken out before req is copied and put back afterwards, so copying
    // the struct does not copy a large body. Moving it out and back also leaves the bytes where
    // the watcher was shown them.
    std::string body = std::move(req.body);
    std::shared_ptr<BodyWatcher> watcher = std::move(req.watcher);
    HttpRequest copy = req;
    copy.body = body.size() > loggedBodyBytes ? body.substr(0, loggedBodyBytes) : body;
    req.body = std::move(body);
    req.watcher = std::move(watcher);
    return copy;
  }

  bool keyMatches(const std::string& method, const std::string& path, const Logged& l) const {
    return methodMatches(method, l.req.method) && pathMatchRank(path, l.req, l.pattern) > 0;
  }

  // Held requests match by exact path (encoded or decoded), by pattern, or "*".
  static bool heldMatches(const std::string& method, const std::string& path, const Held& h) {
    if (!methodMatches(method, h.method)) return false;
    if (path == "*" || path == h.path || path == percentDecode(h.path, false)) return true;
    // Treats the given path as a route pattern and matches the held path against it, so
    // "/items/{id}" finds a held "/items/7".
    Route probe;
    probe.segments = splitPath(path);
    std::map<std::string, std::string> ignored;
    return matchRoute(probe, splitPath(h.path), ignored).has_value();
  }

  int release(const std::string& method, const std::string& path) {
    // The resume steps are collected under the lock and run after it, so neither they nor the
    // connection references they drop run with the mutex held. Returns how many requests were let
    // go, which is 0 when nothing matches.
    std::vector<std::function<void()>> resumes;
    {
      std::lock_guard lock(mutex);
      for (auto it = held.begin(); it != held.end();) {
        if (heldMatches(method, path, *it)) {
          resumes.push_back(std::move(it->resume));
          it = held.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& r : resumes) r();
    return static_cast<int>(resumes.size());
  }

  // Holds the last reference a silent connection needs: with no read or write pending, it would
  // otherwise be destroyed and its socket closed.
  void park(std::shared_ptr<void> conn) {
    std::lock_guard lock(mutex);
    parked.push_back(std::move(conn));
  }

  void startStreamThread(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    // stop() sets the flag before it takes the mutex to copy the streams. So if the flag is still
    // clear here, the stream, remembered just before, will be in that copy and get marked closed,
    // and its thread can be joined.
    if (stopped) return;
    streamThreads.emplace_back(std::move(fn));
  }

  // Adds to a list of live objects, forgetting the ones that went.
  template <class T>
  void remember(std::vector<std::weak_ptr<T>>& list, std::shared_ptr<T> item) {
    std::lock_guard lock(mutex);
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    list.push_back(std::move(item));
  }

  // Counts one request body from its head to its answer (or the connection's end).
  std::shared_ptr<void> bodyStarted() {
    std::lock_guard lock(mutex);
    mostBodies = std::max(mostBodies, ++bodies);
    // A shared_ptr runs its deleter even for a null pointer, so the token is just a counter that
    // goes down when the last copy goes. The deleter locks the mutex, so a token must not be
    // dropped by code that already holds it.
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard inner(mutex);
      --bodies;
    });
  }

  // The mid-body drop that applies to a request whose head just arrived (spending one
  // of its times); the request is logged then.
  std::optional<int64_t> takeBodyDrop(const std::string& method, const std::string& target) {
    // Only the head has arrived, so this stand-alone request has just what matching needs; it is
    // logged without headers and body.
    HttpRequest req;
    req.method = method;
    req.target = target;
    req.path = target.substr(0, target.find('?'));
    // findRoute() locks the mutex, so it has to come before the lock below.
    auto route = findRoute(req);
    const std::string pattern = route ? route->pattern : std::string();
    std::lock_guard lock(mutex);
    int bestRank = 0;
    size_t bestIdx = 0;
    for (size_t i = 0; i < faults.size(); ++i) {
      // Faults without a body drop are left for admit(). A request that is dropped here never gets
      // that far, so it is logged and its fault is spent once.
      if (faults[i].fault.dropAfterBodyBytes < 0 || !methodMatches(faults[i].method, method)) continue;
      const int rank = pathMatchRank(faults[i].path, req, pattern);
      if (rank > bestRank) {
        bestRank = rank;
        bestIdx = i;
      }
    }
    if (bestRank == 0) return std::nullopt;
    auto& entry = faults[bestIdx];
    const int64_t bytes = entry.fault.dropAfterBodyBytes;
    if (entry.fault.times > 0 && --entry.fault.times == 0) faults.erase(faults.begin() + static_cast<long>(bestIdx));
    log.push_back({req, pattern});
    requestCv.notify_all();
    return bytes;
  }

  std::optional<HttpResponse> control(const HttpRequest& req);
  void doAccept();
  void stop();
};

// ---------------------------------------------------------------------------
// Streams

class ConnBase : public Connection {
public:
  // Both calls may come from any thread: they post to the connection's strand. done runs there
  // once the data was written or given up, so the stream can count its queue down.
  virtual void postRaw(std::string data, std::function<void()> done) = 0;
  virtual void postFinish(bool abort) = 0;
};

// The side of a stream that the route's handler holds. It keeps its own state under m_ and refers
// to the connection weakly, as the connection does to it, so neither keeps the other alive. Once
// ended_ is set it stays set, and later writes return false.
class StreamImpl : public ResponseStream, public std::enable_shared_from_this<StreamImpl> {
public:
  // cutAfter >= 0: the body ends in a cut after that many bytes (Fault::cutAfterBytes).
  StreamImpl(std::weak_ptr<ConnBase> conn, int64_t cutAfter) : conn_(std::move(conn)), cutLeft_(cutAfter) {}

  bool sendHead(int status, HeaderList headers) override {
    std::unique_lock lock(m_);
    if (ended_ || headSent_) return false;
    return sendHeadLocked(lock, status, headers);
  }

  bool write(std::string chunk) override {
    std::unique_lock lock(m_);
    if (ended_) return false;
    // A write without a head sends a plain 200 first, with no headers of its own, which makes the
    // body chunked.
    if (!headSent_ && !sendHeadLocked(lock, 200, {})) return false;
    if (chunk.empty()) return true;  // an empty chunk would end a chunked body
    if (!tlsOnServerThread) {
      // Checked before the chunk is added, so the queue can pass the limit by one chunk.
      // markClosed() sets ended_ and wakes this wait, which lets a handler blocked here leave when
      // the client goes or the server stops.
      cv_.wait(lock, [&] { return ended_ || queued_ < kMaxQueuedStreamBytes; });
      if (ended_) return false;
    }
    // With 10 bytes allowed, a chunk of 4 leaves 6; a following chunk of 8 is shortened to 6 and
    // ends the stream. A chunk that fits exactly is not a cut: the count becomes 0 and the next
    // non-empty chunk ends it. The count is of body bytes, taken before chunk framing is added.
    const bool cut = cutLeft_ >= 0 && chunk.size() > static_cast<uint64_t>(cutLeft_);
    if (cut) {
      chunk.resize(static_cast<size_t>(cutLeft_));
    } else if (cutLeft_ >= 0) {
      cutLeft_ -= static_cast<int64_t>(chunk.size());
    }
    bool queued = true;
    if (!chunk.empty()) {
      if (chunked_) chunk = hexSize(chunk.size()) + "\r\n" + chunk + "\r\n";
      queued = enqueueLocked(std::move(chunk));
    }
    if (!cut || !queued) return queued;
    // What is queued goes out, then the connection closes: no end of a chunked body.
    endLocked();
    if (auto c = conn_.lock()) c->postFinish(false);
    return false;
  }

  void close() override {
    std::unique_lock lock(m_);
    if (ended_) return;
    // A stream closed without a write still gives a complete answer: a 200 with an empty body.
    if (!headSent_) sendHeadLocked(lock, 200, {});
    // The zero-sized chunk tells the client that the body is complete. A cut leaves it out, so the
    // client can tell the two apart.
    if (chunked_) enqueueLocked("0\r\n\r\n");
    endLocked();
    if (auto c = conn_.lock()) c->postFinish(false);
  }

  // Ends the stream and closes the socket without waiting for what is still queued, unlike
  // close().
  void abort() override {
    std::unique_lock lock(m_);
    if (ended_) return;
    endLocked();
    if (auto c = conn_.lock()) c->postFinish(true);
  }

  bool closed() const override {
    std::lock_guard lock(m_);
    return ended_;
  }

  // True when the stream ended within the time, false on timeout. A handler can use it to pause
  // between events and still notice the end.
  bool waitClosed(int timeoutMs) const override {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended_; });
  }

  // The client went away, the socket failed, or the server stops.
  void markClosed() {
    std::lock_guard lock(m_);
    endLocked();
  }

private:
  void endLocked() {
    ended_ = true;
    cv_.notify_all();
  }

  // The caller must hold m_, as the unused lock parameter shows. The body is chunked unless the
  // headers give a Content-Length.
  bool sendHeadLocked(std::unique_lock<std::mutex>&, int status, const HeaderList& headers) {
    headSent_ = true;
    bool hasLength = false;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusReason(status) + "\r\n";
    for (const auto& [k, v] : headers) {
      if (iequals(k, "content-length")) hasLength = true;
      // The stream decides the framing and always closes the connection afterwards, so these two
      // headers from a route are left out rather than sent twice.
      if (iequals(k, "transfer-encoding") || iequals(k, "connection")) continue;
      head.append(k).append(": ").append(v).append("\r\n");
    }
    chunked_ = !hasLength;
    if (chunked_) head.append("Transfer-Encoding: chunked\r\n");
    head.append("Connection: close\r\n\r\n");
    return enqueueLocked(std::move(head));
  }

  bool enqueueLocked(std::string data) {
    auto c = conn_.lock();
    // The connection object is gone, so nothing can be sent any more; the stream ends here as if
    // the client had left.
    if (!c) {
      endLocked();
      return false;
    }
    size_t n = data.size();
    queued_ += n;
    // Weak, so data waiting in the connection's queue does not keep the stream alive. The callback
    // locks m_, which the caller holds now; that works because postRaw() posts and never runs it
    // inline.
    std::weak_ptr<StreamImpl> weak = weak_from_this();
    c->postRaw(std::move(data), [weak, n] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->m_);
        self->queued_ -= n;
        self->cv_.notify_all();
      }
    });
    return true;
  }

  std::weak_ptr<ConnBase> conn_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool headSent_ = false;
  bool ended_ = false;
  bool chunked_ = true;
  size_t queued_ = 0;
  int64_t cutLeft_;  // body bytes still allowed before the cut; -1 = no cut
};

// ---------------------------------------------------------------------------
// WebSockets

class WsConnBase : public Connection {
public:
  virtual void postSend(std::string data, bool binary) = 0;
  virtual void postClose(int code, std::string reason) = 0;
  virtual void postAbort() = 0;
};

// The session object that handlers and tests keep. It passes calls on to the connection's strand
// and does nothing once the connection is gone or closed_ is set, so it may outlive both the
// socket and the server.
class WsFacade : public WebSocketSession {
public:
  WsFacade(HttpRequest req, std::weak_ptr<WsConnBase> conn) : req_(std::move(req)), conn_(std::move(conn)) {}
  void send(std::string text) override {
    withLive([&](WsConnBase& c) { c.postSend(std::move(text), false); });
  }
  void sendBinary(std::string bytes) override {
    withLive([&](WsConnBase& c) { c.postSend(std::move(bytes), true); });
  }
  void close(int code, std::string reason) override {
    withLive([&](WsConnBase& c) { c.postClose(code, std::move(reason)); });
  }
  void abort() override {
    withLive([](WsConnBase& c) { c.postAbort(); });
  }
  bool closed() const override { return closed_; }
  const HttpRequest& request() const override { return req_; }

  void message(const std::string& m) { deliverMessage(m); }
  // Server stop: later calls from the test do nothing. Waits for a call that is
  // posting right now, so none reaches the io_context once stop() goes on.
  void markClosed() {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  void ended() {
    // Marked first, so inside the close callback closed() is already true and a send() has no
    // effect.
    markClosed();
    deliverClose();
  }

private:
  // Under the lock, so the post cannot overlap markClosed(). Posting never runs a
  // handler inline, so a callback on a server thread may call in too.
  template <class F>
  void withLive(F&& post) {
    std::lock_guard lock(m_);
    if (closed_) return;
    if (auto c = conn_.lock()) post(*c);
  }
  HttpRequest req_;
  std::weak_ptr<WsConnBase> conn_;
  std::mutex m_;
  // Written under m_, but atomic so that closed() can be read without the lock.
  std::atomic<bool> closed_{false};
};

// Drives one WebSocket after the HTTP upgrade. Its members are used on the stream's strand, so
// they need no lock. Writes go through a queue because Beast allows one write at a time on a
// WebSocket; a read stays pending alongside them.
template <class Stream>
class WsConn : public WsConnBase, public std::enable_shared_from_this<WsConn<Stream>> {
public:
  WsConn(Stream&& stream, FakeHttpServer::Impl& srv) : ws_(std::move(stream)), srv_(srv) {}

  void accept(http::request<http::string_body> req, HttpRequest ours, WsHandler handler) {
    facade_ = std::make_shared<WsFacade>(std::move(ours), this->weak_from_this());
    srv_.remember(srv_.sockets, facade_);
    srv_.remember<Connection>(srv_.connections, this->shared_from_this());
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(64u << 20);
    auto self = this->shared_from_this();
    ws_.async_accept(req, [self, handler = std::move(handler)](error_code ec) {
      if (ec) {
        self->facade_->ended();
        return;
      }
      try {
        // The handler runs before the first read starts, so callbacks it sets see the first
        // message. If it throws, the socket is closed and no reading begins.
        handler(self->facade_);
      } catch (const std::exception&) {
        self->postAbort();
        return;
      }
      self->doRead();
    });
  }

  void postSend(std::string data, bool binary) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), data = std::move(data), binary]() mutable {
      // Nothing is queued after a close was asked for. Messages queued before it are still sent,
      // ahead of the close frame.
      if (self->closing_) return;
      self->outq_.emplace_back(std::move(data), binary);
      if (!self->writing_) self->writeNext();
    });
  }

  void postClose(int code, std::string reason) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)]() mutable {
      if (self->closing_) return;
      self->closing_ = true;
      self->closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
      if (!self->writing_) self->writeNext();
    });
  }

  void postAbort() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
  }

  // Closes the TCP socket without a close frame, so the peer sees the connection break. Reached
  // through postAbort() on the strand, or from stop() when no server thread runs.
  void closeNow() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

private:
  void doRead() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, size_t) {
      // A close frame from the client arrives as an error too, so ordinary and broken endings both
      // report through ended().
      if (ec) {
        self->facade_->ended();
        return;
      }
      // Copied out and the buffer emptied before the callback, so the next read starts with an
      // empty buffer.
      std::string message = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->facade_->message(message);
      self->doRead();
    });
  }

  void writeNext() {
    if (outq_.empty()) {
      writing_ = false;
      // The close frame waits until the queue is empty. closeSent_ keeps it to one, and writing_
      // stays true meanwhile because closing also writes.
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        writing_ = true;
        ws_.async_close(closeReason_, [self = this->shared_from_this()](error_code) { self->writing_ = false; });
      }
      return;
    }
    writing_ = true;
    // Sets the frame type for the next write from the queued flag, since text and binary messages
    // may alternate.
    ws_.text(!outq_.front().second);
    ws_.async_write(net::buffer(outq_.front().first), [self = this->shared_from_this()](error_code ec, size_t) {
      self->outq_.pop_front();
      if (ec) {
        self->outq_.clear();
        self->writing_ = false;
        return;
      }
      self->writeNext();
    });
  }

  websocket::stream<Stream> ws_;
  FakeHttpServer::Impl& srv_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WsFacade> facade_;
  // Message and binary flag. A deque, because the write in flight points into the front element,
  // and push_back on a deque leaves references to existing elements valid.
  std::deque<std::pair<std::string, bool>> outq_;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  websocket::close_reason closeReason_;
};

// ---------------------------------------------------------------------------
// HTTP connections

template <class Stream>
class HttpConn : public ConnBase, public std::enable_shared_from_this<HttpConn<Stream>> {
  // A stream that is not the bare TCP one needs a handshake before the first read.
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
  template <class... Args>
  HttpConn(FakeHttpServer::Impl& srv, std::string remote, uint16_t remotePort, Args&&... args)
      : srv_(srv), stream_(std::forward<Args>(args)...), remote_(std::move(remote)), remotePort_(remotePort) {}

  // Must be called on an object owned by a shared_ptr. Each handler captures that pointer, and the
  // connection is destroyed when the last handler ends without starting another.
  void start() {
    srv_.remember<Connection>(srv_.connections, this->shared_from_this());
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        self->busy_.emplace();
        self->stream_.async_handshake(ssl::stream_base::server, [self](error_code ec) {
          // Waiting for the first request is idleness, so the handshake's count ends whether or
          // not it worked. After a failed handshake nothing else is started and the connection
          // goes.
          self->busy_.reset();
          if (!ec) self->doRead();
        });
      } else {
        self->doRead();
      }
    });
  }

  void postRaw(std::string data, std::function<void()> done) override {
    net::post(stream_.get_executor(),
              [self = this->shared_from_this(), data = std::move(data), done = std::move(done)]() mutable {
                self->outq_.emplace_back(std::move(data), std::move(done));
                if (!self->writing_) self->writeNext();
              });
  }

  void postFinish(bool abort) override {
    net::post(stream_.get_executor(), [self = this->shared_from_this(), abort] {
      if (abort) {
        self->failStream();
        return;
      }
      // Lets queued data out first: if a write is running, writeNext() sees the flag when the
      // queue is empty and finishes then.
      self->finishing_ = true;
      if (!self->writing_) self->finishNow();
    });
  }

  void closeNow() override {
    if (!handedOver_) closeSocket(true);  // a moved-from TLS stream has no socket
  }

private:
  // One request on its way through dispatch(), copyable so that a held request can be stored and
  // continued later with its own fault and route.
  struct Ctx {
    HttpRequest req;
    std::shared_ptr<const Route> route;
    std::optional<Fault> fault;
    bool keepAlive = true;
  };

  void doRead() {
    direct_ = false;
    // A parser handles one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(64 * 1024);
    http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) {
        self->readFailed(ec);
        return;
      }
      // A request has come: worked on until its answer is written.
      self->busy_.emplace();
      auto& head = self->parser_->get();
      const std::string target(head.target());
      // Control requests take no part in body counts, faults or the log, so a test can steer the
      // server even when a fault matches "*".
      if (target.rfind("/__control/", 0) != 0) {
        const bool hasBody = head.chunked() || (head.has_content_length() && self->parser_->content_length() &&
                                                *self->parser_->content_length() > 0);
        // The token counts from here until the answer is written or the socket closed, including
        // time spent held by a fault.
        if (hasBody) self->body_ = self->srv_.bodyStarted();
        const auto drop = self->srv_.takeBodyDrop(std::string(head.method_string()), target);
        if (drop) {
          self->dropAfter(*drop);
          return;
        }
      }
      // curl and others wait for this before sending a large body.
      if (iequals(std::string(self->parser_->get()[http::field::expect]), "100-continue")) {
        // The shared string is captured by the handler so that its bytes outlive the asynchronous
        // write.
        auto go = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        net::async_write(self->stream_, net::buffer(*go), [self, go](error_code wec, size_t) {
          if (wec)
            self->closeSocket(true);
          else
            self->readBody();
        });
        return;
      }
      self->readBody();
    });
  }

  // Reads `left` more bytes of the body (those already buffered count), then resets.
  void dropAfter(int64_t left) {
    // With 1000 bytes to take and 200 already read along with the head, 800 remain. A read of 500
    // then leaves 300, and the next read that brings at least that many closes the socket. A limit
    // of 0 closes at once.
    left -= static_cast<int64_t>(buffer_.size());
    if (left <= 0) {
      closeSocket(true);
      return;
    }
    auto chunk = std::make_shared<std::array<char, 64 * 1024>>();
    stream_.async_read_some(net::buffer(*chunk),
                            [self = this->shared_from_this(), chunk, left](error_code ec, size_t n) {
                              if (ec || static_cast<int64_t>(n) >= left) {
                                self->closeSocket(true);
                                return;
                              }
                              // These bytes were counted above and must not be subtracted again in
                              // the next round.
                              self->buffer_.clear();
                              self->dropAfter(left - static_cast<int64_t>(n));
                            });
  }

  void readBody() {
    // A request without a body is complete once its head is parsed.
    if (parser_->is_done()) {
      handle();
      return;
    }
    if (!parser_->get().chunked() && parser_->content_length()) {
      readWholeBody(*parser_->content_length());
      return;
    }
    // Beast reads no more than the buffer's free room, which the header left at a few
    // KiB: a large body then took one small read (and one hand-off) per few KiB.
    constexpr std::size_t kBodyReadRoom = 64 * 1024;
    if (buffer_.capacity() - buffer_.size() < kBodyReadRoom) buffer_.reserve(buffer_.size() + kBodyReadRoom);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec)
        self->readFailed(ec);
      else
        self->handle();
    });
  }

  // A body of known length goes from the socket straight into one buffer of that
  // length, in reads as large as the socket has (Beast's own stop at its buffer's free
  // room), a watcher told of each run as it lands.
  void readWholeBody(uint64_t length) {
    if (length > kBodyLimit) {
      readFailed(http::error::body_limit);
      return;
    }
    direct_ = true;
    // Sized once, up front, so the bytes do not move while reads and a watcher refer to them.
    directBody_.resize(static_cast<size_t>(length));
    // Part of the body may have come with the head. For a length of 10 with 14 bytes buffered, 10
    // are taken and the other 4 stay in buffer_ for the next request.
    const size_t have = std::min(buffer_.size(), directBody_.size());
    net::buffer_copy(net::buffer(directBody_.data(), have), buffer_.data(), have);
    buffer_.consume(have);
    directGot_ = have;
    const std::string target(parser_->get().target());
    if (length >= kWatchedBodyBytes && target.rfind("/__control/", 0) != 0) {
      try {
        watcher_ = srv_.watcherFor(requestOf(parser_->get()));
      } catch (const std::exception&) {
        watcher_.reset();  // the body is still read; the handler decides
      }
    }
    if (watcher_ && have > 0) watcher_->received(std::string_view(directBody_.data(), have));
    readDirect();
  }

  void readDirect() {
    // Reads continue until the announced length is reached and never ask for more, so bytes of a
    // following request are left in the socket.
    if (directGot_ == directBody_.size()) {
      handle();
      return;
    }
    stream_.async_read_some(net::buffer(directBody_.data() + directGot_, directBody_.size() - directGot_),
                            [self = this->shared_from_this()](error_code ec, size_t n) {
                              if (ec) {
                                self->readFailed(ec);
                                return;
                              }
                              const size_t from = self->directGot_;
                              // Advanced before the watcher is told, while from still marks where
                              // this run began.
                              self->directGot_ += n;
                              if (self->watcher_ && n > 0)
                                self->watcher_->received(std::string_view(self->directBody_.data() + from, n));
                              self->readDirect();
                            });
  }

  // The request as routes see it, from its head (no body yet).
  HttpRequest requestOf(const http::request<http::string_body>& message) const {
    HttpRequest req;
    req.method = std::string(message.method_string());
    req.target = std::string(message.target());
    // "/a?x=1" gives path "/a" and query x=1. Without a '?', q is npos and the path is the whole
    // target. The path stays percent-encoded; matchRoute() decodes the parameters.
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = parseQuery(std::string_view(req.target).substr(q + 1));
    for (const auto& f : message) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.remoteAddress = remote_;
    req.remotePort = remotePort_;
    return req;
  }

  void readFailed(error_code ec) {
    // An oversized body is answered before the connection closes, since its rest was not read and
    // could not be told from a next request. Other errors, such as the client closing an idle
    // connection, just close the socket.
    if (ec == http::error::body_limit)
      writeResponse(HttpResponse::apiError(413, "VALIDATION_BODY_TOO_LARGE", "Body too large"), false);
    else
      closeSocket(true);
  }

  void handle() {
    // Kept as a member because upgrade() needs the original message for the WebSocket handshake.
    beastReq_ = parser_->release();
    HttpRequest req = requestOf(beastReq_);
    // A body of known length was read past the parser, into directBody_; a chunked one is in the
    // parser's message.
    req.body = direct_ ? std::move(directBody_) : std::move(beastReq_.body());
    direct_ = false;
    req.watcher = std::move(watcher_);
    bool keepAlive = beastReq_.keep_alive();

    if (req.path.rfind("/__control/", 0) == 0) {
      // The built-in endpoints come first, then plain routes that a test registered under the same
      // prefix. Neither is logged or subject to faults.
      auto answer = srv_.control(req);
      if (!answer) {
        auto route = srv_.findRoute(req);
        answer = route && route->kind == RouteKind::plain
                     ? runPlain(*route, req)
                     : HttpResponse::apiError(404, "NOT_FOUND", "No such control endpoint");
      }
      writeResponse(std::move(*answer), keepAlive);
      return;
    }

    Ctx ctx;
    ctx.route = srv_.findRoute(req);
    ctx.keepAlive = keepAlive;
    std::string pattern = ctx.route ? ctx.route->pattern : std::string();
    auto self = this->shared_from_this();
    // Runs inside admit() with the server's mutex held, so it only copies the request and builds
    // the step. The step posts to the strand because release() is called from another thread.
    ctx.fault = srv_.admit(req, pattern, [&](Fault rest) -> std::function<void()> {
      Ctx resumed{req, ctx.route, rest, keepAlive};
      return [self, resumed] { net::post(self->stream_.get_executor(), [self, resumed] { self->dispatch(resumed); }); };
    });
    ctx.req = std::move(req);
    dispatch(std::move(ctx));
  }

  // Applies the fault in a fixed order and then the route: silent, hold, delay, drop, fixed
  // status. A delay can thus come before a drop or a status, while silent overrides all the
  // others. Held and delayed requests come back through here with that part of the fault removed.
  void dispatch(Ctx ctx) {
    const int64_t cut = ctx.fault ? ctx.fault->cutAfterBytes : -1;
    if (ctx.fault) {
      Fault& f = *ctx.fault;
      // A deliberate stall is not work in progress.
      if (f.silent || f.hold || f.delayMs > 0) busy_.reset();
      if (f.silent) {
        srv_.park(this->shared_from_this());
        return;
      }
      if (f.hold) return;  // parked by admit(); the resume step comes back here
      if (f.delayMs > 0) {
        auto timer = std::make_shared<net::steady_timer>(stream_.get_executor());
        timer->expires_after(std::chrono::milliseconds(f.delayMs));
        // Cleared so that the second pass goes on instead of waiting again. It has to happen
        // before ctx is moved into the handler, as f refers into it.
        f.delayMs = 0;
        // The handler owns the timer; without that reference the timer would be destroyed on
        // return and the wait cancelled.
        timer->async_wait([self = this->shared_from_this(), timer, ctx = std::move(ctx)](error_code ec) mutable {
          if (!ec) self->dispatch(std::move(ctx));
        });
        return;
      }
      if (f.drop) {
        closeSocket(false);
        return;
      }
      // A fixed status answers in place of the route, whose handler does not run.
      if (f.status > 0) {
        HttpResponse r;
        r.status = f.status;
        r.body = f.body;
        if (!f.body.empty() && !f.contentType.empty()) r.headers.emplace_back("Content-Type", f.contentType);
        writeResponse(std::move(r), ctx.keepAlive, cut);
        return;
      }
    }
    if (!ctx.route) {
      writeResponse(HttpResponse::apiError(404, "NOT_FOUND", "No route for " + ctx.req.method + " " + ctx.req.path),
                    ctx.keepAlive, cut);
      return;
    }
    switch (ctx.route->kind) {
      case RouteKind::plain:
        writeResponse(runPlain(*ctx.route, ctx.req), ctx.keepAlive, cut);
        return;
      case RouteKind::stream:
        startStream(std::move(ctx));
        return;
      case RouteKind::websocket:
        upgrade(std::move(ctx));
        return;
    }
  }

  static HttpResponse runPlain(const Route& route, const HttpRequest& req) {
    // JSON exceptions derive from std::exception, so they must be caught first; in the other order
    // a bad request body would be a 500.
    try {
      return route.plain(req);
    } catch (const nlohmann::json::exception& e) {
      return HttpResponse::apiError(400, "VALIDATION_INVALID_JSON", e.what());
    } catch (const std::exception& e) {
      return HttpResponse::apiError(500, "INTERNAL_ERROR", e.what());
    }
  }

  // Gives the handler its own thread, since it may block in write() or waitClosed() for as long as
  // the answer lasts.
  void startStream(Ctx ctx) {
    busy_.reset();  // an open-ended answer
    auto stream =
        std::make_shared<StreamImpl>(this->weak_from_this(), ctx.fault ? ctx.fault->cutAfterBytes : int64_t{-1});
    stream_ptr_ = stream;
    srv_.remember(srv_.streams, stream);
    // Notice a client that goes away while the answer is produced.
    watchPeer();
    auto route = ctx.route;
    srv_.startStreamThread([route, req = std::move(ctx.req), stream] {
      try {
        route->stream(req, stream);
      } catch (const std::exception&) {
        if (!stream->closed()) {
          // Works only if no head was sent yet, and then the client gets a 500. Later than that
          // the status can no longer change, so the stream is aborted and the client sees a broken
          // answer.
          if (stream->sendHead(500, {{"Content-Type", "text/plain"}}))
            stream->close();
          else
            stream->abort();
        }
      }
    });
  }

  // Keeps a read pending during the stream; it also keeps the connection alive between writes.
  // Bytes that arrive are discarded, as the connection closes after this answer. An end of input
  // counts as the client leaving, even if it only shut down its sending side.
  void watchPeer() {
    stream_.async_read_some(net::buffer(peerBuf_), [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) {
        self->failStream();
        return;
      }
      self->watchPeer();
    });
  }

  void upgrade(Ctx ctx) {
    if (!websocket::is_upgrade(beastReq_)) {
      writeResponse(HttpResponse::apiError(400, "VALIDATION_NOT_WEBSOCKET", "Expected a WebSocket upgrade"), false);
      return;
    }
    busy_.reset();
    // From here on stream_ is moved from, so closeNow() must leave it alone; the WebSocket
    // connection has registered itself for stop().
    handedOver_ = true;
    auto ws = std::make_shared<WsConn<Stream>>(std::move(stream_), srv_);
    ws->accept(std::move(beastReq_), std::move(ctx.req), ctx.route->ws);
  }

  // cutAfter >= 0 and a longer body: the head and that much of the body, then the end.
  void writeResponse(HttpResponse r, bool keepAlive, int64_t cutAfter = -1) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(r.status));
    for (auto& [k, v] : r.headers) res->insert(k, v);
    // A cut needs a body longer than the limit. With 100 bytes and a cut at 10, the client is told
    // Content-Length: 100, gets 10 bytes and then the end of the connection.
    const bool cut = cutAfter >= 0 && r.body.size() > static_cast<uint64_t>(cutAfter);
    res->body() = std::move(r.body);
    // Decided before prepare_payload() and serialising, so that the Connection header of a cut
    // answer already says close.
    res->keep_alive(keepAlive && !cut);
    res->prepare_payload();
    if (cut) {
      std::ostringstream os;
      os << *res;
      auto wire = std::make_shared<std::string>(os.str());
      // The first blank line ends the head; 4 is the length of that marker, and the cut counts
      // body bytes after it.
      wire->resize(wire->find("\r\n\r\n") + 4 + static_cast<size_t>(cutAfter));
      net::async_write(stream_, net::buffer(*wire), [self = this->shared_from_this(), wire](error_code, size_t) {
        self->busy_.reset();
        self->closeSocket(false);
      });
      return;
    }
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](error_code ec, size_t) {
      // The exchange ends once the answer is out. A kept-alive connection waiting for its next
      // request counts as idle.
      self->busy_.reset();
      self->body_.reset();
      if (ec) {
        self->closeSocket(true);
        return;
      }
      if (!res->keep_alive()) {
        self->closeSocket(false);
        return;
      }
      self->doRead();
    });
  }

  void writeNext() {
    if (outq_.empty()) {
      writing_ = false;
      if (finishing_) finishNow();
      return;
    }
    writing_ = true;
    net::async_write(stream_, net::buffer(outq_.front().first),
                     [self = this->shared_from_this()](error_code ec, size_t) {
                       // Taken out and popped before it runs, and run on failure too, so the
                       // stream's count of queued bytes goes down either way.
                       auto done = std::move(self->outq_.front().second);
                       self->outq_.pop_front();
                       if (done) done();
                       if (ec) {
                         self->writing_ = false;
                         self->failStream();
                         return;
                       }
                       self->writeNext();
                     });
  }

  void finishNow() {
    // Needed for an ordinary end as well as a failure, so closed() and waitClosed() report it.
    if (auto s = stream_ptr_.lock()) s->markClosed();
    closeSocket(false);
  }

  void failStream() {
    if (auto s = stream_ptr_.lock()) s->markClosed();
    closeSocket(true);
    // A write in flight still owns the front of the queue; its completion comes back
    // here once the closed socket fails it.
    if (writing_) return;
    for (auto& item : outq_) {
      // Runs the callbacks of data that will never be sent, so the stream's queue count still
      // returns to zero.
      if (item.second) item.second();
    }
    outq_.clear();
  }

  // Ends the counts first, even if the socket is already closed, so an idle check in a test does
  // not wait for a dead connection. A soft close shuts down sending before closing; a hard one
  // closes at once.
  void closeSocket(bool hard) {
    busy_.reset();
    body_.reset();
    watcher_.reset();
    error_code ec;
    auto& sock = beast::get_lowest_layer(stream_).socket();
    if (!sock.is_open()) return;
    if (!hard) sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  FakeHttpServer::Impl& srv_;
  Stream stream_;
  std::string remote_;
  uint16_t remotePort_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> beastReq_;
  // Bytes and completion callback. A deque keeps the front element in place while a write uses it
  // and more data is appended.
  std::deque<std::pair<std::string, std::function<void()>>> outq_;
  bool writing_ = false;
  bool finishing_ = false;
  std::weak_ptr<StreamImpl> stream_ptr_;
  std::array<char, 512> peerBuf_{};
  bool handedOver_ = false;             // the stream went to a WebSocket connection
  std::optional<ActiveExchange> busy_;  // seen by tests on virtual time
  std::shared_ptr<void> body_;          // a request body in flight
  bool direct_ = false;                 // the body is read into directBody_
  std::string directBody_;
  size_t directGot_ = 0;
  std::shared_ptr<BodyWatcher> watcher_;
};

// ---------------------------------------------------------------------------
// Server

void FakeHttpServer::Impl::doAccept() {
  // Gives each accepted socket its own strand, so the handlers of one connection never overlap
  // although several threads run the io_context.
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (ec) {
      // A failed accept does not end the server: accepting goes on unless it is stopping.
      if (!stopped && acceptor.is_open()) doAccept();
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The client may already be gone; with the error code this yields a default endpoint instead
    // of throwing.
    auto remote = socket.remote_endpoint(ignored);
    std::string addr = remote.address().to_string();
    auto rport = remote.port();
    if (sslCtx) {
      std::make_shared<HttpConn<beast::ssl_stream<beast::tcp_stream>>>(*this, addr, rport, std::move(socket), *sslCtx)
          ->start();
    } else {
      std::make_shared<HttpConn<beast::tcp_stream>>(*this, addr, rport, std::move(socket))->start();
    }
    doAccept();
  });
}

void FakeHttpServer::Impl::stop() {
  // Later calls return at once, which lets a test stop the server before the destructor does. Must
  // not be called from a server or stream thread, because those are joined below.
  if (stopped.exchange(true)) return;
  net::post(ioc, [this] {
    error_code ec;
    acceptor.close(ec);
  });
  std::vector<std::weak_ptr<StreamImpl>> liveStreams;
  std::vector<std::weak_ptr<WsFacade>> liveSockets;
  {
    std::lock_guard lock(mutex);
    // Copied so that markClosed() runs without the mutex: it takes each object's own lock and
    // wakes handlers, which may call into the server.
    liveStreams = streams;
    liveSockets = sockets;
  }
  for (auto& w : liveStreams) {
    // Wakes handlers blocked in write() or waitClosed(). Without it the join of the stream threads
    // further down could wait forever.
    if (auto s = w.lock()) s->markClosed();
  }
  for (auto& w : liveSockets) {
    if (auto s = w.lock()) s->markClosed();
  }
  ioc.stop();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  // No server thread runs now, so the sockets can be closed from here: the ones
  // waiting on a read, a write or a timer would otherwise stay open until the
  // io_context goes, and their clients would never see the end.
  error_code ec;
  acceptor.close(ec);
  std::vector<std::weak_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.swap(connections);
  }
  for (auto& w : open) {
    // For an HTTP connection that still has its socket, this also drops its body token while the
    // mutex the token locks still exists. Handlers left in the io_context are destroyed later than
    // that mutex.
    if (auto c = w.lock()) c->closeNow();
  }
  std::vector<std::thread> writers;
  {
    std::lock_guard lock(mutex);
    writers.swap(streamThreads);
  }
  // Joined without the mutex, since a handler on its way out may still call server methods that
  // take it.
  for (auto& t : writers) {
    if (t.joinable()) t.join();
  }
  std::vector<Held> heldNow;
  std::vector<std::shared_ptr<void>> parkedNow;
  {
    std::lock_guard lock(mutex);
    heldNow.swap(held);
    parkedNow.swap(parked);
  }
  // Emptied outside the lock: dropping the last reference to a connection can release its body
  // token, and that takes the mutex.
  heldNow.clear();
  parkedNow.clear();
  requestCv.notify_all();
}

// Lets a program in another process or language set faults, release held requests and read the log
// over HTTP. Returns no value for an unknown path or method, and handle() then looks for a route.
std::optional<HttpResponse> FakeHttpServer::Impl::control(const HttpRequest& req) {
  // The keys come from the query and are overridden by a JSON object in the body; what neither
  // gives is "*".
  auto keyOf = [&](const nlohmann::json& j) {
    std::string method = req.queryValue("method").value_or("*");
    std::string path = req.queryValue("path").value_or("*");
    if (j.is_object()) {
      method = j.value("method", method);
      path = j.value("path", path);
    }
    return std::pair{method, path};
  };
  auto bodyJson = [&] {
    // Malformed JSON gives a discarded value rather than an exception. It is not an object, so
    // setting a fault answers 400, while a release falls back to the query's keys.
    return req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
  };

  try {
    if (req.path == "/__control/faults" && req.method == "POST") {
      auto j = bodyJson();
      if (!j.is_object()) return HttpResponse::apiError(400, "VALIDATION_INVALID_JSON", "Expected an object");
      Fault f;
      f.status = j.value("status", 0);
      // A string is used as the body text itself; another JSON value is sent serialised, so a test
      // can write an object directly.
      f.body = j.contains("body") ? (j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump()) : "";
      f.contentType = j.value("content_type", f.contentType);
      f.delayMs = j.value("delay_ms", 0);
      f.drop = j.value("drop", false);
      f.hold = j.value("hold", false);
      f.silent = j.value("silent", false);
      f.cutAfterBytes = j.value("cut_after_bytes", int64_t{-1});
      f.dropAfterBodyBytes = j.value("drop_after_body_bytes", int64_t{-1});
      f.times = j.value("times", -1);
      auto [method, path] = keyOf(j);
      std::lock_guard lock(mutex);
      faults.erase(std::remove_if(faults.begin(), faults.end(),
                                  [&](const auto& e) { return e.method == method && e.path == path; }),
                   faults.end());
      faults.push_back({method, path, f});
      return HttpResponse::empty(204);
    }
    if (req.path == "/__control/faults" && req.method == "DELETE") {
      std::lock_guard lock(mutex);
      if (!req.queryValue("path") && !req.queryValue("method")) {
        faults.clear();
      } else {
        // The keys are compared as text, not as wildcards: with only a path given, method is "*"
        // and just the fault that was set for "*" goes.
        auto [method, path] = keyOf(nullptr);
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const auto& e) { return e.method == method && e.path == path; }),
                     faults.end());
      }
      return HttpResponse::empty(204);
    }
    if (req.path == "/__control/release" && req.method == "POST") {
      auto [method, path] = keyOf(bodyJson());
      // release() locks the mutex itself, so unlike the other branches this one must not hold it.
      return HttpResponse::json(200, {{"released", release(method, path)}});
    }
    if (req.path == "/__control/requests" && req.method == "GET") {
      auto [method, path] = keyOf(nullptr);
      nlohmann::json out = nlohmann::json::array();
      std::lock_guard lock(mutex);
      for (const auto& l : log) {
        if (!keyMatches(method, path, l)) continue;
        out.push_back({{"method", l.req.method}, {"target", l.req.target}, {"path", l.req.path}, {"body", l.req.body}});
      }
      return HttpResponse::json(200, out);
    }
    if (req.path == "/__control/requests" && req.method == "DELETE") {
      std::lock_guard lock(mutex);
      log.clear();
      return HttpResponse::empty(204);
    }
  } catch (const std::exception& e) {
    return HttpResponse::apiError(400, "VALIDATION_CONTROL", e.what());
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->host = requireLoopbackHost(options.host);
  if (options.tls) {
    auto leaf = testLeafFor(impl_->host);
    impl_->sslCtx.emplace(ssl::context::tls_server);
    impl_->sslCtx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                               ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    impl_->sslCtx->use_certificate_chain(net::buffer(leaf.certPem));
    impl_->sslCtx->use_private_key(net::buffer(leaf.keyPem), ssl::context::pem);
  }
  // Port 0 lets the system choose a free one; port() reports which.
  tcp::endpoint ep(net::ip::make_address(impl_->host), options.port);
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol());
  acc.set_option(net::socket_base::reuse_address(true));
  acc.bind(ep);  // throws boost::system::system_error when taken
  acc.listen(net::socket_base::max_listen_connections);
  // The first accept is queued before the threads start, because run() returns as soon as there is
  // no work. Threads also start last so that a failed bind above throws with none to join.
  impl_->doAccept();
  int n = std::max(1, options.threads);
  for (int i = 0; i < n; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      tlsOnServerThread = true;
      impl->ioc.run();
    });
  }
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() { impl_->stop(); }

void FakeHttpServer::route(std::string method, std::string pattern, Handler handler) {
  impl_->addRoute(Route{std::move(method), std::move(pattern), {}, RouteKind::plain, std::move(handler), {}, {}});
}

void FakeHttpServer::watchBodies(std::string method, std::string pattern, BodyWatch watch) {
  Route r{std::move(method), std::move(pattern), {}, RouteKind::plain, {}, {}, {}, std::move(watch)};
  impl_->addWatch(std::move(r));
}

// Applies to requests logged from now on; entries already in the log keep their bodies.
void FakeHttpServer::keepLoggedBodiesUpTo(size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->loggedBodyBytes = bytes;
}

void FakeHttpServer::routeStream(std::string method, std::string pattern, StreamHandler handler) {
  impl_->addRoute(Route{std::move(method), std::move(pattern), {}, RouteKind::stream, {}, std::move(handler), {}});
}

void FakeHttpServer::routeWebSocket(std::string pattern, WsHandler handler) {
  impl_->addRoute(Route{"GET", std::move(pattern), {}, RouteKind::websocket, {}, {}, std::move(handler)});
}

void FakeHttpServer::setFault(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  auto& faults = impl_->faults;
  faults.erase(
      std::remove_if(faults.begin(), faults.end(), [&](const auto& e) { return e.method == method && e.path == path; }),
      faults.end());
  // A count of 0 means no fault, which is how clearFault() removes one.
  if (fault.times != 0) faults.push_back({std::move(method), std::move(path), fault});
}

void FakeHttpServer::clearFault(const std::string& method, const std::string& path) {
  setFault(method, path, Fault{.times = 0});
}

void FakeHttpServer::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

int FakeHttpServer::release(const std::string& method, const std::string& path) { return impl_->release(method, path); }

int FakeHttpServer::heldCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->held.begin(), impl_->held.end(),
                                        [&](const auto& h) { return Impl::heldMatches(method, path, h); }));
}

int FakeHttpServer::bodiesInFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bodies;
}

int FakeHttpServer::mostBodiesInFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mostBodies;
}

void FakeHttpServer::resetMostBodiesInFlight() {
  std::lock_guard lock(impl_->mutex);
  // Starts again from the bodies in flight now, not from 0, so the highest number is never below
  // the current one.
  impl_->mostBodies = impl_->bodies;
}

int FakeHttpServer::requestCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const auto& l) { return impl_->keyMatches(method, path, l); }));
}

std::vector<HttpRequest> FakeHttpServer::requests() const { return requests("*", "*"); }

std::vector<HttpRequest> FakeHttpServer::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HttpRequest> out;
  for (const auto& l : impl_->log) {
    if (impl_->keyMatches(method, path, l)) out.push_back(l.req);
  }
  return out;
}

void FakeHttpServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

bool FakeHttpServer::waitForRequest(const std::string& method, const std::string& path, int count,
                                    int timeoutMs) const {
  std::unique_lock lock(impl_->mutex);
  // Counts the whole log, so requests that came before the call are included; clearRequests()
  // starts afresh. A stopping server ends the wait early, and the result is then false like after
  // a timeout.
  return impl_->requestCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (impl_->stopped) return true;
    auto n = std::count_if(impl_->log.begin(), impl_->log.end(),
                           [&](const auto& l) { return impl_->keyMatches(method, path, l); });
    return n >= count;
  }) && !impl_->stopped;
}

std::string FakeHttpServer::host() const { return impl_->host; }

uint16_t FakeHttpServer::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  // After stop() the acceptor is closed and has no endpoint, so this falls back to the configured
  // port, which is 0 if the system chose it.
  return ec ? impl_->options.port : ep.port();
}

bool FakeHttpServer::tls() const { return impl_->options.tls; }

std::string FakeHttpServer::baseUrl() const {
  std::string h = impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host;
  return std::string(tls() ? "https://" : "http://") + h + ":" + std::to_string(port());
}

std::string FakeHttpServer::testCaPem() { return testCaCertificatePem(); }

// ---------------------------------------------------------------------------
// Silent listener

struct SilentListener::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::atomic<int> accepted{0};
  std::string host;
  std::thread thread;

  void doAccept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      sockets.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      ++accepted;
      doAccept();
    });
  }
};

SilentListener::SilentListener(std::string host, uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->host = requireLoopbackHost(host);
  tcp::endpoint ep(net::ip::make_address(impl_->host), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->doAccept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

SilentListener::~SilentListener() {
  // The thread must be joined before the sockets are cleared, as its accept handler appends to the
  // same list.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->sockets.clear();
}

uint16_t SilentListener::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string SilentListener::baseUrl() const { return "http://" + impl_->host + ":" + std::to_string(port()); }

int SilentListener::acceptedCount() const { return impl_->accepted; }

// ---------------------------------------------------------------------------
// Helpers

std::string requireLoopbackHost(const std::string& host) {
  if (host == "localhost") return "127.0.0.1";
  error_code ec;
  auto addr = net::ip::make_address(host, ec);
  if (ec || !addr.is_loopback()) throw std::invalid_argument("fake servers bind loopback only, not '" + host + "'");
  return addr.to_string();
}

namespace {
// Bound but not listening: a connection is refused, and the port cannot be bound
// again while the socket lives. The sockets are kept on purpose.
struct ClosedPorts {
  std::mutex lock;
  net::io_context ioc;
  // Sockets that keep their ports taken until the process ends.
  std::vector<std::unique_ptr<tcp::socket>> held;

  static ClosedPorts& get() {
    // Allocated once and never deleted, so the ports stay held even while other static objects are
    // destroyed at exit.
    static auto* ports = new ClosedPorts();
    return *ports;
  }
  // Null when host:port cannot be bound now.
  std::unique_ptr<tcp::socket> bind(const std::string& host, uint16_t port) {
    auto socket = std::make_unique<tcp::socket>(ioc);
    const tcp::endpoint at(net::ip::make_address(requireLoopbackHost(host)), port);
    socket->open(at.protocol());
    error_code ec;
    // No reuse option is set, so binding fails with an error if the port is taken. That is an
    // expected outcome here and gives null; a bad host still throws.
    socket->bind(at, ec);
    if (ec) return nullptr;
    return socket;
  }
};
}  // namespace

uint16_t closedLoopbackPort(const std::string& host) {
  ClosedPorts& ports = ClosedPorts::get();
  const std::lock_guard<std::mutex> guard(ports.lock);
  // Port 0 asks the system for a free one, which is then read back from the bound socket.
  auto socket = ports.bind(host, 0);
  if (!socket) throw std::runtime_error("no loopback port could be held on " + host);
  const uint16_t port = socket->local_endpoint().port();
  ports.held.push_back(std::move(socket));
  return port;
}

// Finds a port that is free for a server at serverHost and refuses connections at each of hosts.
// hosts must not name serverHost's own address, since the probe occupies it and each attempt would
// fail.
uint16_t closedLoopbackPortOn(const std::vector<std::string>& hosts, const std::string& serverHost) {
  ClosedPorts& ports = ClosedPorts::get();
  const std::lock_guard<std::mutex> guard(ports.lock);
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Free at the server's host, and then at each of the others, or another port.
    auto probe = ports.bind(serverHost, 0);
    if (!probe) break;
    const uint16_t port = probe->local_endpoint().port();
    // Local to the attempt: if one host's port is taken, those bound so far are released and
    // another port is tried.
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    bool free = true;
    for (const std::string& host : hosts) {
      sockets.push_back(ports.bind(host, port));
      if (!sockets.back()) {
        free = false;
        break;
      }
    }
    if (!free) continue;
    // Only the other hosts' sockets are kept. The probe is closed on return, which frees the port
    // for the server.
    for (auto& socket : sockets) ports.held.push_back(std::move(socket));
    // Never listened on nor connected: the server binds it again at once.
    return port;
  }
  throw std::runtime_error("no loopback port could be held on every host");
}

// UTC in whole seconds: the epoch gives "1970-01-01T00:00:00Z". gmtime_r writes to a local struct,
// so calls from several threads do not share a buffer.
std::string isoTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace lk::fakes
