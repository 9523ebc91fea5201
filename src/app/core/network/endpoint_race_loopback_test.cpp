/*
 * Runs the endpoint race and the endpoint resolver over real HTTP between loopback addresses, with
 * two fake NAS servers that differ in address and device id. Both probes fetch the health answer
 * and compare its device id, so a server that answers well but as another device loses. One
 * profile goes through both paths, which must agree; a second profile without the right address
 * must give no endpoint.
 */
#include "core/network/endpoint_race.h"

#include <gtest/gtest.h>

#include "core/http/http_client.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The race against real servers on loopback: a refused address and a fake NAS.
QCoro::Task<bool> healthAnswers(std::shared_ptr<HttpClient> client, QString baseUrl, QString deviceId) {
  HttpRequest request = HttpRequest::get(baseUrl + "/api/v1/health");
  try {
    const HttpResponse response = co_await client->fetch(request);
    co_return response.json.toObject().value("device_id").toString() == deviceId;
  } catch (const std::exception&) {
    // A refused connection has to read as a plain no, since an address with no server is part of
    // the test.
    co_return false;
  }
}

TEST(EndpointRaceLoopback, RaceAndResolveReachTheRightFakeNas) {
  QtTimerSource timers;
  fakes::FakeNas::Options right;
  right.host = "127.0.71.1";
  right.deviceId = "nas-right";
  fakes::FakeNas nas(right);
  fakes::FakeNas::Options wrong = right;
  wrong.host = "127.0.71.2";
  // The profile carries one port for its whole address list, so the second server must take the
  // port of the first; nas therefore has to exist before these options are filled in.
  wrong.port = nas.port();
  wrong.deviceId = "nas-wrong";
  fakes::FakeNas other(wrong);

  auto client = HttpClient::create({}, timers);
  EndpointProbe probe = [client](QString url) { return healthAnswers(client, std::move(url), "nas-right"); };
  IdentityProbe identity = [client](QString url, QString id) {
    return healthAnswers(client, std::move(url), std::move(id));
  };

  // Another NAS, a refused address, then ours, all on the same port.
  const ConnectionProfile p = ConnectionProfile::fromJsonText(
      QString(R"({"device_id":"nas-right","lan":{"ips":["127.0.71.2","127.0.71.3","127.0.71.1"],"port":%1}})")
          .arg(nas.port())
          .toUtf8());
  const RaceOutcome won =
      test::runTask(raceEndpoints(probe, p, eligibleRungs(false, false, p, std::nullopt), std::nullopt, timers));
  ASSERT_TRUE(won);
  EXPECT_EQ(*won, (ResolvedEndpoint{QString::fromStdString(nas.baseUrl()), ConnTransport::lan}));
  // Probes still running when the race decided finish unheeded and leave nothing behind.
  EXPECT_TRUE(test::waitUntil([&] { return timers.pendingCount() == 0; }));
  EXPECT_EQ(test::runTask(makeEndpointResolveFn(identity)(p, std::nullopt)), won);

  const ConnectionProfile elsewhere = p.copyWithLanIps({"127.0.71.2", "127.0.71.3"}, nas.port());
  EXPECT_EQ(test::runTask(raceEndpoints(probe, elsewhere, {ConnRung::lan}, std::nullopt, timers)), std::nullopt);
  EXPECT_EQ(test::runTask(makeEndpointResolveFn(identity)(elsewhere, std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace lk
