/*
 * Starts a NAS that waits to be claimed, on the first port it can take, and later marks it claimed
 * on request. The claim fields are set before the routes go in.
 */
#include "fakes/tool/demo_unclaimed.h"

#include <algorithm>
#include <stdexcept>

#include "fakes/dashboard_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/notification_routes.h"
#include "fakes/settings_routes.h"
#include "fakes/upload_routes.h"

namespace lk::fakes {

std::unique_ptr<FakeNas> startDemoUnclaimed(const std::string& host, int firstPort, int& nextPort, bool tls) {
  FakeNas::Options options;
  options.host = host;
  options.tls = tls;
  options.deviceId = "fake-nas-here";
  options.name = "This computer's NAS";
  std::unique_ptr<FakeNas> nas;
  // Tries ports up to firstPort + 9, capped at 65535 so the cast below cannot wrap. The increment
  // also runs after a success: from 8002, with 8002 busy and 8003 free, nextPort ends at 8004,
  // ready for the next caller.
  for (; !nas && nextPort <= std::min(firstPort + 9, 65535); ++nextPort) {
    options.port = static_cast<uint16_t>(nextPort);
    try {
      nas = std::make_unique<FakeNas>(options);
    } catch (const std::runtime_error&) {
    }
  }
  if (!nas) throw std::runtime_error("no free port for this computer's NAS from " + std::to_string(firstPort));
  nas->withState([](NasState& s) {
    s.device.claimed = false;
    s.device.claimCode = kDemoUnclaimedPin;
  });
  // Claim (and the sign-in it hands out), then what its owner's screens read.
  installNasAuthRoutes(*nas);
  installUploadRoutes(*nas);
  installFileApiRoutes(*nas);
  installEventRoutes(*nas);
  installNotificationRoutes(*nas);
  installSettingsRoutes(*nas);
  installDashboardRoutes(*nas);
  return nas;
}

// Changes the device state directly, without going through the claim route.
void markDemoClaimed(FakeNas& nas, const std::string& ownerEmail) {
  nas.withState([&](NasState& s) {
    s.device.claimed = true;
    s.device.claimedBy = ownerEmail;
    s.device.claimedAt = "2026-01-05T09:30:00Z";
  });
}

}  // namespace lk::fakes
