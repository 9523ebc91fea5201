#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/error.h"
#include "network/limit.h"
#include "network/tcp_conn.h"

namespace lkp {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  std::string port;
  std::string target;  // path and query, at least "/"
  bool tls() const { return scheme == "https"; }
};

// Parses an absolute http/https URL; none for anything else (spaces and control
// characters included).
std::optional<Url> parseUrl(const std::string& text);

// The status of an HTTP/1.x status line at the start of head ("HTTP/1.1 403
// Forbidden" -> 403); 0 when there is none.
int statusFromHead(const std::string& head);

// A failure tied to one request: the method or operation, the full address and the
// inner cause. Callers that must not repeat the address use the inner error alone.
struct UrlError {
  std::string op;
  std::string url;
  Error inner;
  std::string text() const { return op + " \"" + url + "\": " + inner.text; }
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kMaxAnswerBody = 16 * 1024 * 1024;

// Reads one answer off a stream. The head comes first on its own, so the body
// bound applies to the Content-Length it announces: read together with body
// bytes, Beast 1.74 skips that check and reserves the whole length.
template <class SyncReadStream>
std::optional<HttpResponse> readAnswer(SyncReadStream& stream, boost::system::error_code& ec) {
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBody);
  http::read_header(stream, buf, parser, ec);
  if (!ec) http::read(stream, buf, parser, ec);
  if (ec) return std::nullopt;
  return HttpResponse{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

// The client side of a WebSocket upgrade over a stream with a read tap (TcpConn):
// 101, or with ec set the status of a refused upgrade read from the bytes the
// handshake consumed (Beast does not hand a declined upgrade's response back),
// 0 when they hold no status line.
template <class Stream>
int upgradeToWebSocket(Stream& stream, boost::beast::websocket::stream<Stream&>& ws, const std::string& host,
                       const std::string& target, boost::system::error_code& ec) {
  std::string head;
  stream.setReadTap(&head);
  ws.handshake(host, target, ec);
  stream.setReadTap(nullptr);
  return ec ? statusFromHead(head) : 101;
}

// One message of a WebSocket stream.
struct WsMessage {
  std::string data;
  bool binary = false;
};

class WsConn;

// A small blocking HTTP/1.1 client: one connection per request, closed after it.
class HttpClient {
public:
  explicit HttpClient(TlsConfig tls = {}) : tls_(std::move(tls)) {}

  struct Outcome {
    std::optional<HttpResponse> response;
    UrlError error;
  };
  // Sends one request; the body is sent only when non-empty or when the method
  // carries one. Statuses are not judged here.
  Outcome request(const Limit& limit, const std::string& method, const std::string& url, const Headers& headers,
                  const std::string& body) const;

  struct WsOutcome {
    std::unique_ptr<WsConn> conn;
    int status = 0;  // status of a refused upgrade, 0 without a response
    UrlError error;
  };
  // Opens a WebSocket; the message size limit applies to every later read.
  WsOutcome dialWebSocket(const Limit& limit, const std::string& url, std::size_t readLimit) const;

  // A client that shares only this client's transport settings.
  HttpClient sharingTransport() const { return HttpClient(tls_); }

private:
  // Connects to the URL's host within the limit; null with err set on failure.
  std::unique_ptr<TcpConn> connectTo(const Limit& limit, const std::optional<Url>& u, Error& err) const;
  TlsConfig tls_;
};

class WsConn {
public:
  WsConn(std::unique_ptr<TcpConn> tcp);
  ~WsConn();
  // Reads one whole message within the limit.
  Result<WsMessage> read(const Limit& limit);
  // Drops the connection at once, without a closing handshake.
  void close();

private:
  friend class HttpClient;
  std::unique_ptr<TcpConn> tcp_;
  boost::beast::websocket::stream<TcpConn&> ws_;
};

}  // namespace lkp
