#include <gtest/gtest.h>

#include <QFile>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/utils/detached.h"
#include "core/network/client_link.h"
#include "core/network/connectivity_service.h"
#include "core/storage/memory_secure_storage.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_settings_store.h"
#include "features/offline/offline_test_nas.h"

namespace lk {
namespace {

namespace fk = fakes;

QCoro::Task<std::optional<QString>> urlOf(const std::optional<QString>* url) { co_return std::optional<QString>(*url); }

QCoro::Task<ClientLink> linkValue(ClientLink link) { co_return link; }

QCoro::Task<void> savedEdits(QCoro::Task<UploadQueueResult> saving) { co_await std::move(saving); }

// The store of a graph being torn down: every call once the test marks it gone is
// counted (the calls still reach the real store, which the test keeps alive).
class WatchedStore final : public OfflineStore {
public:
  explicit WatchedStore(OfflineStore& real) : real_(real) {}
  bool gone = false;
  int callsAfterGone = 0;

  QCoro::Task<QList<OfflineEntry>> entries() override { return (note(), real_.entries()); }
  QCoro::Task<QList<OfflinePin>> pins() override { return (note(), real_.pins()); }
  QCoro::Task<std::optional<OfflineEntry>> entry(QString id) override { return (note(), real_.entry(std::move(id))); }
  QCoro::Task<void> putEntry(OfflineEntry e) override { return (note(), real_.putEntry(std::move(e))); }
  QCoro::Task<void> putEntries(QList<OfflineEntry> e) override { return (note(), real_.putEntries(std::move(e))); }
  QCoro::Task<void> removeEntry(QString id) override { return (note(), real_.removeEntry(std::move(id))); }
  QCoro::Task<void> putPin(OfflinePin pin) override { return (note(), real_.putPin(std::move(pin))); }
  QCoro::Task<void> removePin(QString id) override { return (note(), real_.removePin(std::move(id))); }
  QCoro::Task<void> touch(QString id, CardTime time) override { return (note(), real_.touch(std::move(id), time)); }
  QCoro::Task<qint64> cachedBytes() override { return (note(), real_.cachedBytes()); }
  QCoro::Task<void> flush() override { return (note(), real_.flush()); }

private:
  void note() {
    if (gone) ++callsAfterGone;
  }
  OfflineStore& real_;
};

QCoro::Task<void> mandateDrain(int* calls, bool fail) {
  ++*calls;
  if (fail) throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("no route to the NAS"));
  co_return;
}

class OfflineControllerTest : public test::OfflineNasTest {
public:
  void SetUp() override {
    test::OfflineNasTest::SetUp();
    url_ = QString::fromStdString(nas_.baseUrl());
    settings_ = std::make_unique<OfflineSettingsController>(std::make_shared<SecureOfflineSettingsStore>(storage_));
  }
  void TearDown() override {
    controller_.reset();
    monitor_.reset();
    settings_.reset();
    test::OfflineNasTest::TearDown();
  }

  OfflineController& controller() {
    if (controller_) return *controller_;
    monitor_ = std::make_unique<ClientLinkMonitor>(connectivity_);
    OfflineControllerDeps d;
    d.store = controllerStore_ ? controllerStore_ : store_.get();
    d.settings = settings_.get();
    d.timers = &clock_;
    d.appSupportRoot = [this] { return test::offlineRootAt(&root_); };
    d.guardRoot = appSupport_;
    d.resolveNasUrl = [this] { return urlOf(&url_); };
    d.filesRepository = [this] { return repo_; };
    ClientLinkMonitor* monitor = monitor_.get();
    d.clientLink = [monitor] { return linkValue(monitor->link()); };
    d.watchLink = [monitor](QObject* context, std::function<void(ClientLink)> changed) {
      QObject::connect(monitor, &ClientLinkMonitor::linkChanged, context, std::move(changed));
    };
    d.currentLink = [monitor]() -> std::optional<ClientLink> { return monitor->link(); };
    d.drainMandates = [this] { return mandateDrain(&mandateCalls_, mandateFails_); };
    d.log = [this](const LogEntry& entry) { logged_.push_back(entry); };
    controller_ = std::make_unique<OfflineController>(std::move(d));
    return *controller_;
  }
  // Lets every started pass and drain end.
  void settle() { test::runTaskVirtual(settleTask(), timers_); }
  QCoro::Task<void> settleTask() {
    for (int i = 0; i < 200 && controller_ && controller_->state().isRunning; ++i) co_await timers_.sleep(10);
  }

  FileEntry nasEntry(const std::string& id) {
    return test::runTaskVirtual(repo_->get(QString::fromStdString(id)), timers_);
  }

  std::optional<QString> url_;
  OfflineStore* controllerStore_ = nullptr;  // empty: store_
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::unique_ptr<OfflineSettingsController> settings_;
  FixedConnectivityService connectivity_;
  std::unique_ptr<ClientLinkMonitor> monitor_;
  std::unique_ptr<OfflineController> controller_;
  int mandateCalls_ = 0;
  bool mandateFails_ = false;
  std::vector<LogEntry> logged_;
};

// An encrypted item throws with its name and stores no pin.
TEST_F(OfflineControllerTest, AnEncryptedPinThrowsWithItsNameAndStoresNothing) {
  fk::putEncryptedFolder(nas_, "vault", "Tax papers", fk::kDefaultRootId);
  const FileEntry vault = nasEntry("vault");
  try {
    test::runTaskVirtual(controller().pin(vault), timers_);
    FAIL() << "pinned an encrypted folder";
  } catch (const E2eeNotPinnableException& e) {
    EXPECT_EQ(e.text(), QStringLiteral("'Tax papers' is encrypted and can't be pinned for offline access yet"));
  }
  settle();
  EXPECT_TRUE(test::runTask(store_->pins()).isEmpty());
  EXPECT_EQ(roots(), 0);
}

// Two pins in quick succession run one pass; both are stored at once, and the badge
// follows the rows.
TEST_F(OfflineControllerTest, TwoQuickPinsRunOnePass) {
  nasFile("a", "a.txt", "alpha");
  nasFile("b", "b.txt", "beta");
  const FileEntry a = nasEntry("a");
  const FileEntry b = nasEntry("b");
  QCoro::Task<void> first = controller().pin(a);
  QCoro::Task<void> second = controller().pin(b);
  test::runTaskVirtual(std::move(first), timers_);
  test::runTaskVirtual(std::move(second), timers_);
  settle();
  EXPECT_EQ(roots(), 1);
  EXPECT_TRUE(controller().isPinned(QStringLiteral("a")));
  EXPECT_TRUE(controller().isPinned(QStringLiteral("b")));
  EXPECT_EQ(controller().state().lastRun, OfflineRunResult());
  EXPECT_EQ(controller().badgeOf(QStringLiteral("a")), QStringLiteral("cached"));
  EXPECT_EQ(controller().badgeOf(QStringLiteral("nope")), QString());
  // The running pass had read the pins before the second was stored or not: either
  // way the next trigger fetches it.
  test::runTaskVirtual(controller().runNow(), timers_);
  EXPECT_EQ(controller().badgeOf(QStringLiteral("b")), QStringLiteral("cached"));
  EXPECT_EQ(controller().state().entryStates.value(QStringLiteral("b")), OfflineEntryState::cached);

  test::runTaskVirtual(controller().unpin(QStringLiteral("a")), timers_);
  settle();
  EXPECT_FALSE(controller().isPinned(QStringLiteral("a")));
  EXPECT_FALSE(controller().state().entryStates.contains(QStringLiteral("a")));
}

// Only a change from no link to a live one starts a pass and the mandates' drain; a
// failed drain is logged, not raised.
TEST_F(OfflineControllerTest, TheLinkComingBackRunsAPassAndTheMandateDrain) {
  nasFile("a", "a.txt", "alpha");
  controller();
  test::runTask(store_->putPin(OfflinePin{QStringLiteral("a"), false, QString(), CardTime()}));
  connectivity_.deliver({ConnectivityKind::none});
  settle();
  EXPECT_EQ(roots(), 0);
  connectivity_.deliver({ConnectivityKind::wifi});
  settle();
  EXPECT_EQ(roots(), 1);
  EXPECT_EQ(mandateCalls_, 1);
  EXPECT_EQ(controller().badgeOf(QStringLiteral("a")), QStringLiteral("cached"));
  connectivity_.deliver({ConnectivityKind::ethernet});
  settle();
  EXPECT_EQ(roots(), 1);
  EXPECT_EQ(mandateCalls_, 1);
  EXPECT_TRUE(logged_.empty());

  mandateFails_ = true;
  connectivity_.deliver({ConnectivityKind::none});
  connectivity_.deliver({ConnectivityKind::mobile});
  settle();
  EXPECT_EQ(mandateCalls_, 2);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].component(), QStringLiteral("offline-mandate"));
  EXPECT_EQ(logged_[0].level(), QStringLiteral("warn"));
  EXPECT_TRUE(logged_[0].message().startsWith(QStringLiteral("background mandate drain skipped on reconnect: ")));
}

// Without a route a save answers unreachable and a pass runs nothing.
TEST_F(OfflineControllerTest, WithoutARouteASaveIsUnreachableAndAPassDoesNothing) {
  url_.reset();
  const UploadQueueResult result = test::runTaskVirtual(controller().syncEditsNow(true), timers_);
  EXPECT_EQ(result, (UploadQueueResult{0, 0, true, false}));
  test::runTaskVirtual(controller().runNow(), timers_);
  EXPECT_FALSE(controller().state().isRunning);
  EXPECT_EQ(controller().state().lastRun, OfflineRunResult());
  EXPECT_EQ(roots(), 0);
  EXPECT_TRUE(nas_.server().requests().empty());
}

// A re-check of a copy the user edited uploads it at once and refreshes the state.
TEST_F(OfflineControllerTest, ARecheckOfAnEditedCopyUploadsItAtOnce) {
  const OfflineEntry row = cachedRow("f1", "report.txt", "as on the NAS", clock_.nowMsSinceEpoch() - 60000);
  controller();
  settle();
  test::writeFile(*row.localPath, "edited here");
  test::runTaskVirtual(controller().recheckEntry(QStringLiteral("f1")), timers_);
  ASSERT_TRUE(fk::storedUpload(nas_, "f1").has_value());
  EXPECT_EQ(fk::storedUpload(nas_, "f1")->sha256, fk::offlineSha256Hex("edited here"));
  EXPECT_EQ(controller().state().localStates.value(QStringLiteral("f1")), OfflineLocalState::clean);
  EXPECT_EQ(test::runTask(store_->entry(QStringLiteral("f1")))->baseVersion, 2);
}

// A controller that goes while an upload of its save or of its pass waits for the NAS
// (the graph torn down): the upload's answer, arriving later, writes nothing to the
// store, which goes right after the controller.
TEST_F(OfflineControllerTest, AnUploadAnsweredAfterTheControllerWentLeavesTheStoreAlone) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "pass");
    const std::string id = save ? "s1" : "p1";
    const OfflineEntry row = cachedRow(id, id + ".txt", "as on the NAS", clock_.nowMsSinceEpoch() - 60000);
    if (!save) pin(row.fileId, false);
    test::writeFile(*row.localPath, "edited here");
    nas_.server().setFault("POST", fk::kSingleUploadRoute, fk::Fault{.hold = true});
    WatchedStore watched(*store_);
    controllerStore_ = &watched;
    controller();
    settle();
    if (save) {
      runDetached(savedEdits(controller().syncEditsNow(true)));
    } else {
      runDetached(controller().runNow());
    }
    ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("POST", fk::kSingleUploadRoute) == 1; }));
    controller_.reset();
    watched.gone = true;
    nas_.server().clearFaults();
    nas_.server().release("POST", fk::kSingleUploadRoute);
    // The NAS stored the upload; its answer reaches the client within this wait.
    test::waitUntil([&] { return watched.callsAfterGone > 0; }, 1500);
    EXPECT_EQ(watched.callsAfterGone, 0);
    EXPECT_TRUE(fk::storedUpload(nas_, id).has_value());
    controllerStore_ = nullptr;
    // The row stays as the cut upload left it: the next case starts without it.
    test::runTask(store_->removeEntry(row.fileId));
    test::runTask(store_->removePin(row.fileId));
  }
}

}  // namespace
}  // namespace lk
