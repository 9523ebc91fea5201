#pragma once

#include <memory>
#include <string>

#include "core/http/http_client.h"
#include "fakes/acl_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/media_test_nas.h"
#include "support/nas_test_client.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// One fake NAS with the media, member and profile routes, where the signed-in cloud
// user is a NAS user of its own (another id on every NAS), beside one other member.
struct AlbumTestNas {
  explicit AlbumTestNas(VirtualTimerSource& timers, const std::string& otherName = "Other") {
    fakes::installMediaRoutes(fake);
    fakes::installAclRoutes(fake);
    fakes::installDataPlaneRoutes(fake);
    userId = fakes::addMembership(fake, "cloud-user", "me@example.test", "member");
    otherId = fake.addUser("other@example.test", otherName, "member").id;
    client = nasTestClient(fake.baseUrl(), fake.signIn(userId).accessToken, timers);
  }
  ~AlbumTestNas() {
    fake.server().release("*", "*");
    client->close();
  }
  void putPhotos(int count) {
    for (int i = 0; i < count; ++i) fakes::putMediaItem(fake, {.id = "m" + std::to_string(i), .name = "p.jpg"});
  }

  fakes::FakeNas fake;
  std::string userId;
  std::string otherId;
  std::shared_ptr<HttpClient> client;
};

// Every request refused, unless times says how many.
inline fakes::Fault refusal(int status, const std::string& code, int times = -1) {
  return refusedWith(status, code, times);
}

}  // namespace lk::test
