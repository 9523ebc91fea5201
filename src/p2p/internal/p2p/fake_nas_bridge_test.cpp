// The NAS peer serving the fake NAS's own HTTP API over the pinned QUIC link and
// the loopback proxy, as the application will reach it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_nas_peer.h"
#include "fake_p2p_nas.h"
#include "fakes/fake_nas.h"
#include "p2p/h3_client.h"
#include "p2p/loopback.h"

namespace lkp {
namespace {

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

  const auto health = lk::fakes::p2p::loopbackGet((*lb)->port(), "/" + (*lb)->pathToken() + "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(nlohmann::json::parse(health.body, nullptr, false), nas.healthJson());
  (*lb)->close();
  (*client)->close();
}

}  // namespace
}  // namespace lkp
