// Time from LkpConnect to the first byte of a response through the session's
// loopback proxy, against the fake signalling service and NAS peer, through the
// built shared library. Per-stage counters come from the connect's own timing; the
// reference is the same first byte over a plain loopback TCP connection.
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <map>

#include "bench_support.h"
#include "fake_nas_tcp.h"
#include "fake_p2p_nas.h"
#include "larkspenp2p.h"

namespace {

using nlohmann::json;
using namespace lk::fakes::p2p;
using Clock = std::chrono::steady_clock;

// Sends a GET and waits for the first byte of the answer.
void firstByte(uint16_t port, const std::string& target) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(req));
  char c = 0;
  boost::asio::read(s, boost::asio::buffer(&c, 1));
}

json take(char* text) {
  json j = json::parse(text ? text : "null", nullptr, false);
  LkpFree(text);
  return j;
}

void BM_ConnectToFirstByte(benchmark::State& state) {
  FakeP2pNas fake(false);
  FakeNasTcp tcp;
  const std::string cfg = json{
      {"signal_url", fake.service.baseUrl()},
      {"signal_key", "bench-key"},
      {"nas_pub", fake.signaler.publicKeyBase64()},
      {"cert_fingerprint", fake.cert.spkiPin},
      {"jwt", "access"},
      {"stun_servers", json::array()},
      {"timeout_ms", 20000},
      {"session_id", "bench"}}.dump();

  std::map<std::string, double> stageMs;
  double connectSeconds = 0, returnSeconds = 0, referenceSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const json r = take(LkpConnect(cfg.c_str()));
    const auto returned = Clock::now();
    if (r.value("ok", false) != true) {
      state.SkipWithError(r.dump().c_str());
      break;
    }
    firstByte(r["port"].get<uint16_t>(), "/" + r["path_token"].get<std::string>() + "/api/v1/health");
    connectSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    returnSeconds += std::chrono::duration<double>(returned - start).count();

    state.PauseTiming();
    for (const auto& [stage, ms] : r["timing"].items()) stageMs[stage] += ms.get<double>();
    referenceSeconds += lk::bench::secondsPerCall([&] { firstByte(tcp.port(), "/big?bytes=1"); }, 0.01);
    LkpCloseFor("bench");
    fake.answerWithNewPeer();  // a NAS peer serves one QUIC link
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  for (const auto& [stage, ms] : stageMs) state.counters[stage + "_ms"] = ms / n;
  state.counters["first_byte_ms"] = connectSeconds / n * 1e3;
  // From the connect's return to the first byte: the first request over the new link.
  state.counters["first_request_ms"] = (connectSeconds - returnSeconds) / n * 1e3;
  state.counters["reference_tcp_us"] = referenceSeconds / n * 1e6;
  state.counters["ratio"] = referenceSeconds > 0 ? connectSeconds / referenceSeconds : 0;
  LkpClose();
}
BENCHMARK(BM_ConnectToFirstByte)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
