#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "network/error.h"
#include "network/limit.h"
#include "network/quic_engine.h"
#include "network/udp_socket.h"

namespace lkp {

inline constexpr const char* kP2pServerName = "larkspen-p2p";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct H3Request {
  std::string method = "GET";
  std::string path = "/";  // path and query
  HeaderList headers;      // lower-case names, no hop-by-hop headers
  bool hasBody = false;
};

class H3Client;

// One request/response exchange. Writers and readers block (with backpressure)
// while the engine thread moves the bytes.
class H3Stream {
public:
  // Request body; blocks while too much is buffered. False once the stream failed.
  bool write(const char* data, size_t n);
  void finishBody();
  // Waits for the response headers; false when the stream failed first.
  bool waitResponse(int& status, HeaderList& headers);
  // The next body bytes (at most max): true with empty out at the end, false on failure.
  bool read(std::string& out, size_t max);
  void cancel();
  std::string error() const;

private:
  friend class H3Client;
  struct State;
  explicit H3Stream(std::shared_ptr<State> s, H3Client* client) : state_(std::move(s)), client_(client) {}
  void resumeUpload();
  std::shared_ptr<State> state_;
  H3Client* client_;
};

// The HTTP/3 client transport of one session, over the caller's UDP socket. Its
// streams must not outlive it (the loopback server is closed first).
class H3Client : public QuicEngine {
public:
  ~H3Client() override;

  // Dials the NAS at exactly this address: server name "larkspen-p2p", ALPN "h3",
  // certificate accepted only by its pin. The connection's timers run on clock
  // (the steady clock when empty); the dial's own limit is always real time.
  static Result<std::unique_ptr<H3Client>> dial(const Limit& limit, UdpSocket& sock, const SockAddr& nas,
                                                const std::string& pin, SteadyClock::duration maxIdle,
                                                SteadyClock::duration keepAlive, QuicClock clock = {});

  // Starts a request; usable from any thread.
  std::unique_ptr<H3Stream> open(const H3Request& req);
  // Closes the connection with application error code 0.
  Status close();

  // Limits of buffered upload bytes per stream and read chunk sizes.
  static constexpr size_t kUploadBuffer = 1 << 20;

protected:
  bool onHandshakeDone() override;
  void onH3Header(int64_t sid, std::string_view name, std::string_view value) override;
  void onH3EndHeaders(int64_t sid) override;
  void onH3Data(int64_t sid, const uint8_t* data, size_t n) override;
  void onH3EndStream(int64_t sid) override;
  void onH3StreamClose(int64_t sid, uint64_t code) override;
  void onH3AckedData(int64_t sid, uint64_t n) override;
  nghttp3_ssize onH3ReadData(int64_t sid, nghttp3_vec* vec, size_t cnt, uint32_t* flags) override;
  void onStreamsAvailable() override;
  void onReadBatchDone() override;
  void onFinished(const std::string& reason) override;
  // Punch datagrams that arrive late are not QUIC packets.
  bool onForeignDatagram(const uint8_t* data, size_t n, const SockAddr& from) override;

private:
  friend class H3Stream;
  H3Client(UdpSocket& sock, const SockAddr& peer, QuicClock clock) : QuicEngine(sock, peer, std::move(clock)) {}
  static int verifyCallback(gnutls_session_t session);
  void submit(const std::shared_ptr<H3Stream::State>& s);
  void failStream(const std::shared_ptr<H3Stream::State>& s, const std::string& why);

  std::string pin_;
  std::string verifyError_;
  std::mutex dialMutex_;
  std::condition_variable dialCv_;
  bool handshakeDone_ = false;
  std::string handshakeError_;
  // Engine thread only.
  std::map<int64_t, std::shared_ptr<H3Stream::State>> streams_;
  // Streams given body bytes in the batch being read.
  std::vector<std::shared_ptr<H3Stream::State>> unread_;
  std::deque<std::shared_ptr<H3Stream::State>> waiting_;
  std::mutex openMutex_;
  bool over_ = false;
  std::vector<std::weak_ptr<H3Stream::State>> all_;
};

}  // namespace lkp
