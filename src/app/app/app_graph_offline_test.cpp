// offline: the graph's one offline controller over the active NAS, reached by the
// resume's save of edits, the background entry's pass and the files screen's badge.

#include <gtest/gtest.h>

#include "app/app_graph_nas_test_fixture.h"
#include "core/api/token_store.h"
#include "core/network/client_link.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/file_api_routes.h"
#include "fakes/offline_files.h"
#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "fakes/upload_routes.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_mandate.h"

namespace lk {
namespace {

class AppGraphOfflineTest : public test::AppGraphNasFixture {
protected:
  // The base constructor has already built a graph without paths; this assignment replaces it. The
  // new graph has its own empty secure storage, so tokens may only be saved after this point,
  // which SetUp() does.
  AppGraphOfflineTest() : AppGraphNasFixture("nas-offline-1") {
    // The index and the copies in a folder of this test, not the platform's.
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = std::make_shared<MemorySecureStorage>(),
                                                            .paths = std::make_shared<FixedAppPaths>(dir_.path())});
  }

  void SetUp() override {
    fakes::installFileApiRoutes(*nas_);
    const std::string user = nas_->addUser("owner@example.test", "Owner", "admin").id;
    const auto pair = nas_->signIn(user);
    // Saved before configure(), so the account's tokens are in the store when the connection is
    // made.
    run(graph_->nasTokenStore()->save(QString::fromStdString(deviceId_), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    run(graph_->connectionManager().configure(profile()));
  }
  // The base destructor's own reset would come too late: dir_ belongs to this class and is
  // destroyed before the base destructor runs.
  ~AppGraphOfflineTest() override {
    graph_.reset();  // before its folder goes
    test::drainEvents();
  }

  test::TempDir dir_;
  // Polls on virtual time, at most 100 sleeps of 100 each. It gives up silently if the controller
  // is still running, so the caller's next check has to notice that.
  QCoro::Task<void> passesEnd(OfflineController* controller) {
    for (int i = 0; i < 100 && controller->state().isRunning; ++i) co_await timers_->sleep(100);
  }
};

TEST_F(AppGraphOfflineTest, TheSeamsReachTheOneOfflineController) {
  fakes::putIndexedFile(*nas_, {.id = "f1", .name = "notes.txt", .parentId = fakes::kDefaultRootId}, "offline notes");
  FileEntry entry;
  entry.id = QStringLiteral("f1");
  entry.name = QStringLiteral("notes.txt");
  OfflineController& controller = graph_->offline().offlineController();
  // The same address twice shows that the graph keeps one controller, so what is pinned through
  // this reference is what the seams report on.
  EXPECT_EQ(&graph_->offline().offlineController(), &controller);
  EXPECT_EQ(graph_->seams().offlineState(entry), QString());
  run(controller.pin(entry));
  run(passesEnd(&controller));
  EXPECT_EQ(graph_->seams().offlineState(entry), QStringLiteral("cached"));

  // The pin's own passes may have listed the root already, so the count is taken here and the
  // background pass is judged by the difference: exactly one more root listing.
  const int roots = nas_->server().requestCount("GET", fakes::kFilesRootRoute);
  run(graph_->seams().offlineRunNow());
  EXPECT_EQ(nas_->server().requestCount("GET", fakes::kFilesRootRoute), roots + 1);
  run(graph_->seams().syncOfflineEdits());  // nothing edited: a drain that uploads nothing
  EXPECT_EQ(controller.state().localStates.value(QStringLiteral("f1")), OfflineLocalState::clean);
  EXPECT_EQ(&graph_->clientLinkMonitor(), &graph_->clientLinkMonitor());
}

// Background save: the seam's drain reaches another account's mandate over its own
// sign-in, and binding that account again cancels it.
TEST_F(AppGraphOfflineTest, TheGraphDrainsAnotherAccountsMandateAndBindingCancelsIt) {
  // A second account beside the owner that SetUp() signed in; its token pair goes only into the
  // mandate's store below, not into the graph's.
  const std::string other = nas_->addUser("other@example.test", "Other", "member").id;
  const auto detached = nas_->signIn(other);
  const QString uid = QStringLiteral("uid-other");
  const QString slug = UserNamespace::slugFor(uid);
  UserNamespace& names = graph_->userNamespace();
  // The other account's folder gets an index with no pins and no entries, so its mandate can
  // complete without uploading a file.
  test::writeFile(names.dirForSlug(slug) + QStringLiteral("/offline_index.json"), R"({"pins":{},"entries":{}})");
  MandateFields fields;
  fields.slug = slug;
  fields.nasDeviceId = QString::fromStdString(deviceId_);
  fields.profileJson = mandateProfileJson(profile());
  fields.createdAt = CardTime::local(timers_->now());
  MandateStore& mandates = graph_->offline().mandateStore();
  mandates.write(makeOfflineSyncMandate(std::move(fields)));
  auto storage = graph_->secureStorage();
  // Built over the graph's own secure storage with the mandate's slug and device id, so the tokens
  // saved here lie where the drain looks for them.
  MandateTokenStore tokens(storage, slug, QString::fromStdString(deviceId_));
  run(tokens.save(QString::fromStdString(detached.accessToken), QString::fromStdString(detached.refreshToken)));

  run(graph_->seams().drainMandates());
  EXPECT_EQ(mandates.read(slug)->status, MandateStatus::completed);
  // A completed mandate leaves no sign-in behind: its token key is gone from the storage.
  EXPECT_FALSE(run(storage->containsKey(MandateTokenStore::keyFor(slug, QString::fromStdString(deviceId_)))));

  // This uid gives the slug the mandate was written under, so binding it concerns that same
  // mandate, which goes from completed to cancelled.
  run(graph_->localIdentityGuard().ensure(uid));
  // Waits because the status may change after ensure() has returned. The mandate's record stays
  // readable, so read() still has a value to dereference.
  ASSERT_TRUE(test::waitUntil([&] { return mandates.read(slug)->status == MandateStatus::cancelled; }));
  EXPECT_FALSE(graph_->offline().rescueStateStore().read(uid));
}

}  // namespace
}  // namespace lk
