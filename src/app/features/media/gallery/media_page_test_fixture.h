#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>

#include <memory>

#include "core/theme/auth_image_cache.h"
#include "core/theme/quick/auth_image_item.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/zone_guard.h"
#include "ui/kit2_test_support.h"

namespace lk::test {

// A media page against a fake NAS whose owner is signed in: the kit and the client on
// one virtual clock (9 March 2024, UTC), pictures in a cache of the test's own.
class MediaPageFixture : public ::testing::Test {
public:
  void SetUp() override {
    AuthImageItem::setCacheForTests(&cache_);
    clock_ = useVirtualTime(h_);
    clock_->setWallClock(QDateTime(QDate(2024, 3, 9), QTime(12, 0), Qt::UTC));
    fakes::installMediaRoutes(nas_);
    const auto owner = nas_.addUser("owner@example.test", "Owner", "owner");
    client_ = nasTestClient(nas_.baseUrl(), nas_.signIn(owner.id).accessToken, *clock_);
    kitOf(h_).setActiveClient(client_);
  }
  // Call after the controllers are gone.
  void closeClient() {
    nas_.server().release("*", "*");
    AuthImageItem::setCacheForTests(nullptr);
    client_->close();
  }
  bool shown(const QString& name) {
    QQuickItem* found = itemNamed(h_, name);
    return found && found->isVisible();
  }
  QQuickItem* item(const QString& name) { return itemNamed(h_, name); }
  // Under <build>/screenshots.
  void shoot(const QString& name) { EXPECT_FALSE(h_.saveScreenshot(name).isEmpty()); }

  ZoneGuard zone_{"UTC"};
  KitHarness h_;
  std::shared_ptr<VirtualTimerSource> clock_;
  AuthImageCache cache_;
  fakes::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace lk::test
