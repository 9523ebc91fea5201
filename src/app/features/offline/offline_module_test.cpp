#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

#include "features/offline/offline_module.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }
QCoro::Task<ClientLink> noLink() { co_return ClientLink::none; }
#if LK_OFFLINE_GATES
QCoro::Task<QString> unreadableRoot() {
  throw std::runtime_error("the per-user folder cannot be read");
  co_return QString();
}
#endif

// The module over fakes of its deps: one store for everyone, a queue of its own per
// caller, the store following the root it is handed.
TEST(OfflineModule, SharesOneStoreAndMakesAQueuePerCaller) {
  test::TempDir dir;
  test::VirtualTimerSource timers;
  QString root = dir.file(QStringLiteral("u-aaaa"));
  OfflineDeps deps;
  deps.timers = &timers;
  deps.appSupportRoot = [&root] { return rootAt(&root); };
  deps.clientLink = [] { return noLink(); };
  OfflineModule module(std::move(deps));
  EXPECT_EQ(&module.offlineStore(), &module.offlineStore());
  std::unique_ptr<OfflineUploadQueue> first = module.makeUploadQueue();
  std::unique_ptr<OfflineUploadQueue> second = module.makeUploadQueue();
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(test::runTask(first->drain()), (UploadQueueResult{0, 0, true, false}));

  OfflinePin pin{QStringLiteral("p1"), false, QString(), CardTime(timers.now())};
  test::runTask(module.offlineStore().putPin(pin));
  test::runTask(module.offlineStore().flush());
  EXPECT_TRUE(QFile::exists(offlineIndexPath(root)));
}

// A scan that fails answers keep: the preflight never deletes on an error.
#if LK_OFFLINE_GATES
TEST(OfflineModule, APreflightWhoseScanFailsKeeps) {
  test::VirtualTimerSource timers;
  OfflineDeps deps;
  deps.timers = &timers;
  deps.appSupportRoot = [] { return unreadableRoot(); };
  deps.clientLink = [] { return noLink(); };
  OfflineModule module(std::move(deps));
  EXPECT_EQ(test::runTask(module.presentDestructivePreflightGate(nullptr)), DirtyDataDecision::keep);
}
#endif

}  // namespace
}  // namespace lk
