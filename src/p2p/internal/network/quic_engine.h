#pragma once

#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "network/error.h"
#include "network/limit.h"
#include "network/udp_socket.h"

namespace lkp {

// QUIC windows and limits (ngtcp2 has no usable defaults for these).
struct QuicLimits {
  uint64_t initialStreamWindow = 512 * 1024;
  uint64_t maxStreamWindow = 6 * 1024 * 1024;
  uint64_t initialConnWindow = 768 * 1024;
  uint64_t maxConnWindow = 15 * 1024 * 1024;
  uint64_t maxStreamsBidi = 100;
  uint64_t maxStreamsUni = 100;
};

// TLS 1.3 settings for QUIC over GnuTLS.
inline constexpr const char* kQuicTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// Where an engine reads the time (ngtcp2 timestamps, nanoseconds); empty means the steady clock.
using QuicClock = std::function<ngtcp2_tstamp()>;

// One QUIC connection with HTTP/3 on top, driven by one thread of its own over a
// UDP socket that it does not own. Role-specific classes create the ngtcp2 and
// TLS objects and receive the HTTP/3 events; everything that touches ngtcp2 or
// nghttp3 runs on the engine's thread (other threads post work to it).
class QuicEngine {
public:
  virtual ~QuicEngine();
  QuicEngine(const QuicEngine&) = delete;
  QuicEngine& operator=(const QuicEngine&) = delete;

  // Runs fn on the engine thread (dropped once the engine has stopped).
  void post(std::function<void()> fn);
  // Sends CONNECTION_CLOSE with an application error code, then stops the thread.
  void closeWithAppError(uint64_t code);
  // Stops the thread without sending anything (idempotent; joins).
  void stop();
  bool finished() const { return finished_.load(); }
  // Why the connection ended, once finished.
  std::string endReason() const;

protected:
  QuicEngine(UdpSocket& sock, const SockAddr& peer, QuicClock clock = {});

  // Ownership of these passes to the engine.
  void adopt(ngtcp2_conn* conn, gnutls_session_t tls, gnutls_certificate_credentials_t creds);
  // Starts the thread; the first packet (server side) is read before anything else.
  void startLoop(std::string firstPacket = {});
  // Creates the HTTP/3 connection and its control and QPACK streams (engine thread).
  bool setupH3(bool server);
  // Gives flow-control credit back for n body bytes of a stream (engine thread).
  void consume(int64_t streamId, size_t n);
  void wake();
  void finish(const std::string& reason);

  // Handshake finished (engine thread); false aborts the connection.
  virtual bool onHandshakeDone() { return true; }
  virtual void onH3Header(int64_t, std::string_view, std::string_view) {}
  virtual void onH3EndHeaders(int64_t) {}
  // The hook keeps or copies the bytes and gives credit back via consume().
  virtual void onH3Data(int64_t streamId, const uint8_t* data, size_t n) { consume(streamId, n); }
  virtual void onH3EndStream(int64_t) {}
  virtual void onH3StreamClose(int64_t, uint64_t) {}
  virtual void onH3AckedData(int64_t, uint64_t) {}
  virtual nghttp3_ssize onH3ReadData(int64_t, nghttp3_vec*, size_t, uint32_t* flags) {
    *flags |= NGHTTP3_DATA_FLAG_EOF;
    return 0;
  }
  virtual void onH3BeginHeaders(int64_t) {}
  virtual void onStreamsAvailable() {}
  // Connection over (engine thread, once).
  virtual void onFinished(const std::string&) {}
  // One batch of datagrams has been read (engine thread): readers woken once per batch, not per packet.
  virtual void onReadBatchDone() {}
  // A datagram that is not QUIC for this connection; true when handled.
  virtual bool onForeignDatagram(const uint8_t*, size_t, const SockAddr&) { return false; }

  // The reader for request and response bodies; it calls onH3ReadData.
  static nghttp3_data_reader dataReader();
  static ngtcp2_tstamp nowTs();
  // The engine's own clock: every ngtcp2 call of this connection takes its time from here.
  ngtcp2_tstamp now() const { return clock_ ? clock_() : nowTs(); }
  static void fillRandom(uint8_t* dest, size_t n);
  ngtcp2_path path();
  static ngtcp2_conn* connFromRef(ngtcp2_crypto_conn_ref* ref);
  static void installCommonCallbacks(ngtcp2_callbacks& cb);
  // ngtcp2 defaults plus the windows and stream limits of lim.
  static void defaultSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params, const QuicLimits& lim);

  UdpSocket& sock_;
  SockAddr peer_;
  SockAddr local_;
  ngtcp2_conn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t creds_ = nullptr;
  ngtcp2_crypto_conn_ref connRef_{};
  ngtcp2_connection_close_error lastError_{};

private:
  friend struct QuicEngineH3;
  void loop(std::string firstPacket);
  bool readPacket(const uint8_t* data, size_t n, const SockAddr& from, uint8_t ecn = 0);
  // Every datagram of one batch read, cut where the kernel coalesced them; false once the connection ended.
  bool readBatch(const UdpSocket::Datagram* slots, int count);
  bool writeAll();
  bool rttMeasured() const;
  void runPosted();
  void sendCloseAndFinish(const std::string& reason);

  static int cbRecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t, const uint8_t* data, size_t len,
                              void* user, void*);
  static int cbAckedStreamDataOffset(ngtcp2_conn*, int64_t sid, uint64_t, uint64_t len, void* user, void*);
  static int cbStreamClose(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t code, void* user, void*);
  static int cbStreamReset(ngtcp2_conn*, int64_t sid, uint64_t, uint64_t code, void* user, void*);
  static int cbStreamStopSending(ngtcp2_conn*, int64_t sid, uint64_t code, void* user, void*);
  static int cbExtendMaxStreamData(ngtcp2_conn*, int64_t sid, uint64_t, void* user, void*);
  static int cbExtendMaxStreams(ngtcp2_conn*, uint64_t, void* user);
  static int cbHandshakeCompleted(ngtcp2_conn*, void* user);
  static void cbRand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*);
  static int cbNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void*);

  QuicClock clock_;
  // First write whose bytes wait for the RTT sample before they are paced (engine thread).
  ngtcp2_tstamp unpacedSince_ = UINT64_MAX;
  int wakeFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> closeRequested_{false};
  uint64_t closeCode_ = 0;
  std::string endReason_;
  mutable std::mutex reasonMutex_;
};

}  // namespace lkp
