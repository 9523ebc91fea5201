/*
 * Sends HTTP/3 requests over one QUIC connection whose server is accepted by a pinned key. dial
 * sets up TLS and ngtcp2, starts the engine loop and waits for the handshake; open then queues a
 * request and returns a stream at once. Caller threads touch only the stream's shared State, under
 * its mutex, and post work on ngtcp2 or nghttp3 objects to the engine, whose callbacks fill State
 * and wake the waiting callers. Flow control follows the data: upload chunks stay until
 * acknowledged, and receive credit returns once the reader has taken the bytes.
 */
#include "p2p/h3_client.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include "p2p/pin.h"

namespace lkp {

namespace {
uint64_t ns(SteadyClock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Points into both strings without copying, so they must outlive the nghttp3 call that takes the
// pair; never pass temporaries.
nghttp3_nv nv(const std::string& name, const std::string& value) {
  return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP3_NV_FLAG_NONE};
}
}  // namespace

// Shared by the caller's H3Stream, the engine's stream map and posted tasks, so it outlives
// whichever lets go first. The one condition variable serves writers, readers and header waiters
// alike, hence notify_all everywhere.
struct H3Stream::State {
  std::mutex m;
  std::condition_variable cv;
  H3Request req;
  // Stays -1 until submit opens the QUIC stream; posted tasks check for that.
  int64_t id = -1;
  bool failed = false;
  std::string error;
  // Upload: chunks stay until acknowledged; [next, end) have not been handed out.
  std::deque<std::string> chunks;
  // Chunks before this index are lent to nghttp3 by pointer. A deque keeps its other elements in
  // place when one is added at the back or dropped at the front; a vector could move them and
  // leave those pointers dangling.
  size_t nextChunk = 0;
  // Acknowledged bytes that do not yet cover the whole front chunk.
  uint64_t ackedInFront = 0;
  // Bytes in all chunks, handed out or not; write waits on this sum.
  size_t pending = 0;
  bool bodyDone = false;
  // Set when nghttp3 was told there is nothing to send. It will not ask for this stream's body
  // again until the stream is resumed.
  bool readBlocked = false;
  // Response.
  int status = 0;
  HeaderList headers;
  bool headersDone = false;
  std::deque<std::string> inbox;
  bool eof = false;
  bool cancelled = false;
  // Body bytes the reader has taken whose credit has not gone back yet; one posted
  // hand-back carries all that gathers while it waits.
  size_t creditOwed = 0;
};

// The engine stops here, while the members its callbacks use still exist.
H3Client::~H3Client() { stop(); }

// GnuTLS calls this during the handshake; any result but 0 ends it. The reason is kept in
// verifyError_, because the failure the engine reports later would not name the pin. The pointer
// goes through QuicEngine first since that is the type dial stored as void*.
int H3Client::verifyCallback(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* self = static_cast<H3Client*>(static_cast<QuicEngine*>(ref->user_data));
  unsigned int n = 0;
  const gnutls_datum_t* list = gnutls_certificate_get_peers(session, &n);
  std::vector<Bytes> certs;
  for (unsigned int i = 0; list && i < n; ++i) certs.emplace_back(list[i].data, list[i].data + list[i].size);
  auto st = verifyPin(self->pin_, certs);
  if (st) return 0;
  self->verifyError_ = st.error().text;
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// Returns a client only after the pin matched, ALPN chose h3 and HTTP/3 was set up; otherwise the
// loop is stopped and the most specific error is returned.
Result<std::unique_ptr<H3Client>> H3Client::dial(const Limit& limit, UdpSocket& sock, const SockAddr& nas,
                                                 const std::string& pin, SteadyClock::duration maxIdle,
                                                 SteadyClock::duration keepAlive, QuicClock clock) {
  std::unique_ptr<H3Client> c(new H3Client(sock, nas, std::move(clock)));
  c->pin_ = pin;

  gnutls_certificate_credentials_t creds = nullptr;
  gnutls_session_t tls = nullptr;
  if (gnutls_certificate_allocate_credentials(&creds) != 0) return Error("p2p: quic: tls credentials");
  if (gnutls_init(&tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
    // Freed by hand because adopt has not yet run; after it the client holds both handles and
    // later failures can simply return.
    gnutls_certificate_free_credentials(creds);
    return Error("p2p: quic: tls init");
  }
  c->adopt(nullptr, tls, creds);
  if (gnutls_priority_set_direct(tls, kQuicTlsPriority, nullptr) != 0 ||
      ngtcp2_crypto_gnutls_configure_client_session(tls) != 0)
    return Error("p2p: quic: tls configuration");
  gnutls_session_set_ptr(tls, &c->connRef_);
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, creds);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("h3")), 2};
  gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_server_name_set(tls, GNUTLS_NAME_DNS, kP2pServerName, std::strlen(kP2pServerName));
  // No CA certificates are loaded: the pin check in this callback decides whether the server is
  // accepted.
  gnutls_session_set_verify_function(tls, &H3Client::verifyCallback);

  ngtcp2_cid dcid, scid;
  dcid.datalen = 18;
  fillRandom(dcid.data, dcid.datalen);
  scid.datalen = 17;
  fillRandom(scid.data, scid.datalen);
  ngtcp2_callbacks cb{};
  installCommonCallbacks(cb);
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  defaultSettings(settings, params, QuicLimits{});
  // Must come from the clock the engine uses, as ngtcp2 measures later times against it.
  settings.initial_ts = c->now();
  settings.handshake_timeout = std::max<uint64_t>(ns(limit.remaining()), 1);
  // Limits streams the server may open, not ours: in HTTP/3 only the client starts requests.
  params.initial_max_streams_bidi = 0;
  params.max_idle_timeout = ns(maxIdle);
  ngtcp2_path p = c->path();
  ngtcp2_conn* conn = nullptr;
  const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                        static_cast<QuicEngine*>(c.get()));
  if (rv != 0) return Error(std::string("p2p: quic: ") + ngtcp2_strerror(rv));
  c->conn_ = conn;
  ngtcp2_conn_set_tls_native_handle(conn, tls);
  // Has to be shorter than the idle timeout, or a quiet connection would expire before its first
  // ping.
  ngtcp2_conn_set_keep_alive_timeout(conn, ns(keepAlive));
  // Everything the callbacks need is in place by now; from here on the connection belongs to the
  // loop.
  c->startLoop();

  std::unique_lock lock(c->dialMutex_);
  c->dialCv_.wait_until(lock, limit.deadline(), [&] { return c->handshakeDone_ || !c->handshakeError_.empty(); });
  if (c->handshakeDone_) return c;
  std::string why = c->handshakeError_;
  // onFinished takes this mutex too, so holding it while the loop is being stopped could deadlock.
  // verifyError_ has no lock of its own and is read only after stop.
  lock.unlock();
  c->stop();
  if (!c->verifyError_.empty()) return Error(c->verifyError_);
  if (why.empty()) why = "p2p: quic: handshake did not complete in time";
  return Error(why);
}

// HTTP/3 is set up before handshakeDone_ is published, so dial's caller can open a request
// immediately.
bool H3Client::onHandshakeDone() {
  gnutls_datum_t proto{};
  const bool h3 =
      gnutls_alpn_get_selected_protocol(tls_, &proto) == 0 && proto.size == 2 && std::memcmp(proto.data, "h3", 2) == 0;
  std::lock_guard lock(dialMutex_);
  if (!h3) {
    handshakeError_ = "p2p: quic: server did not select ALPN h3";
  } else if (!setupH3(false)) {
    handshakeError_ = "p2p: http3: setup failed";
  } else {
    handshakeDone_ = true;
  }
  dialCv_.notify_all();
  return handshakeDone_;
}

void H3Client::onFinished(const std::string& reason) {
  {
    std::lock_guard lock(dialMutex_);
    // The first error wins, and a pin failure takes precedence over the engine's general reason.
    if (!handshakeDone_ && handshakeError_.empty()) handshakeError_ = verifyError_.empty() ? reason : verifyError_;
    dialCv_.notify_all();
  }
  // Every stream ever opened fails, including those whose start was still queued.
  std::vector<std::weak_ptr<H3Stream::State>> all;
  {
    std::lock_guard lock(openMutex_);
    // Setting the flag and taking the list under one lock leaves no gap: a concurrent open either
    // is in the list and fails below, or sees over_ and fails its stream itself.
    over_ = true;
    all.swap(all_);
  }
  for (auto& w : all)
    if (auto s = w.lock()) failStream(s, reason);
  streams_.clear();
  waiting_.clear();
}

// The first byte alone cannot tell these from QUIC: 'L' is 0x4c, whose top bits 01 are also those
// of a short-header packet. The length test keeps memcmp inside the datagram.
bool H3Client::onForeignDatagram(const uint8_t* data, size_t n, const SockAddr&) {
  return n >= 5 && std::memcmp(data, "LKP1|", 5) == 0;
}

Status H3Client::close() {
  closeWithAppError(0);
  return {};
}

// Never returns null and never waits for the network; a failure shows up through the stream's own
// methods.
std::unique_ptr<H3Stream> H3Client::open(const H3Request& req) {
  auto s = std::make_shared<H3Stream::State>();
  s->req = req;
  std::unique_ptr<H3Stream> stream(new H3Stream(s, this));
  {
    std::lock_guard lock(openMutex_);
    if (!over_) {
      // Drops entries of finished requests so the list does not grow over a long session.
      std::erase_if(all_, [](const std::weak_ptr<H3Stream::State>& w) { return w.expired(); });
      all_.push_back(s);
      post([this, s] { submit(s); });
      return stream;
    }
  }
  failStream(s, "p2p: quic connection closed");
  return stream;
}

void H3Client::failStream(const std::shared_ptr<H3Stream::State>& s, const std::string& why) {
  std::lock_guard lock(s->m);
  // A response that has fully arrived stays good even if the connection ends before the reader has
  // drained it.
  if (s->eof && s->headersDone) return;
  if (!s->failed) {
    s->failed = true;
    s->error = why;
  }
  s->cv.notify_all();
}

// Runs on the engine. A request cancelled while queued never opens a stream.
void H3Client::submit(const std::shared_ptr<H3Stream::State>& s) {
  {
    std::lock_guard lock(s->m);
    if (s->cancelled) return;
  }
  int64_t id;
  const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  // The server's stream limit is reached; the request waits for onStreamsAvailable.
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
    waiting_.push_back(s);
    return;
  }
  if (rv != 0) return failStream(s, std::string("p2p: quic: ") + ngtcp2_strerror(rv));
  // These named strings back the pointers in nva until the submit call returns. The pseudo-headers
  // must precede the ordinary ones.
  const std::string method = s->req.method, scheme = "https", authority = kP2pServerName, path = s->req.path;
  const std::string kMethod = ":method", kScheme = ":scheme", kAuthority = ":authority", kPath = ":path";
  std::vector<nghttp3_nv> nva = {nv(kMethod, method), nv(kScheme, scheme), nv(kAuthority, authority), nv(kPath, path)};
  for (const auto& [k, v] : s->req.headers) nva.push_back(nv(k, v));
  const nghttp3_data_reader reader = dataReader();
  {
    std::lock_guard lock(s->m);
    s->id = id;
  }
  streams_[id] = s;
  // Without a reader nghttp3 ends the request right after its headers.
  const int sr =
      nghttp3_conn_submit_request(h3_, id, nva.data(), nva.size(), s->req.hasBody ? &reader : nullptr, nullptr);
  if (sr != 0) {
    streams_.erase(id);
    failStream(s, std::string("p2p: http3: ") + nghttp3_strerror(sr));
  }
}

void H3Client::onStreamsAvailable() {
  // submit may put a request back into waiting_, so the loop walks a separate list. With three
  // waiting and one free slot, the first opens and the other two queue again in order.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& s : waiting) submit(s);
}

void H3Client::onH3Header(int64_t sid, std::string_view name, std::string_view value) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  std::lock_guard lock(it->second->m);
  if (it->second->headersDone) return;  // trailers are dropped
  if (name == ":status") {
    int code = 0;
    // "200" builds up as 2, 20, 200.
    for (char c : value) code = code * 10 + (c - '0');
    it->second->status = code;
  } else if (!name.empty() && name[0] != ':') {
    it->second->headers.emplace_back(std::string(name), std::string(value));
  }
}

void H3Client::onH3EndHeaders(int64_t sid) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  std::lock_guard lock(it->second->m);
  // Informational answers (1xx) are not the response.
  if (it->second->status >= 100 && it->second->status < 200) {
    // After a 103, say, the status and headers start afresh and waitResponse keeps sleeping until
    // the final block arrives.
    it->second->status = 0;
    it->second->headers.clear();
    return;
  }
  it->second->headersDone = true;
  it->second->cv.notify_all();
}

void H3Client::onH3Data(int64_t sid, const uint8_t* data, size_t n) {
  auto it = streams_.find(sid);
  // No reader will take these bytes, so their credit goes back at once; otherwise read returns it.
  if (it == streams_.end()) return consume(sid, n);
  std::lock_guard lock(it->second->m);
  if (it->second->cancelled) return consume(sid, n);
  auto& inbox = it->second->inbox;
  // Small pieces join the last chunk until it holds 16384 bytes: 16000 plus 1200 gives one chunk
  // of 17200, and the next piece starts a new one.
  if (!inbox.empty() && inbox.back().size() < 16384) {
    inbox.back().append(reinterpret_cast<const char*>(data), n);
  } else {
    inbox.emplace_back(reinterpret_cast<const char*>(data), n);
  }
  // The reader wakes once the whole batch of datagrams is in.
  if (std::find(unread_.begin(), unread_.end(), it->second) == unread_.end()) unread_.push_back(it->second);
}

void H3Client::onReadBatchDone() {
  for (auto& s : unread_) s->cv.notify_all();
  unread_.clear();
}

void H3Client::onH3EndStream(int64_t sid) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  std::lock_guard lock(it->second->m);
  // Bytes still in the inbox remain readable; read reports the end only once it is empty.
  it->second->eof = true;
  it->second->cv.notify_all();
}

void H3Client::onH3StreamClose(int64_t sid, uint64_t code) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  // Keeps the state alive past the erase, which may drop the map's last reference.
  auto s = it->second;
  streams_.erase(it);
  bool complete;
  {
    std::lock_guard lock(s->m);
    complete = s->eof && s->headersDone;
  }
  if (!complete) failStream(s, "p2p: http3: stream closed (code " + std::to_string(code) + ")");
}

void H3Client::onH3AckedData(int64_t sid, uint64_t n) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  auto& s = *it->second;
  std::lock_guard lock(s.m);
  s.ackedInFront += n;
  // Only whole chunks already handed out are freed. With chunks of 100 and 50 bytes handed out, an
  // acknowledgement of 120 frees the first, leaves 20 in ackedInFront and lowers pending from 150
  // to 50.
  while (!s.chunks.empty() && s.nextChunk > 0 && s.ackedInFront >= s.chunks.front().size()) {
    s.ackedInFront -= s.chunks.front().size();
    s.pending -= s.chunks.front().size();
    s.chunks.pop_front();
    --s.nextChunk;
  }
  s.cv.notify_all();
}

// Lends chunks to nghttp3 without copying. With three chunks and room for two, the first call
// gives two and the next gives the third, flagged as the end if the body is done.
nghttp3_ssize H3Client::onH3ReadData(int64_t sid, nghttp3_vec* vec, size_t cnt, uint32_t* flags) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) {
    *flags |= NGHTTP3_DATA_FLAG_EOF;
    return 0;
  }
  auto& s = *it->second;
  std::lock_guard lock(s.m);
  size_t filled = 0;
  while (filled < cnt && s.nextChunk < s.chunks.size()) {
    auto& c = s.chunks[s.nextChunk++];
    vec[filled].base = reinterpret_cast<uint8_t*>(c.data());
    vec[filled].len = c.size();
    ++filled;
  }
  if (s.nextChunk == s.chunks.size()) {
    if (s.bodyDone) {
      *flags |= NGHTTP3_DATA_FLAG_EOF;
    } else if (filled == 0) {
      s.readBlocked = true;
      return NGHTTP3_ERR_WOULDBLOCK;
    }
  }
  return static_cast<nghttp3_ssize>(filled);
}

// --- H3Stream ----------------------------------------------------------------

bool H3Stream::write(const char* data, size_t n) {
  if (n == 0) return true;
  bool resume = false;
  {
    std::unique_lock lock(state_->m);
    // The limit is tested before adding, so one write may overshoot it by its own size. True from
    // write means queued, not delivered.
    state_->cv.wait(lock, [&] { return state_->failed || state_->pending < H3Client::kUploadBuffer; });
    if (state_->failed) return false;
    state_->chunks.emplace_back(data, n);
    state_->pending += n;
    resume = state_->readBlocked;
    state_->readBlocked = false;
  }
  if (resume) {
    resumeUpload();
  }
  return true;
}

void H3Stream::finishBody() {
  {
    std::lock_guard lock(state_->m);
    state_->bodyDone = true;
    state_->readBlocked = false;
  }
  // Posted even with no chunk left, since nghttp3 must ask once more to learn that the body has
  // ended.
  resumeUpload();
}

void H3Stream::resumeUpload() {
  auto s = state_;
  client_->post([c = client_, s] {
    int64_t id;
    {
      std::lock_guard lock(s->m);
      // Read when the task runs, because submit may have been queued just before it. If the id is
      // still -1, nothing needs resuming: submit will hand over the reader later.
      id = s->id;
    }
    if (id >= 0 && c->h3_) nghttp3_conn_resume_stream(c->h3_, id);
  });
}

// Headers that arrived count even if the stream failed afterwards. On false the outputs are
// untouched and error() has the reason.
bool H3Stream::waitResponse(int& status, HeaderList& headers) {
  std::unique_lock lock(state_->m);
  state_->cv.wait(lock, [&] { return state_->failed || state_->headersDone; });
  if (!state_->headersDone) return false;
  status = state_->status;
  headers = state_->headers;
  return true;
}

// True with bytes is data, true with an empty out is the proper end, false is a failure. Bytes
// buffered before a failure are delivered first.
bool H3Stream::read(std::string& out, size_t max) {
  out.clear();
  size_t taken = 0;
  bool first = false;
  {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return !state_->inbox.empty() || state_->eof || state_->failed; });
    while (!state_->inbox.empty() && out.size() < max) {
      auto& front = state_->inbox.front();
      const size_t room = max - out.size();
      if (front.size() <= room) {
        out += front;
        state_->inbox.pop_front();
      } else {
        // With 10 bytes in front and room for 4, the reader gets 4 and the other 6 stay for the
        // next call.
        out.append(front, 0, room);
        front.erase(0, room);
      }
    }
    taken = out.size();
    if (taken == 0) return state_->eof && !state_->failed;
    // Only the read that finds nothing owed posts a task. Reads of 100 and 50 bytes before it runs
    // yield one hand-back of 150.
    first = state_->creditOwed == 0;
    state_->creditOwed += taken;
  }
  // Credit goes back only now that the bytes have left the buffer: this is what
  // bounds memory while a slow reader streams a large body.
  if (first) {
    client_->post([c = client_, s = state_] {
      size_t owed;
      int64_t id;
      {
        std::lock_guard lock(s->m);
        owed = s->creditOwed;
        s->creditOwed = 0;
        id = s->id;
      }
      c->consume(id, owed);
    });
  }
  return true;
}

// Marking the stream failed releases callers blocked in write, read or waitResponse. An earlier
// error is kept, and repeated calls do nothing.
void H3Stream::cancel() {
  {
    std::lock_guard lock(state_->m);
    if (state_->cancelled) return;
    state_->cancelled = true;
    if (!state_->failed) {
      state_->failed = true;
      state_->error = "p2p: request cancelled";
    }
    state_->cv.notify_all();
  }
  auto s = state_;
  client_->post([c = client_, s] {
    int64_t id;
    size_t unread = 0;
    {
      std::lock_guard lock(s->m);
      id = s->id;
      // Bytes that came and will never be read still count against the connection's
      // window: give their credit back, or a few cancelled downloads stall the rest.
      for (const auto& chunk : s->inbox) unread += chunk.size();
      // Nothing is credited twice: once cancelled is set, onH3Data returns the credit of new
      // arrivals itself and no longer fills the inbox.
      s->inbox.clear();
    }
    // Never opened; submit sees the cancelled flag and leaves it so.
    if (id < 0) return;
    c->consume(id, unread);
    ngtcp2_conn_shutdown_stream(c->conn_, id, NGHTTP3_H3_REQUEST_CANCELLED);
  });
}

std::string H3Stream::error() const {
  std::lock_guard lock(state_->m);
  return state_->error;
}

}  // namespace lkp
