#pragma once

#include <gnutls/gnutls.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "network/error.h"
#include "network/limit.h"

namespace lkp {

// Trust settings of outgoing TLS connections: the system's roots unless a CA file
// is given (tests point it at their own test authority).
struct TlsConfig {
  std::string caFile;
};

// A copy of the first bytes a stream reads while an HTTP head is awaited (at most
// 8 KiB). Until the head's blank line the stream reads one byte at a time, so no
// body byte comes in the same read as the head: Beast 1.74 skips its body limit
// then and reserves the whole Content-Length the head announces.
class ReadTap {
public:
  explicit ReadTap(std::string* into = nullptr) : into_(into) {}
  // How much the next read may take of the room it has.
  std::size_t allowed(std::size_t room) const { return into_ && !headDone_ ? std::min<std::size_t>(room, 1) : room; }
  void took(const void* data, std::size_t n) {
    if (!into_ || into_->size() >= kMaxCopy) return;
    into_->append(static_cast<const char*>(data), n);
    headDone_ = headDone_ || (into_->size() >= 4 && into_->compare(into_->size() - 4, 4, "\r\n\r\n") == 0);
  }

private:
  static constexpr std::size_t kMaxCopy = 8192;
  std::string* into_;
  bool headDone_ = false;
};

// A blocking TCP connection, plain or TLS over GnuTLS, whose reads and writes end
// at a deadline. It models Beast's synchronous stream concepts so Beast's HTTP and
// WebSocket code can run over it.
class TcpConn {
public:
  using executor_type = boost::asio::io_context::executor_type;

  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Connects to host:port within the limit; tls non-null makes it HTTPS-style TLS
  // with the host name verified against the certificate.
  static Result<std::unique_ptr<TcpConn>> connect(const std::string& host, const std::string& port, const Limit& limit,
                                                  const TlsConfig* tls);
  // Takes over an accepted socket (plain TCP, no deadline until one is set).
  static std::unique_ptr<TcpConn> adopt(int fd);

  executor_type get_executor() { return ioc_.get_executor(); }
  void setDeadline(SteadyTime t) { deadline_ = t; }
  // Closes the connection at once (no TLS close notify).
  void close();
  // While set, the first bytes read are copied here (ReadTap): lets a caller see a
  // response that a higher layer consumed and rejected.
  void setReadTap(std::string* tap) { tap_ = ReadTap(tap); }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      const auto n = readRaw(static_cast<uint8_t*>(b.data()), tap_.allowed(b.size()), ec);
      tap_.took(b.data(), n);
      return n;
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      return writeRaw(static_cast<const uint8_t*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
  }

  // Waits for the socket until the deadline; false on time-out or close.
  bool waitFd(short events);

private:
  TcpConn() = default;
  template <class F>
  static std::size_t orThrow(F&& op) {
    boost::system::error_code ec;
    const std::size_t n = op(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  std::size_t readRaw(uint8_t* p, std::size_t n, boost::system::error_code& ec);
  std::size_t writeRaw(const uint8_t* p, std::size_t n, boost::system::error_code& ec);
  Status startTls(const std::string& host, const TlsConfig& tls, const Limit& limit);
  // Plain socket I/O within the deadline: bytes moved, 0 at end of stream, -1 with
  // errno set (ETIMEDOUT at the deadline).
  ssize_t plainRecv(void* data, size_t len);
  ssize_t plainSend(const void* data, size_t len);
  // Repeats a non-blocking call until it moves bytes, fails or the deadline passes.
  template <class F>
  ssize_t retryUntilDeadline(short events, F&& call);
  static ssize_t tlsPull(gnutls_transport_ptr_t ptr, void* data, size_t len);
  static ssize_t tlsPush(gnutls_transport_ptr_t ptr, const void* data, size_t len);

  boost::asio::io_context ioc_;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
  bool timedOut_ = false;
  ReadTap tap_;
  SteadyTime deadline_ = SteadyTime::max();
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t creds_ = nullptr;
};

// Beast's WebSocket stream calls these when it tears the connection down.
void teardown(boost::beast::role_type, TcpConn& conn, boost::system::error_code& ec);
template <class TeardownHandler>
void async_teardown(boost::beast::role_type, TcpConn& conn, TeardownHandler&& handler) {
  conn.close();
  handler(boost::system::error_code{});
}

}  // namespace lkp
