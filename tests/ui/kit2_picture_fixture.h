#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/theme/auth_image_cache.h"
#include "core/theme/quick/auth_image_item.h"
#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"
#include "support/nas_test_client.h"
#include "ui/kit2_test_support.h"

namespace lk::test {

// Pictures of a fake NAS through the active client, with a cache of the test's own.
// The NAS listens on a loopback address no other test tries (tests beside this one
// try ports at 127.0.0.1 they were given elsewhere), so the requests it counts are
// this test's alone.
class KitPictureTest : public ::testing::Test {
protected:
  void SetUp() override {
    AuthImageItem::setCacheForTests(&cache_);
    fakes::installFileRoutes(nas_);
    const auto user = nas_.addUser("ada@example.com", "Ada");
    client_ = nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    kitOf(h_).setActiveClient(client_);
  }
  void TearDown() override {
    AuthImageItem::setCacheForTests(nullptr);
    client_->close();
  }

  fakes::FakeNas nas_{fakes::FakeNas::Options{.host = "127.0.217.1"}};
  QtTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  AuthImageCache cache_;
  KitHarness h_;
};

}  // namespace lk::test
