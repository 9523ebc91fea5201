/*
 * Starts a second NAS owned by someone else, adds the demo user to it as a plain member, then
 * writes its entry into that user's cloud card. The membership is made before the card entry, so
 * the card does not name a NAS that the user has yet to join.
 */
#include "fakes/tool/demo_member_nas.h"

#include <nlohmann/json.hpp>

#include "fakes/dashboard_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/membership_routes.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/notification_routes.h"
#include "fakes/settings_routes.h"
#include "fakes/upload_routes.h"

namespace lk::fakes {

std::unique_ptr<FakeNas> startDemoMemberNas(const std::string& host, bool tls, FakeCloud& cloud, const std::string& uid,
                                            const std::string& email) {
  FakeNas::Options options;
  // The card never keeps 127.0.0.1 (this computer's NAS): another loopback address.
  options.host = host == "127.0.0.1" ? "127.0.0.2" : host;
  options.tls = tls;
  options.deviceId = kDemoMemberNasId;
  options.name = "Family NAS";
  auto nas = std::make_unique<FakeNas>(options);
  installNasAuthRoutes(*nas);
  installUploadRoutes(*nas);
  installFileApiRoutes(*nas);
  installEventRoutes(*nas);
  installNotificationRoutes(*nas);
  installSettingsRoutes(*nas);
  installDashboardRoutes(*nas);
  installMembershipRoutes(*nas);

  // Someone else owns it; the demo user was invited.
  const std::string owner = nas->addUser("owner@family.test", "Family Owner", "admin").id;
  nas->claim(owner);
  addMembership(*nas, uid, email, "member");

  const nlohmann::ordered_json entry = cardEntryJson(*nas, "member");
  cloud.withState([&](CloudState& s) {
    auto card = s.cards.find(uid);
    // Without a card, or a card without "nases", nothing is written and the NAS still starts.
    if (card == s.cards.end() || !card->second.doc.contains("nases")) return;
    nlohmann::ordered_json doc = card->second.doc;
    // A new key goes to the end of an ordered_json object, after the NASes already listed; an
    // existing one would be replaced in place.
    doc["nases"][kDemoMemberNasId] = entry;
    s.writeCard(uid, doc, std::nullopt, false);
  });
  return nas;
}

}  // namespace lk::fakes
