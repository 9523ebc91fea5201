/*
 * Turns a non-blocking socket into blocking calls with a deadline: each operation is tried first,
 * and only when the kernel has nothing to give does it wait in short poll slices. Plain traffic
 * goes from readRaw and writeRaw straight to plainRecv and plainSend; with TLS, GnuTLS sits
 * between and reaches the same two through tlsPull and tlsPush, so one deadline rule covers both,
 * the handshake included. closed_ ends waits early, and timedOut_ carries the cause of a failure
 * past GnuTLS, which returns only its own codes.
 */
#include "network/tcp_conn.h"

#include <fcntl.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>

#include <cerrno>
#include <cstring>

namespace lkp {

namespace {
// Length of one poll slice in milliseconds, capped at 50 so that waitFd soon looks at closed_
// again: 120 ms left gives 50, 20 ms gives 20, and less than one gives 0, a poll that does not
// wait.
int pollMs(SteadyTime deadline) {
  if (deadline == SteadyTime::max()) return 50;
  const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 50));
}
}  // namespace

// The session goes before the credentials it refers to, and the descriptor last.
TcpConn::~TcpConn() {
  close();
  if (session_) gnutls_deinit(session_);
  if (creds_) gnutls_certificate_free_credentials(creds_);
  if (fd_ >= 0) ::close(fd_);
}

// Only the first call acts. shutdown wakes a thread that is polling the socket, while the
// descriptor stays open until the destructor, so its number cannot be reused under a running read.
void TcpConn::close() {
  if (closed_.exchange(true)) return;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool TcpConn::waitFd(short events) {
  for (;;) {
    if (closed_.load()) return false;
    if (deadline_ != SteadyTime::max() && SteadyClock::now() >= deadline_) return false;
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, pollMs(deadline_));
    // Poll also reports errors and hang-ups here; the socket call that follows finds out which it
    // was.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

Result<std::unique_ptr<TcpConn>> TcpConn::connect(const std::string& host, const std::string& port, const Limit& limit,
                                                  const TlsConfig* tls) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0 || !res) return Error("dial tcp " + host + ":" + port + ": lookup failed: " + gai_strerror(gai));
  std::unique_ptr<TcpConn> conn(new TcpConn());
  // One deadline covers the attempts on all addresses and is not restarted for each.
  conn->deadline_ = limit.deadline();
  std::string lastErr = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    conn->fd_ = fd;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect normally reports EINPROGRESS; the socket turns writable once the
    // attempt has ended, well or badly, and SO_ERROR then holds the result.
    if (rc != 0 && errno == EINPROGRESS) {
      if (!conn->waitFd(POLLOUT)) {
        lastErr = limit.expired() ? "i/o timeout" : "connect failed";
        ::close(fd);
        conn->fd_ = -1;
        // With the time used up, further addresses would fail at once, so the loop ends.
        if (limit.expired()) break;
        continue;
      }
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      rc = soerr == 0 ? 0 : -1;
      // Puts the asynchronous result where a direct connect failure leaves it, so strerror below
      // serves both cases.
      errno = soerr;
    }
    if (rc == 0) break;
    lastErr = std::strerror(errno);
    ::close(fd);
    conn->fd_ = -1;
  }
  freeaddrinfo(res);
  // Each failed attempt sets fd_ back to -1, so a valid descriptor here means that an address
  // answered.
  if (conn->fd_ < 0) return Error("dial tcp " + host + ":" + port + ": " + lastErr);
  if (tls) {
    auto st = conn->startTls(host, *tls, limit);
    if (!st) return st.error();
  }
  // The limit applies to setting up only; later reads and writes wait without end until
  // setDeadline is called.
  conn->deadline_ = SteadyTime::max();
  return conn;
}

std::unique_ptr<TcpConn> TcpConn::adopt(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // Needed because retryUntilDeadline calls recv or send before it polls; on a blocking socket
  // that call could outlast the deadline.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::unique_ptr<TcpConn> conn(new TcpConn());
  conn->fd_ = fd;
  return conn;
}

// Credentials and session are stored in members as soon as they exist, so an early return leaves
// their release to the destructor.
Status TcpConn::startTls(const std::string& host, const TlsConfig& tls, const Limit& limit) {
  if (gnutls_certificate_allocate_credentials(&creds_) != GNUTLS_E_SUCCESS) return Error("tls: no credentials");
  const int loaded = tls.caFile.empty()
                         ? gnutls_certificate_set_x509_system_trust(creds_)
                         : gnutls_certificate_set_x509_trust_file(creds_, tls.caFile.c_str(), GNUTLS_X509_FMT_PEM);
  if (loaded < 0) return Error(std::string("tls: trust roots: ") + gnutls_strerror(loaded));
  if (gnutls_init(&session_, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS) return Error("tls: init failed");
  gnutls_set_default_priority(session_);
  gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, creds_);
  gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size());
  // Makes the handshake itself fail when the chain is not trusted or does not match the host name,
  // so no application data is exchanged before that check.
  gnutls_session_set_verify_cert(session_, host.c_str(), 0);
  // GnuTLS keeps this raw pointer, so the object must stay at its address while the session lives.
  gnutls_transport_set_ptr(session_, this);
  gnutls_transport_set_pull_function(session_, tlsPull);
  gnutls_transport_set_push_function(session_, tlsPush);
  deadline_ = limit.deadline();
  int rc;
  do {
    rc = gnutls_handshake(session_);
  } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
  if (rc < 0) {
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t out{};
      const auto status = gnutls_session_get_verify_cert_status(session_);
      gnutls_certificate_verification_status_print(status, gnutls_certificate_type_get(session_), &out, 0);
      std::string why(reinterpret_cast<const char*>(out.data), out.size);
      gnutls_free(out.data);
      return Error("tls: " + why);
    }
    if (limit.expired()) return Error("tls handshake: i/o timeout");
    return Error(std::string("tls handshake: ") + gnutls_strerror(rc));
  }
  return {};
}

ssize_t TcpConn::tlsPull(gnutls_transport_ptr_t ptr, void* data, size_t len) {
  auto* conn = static_cast<TcpConn*>(ptr);
  const ssize_t r = conn->plainRecv(data, len);
  // GnuTLS takes the cause from here; EAGAIN would make the callers retry, but plainRecv has
  // already done all the waiting.
  if (r < 0) gnutls_transport_set_errno(conn->session_, errno == ETIMEDOUT ? ETIMEDOUT : ECONNRESET);
  return r;
}

ssize_t TcpConn::tlsPush(gnutls_transport_ptr_t ptr, const void* data, size_t len) {
  auto* conn = static_cast<TcpConn*>(ptr);
  const ssize_t r = conn->plainSend(data, len);
  if (r < 0) gnutls_transport_set_errno(conn->session_, errno == ETIMEDOUT ? ETIMEDOUT : ECONNRESET);
  return r;
}

template <class F>
ssize_t TcpConn::retryUntilDeadline(short events, F&& call) {
  for (;;) {
    const ssize_t r = call();
    // Zero counts as a result too: for recv it is the end of the stream.
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!waitFd(events)) {
      // waitFd gives the same false for a close and for a passed deadline; closed_ tells them
      // apart, and a close is reported as ECONNRESET.
      timedOut_ = !closed_.load();
      errno = timedOut_ ? ETIMEDOUT : ECONNRESET;
      return -1;
    }
  }
}

ssize_t TcpConn::plainRecv(void* data, size_t len) {
  return retryUntilDeadline(POLLIN, [&] { return ::recv(fd_, data, len, 0); });
}

ssize_t TcpConn::plainSend(const void* data, size_t len) {
  // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error; without it
  // SIGPIPE could end the process.
  return retryUntilDeadline(POLLOUT, [&] { return ::send(fd_, data, len, MSG_NOSIGNAL); });
}

std::size_t TcpConn::readRaw(uint8_t* p, std::size_t n, boost::system::error_code& ec) {
  namespace ae = boost::asio::error;
  if (closed_.load()) {
    ec = ae::operation_aborted;
    return 0;
  }
  if (!session_) {
    const ssize_t r = plainRecv(p, n);
    if (r > 0) {
      ec = {};
      return static_cast<size_t>(r);
    }
    ec = r == 0 ? boost::system::error_code(ae::eof)
                : boost::system::error_code(timedOut_ ? ae::timed_out : ae::connection_reset);
    return 0;
  }
  for (;;) {
    const ssize_t r = gnutls_record_recv(session_, p, n);
    if (r > 0) {
      ec = {};
      return static_cast<size_t>(r);
    }
    // A peer that ends the stream without a TLS close notify is reported as end of stream, like
    // one that sends it.
    if (r == 0 || r == GNUTLS_E_PREMATURE_TERMINATION) {
      ec = ae::eof;
      return 0;
    }
    // A record without application data, such as a TLS 1.3 session ticket, can end the call this
    // way, so reading goes on.
    if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) continue;
    ec = timedOut_ ? boost::system::error_code(ae::timed_out) : boost::system::error_code(ae::connection_reset);
    return 0;
  }
}

std::size_t TcpConn::writeRaw(const uint8_t* p, std::size_t n, boost::system::error_code& ec) {
  namespace ae = boost::asio::error;
  if (closed_.load()) {
    ec = ae::operation_aborted;
    return 0;
  }
  // May take less than n, since GnuTLS sends at most one record per call; the caller has to repeat
  // with the rest.
  const ssize_t r = session_ ? gnutls_record_send(session_, p, n) : plainSend(p, n);
  if (r > 0) {
    ec = {};
    return static_cast<size_t>(r);
  }
  ec = timedOut_ ? boost::system::error_code(ae::timed_out) : boost::system::error_code(ae::connection_reset);
  return 0;
}

void teardown(boost::beast::role_type, TcpConn& conn, boost::system::error_code& ec) {
  conn.close();
  ec = {};
}

}  // namespace lkp
