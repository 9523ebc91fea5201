#include "network/quic_engine.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "network/random.h"

namespace lkp {

namespace {
// The largest datagram this end takes (its transport parameter says so): a batch read
// keeps this much room per datagram.
constexpr size_t kMaxDatagram = 4096;
// Datagrams read in one call.
constexpr int kRecvBatch = UdpSocket::kMaxBatch;
// With receive offload a buffer holds a run of datagrams; fewer, larger buffers.
constexpr size_t kCoalescedRoom = 65536;
constexpr int kCoalescedBatch = 16;
// Packets this end writes, and how many go out in one send.
constexpr size_t kMaxPacket = 1500;
// A full batch is 32 * 1500 = 48000 bytes, which still fits in one UDP send; writeAll keeps that
// buffer on its stack.
constexpr size_t kSendBatch = 32;

// The pointer must have been handed over as a QuicEngine*, since a cast from void* cannot adjust a
// pointer of another class.
QuicEngine* engineOf(void* user) { return static_cast<QuicEngine*>(user); }
}  // namespace

QuicEngine::QuicEngine(UdpSocket& sock, const SockAddr& peer, QuicClock clock) : sock_(sock), clock_(std::move(clock)) {
  // readPacket compares each sender with peer_, so the address is brought to the socket's family;
  // it is kept as given when that has no result.
  peer_ = peer.forFamily(sock.family()).value_or(peer);
  local_ = sock.localAddr();
  // Nonblocking, because the loop drains it by reading until a read fails; a blocking descriptor
  // would hang there.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  connRef_.get_conn = &QuicEngine::connFromRef;
  connRef_.user_data = this;
}

QuicEngine::~QuicEngine() {
  // Comes before the frees, since the loop thread uses the handles released below. Each handle is
  // checked because setup may have ended before it was created.
  stop();
  if (h3_) nghttp3_conn_del(h3_);
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
  if (creds_) gnutls_certificate_free_credentials(creds_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Reads conn_ at the time of the call, so the constructor can build the reference although adopt
// supplies the connection later.
ngtcp2_conn* QuicEngine::connFromRef(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicEngine*>(ref->user_data)->conn_;
}

// Nanoseconds are the unit ngtcp2 counts in, and the steady clock never runs backwards as a wall
// clock may.
ngtcp2_tstamp QuicEngine::nowTs() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

void QuicEngine::fillRandom(uint8_t* dest, size_t n) {
  if (!secureRandom(dest, n)) {
    // Only connection ids and path challenges use this; a weaker fill still works.
    for (size_t i = 0; i < n; ++i) dest[i] = static_cast<uint8_t>(nowTs() >> (i % 8));
  }
}

// Holds pointers into local_ and peer_, not copies, so the result is good only while the engine
// lives.
ngtcp2_path QuicEngine::path() {
  ngtcp2_path p{};
  p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_.storage);
  p.local.addrlen = local_.len;
  p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&peer_.storage);
  p.remote.addrlen = peer_.len;
  return p;
}

// Sets what both roles share. Callbacks that depend on the role, such as client_initial or
// recv_client_initial, are not set here and must come from the caller.
void QuicEngine::installCommonCallbacks(ngtcp2_callbacks& cb) {
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_stream_data = cbRecvStreamData;
  cb.acked_stream_data_offset = cbAckedStreamDataOffset;
  cb.stream_close = cbStreamClose;
  cb.stream_reset = cbStreamReset;
  cb.stream_stop_sending = cbStreamStopSending;
  cb.extend_max_stream_data = cbExtendMaxStreamData;
  cb.extend_max_local_streams_bidi = cbExtendMaxStreams;
  cb.handshake_completed = cbHandshakeCompleted;
  cb.rand = cbRand;
  cb.get_new_connection_id = cbNewConnectionId;
}

void QuicEngine::defaultSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params, const QuicLimits& lim) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nowTs();
  // The two maximum windows cap how far ngtcp2 may grow the windows by itself; the initial ones
  // below are what the peer may send before consume returns credit.
  settings.max_window = lim.maxConnWindow;
  settings.max_stream_window = lim.maxStreamWindow;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = lim.initialStreamWindow;
  params.initial_max_stream_data_bidi_remote = lim.initialStreamWindow;
  params.initial_max_stream_data_uni = lim.initialStreamWindow;
  params.initial_max_data = lim.initialConnWindow;
  params.initial_max_streams_bidi = lim.maxStreamsBidi;
  params.initial_max_streams_uni = lim.maxStreamsUni;
  // Matches the receive slots in loop: a larger value would invite datagrams that arrive truncated
  // and are skipped there.
  params.max_udp_payload_size = kMaxDatagram;
}

// Ownership of all three handles passes to the engine, which frees them in its destructor. Call
// this before startLoop, because the loop uses conn_ without a null check.
void QuicEngine::adopt(ngtcp2_conn* conn, gnutls_session_t tls, gnutls_certificate_credentials_t creds) {
  conn_ = conn;
  tls_ = tls;
  creds_ = creds;
}

void QuicEngine::startLoop(std::string firstPacket) {
  thread_ = std::thread([this, pkt = std::move(firstPacket)]() mutable { loop(std::move(pkt)); });
}

// Raises the eventfd counter, which makes poll return; several wakes before the next drain merge
// into one.
void QuicEngine::wake() {
  uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The counter only overflows if nobody drains it; the loop drains on every turn.
  }
}

void QuicEngine::post(std::function<void()> fn) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    if (finished_.load()) return;
    first = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  // Work already queued has woken the thread, which takes the whole queue at once.
  if (first) wake();
}

void QuicEngine::closeWithAppError(uint64_t code) {
  // Stored before the flag goes up, so the loop finds the code in place once it sees the request.
  closeCode_ = code;
  closeRequested_ = true;
  wake();
  // A thread cannot join itself: called from a hook on the loop thread, this leaves the flag for
  // the next turn, while another thread waits until the loop has ended.
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

// Ends the loop without sending a close packet, unlike closeWithAppError. When both flags are up
// the loop honours this one first, so a peer that should be told needs the other call beforehand.
void QuicEngine::stop() {
  stopRequested_ = true;
  wake();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

std::string QuicEngine::endReason() const {
  std::lock_guard lock(reasonMutex_);
  return endReason_;
}

void QuicEngine::finish(const std::string& reason) {
  // The exchange lets one caller through, so the first reason wins and onFinished runs at most
  // once.
  if (finished_.exchange(true)) return;
  {
    // The lock covers the assignment alone; the hook runs after its release and may call endReason
    // without a deadlock.
    std::lock_guard lock(reasonMutex_);
    endReason_ = reason;
  }
  onFinished(reason);
}

// The queue is swapped out and run without the lock, so a function may post again. Such new work
// waits for the next turn, and its wake keeps the poll in between from sleeping.
void QuicEngine::runPosted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
}

// Returns credit to the peer on both the stream and the connection. ngtcp2 does not do this by
// itself, so bytes never reported here would in the end stall the sender.
void QuicEngine::consume(int64_t sid, size_t n) {
  if (!conn_ || n == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, sid, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

bool QuicEngine::readPacket(const uint8_t* data, size_t n, const SockAddr& from, uint8_t ecn) {
  if (!(from == peer_)) {
    onForeignDatagram(data, n, from);
    return true;
  }
  if (n > 0 && onForeignDatagram(data, n, from)) return true;
  ngtcp2_path p = path();
  ngtcp2_pkt_info pi{};
  pi.ecn = ecn;
  const int rv = ngtcp2_conn_read_pkt(conn_, &p, &pi, data, n, now());
  if (rv == 0) return true;
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error err;
    ngtcp2_conn_get_connection_close_error(conn_, &err);
    finish(err.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
               ? "p2p: peer closed the connection (application code " + std::to_string(err.error_code) + ")"
               : "p2p: peer closed the connection");
    return false;
  }
  if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_DISCARD_PKT) {
    if (rv == NGTCP2_ERR_DROP_CONN) {
      finish("p2p: quic connection dropped");
      return false;
    }
    return true;
  }
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&lastError_, ngtcp2_conn_get_tls_alert(conn_), nullptr,
                                                                0);
  } else if (lastError_.error_code == 0 && lastError_.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT) {
    ngtcp2_connection_close_error_set_transport_error_liberr(&lastError_, rv, nullptr, 0);
  }
  sendCloseAndFinish(std::string("p2p: quic: ") + ngtcp2_strerror(rv));
  return false;
}

// The packet carries lastError_, so a caller that wants a particular code must set it first. In
// the closing or draining period no packet is written and only finish runs.
void QuicEngine::sendCloseAndFinish(const std::string& reason) {
  if (conn_ && !ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
    uint8_t buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &lastError_, now());
    if (n > 0) sock_.sendTo(buf, static_cast<size_t>(n), peer_);
  }
  finish(reason);
}

bool QuicEngine::rttMeasured() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  // UINT64_MAX is ngtcp2's mark for a time not set yet, here that no RTT sample has been taken.
  return stat.first_rtt_sample_ts != UINT64_MAX;
}

bool QuicEngine::writeAll() {
  // Packets go out in batches: a run of equal-sized packets (the last may be shorter)
  // is one send.
  uint8_t batch[kSendBatch * kMaxPacket];
  size_t filled = 0;
  size_t segment = 0;
  uint8_t runEcn = 0;
  const auto flush = [&] {
    if (filled > 0) sock_.sendSegments(batch, segment, filled, peer_, runEcn);
    filled = 0;
    segment = 0;
  };
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const ngtcp2_tstamp ts = now();
  for (;;) {
    int64_t sid = -1;
    int fin = 0;
    nghttp3_vec vec[16];
    nghttp3_ssize veccnt = 0;
    if (h3_ && ngtcp2_conn_get_max_data_left(conn_)) {
      veccnt = nghttp3_conn_writev_stream(h3_, &sid, &fin, vec, 16);
      if (veccnt < 0) {
        flush();
        ngtcp2_connection_close_error_set_application_error(
            &lastError_, nghttp3_err_infer_quic_app_error_code(static_cast<int>(veccnt)), nullptr, 0);
        sendCloseAndFinish(std::string("p2p: http3: ") + nghttp3_strerror(static_cast<int>(veccnt)));
        return false;
      }
    }
    ngtcp2_ssize ndatalen = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_pkt_info pi{};
    const auto nwrite =
        ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, batch + filled, kMaxPacket, &ndatalen, flags, sid,
                                  reinterpret_cast<const ngtcp2_vec*>(vec), static_cast<size_t>(veccnt), ts);
    if (nwrite < 0) {
      switch (nwrite) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          nghttp3_conn_block_stream(h3_, sid);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
          nghttp3_conn_shutdown_stream_write(h3_, sid);
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          nghttp3_conn_add_write_offset(h3_, sid, static_cast<size_t>(ndatalen));
          continue;
        default:
          flush();
          ngtcp2_connection_close_error_set_transport_error_liberr(&lastError_, static_cast<int>(nwrite), nullptr, 0);
          sendCloseAndFinish(std::string("p2p: quic: ") + ngtcp2_strerror(static_cast<int>(nwrite)));
          return false;
      }
    }
    if (ndatalen >= 0 && h3_ && sid >= 0) nghttp3_conn_add_write_offset(h3_, sid, static_cast<size_t>(ndatalen));
    if (nwrite == 0) {
      flush();
      // Pacing waits for a measured RTT. Before the first sample ngtcp2 rates the path from its 333 ms
      // default, so the handshake's first datagram alone would hold the next send (the client's Finished,
      // the first request, the server's HANDSHAKE_DONE) for ~20 ms whatever the real RTT. Bytes sent
      // before the sample are paced at the measured rate from when they were sent.
      if (!rttMeasured()) {
        if (unpacedSince_ == UINT64_MAX) unpacedSince_ = ts;
      } else {
        ngtcp2_conn_update_pkt_tx_time(conn_, std::min(unpacedSince_, ts));
        unpacedSince_ = UINT64_MAX;
      }
      return true;
    }
    const auto n = static_cast<size_t>(nwrite);
    const auto ecn = static_cast<uint8_t>(pi.ecn & 3);
    if (filled > 0 && (n > segment || ecn != runEcn)) {
      // A longer packet, or one marked otherwise, cannot join the run: the run goes first.
      sock_.sendSegments(batch, segment, filled, peer_, runEcn);
      std::memmove(batch, batch + filled, n);
      filled = 0;
    }
    if (filled == 0) {
      segment = n;
      runEcn = ecn;
    }
    filled += n;
    // A shorter packet ends its run.
    if (n < segment || filled + kMaxPacket > sizeof batch) flush();
  }
}

bool QuicEngine::readBatch(const UdpSocket::Datagram* slots, int count) {
  bool alive = true;
  for (int i = 0; i < count && alive; ++i) {
    const auto& d = slots[i];
    // Longer than any datagram a peer may send here: not QUIC for us.
    if (d.truncated) continue;
    const size_t step = d.segment ? d.segment : d.n;
    for (size_t at = 0; at < d.n && alive; at += step)
      alive = readPacket(d.data + at, std::min(step, d.n - at), d.from, d.ecn);
    if (d.n == 0) alive = readPacket(d.data, 0, d.from, d.ecn);
  }
  onReadBatchDone();
  return alive;
}

void QuicEngine::loop(std::string firstPacket) {
  if (!firstPacket.empty()) {
    if (!readPacket(reinterpret_cast<const uint8_t*>(firstPacket.data()), firstPacket.size(), peer_)) return;
  }
  // The socket outlives the connection: coalesced reads end with it.
  const bool coalesced = sock_.setReceiveOffload(true);
  const size_t slotRoom = coalesced ? kCoalescedRoom : kMaxDatagram;
  const int slotCount = coalesced ? kCoalescedBatch : kRecvBatch;
  std::vector<uint8_t> room(static_cast<size_t>(slotCount) * slotRoom);
  UdpSocket::Datagram slots[kRecvBatch];
  for (int i = 0; i < slotCount; ++i) {
    slots[i].data = room.data() + static_cast<size_t>(i) * slotRoom;
    slots[i].cap = slotRoom;
  }
  while (!finished_.load()) {
    runPosted();
    if (finished_.load()) break;
    if (stopRequested_.load()) {
      finish("p2p: quic transport closed");
      break;
    }
    if (closeRequested_.load()) {
      ngtcp2_connection_close_error_set_application_error(&lastError_, closeCode_, nullptr, 0);
      sendCloseAndFinish("p2p: quic connection closed");
      break;
    }
    if (!writeAll()) break;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    const ngtcp2_tstamp ts = now();
    int timeoutMs = 1000;
    if (expiry != UINT64_MAX)
      timeoutMs = expiry <= ts ? 0 : static_cast<int>(std::min<uint64_t>((expiry - ts + 999999) / 1000000, 1000));
    pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int pr = ::poll(fds, 2, timeoutMs);
    if (pr < 0 && errno != EINTR) {
      finish("p2p: quic poll failed");
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      while (::read(wakeFd_, &v, sizeof v) > 0) {
      }
    }
    if (sock_.closed()) {
      finish("p2p: socket closed");
      break;
    }
    if (fds[0].revents & POLLIN) {
      bool alive = true;
      // Up to two batches before the next write: what the peer sent meanwhile is acknowledged soon.
      for (int round = 0; round < 2 && alive; ++round) {
        const int got = sock_.recvWaiting(slots, slotCount);
        if (got > 0) alive = readBatch(slots, got);
        if (got < slotCount) break;
      }
      if (!alive) break;
    }
    if (ngtcp2_conn_get_expiry(conn_) <= now()) {
      const int rv = ngtcp2_conn_handle_expiry(conn_, now());
      if (rv != 0) {
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
          finish("p2p: quic idle timeout");
        } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
          finish("p2p: quic handshake timeout");
        } else {
          ngtcp2_connection_close_error_set_transport_error_liberr(&lastError_, rv, nullptr, 0);
          sendCloseAndFinish(std::string("p2p: quic: ") + ngtcp2_strerror(rv));
        }
        break;
      }
    }
  }
  if (coalesced) sock_.setReceiveOffload(false);
  std::lock_guard lock(mutex_);
  posted_.clear();
}

// --- ngtcp2 callbacks -------------------------------------------------------

int QuicEngine::cbRecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t, const uint8_t* data, size_t len,
                                 void* user, void*) {
  auto* e = engineOf(user);
  if (!e->h3_) return 0;
  // The count covers the bytes nghttp3 used up itself, such as frame headers, and leaves out body
  // data. Credit for the body is returned by a separate consume call once it has been dealt with.
  const auto consumed = nghttp3_conn_read_stream(e->h3_, sid, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  if (consumed < 0) {
    // Kept in lastError_ so that readPacket closes with this HTTP/3 code instead of one for a
    // failed callback.
    ngtcp2_connection_close_error_set_application_error(
        &e->lastError_, nghttp3_err_infer_quic_app_error_code(static_cast<int>(consumed)), nullptr, 0);
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  e->consume(sid, static_cast<size_t>(consumed));
  return 0;
}

// nghttp3 holds on to sent data until it is acknowledged; this lets it release its buffers and,
// through ackedData, tells the hook about body bytes.
int QuicEngine::cbAckedStreamDataOffset(ngtcp2_conn*, int64_t sid, uint64_t, uint64_t len, void* user, void*) {
  auto* e = engineOf(user);
  if (e->h3_ && nghttp3_conn_add_ack_offset(e->h3_, sid, len) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int QuicEngine::cbStreamClose(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t code, void* user, void*) {
  auto* e = engineOf(user);
  // Without the flag no application code was given, so nghttp3 is told of an end without error.
  if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) code = NGHTTP3_H3_NO_ERROR;
  if (e->h3_) {
    const int rv = nghttp3_conn_close_stream(e->h3_, sid, code);
    // nghttp3 may not know the stream, for instance when it closed before carrying data; that must
    // not end the connection.
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int QuicEngine::cbStreamReset(ngtcp2_conn*, int64_t sid, uint64_t, uint64_t, void* user, void*) {
  auto* e = engineOf(user);
  if (e->h3_ && nghttp3_conn_shutdown_stream_read(e->h3_, sid) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int QuicEngine::cbStreamStopSending(ngtcp2_conn*, int64_t sid, uint64_t, void* user, void*) {
  auto* e = engineOf(user);
  if (e->h3_ && nghttp3_conn_shutdown_stream_read(e->h3_, sid) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

// The counterpart of the block in writeAll: with new credit nghttp3 offers the stream's data
// again.
int QuicEngine::cbExtendMaxStreamData(ngtcp2_conn*, int64_t sid, uint64_t, void* user, void*) {
  auto* e = engineOf(user);
  if (e->h3_ && nghttp3_conn_unblock_stream(e->h3_, sid) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

// The peer allows more bidirectional streams, so the hook can go on with work that was waiting for
// one.
int QuicEngine::cbExtendMaxStreams(ngtcp2_conn*, uint64_t, void* user) {
  engineOf(user)->onStreamsAvailable();
  return 0;
}

int QuicEngine::cbHandshakeCompleted(ngtcp2_conn*, void* user) {
  // A false from the hook fails the packet being read, and readPacket then closes the connection.
  return engineOf(user)->onHandshakeDone() ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

void QuicEngine::cbRand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { fillRandom(dest, len); }

int QuicEngine::cbNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void*) {
  fillRandom(cid->data, len);
  cid->datalen = len;
  fillRandom(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

// --- nghttp3 ---------------------------------------------------------------

// The nghttp3 trampolines; a friend, so they reach the protected hooks.
struct QuicEngineH3 {
  static QuicEngine* of(void* user) { return engineOf(user); }
  static int ackedData(nghttp3_conn*, int64_t sid, uint64_t len, void* user, void*) {
    of(user)->onH3AckedData(sid, len);
    return 0;
  }
  static int streamClose(nghttp3_conn*, int64_t sid, uint64_t code, void* user, void*) {
    of(user)->onH3StreamClose(sid, code);
    return 0;
  }
  static int recvData(nghttp3_conn*, int64_t sid, const uint8_t* data, size_t len, void* user, void*) {
    of(user)->onH3Data(sid, data, len);
    return 0;
  }
  // Covers bytes nghttp3 had to hold back, for example while a header block waited for QPACK
  // entries; their credit is returned only now.
  static int deferredConsume(nghttp3_conn*, int64_t sid, size_t n, void* user, void*) {
    of(user)->consume(sid, n);
    return 0;
  }
  static int beginHeaders(nghttp3_conn*, int64_t sid, void* user, void*) {
    of(user)->onH3BeginHeaders(sid);
    return 0;
  }
  static int recvHeader(nghttp3_conn*, int64_t sid, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                        void* user, void*) {
    const auto n = nghttp3_rcbuf_get_buf(name);
    const auto v = nghttp3_rcbuf_get_buf(value);
    // The views point into buffers owned by nghttp3 and no reference is taken, so the hook must
    // copy what it needs after the call.
    of(user)->onH3Header(sid, std::string_view(reinterpret_cast<const char*>(n.base), n.len),
                         std::string_view(reinterpret_cast<const char*>(v.base), v.len));
    return 0;
  }
  static int endHeaders(nghttp3_conn*, int64_t sid, int, void* user, void*) {
    of(user)->onH3EndHeaders(sid);
    return 0;
  }
  static int endStream(nghttp3_conn*, int64_t sid, void* user, void*) {
    of(user)->onH3EndStream(sid);
    return 0;
  }
  // nghttp3 only decides that a stream should stop; ngtcp2 has to send the frame. resetStream does
  // the same for the sending side.
  static int stopSending(nghttp3_conn*, int64_t sid, uint64_t code, void* user, void*) {
    auto* e = of(user);
    ngtcp2_conn_shutdown_stream_read(e->conn_, sid, code);
    return 0;
  }
  static int resetStream(nghttp3_conn*, int64_t sid, uint64_t code, void* user, void*) {
    auto* e = of(user);
    ngtcp2_conn_shutdown_stream_write(e->conn_, sid, code);
    return 0;
  }
  static nghttp3_ssize readData(nghttp3_conn*, int64_t sid, nghttp3_vec* vec, size_t cnt, uint32_t* flags, void* user,
                                void*) {
    return of(user)->onH3ReadData(sid, vec, cnt, flags);
  }
};

// Needs conn_ and the peer's leave to open three unidirectional streams; short of that it returns
// false. An h3_ created by then stays set and is freed by the destructor.
bool QuicEngine::setupH3(bool server) {
  nghttp3_callbacks cb{};
  cb.acked_stream_data = QuicEngineH3::ackedData;
  cb.stream_close = QuicEngineH3::streamClose;
  cb.recv_data = QuicEngineH3::recvData;
  cb.deferred_consume = QuicEngineH3::deferredConsume;
  cb.begin_headers = QuicEngineH3::beginHeaders;
  cb.recv_header = QuicEngineH3::recvHeader;
  cb.end_headers = QuicEngineH3::endHeaders;
  cb.end_stream = QuicEngineH3::endStream;
  cb.stop_sending = QuicEngineH3::stopSending;
  cb.reset_stream = QuicEngineH3::resetStream;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.qpack_max_dtable_capacity = 4096;
  settings.qpack_blocked_streams = 100;
  const int rv = server ? nghttp3_conn_server_new(&h3_, &cb, &settings, nullptr, this)
                        : nghttp3_conn_client_new(&h3_, &cb, &settings, nullptr, this);
  if (rv != 0) return false;
  if (server) {
    nghttp3_conn_set_max_client_streams_bidi(h3_, 100);
  }
  // HTTP/3 needs one control stream and a pair for QPACK from each side. They are bound here, and
  // writeAll later sends what nghttp3 puts on them.
  int64_t ctrl, qenc, qdec;
  if (ngtcp2_conn_open_uni_stream(conn_, &ctrl, nullptr) != 0) return false;
  if (nghttp3_conn_bind_control_stream(h3_, ctrl) != 0) return false;
  if (ngtcp2_conn_open_uni_stream(conn_, &qenc, nullptr) != 0) return false;
  if (ngtcp2_conn_open_uni_stream(conn_, &qdec, nullptr) != 0) return false;
  return nghttp3_conn_bind_qpack_streams(h3_, qenc, qdec) == 0;
}

nghttp3_data_reader QuicEngine::dataReader() { return nghttp3_data_reader{QuicEngineH3::readData}; }

}  // namespace lkp
