/*
 * Turns a URL into one blocking HTTP/1.1 exchange or into an open WebSocket. Both paths parse the
 * URL, connect through the same helper under the caller's limit and then let Beast write and read
 * on the TcpConn. Failures come back inside the outcome, with the operation and URL attached, and
 * a passed deadline is mapped to the shared deadline error. A WebSocket outlives the call in a
 * WsConn, which owns the TCP connection and sets its deadline again on each read.
 */
#include "network/http_client.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>

namespace lkp {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

std::optional<Url> parseUrl(const std::string& text) {
  // A URL has no spaces or control characters; passed on, they would end the
  // request line and start header lines of their own.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  const auto sep = text.find("://");
  if (sep == std::string::npos) return std::nullopt;
  Url u;
  for (char c : text.substr(0, sep)) u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  const auto rest = text.substr(sep + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // A fragment does not belong on the request line. A target that was only a fragment becomes
  // empty here and "/" on the next line.
  if (const auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target[0] == '?') u.target = "/" + u.target;
  // Refused outright, as "user@host" would otherwise be taken whole for the host name.
  if (authority.find('@') != std::string::npos) return std::nullopt;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    const auto tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return std::nullopt;
      u.port = tail.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  for (char c : u.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (u.port.empty()) u.port = u.tls() ? "443" : "80";
  return u;
}

// Twelve characters are the least that hold the version, a space at index 8 and three digits at 9
// to 11. For "HTTP/1.1 403" the loop builds 4, 40, 403.
int statusFromHead(const std::string& head) {
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ') return 0;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(head[i]))) return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

namespace {
// Brackets go back around an IPv6 literal, known by its colon. The port is named only when it
// differs from the scheme's default, so https on port 80 gives "host:80".
std::string hostHeader(const Url& u) {
  const bool v6 = u.host.find(':') != std::string::npos;
  const std::string h = v6 ? "[" + u.host + "]" : u.host;
  const bool defaultPort = (u.tls() && u.port == "443") || (!u.tls() && u.port == "80");
  return defaultPort ? h : h + ":" + u.port;
}

// Only a timeout keeps a kind callers can test for; other errors become text with kind Other.
Error ioError(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::timed_out) return deadlineError();
  return Error(ec.message());
}
}  // namespace

std::unique_ptr<TcpConn> HttpClient::connectTo(const Limit& limit, const std::optional<Url>& u, Error& err) const {
  if (!u) {
    err = Error("unsupported or malformed URL");
    return nullptr;
  }
  if (limit.expired()) {
    err = deadlineError();
    return nullptr;
  }
  auto conn = TcpConn::connect(u->host, u->port, limit, u->tls() ? &tls_ : nullptr);
  if (!conn) {
    // A connect that fails once the time is up counts as a timeout, whatever cause it reports
    // itself.
    err = limit.expired() ? deadlineError() : conn.error();
    return nullptr;
  }
  (*conn)->setDeadline(limit.deadline());
  return std::move(*conn);
}

HttpClient::Outcome HttpClient::request(const Limit& limit, const std::string& method, const std::string& url,
                                        const Headers& headers, const std::string& body) const {
  Outcome out;
  // This label serves the error text alone: "POST" becomes "Post", while the request line is built
  // from method itself.
  std::string op = method.empty() ? "Get" : method;
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  // Filled in before the first step that can fail, so each early return has only the inner cause
  // to set.
  out.error = {op, url, Error("")};
  auto u = parseUrl(url);
  auto conn = connectTo(limit, u, out.error.inner);
  if (!conn) return out;
  http::request<http::string_body> req{http::string_to_verb(method), u->target, 11};
  req.set(http::field::host, hostHeader(*u));
  // set replaces a field of the same name: a caller's Host overrides the one above, and a repeated
  // name keeps its last value.
  for (const auto& [k, v] : headers) req.set(k, v);
  // POST and PUT come here with an empty body too, so that prepare_payload announces a
  // Content-Length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.body() = body;
    req.prepare_payload();
  }
  boost::system::error_code ec;
  http::write(*conn, req, ec);
  if (ec) {
    out.error.inner = ioError(ec);
    return out;
  }
  out.response = readAnswer(*conn, ec);
  if (ec) {
    out.error.inner = ioError(ec);
    return out;
  }
  conn->close();
  return out;
}

HttpClient::WsOutcome HttpClient::dialWebSocket(const Limit& limit, const std::string& url,
                                                std::size_t readLimit) const {
  WsOutcome out;
  out.error = {"dial", url, Error("")};
  auto u = parseUrl(url);
  auto tcp = connectTo(limit, u, out.error.inner);
  if (!tcp) return out;
  // The stream inside WsConn refers to the TcpConn, which keeps its heap address when the WsConn
  // pointer is handed out later.
  auto conn = std::make_unique<WsConn>(std::move(tcp));
  conn->ws_.read_message_max(readLimit);
  boost::system::error_code ec;
  out.status = upgradeToWebSocket(*conn->tcp_, conn->ws_, hostHeader(*u), u->target, ec);
  if (ec) {
    // A refused upgrade is reported by its status, such as 403; a timeout or an answer without a
    // status line is reported as the I/O error.
    if (out.status == 0 || ec != websocket::error::upgrade_declined) {
      out.error.inner = ioError(ec);
    } else {
      out.error.inner = Error("expected handshake response status code 101 but got " + std::to_string(out.status));
    }
    conn->close();
    return out;
  }
  out.conn = std::move(conn);
  return out;
}

// tcp_ is declared before ws_, so it is set before it is dereferenced here and destroyed after the
// stream that refers to it.
WsConn::WsConn(std::unique_ptr<TcpConn> tcp) : tcp_(std::move(tcp)), ws_(*tcp_) {}

WsConn::~WsConn() { close(); }

Result<WsMessage> WsConn::read(const Limit& limit) {
  // Replaces the deadline left by the dial or the previous read; it covers all fragments of the
  // message together.
  tcp_->setDeadline(limit.deadline());
  boost::beast::flat_buffer buf;
  boost::system::error_code ec;
  ws_.read(buf, ec);
  if (ec) return ioError(ec);
  return WsMessage{boost::beast::buffers_to_string(buf.data()), ws_.got_binary()};
}

void WsConn::close() { tcp_->close(); }

}  // namespace lkp
