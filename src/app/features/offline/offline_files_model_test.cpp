/*
 * Loads the offline files model from a store that first throws and then answers, and checks that
 * the model reports the failure, then recovers on reload() with the store's row in its list.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "features/offline/offline_files_model.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A store whose listing fails until it is told to answer.
class FlakyStore final : public OfflineStore {
public:
  bool failing = true;
  QList<OfflineEntry> rows;

  QCoro::Task<QList<OfflineEntry>> entries() override {
    // The co_return below makes this a coroutine, so the throw is held in the task and comes out
    // where the task is awaited, not at the call.
    if (failing) throw std::runtime_error("the index cannot be read");
    co_return QList<OfflineEntry>(rows);
  }
  QCoro::Task<QList<OfflinePin>> pins() override { co_return QList<OfflinePin>{}; }
  QCoro::Task<std::optional<OfflineEntry>> entry(QString) override { co_return std::nullopt; }
  QCoro::Task<void> putEntry(OfflineEntry) override { co_return; }
  QCoro::Task<void> putEntries(QList<OfflineEntry>) override { co_return; }
  QCoro::Task<void> removeEntry(QString) override { co_return; }
  QCoro::Task<void> putPin(OfflinePin) override { co_return; }
  QCoro::Task<void> removePin(QString) override { co_return; }
  QCoro::Task<void> touch(QString, CardTime) override { co_return; }
  QCoro::Task<qint64> cachedBytes() override { co_return 0; }
  QCoro::Task<void> flush() override { co_return; }
};

TEST(OfflineFilesModelTest, AFailedLoadShowsTheErrorUntilARetryLoads) {
  FlakyStore store;
  OfflineEntry row;
  row.fileId = QStringLiteral("f1");
  row.name = QStringLiteral("a.txt");
  row.state = OfflineEntryState::cached;
  store.rows = {row};
  OfflineScreenDeps deps;
  deps.store = &store;
  OfflineFilesModel model(deps, {});
  // Constructing the model starts the first load; its outcome is checked after pending events have
  // run.
  test::drainEvents();
  EXPECT_FALSE(model.loading());
  EXPECT_TRUE(model.failed());
  // The store already holds a row, so zero here comes from the failed listing.
  EXPECT_EQ(model.count(), 0);
  store.failing = false;
  model.reload();
  test::drainEvents();
  EXPECT_FALSE(model.failed());
  EXPECT_EQ(model.count(), 1);
}

}  // namespace
}  // namespace lk
