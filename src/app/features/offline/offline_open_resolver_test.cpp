/*
 * Checks which opens use the local copy and which rows reach an outside application. The fixture
 * joins a file store, a cache service and a virtual clock over one temporary folder; put writes a
 * file and its row, and lastAccess reads the row back to show whether an open touched it. Both
 * tests walk a table of cases, and the second swaps the platform opener for one that records URLs.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>

#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_open_resolver.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

// A real store and cache service over a temporary per-user root; the copy of a row
// lies in the root as "<id>.txt" with the row's size.
class ResolverFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path();
    // The store and the service both get the root through a callback that reads root_, so root_ is
    // set first and must outlive them.
    store_ = std::make_unique<FileOfflineStore>([this] { return rootAt(&root_); }, timers_);
    OfflineCacheService::Deps d;
    d.store = store_.get();
    d.root = [this] { return rootAt(&root_); };
    d.guardRoot = root_;
    d.clock = &timers_;
    cache_ = std::make_shared<OfflineCacheService>(std::move(d));
  }

  // Stores a row along with a real file: id "f1" and name "a.txt" give "f1-a.txt" in the temporary
  // folder. The three bytes "abc" match sizeBytes, so file and row agree. The returned entry is a
  // copy; changing it leaves the stored row alone.
  OfflineEntry put(const QString& id, OfflineEntryState state, const QString& name) {
    OfflineEntry e;
    e.fileId = id;
    e.name = name;
    e.sizeBytes = 3;
    e.updatedAt = CardTime::parse(QStringLiteral("2026-03-05T14:07:09Z"));
    e.state = state;
    const QString path = dir_.file(id + QStringLiteral("-") + name);
    test::writeFile(path, "abc");
    e.localPath = path;
    e.lastAccessAt = CardTime::parse(QStringLiteral("2026-01-01T00:00:00Z"));
    test::runTask(store_->putEntry(e));
    return e;
  }

  // Gives none both for a missing row and for a row without an access time.
  std::optional<CardTime> lastAccess(const QString& id) {
    const std::optional<OfflineEntry> row = test::runTask(store_->entry(id));
    return row ? row->lastAccessAt : std::nullopt;
  }

  // Members are destroyed in reverse order, so the service goes before the store it points to, and
  // both go before the clock and the folder.
  test::TempDir dir_;
  test::VirtualTimerSource timers_;
  QString root_;
  std::unique_ptr<FileOfflineStore> store_;
  std::shared_ptr<OfflineCacheService> cache_;
};

TEST_F(ResolverFixture, AnswersByTransportAndRowState) {
  const OfflineEntry cached = put(QStringLiteral("f1"), OfflineEntryState::cached, QStringLiteral("a.txt"));
  put(QStringLiteral("f2"), OfflineEntryState::pending, QStringLiteral("b.txt"));
  struct Case {
    const char* what;
    ConnTransport transport;
    QString id;
    QString name;
    std::optional<QString> path;  // none and not throwing: the NAS is used
    bool throws;
  };
  // The pending row f2 has a file on disk too, so its offline case shows that the file alone is
  // not enough. Id f9 is never stored.
  const Case cases[] = {
      {"lan, cached", ConnTransport::lan, QStringLiteral("f1"), QStringLiteral("a.txt"), std::nullopt, false},
      {"p2p, pending", ConnTransport::p2pDirect, QStringLiteral("f2"), QStringLiteral("b.txt"), std::nullopt, false},
      {"offline, cached", ConnTransport::offline, QStringLiteral("f1"), QStringLiteral("a.txt"), cached.localPath,
       false},
      {"offline, pending", ConnTransport::offline, QStringLiteral("f2"), QStringLiteral("b.txt"), std::nullopt, true},
      {"offline, no row", ConnTransport::offline, QStringLiteral("f9"), QStringLiteral("c d.txt"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<CardTime> before = lastAccess(QStringLiteral("f1"));
    // Moves the clock on before each open, so that a touch in this round would not carry the same
    // time as one from an earlier round.
    timers_.advance(60'000);
    const ConnTransport transport = c.transport;
    auto task = offlineLocalPathFor([transport] { return transport; }, cache_, c.id, c.name);
    if (c.throws) {
      try {
        // The exception is raised inside the coroutine and comes out when the task is run, not
        // when it is created above, so only this call needs the try.
        test::runTask(std::move(task));
        ADD_FAILURE() << "no exception";
      } catch (const NotAvailableOfflineException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("NotAvailableOfflineException: ") + c.name +
                                                   QStringLiteral(" is not cached on this device"));
      }
      continue;
    }
    EXPECT_EQ(test::runTask(std::move(task)), c.path);
    // Only an offline open of the cached copy touches its row.
    if (c.path) {
      EXPECT_NE(lastAccess(QStringLiteral("f1")), before);
    } else {
      EXPECT_EQ(lastAccess(QStringLiteral("f1")), before);
    }
  }
}

// Records the URLs handed to the platform opener.
struct RecordingOpener {
  // Shared with the opener's lambda, so the test sees the URLs even though the handoff holds its
  // own copy of the function.
  std::shared_ptr<QList<QUrl>> opened = std::make_shared<QList<QUrl>>();
  UrlOpener opener() {
    // A plain lambda that returns a task: the URL is recorded during the call itself, before
    // anything awaits the answer.
    return [opened = opened](QUrl url) -> QCoro::Task<bool> {
      opened->append(url);
      return answerTrue();
    };
  }
  static QCoro::Task<bool> answerTrue() { co_return true; }
};

TEST_F(ResolverFixture, EditHandoffNeedsACachedLaunchableCopy) {
  struct Case {
    const char* what;
    OfflineEntryState state;
    QString name;
    bool hasPath;
    bool canEdit;
    bool launches;
  };
  // The stale row separates the two calls: canEdit refuses it because of its state, while edit
  // looks only at the copy's name and launches.
  const Case cases[] = {
      {"cached document", OfflineEntryState::cached, QStringLiteral("report.docx"), true, true, true},
      {"stale copy: edit still launches", OfflineEntryState::stale, QStringLiteral("report.docx"), true, false, true},
      {"no launchable extension", OfflineEntryState::cached, QStringLiteral("tool.sh"), true, false, false},
      {"control character", OfflineEntryState::cached, QStringLiteral("a\u0007b.pdf"), true, false, false},
      {"no local copy", OfflineEntryState::cached, QStringLiteral("report.docx"), false, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingOpener recorder;
    DesktopLaunchEditHandoff handoff(recorder.opener());
    OfflineEntry row = put(QStringLiteral("e%1").arg(++n), c.state, c.name);
    // Clears the path only in the row passed to the handoff; the stored row and its file stay,
    // which shows that the handoff does not look them up.
    if (!c.hasPath) row.localPath.reset();
    EXPECT_EQ(test::runTask(handoff.canEdit(row)), c.canEdit);
    test::runTask(handoff.edit(row));
    // Stops the test on a wrong count, because first() below needs a non-empty list.
    ASSERT_EQ(recorder.opened->size(), c.launches ? 1 : 0);
    if (c.launches) {
      EXPECT_EQ(recorder.opened->first(), QUrl::fromLocalFile(*row.localPath));
    }
  }
}

}  // namespace
}  // namespace lk
