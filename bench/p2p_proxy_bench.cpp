// A large GET through the session's loopback proxy and the pinned QUIC/HTTP-3 link,
// against the same fake NAS body fetched over plain loopback TCP. Also reports the
// UDP socket's buffer sizes as the kernel reports them, and whether its segmentation
// and receive offloads were in use.
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <limits>
#include <vector>

#include "bench_support.h"
#include "chunked_body_reader.h"
#include "fake_nas_peer.h"
#include "fake_nas_tcp.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"

namespace {

namespace http = boost::beast::http;
using namespace lk::fakes::p2p;

// 64 << 20 is 67,108,864 bytes (64 MiB). The same constant goes into the request's query and the
// length check in fetch, so the two cannot drift apart.
constexpr uint64_t kBytes = 64ull << 20;

// Opens a new connection on every call and asks for it to be closed afterwards, so connection
// setup counts in both timings. Connect, write and header errors throw.
void fetch(uint16_t port, const std::string& target) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.keep_alive(false);
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  // Beast's default limit for a response body is 8 MiB, which this 64 MiB body would exceed.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(s, buf, parser);
  // Any other byte count throws, so a truncated transfer cannot pass as a fast one.
  if (readBodyInChunks(s, buf, parser) != kBytes) throw std::runtime_error("short body");
}

// Returns 0 when getsockopt fails, as v is then left untouched. Linux reports double the size
// requested through setsockopt.
int sockInt(int fd, int opt) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(fd, SOL_SOCKET, opt, &v, &len);
  return v;
}

void BM_LoopbackQuicGetVsTcp(benchmark::State& state) {
  const TestCert cert = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer(cert);
  peer.acceptWithoutPunch(true);
  FakeNasTcp tcp;
  auto sock = std::move(*lkp::UdpSocket::bind("127.0.0.1:0"));
  auto client = lkp::H3Client::dial(lkp::Limit::after(std::chrono::seconds(5)), *sock,
                                    *lkp::SockAddr::parseNumeric(peer.address()), cert.spkiPin,
                                    std::chrono::seconds(60), std::chrono::seconds(15));
  if (!client.ok()) {
    state.SkipWithError(client.error().text.c_str());
    return;
  }
  auto lb = lkp::Loopback::serve(**client);
  if (!lb.ok()) {
    state.SkipWithError(lb.error().text.c_str());
    return;
  }
  const std::string target = "/big?bytes=" + std::to_string(kBytes);
  const std::string viaP2p = "/" + (*lb)->pathToken() + target;
  lk::bench::reportRatio(
      state, [&] { fetch((*lb)->port(), viaP2p); }, [&] { fetch(tcp.port(), target); });
  state.counters["udp_rcvbuf_bytes"] = sockInt(sock->fd(), SO_RCVBUF);
  state.counters["udp_sndbuf_bytes"] = sockInt(sock->fd(), SO_SNDBUF);
  state.counters["body_mib"] = static_cast<double>(kBytes >> 20);
  // Whether the kernel cut and coalesced the datagram runs (1) or the socket fell back (0).
  state.counters["udp_gso"] = sock->segmentationOffload() ? 1 : 0;
  state.counters["udp_gro"] = sock->receiveOffload() ? 1 : 0;
  (*lb)->close();
  (*client)->close();
}
BENCHMARK(BM_LoopbackQuicGetVsTcp)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
