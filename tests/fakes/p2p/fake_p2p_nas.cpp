/*
 * Wires the signaler's answers to a NAS peer and provides a small blocking GET client. Starting a
 * new peer replaces both the candidate address and the session callback, so later offers lead to
 * it while earlier peers stay alive.
 */
#include "fake_p2p_nas.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lk::fakes::p2p {

FakeP2pNas::FakeP2pNas(bool tls) : cert(makeCert(TestKey::generate(), CertOptions{})), service(tls) {
  signaler.attach(service);
  answerWithNewPeer();
}

FakeNasPeer& FakeP2pNas::answerWithNewPeer() {
  // The peer is held by pointer, so this reference, also captured below, stays valid when peers_
  // grows.
  FakeNasPeer& p = *peers_.emplace_back(std::make_unique<FakeNasPeer>(cert));
  signaler.setAnswerCandidates({{p.address(), "lan"}});
  signaler.onSession([&p](const std::string& sid) { p.allowSession(sid); });
  return p;
}

LoopbackAnswer loopbackGet(uint16_t port, const std::string& target) {
  namespace http = boost::beast::http;
  // These overloads throw on error, so a failed connect, write or read gives the same default
  // answer.
  try {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return {static_cast<int>(res.result_int()), res.body()};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace lk::fakes::p2p
