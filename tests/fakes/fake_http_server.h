#pragma once

// A small HTTP/1.1 server for tests, on loopback only: routing with {name} path
// segments, JSON helpers, streamed answers (chunked or with a length), WebSockets,
// optional TLS with an in-memory test CA, and fault injection. Its io_context runs on
// its own threads, so a test that blocks the Qt event loop never starves it.
//
// Handlers run on the server's threads (streaming handlers on a thread of their
// own each); state they share with the test needs its own lock.
//
// The same controls over HTTP, for the standalone tool (never logged or faulted):
//   POST   /__control/faults    {"method","path","status","body","content_type",
//                                "delay_ms","drop","hold","silent","cut_after_bytes",
//                                "drop_after_body_bytes","times"}
//   DELETE /__control/faults[?method=&path=]   one fault, or all without a query
//   POST   /__control/release   {"method","path"} -> {"released": n}
//   GET    /__control/requests[?method=&path=] -> [{"method","target","path","body"}]
//   DELETE /__control/requests
// Other /__control/... paths go to routes registered under them (FakeNas has some).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sees a request's body while it arrives, for a route that works as it receives (a
// NAS hashing and storing an upload). Told of each run of bytes in order, on a server
// thread; a body with a Content-Length is read into one buffer of that length, so
// every run follows the one before in memory and stays in place until the route's
// handler returns. Dropped without a handler call when the connection goes first.
// Only bodies of 64 KiB or more are watched.
class BodyWatcher {
public:
  virtual ~BodyWatcher() = default;
  virtual void received(std::string_view bytes) = 0;
};

struct HttpRequest;
// Called with the request's head (its body still empty) when the head arrives; no
// watcher for that request when it answers none.
using BodyWatch = std::function<std::shared_ptr<BodyWatcher>(const HttpRequest& head)>;

struct HttpRequest {
  std::string method;
  std::string target;                             // as sent: path and query
  std::string path;                               // target without the query, still percent-encoded
  std::multimap<std::string, std::string> query;  // decoded (form style: '+' is a space)
  HeaderList headers;                             // in arrival order
  std::string body;
  std::string remoteAddress;
  uint16_t remotePort = 0;
  std::map<std::string, std::string> params;  // decoded values of {name} segments
  // What watched the body as it came (FakeHttpServer::watchBodies); never logged.
  std::shared_ptr<BodyWatcher> watcher;

  // Case-insensitive; the first header of that name, empty when there is none.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
  // The body parsed as JSON; throws nlohmann::json::exception (the server answers 400).
  nlohmann::json json() const;
  // The token of "Authorization: Bearer <token>", empty otherwise.
  std::string bearerToken() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  static HttpResponse json(int status, const nlohmann::json& body);
  static HttpResponse text(int status, std::string body, std::string contentType = "text/plain");
  static HttpResponse empty(int status);
  // The NAS error body: {"error_code", "message", "request_id"}.
  static HttpResponse apiError(int status, std::string code, std::string message, std::string requestId = {});

  HttpResponse& withHeader(std::string name, std::string value);
};

// An answer written piece by piece. Thread-safe; every call after the end is a no-op
// that answers false. Without a Content-Length header in sendHead the body goes out
// chunked. write() waits while a few MiB are still queued (unless called on a server
// thread), so a generator of a huge body never holds it all in memory.
class ResponseStream {
public:
  virtual ~ResponseStream() = default;
  // Implicitly (200, no headers) on the first write when not called.
  virtual bool sendHead(int status, HeaderList headers = {}) = 0;
  virtual bool write(std::string chunk) = 0;
  // Clean end of the body; the connection is closed afterwards.
  virtual void close() = 0;
  // Drops the connection mid-answer at once (what is still queued may not go out);
  // the client sees a cut answer, or none before the head. Safe from any thread, at
  // any point; a no-op after the end.
  virtual void abort() = 0;
  // True after close(), abort(), a client that went away, or server stop.
  virtual bool closed() const = 0;
  // Blocks until closed() or the time-out; true when closed.
  virtual bool waitClosed(int timeoutMs) const = 0;

  // A whole plain answer instead of a stream (a refusal, say), then the end.
  bool respond(const HttpResponse& response);
};

// One server-sent event, framed ("event:", "id:", one "data:" line per line of data).
std::string sseEvent(std::string_view data, std::string_view event = {}, std::string_view id = {});

// A WebSocket connection that a route accepted. Callbacks run on a server thread, one
// at a time per session; they get the session itself so they need not capture it.
class WebSocketSession {
public:
  using MessageCallback = std::function<void(WebSocketSession&, const std::string&)>;
  using CloseCallback = std::function<void(WebSocketSession&)>;

  virtual ~WebSocketSession() = default;
  virtual void send(std::string text) = 0;
  virtual void sendBinary(std::string bytes) = 0;
  // Close handshake with a status code.
  virtual void close(int code = 1000, std::string reason = {}) = 0;
  // Drops the TCP connection without a close frame.
  virtual void abort() = 0;
  virtual bool closed() const = 0;
  virtual const HttpRequest& request() const = 0;

  // Set inside the route's handler: messages are read only after it returns.
  void onMessage(MessageCallback cb);
  void onClose(CloseCallback cb);

protected:
  void deliverMessage(const std::string& message);
  void deliverClose();

private:
  MessageCallback onMessage_;
  CloseCallback onClose_;
  bool closeDelivered_ = false;
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;
using StreamHandler = std::function<void(const HttpRequest&, std::shared_ptr<ResponseStream>)>;
using WsHandler = std::function<void(std::shared_ptr<WebSocketSession>)>;

// What a matching request meets instead of (or before) its normal answer. Applied in
// this order: silent, hold (until release()), delay, drop, status; a cut applies to
// whichever answer then goes out.
struct Fault {
  int status = 0;  // answer with this status and body instead of the handler's
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;
  bool drop = false;    // close the socket without answering
  bool hold = false;    // park until release(); then the rest of the fault applies
  bool silent = false;  // accept and never answer (until stop)
  // When >= 0: the head goes out as made (its Content-Length kept), then this many
  // bytes of the body (payload bytes of a chunked one), then the connection closes.
  // A body no longer than that goes out whole.
  int64_t cutAfterBytes = -1;
  // When >= 0: as soon as the request's head arrives, this many bytes of its body are
  // read (fewer when it is shorter) and the connection is reset without an answer, a
  // connection dropped mid-upload. The request is logged without a body, and no other
  // part of the fault applies.
  int64_t dropAfterBodyBytes = -1;
  int times = -1;  // how many requests it applies to; -1 = until cleared
};

class FakeHttpServer {
public:
  struct Options {
    std::string host = "127.0.0.1";  // any 127.x.y.z, ::1 or "localhost"; nothing else
    uint16_t port = 0;               // 0 = ephemeral
    bool tls = false;                // serve HTTPS with a leaf signed by testCaPem()
    int threads = 4;
  };

  FakeHttpServer();
  explicit FakeHttpServer(Options options);  // listens at once; throws when it cannot bind
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Patterns are paths whose segments may be "{name}" (one segment) or, last,
  // "{name*}" (the rest, possibly empty). A later route for the same method and
  // pattern replaces the earlier one. Method "*" matches any method.
  void route(std::string method, std::string pattern, Handler handler);
  void routeStream(std::string method, std::string pattern, StreamHandler handler);
  void routeWebSocket(std::string pattern, WsHandler handler);
  // Bodies with a Content-Length of requests matching the method and pattern (as
  // routes match) are shown to a watcher of the route's own while they arrive.
  void watchBodies(std::string method, std::string pattern, BodyWatch watch);
  // The request log keeps at most this many bytes of each body (all by default); a
  // long-running process that takes large uploads keeps its memory.
  void keepLoggedBodiesUpTo(size_t bytes);

  // Faults are keyed by method ("*" for any) and by an exact path or a route pattern
  // ("*" for any path). An exact path wins over a pattern, a pattern over "*".
  void setFault(std::string method, std::string path, Fault fault);
  void clearFault(const std::string& method, const std::string& path);
  void clearFaults();
  // Lets go of every request held under that key; returns how many.
  int release(const std::string& method, const std::string& path);
  int heldCount(const std::string& method, const std::string& path) const;

  // Requests seen (control requests excluded), in arrival order; matched like faults.
  int requestCount(const std::string& method, const std::string& path) const;
  std::vector<HttpRequest> requests() const;
  std::vector<HttpRequest> requests(const std::string& method, const std::string& path) const;
  void clearRequests();
  // Requests with a body whose head has arrived and whose answer is not written yet
  // (control requests excluded), and the most there were at once since the last reset.
  int bodiesInFlight() const;
  int mostBodiesInFlight() const;
  void resetMostBodiesInFlight();
  // Blocks until requestCount(method, path) >= count; false after timeoutMs. It blocks
  // the calling thread: a client whose request body is read from that thread (every
  // request of ours but GET, HEAD, OPTIONS and bodiless DELETE) is waited for with
  // test::waitUntil on requestCount instead.
  bool waitForRequest(const std::string& method, const std::string& path, int count = 1, int timeoutMs = 5000) const;

  // "http(s)://host:port" (IPv6 hosts in brackets).
  std::string baseUrl() const;
  std::string host() const;
  uint16_t port() const;
  bool tls() const;
  // Closes every connection, held and silent ones included; idempotent.
  void stop();

  // PEM of the process-wide test CA that signs every TLS server's certificate.
  static std::string testCaPem();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// A listener that accepts connections and never answers, for probes that must time
// out. Connections stay open until the object goes.
class SilentListener {
public:
  explicit SilentListener(std::string host = "127.0.0.1", uint16_t port = 0);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const;
  std::string baseUrl() const;
  int acceptedCount() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Throws std::invalid_argument unless host is a loopback address (or "localhost").
std::string requireLoopbackHost(const std::string& host);
// A port on host that nothing listens on, now or later in this process: it stays bound
// (never listening) until the process ends, so no other server, in this process or a
// test running beside it, can take it and answer there.
uint16_t closedLoopbackPort(const std::string& host = "127.0.0.1");
// A port free now at serverHost and held closed the same way on every one of hosts,
// for a server of this test at serverHost: a test that also tries the server's port at
// these hosts meets a refusal there, never a server of a test running beside it.
uint16_t closedLoopbackPortOn(const std::vector<std::string>& hosts, const std::string& serverHost);

// Helpers shared by the fakes.
std::string base64UrlEncode(std::string_view bytes);
std::string base64UrlDecode(std::string_view text);  // empty on malformed input
std::string randomHex(size_t bytes);
std::string isoTimestamp(std::chrono::system_clock::time_point t);  // "2026-01-02T03:04:05Z"

}  // namespace lk::fakes
