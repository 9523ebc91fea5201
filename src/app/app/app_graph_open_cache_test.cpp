/*
 * Checks on real files in a temporary folder how the graph looks after its open caches. One test
 * plants copies in the shared cache and in two users' folders, then clears one user's cache and
 * afterwards all of them. The other configures a connection and follows the cache service as it is
 * replaced, while the model of kept keys stays the same object. Both run the graph's tasks on
 * virtual time.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/app_graph.h"
#include "core/identity/user_namespace.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/fake_nas.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/open/cache/open_cache_service.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Creates the parent folders first, since QFile does not. A failed ASSERT leaves only this
// function, so the calling test runs on.
void plant(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("%PDF-");
}

class AppGraphOpenCacheTest : public ::testing::Test {
protected:
  AppGraphOpenCacheTest() {
    fakes::FakeNas::Options options;
    options.deviceId = "nas-cache-1";
    nas_ = std::make_unique<fakes::FakeNas>(options);
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = std::make_shared<MemorySecureStorage>(),
                                                            .paths = std::make_shared<FixedAppPaths>(support_.path())});
  }
  ~AppGraphOpenCacheTest() override {
    // The graph goes while its folder, messenger and NAS still exist; the drain then runs the
    // events it left.
    graph_.reset();
    test::drainEvents();
  }
  ConnectionProfile profile() const {
    ConnectionProfile p;
    p.deviceId = QStringLiteral("nas-cache-1");
    p.lan.ips = {QString::fromStdString(nas_->server().host())};
    p.lan.port = nas_->port();
    return p;
  }

  test::TempDir support_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fakes::FakeNas> nas_;
  std::unique_ptr<AppGraph> graph_;
};

TEST_F(AppGraphOpenCacheTest, StartUpClearsEveryCacheAndSignOutTheUsersOwn) {
  const QString plain = support_.file(QStringLiteral("open-cache/a/1-1/document.pdf"));
  const QString first = graph_->userNamespace().dirForUid(QStringLiteral("uid-1"));
  const QString second = graph_->userNamespace().dirForUid(QStringLiteral("uid-2"));
  plant(plain);
  plant(first + QStringLiteral("/open-cache/b/1-1/document.pdf"));
  plant(second + QStringLiteral("/open-cache/c/1-1/document.pdf"));

  // Clearing by folder touches that user's cache alone: the copy in the shared open-cache is still
  // there.
  test::runTaskVirtual(graph_->seams().clearOpenCacheIn(second), *timers_);
  EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/open-cache")));
  EXPECT_TRUE(QFileInfo::exists(plain));

  // This clears the shared cache and the users' caches, but the user's folder itself has to
  // remain, as it may hold more than the cache.
  test::runTaskVirtual(graph_->seams().clearAllOpenCaches(), *timers_);
  EXPECT_FALSE(QFileInfo::exists(support_.file(QStringLiteral("open-cache"))));
  EXPECT_FALSE(QFileInfo::exists(first + QStringLiteral("/open-cache")));
  EXPECT_TRUE(QFileInfo::exists(first));
}

TEST_F(AppGraphOpenCacheTest, TheServiceIsRebuiltWithTheRepositoryAndTheKeptKeysFollowTheNewOne) {
  graph_->dio();
  // Taken before the service is replaced and read at the end, so the test shows that this one
  // model follows the new service.
  OpenCacheKept& kept = graph_->open().openCacheKept();
  // Holding the pointer keeps the old service alive after the graph has let go of it, so that
  // disposed() can still be asked.
  const std::shared_ptr<OpenCacheService> before = graph_->open().openCacheService();
  EXPECT_EQ(graph_->open().openCacheService(), before);
  test::runTaskVirtual(graph_->connectionManager().configure(profile()), *timers_, 300);
  const std::shared_ptr<OpenCacheService> after = graph_->open().openCacheService();
  EXPECT_NE(after, before);
  EXPECT_TRUE(before->disposed());
  EXPECT_FALSE(after->disposed());

  // The new service's keys reach the model: a copy planted on disk, then loaded.
  const QString root = support_.file(QStringLiteral("open-cache/doc/1-1"));
  plant(root + QStringLiteral("/document.pdf"));
  // The marker beside the copy holds its version. The key joins the folder under open-cache and
  // the marker's text: doc and sum:abc give doc/sum:abc, and the 1-1 folder does not appear in it.
  QFile marker(root + QStringLiteral("/document.pdf.version"));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.write("sum:abc");
  // Closing writes the buffered text to disk, where loadKept() reads it.
  marker.close();
  test::runTaskVirtual(after->loadKept(), *timers_);
  EXPECT_EQ(kept.keys(), QStringList({QStringLiteral("doc/sum:abc")}));
}

}  // namespace
}  // namespace lk
