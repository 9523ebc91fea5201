// The NAS peer serving the fake NAS's own HTTP API over the pinned QUIC link and
// the loopback proxy, as the application will reach it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "fake_nas_peer.h"
#include "fakes/fake_nas.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"

namespace lkp {
namespace {

namespace http = boost::beast::http;
using std::chrono::seconds;

TEST(FakeNasOverP2p, ProxiedRequestsReachTheFakeNasApi) {
  lk::fakes::FakeNas nas;
  const auto cert = lk::fakes::p2p::makeCert(lk::fakes::p2p::TestKey::generate(), {});
  lk::fakes::p2p::FakeNasPeer peer(cert);
  peer.acceptWithoutPunch(true);
  peer.forwardHttpTo(nas.port());
  auto sock = std::move(*UdpSocket::bind("127.0.0.1:0"));
  auto client = H3Client::dial(Limit::after(seconds(5)), *sock, *SockAddr::parseNumeric(peer.address()), cert.spkiPin,
                               seconds(60), seconds(15));
  ASSERT_TRUE(client.ok()) << client.error().text;
  auto lb = Loopback::serve(**client);
  ASSERT_TRUE(lb.ok());

  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), (*lb)->port()});
  http::request<http::empty_body> req{http::verb::get, "/" + (*lb)->pathToken() + "/api/v1/health", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(nlohmann::json::parse(res.body()), nas.healthJson());
  (*lb)->close();
  (*client)->close();
}

}  // namespace
}  // namespace lkp
