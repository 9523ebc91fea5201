#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/error.h"
#include "network/logger.h"
#include "network/tcp_conn.h"
#include "p2p/h3_client.h"

namespace lkp {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr size_t kMaxHandoffLinks = 1024;
inline constexpr auto kMaxHandoffLife = std::chrono::hours(4);

// What one local process may hold of the endpoint: connections past the cap are
// closed at once, and a request head not whole by the deadline (counted from when
// the wait for it began, however its bytes trickle in) ends its connection.
struct LoopbackLimits {
  size_t maxConnections = 64;
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
};

// Escapes a decoded path the standard way (RFC 3986 path characters kept).
std::string escapePath(const std::string& decoded);
// Decodes percent-escapes; none for a malformed escape.
std::optional<std::string> unescapePath(const std::string& raw);

// Where the endpoint sends one request: answered here (404, or 405 for a link
// read with a method other than GET or HEAD) or forwarded over the link.
struct LoopbackRoute {
  int localStatus = 0;        // 0: forwarded
  std::string forwardTarget;  // path and query on the NAS
};
// The content path of a valid hand-off link token.
using LinkLookup = std::function<std::optional<std::string>(const std::string& token)>;
LoopbackRoute routeRequest(const std::string& target, bool getOrHead, const std::string& pathToken,
                           const LinkLookup& lookup);

// The request headers that go over the link: names in lower case, without the
// hop-by-hop headers, those the Connection headers list, and Host.
HeaderList forwardedRequestHeaders(const HeaderList& fields);

// The session's HTTP/1.1 endpoint on 127.0.0.1: "/<path token>/..." is forwarded
// over the HTTP/3 link as "/...", "/h/<link token>/api/v1/files/<uuid>/content"
// serves one file's content for GET and HEAD, anything else is 404.
class Loopback {
public:
  ~Loopback();

  // Listens on 127.0.0.1 with a system-chosen port and starts serving.
  static Result<std::unique_ptr<Loopback>> serve(H3Client& upstream, WallClock clock = nullptr,
                                                 Logger* logger = nullptr, LoopbackLimits limits = {});

  uint16_t port() const { return port_; }
  const std::string& pathToken() const { return pathToken_; }

  // "/h/" + link token, or the refusal "invalid file id", "expired" or "no entropy".
  Result<std::string> handoff(const std::string& fileId, std::optional<std::chrono::system_clock::time_point> expiry);
  // The content path of a valid link (expired links are dropped here).
  std::optional<std::string> lookup(const std::string& token);
  size_t linkCount() const;
  // Client connections open right now.
  size_t connectionCount() const;

  // Stops the listener and every open connection at once.
  void close();

private:
  Loopback(H3Client& upstream, WallClock clock, Logger* logger, LoopbackLimits limits);
  void acceptLoop();
  void serveConnection(TcpConn& conn);
  void reapFinished();

  struct HandoffEntry {
    std::string contentPath;
    std::chrono::system_clock::time_point expiresAt;
  };

  H3Client& upstream_;
  WallClock clock_;
  Logger* logger_;
  const LoopbackLimits limits_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string pathToken_;

  mutable std::mutex linksMutex_;
  std::map<std::string, HandoffEntry> entries_;
  std::deque<std::string> order_;

  mutable std::mutex connMutex_;
  bool closing_ = false;
  std::set<TcpConn*> openConns_;
  std::set<H3Stream*> activeStreams_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::thread acceptThread_;
  friend struct LoopbackConnection;
};

}  // namespace lkp
