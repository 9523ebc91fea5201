/*
 * Checks that the files module builds its objects on demand, changes to a new repository when the
 * main client is rebuilt, empties what was browsed at sign-out and can be destroyed with a request
 * still out. The fixture's dependency functions count their calls and read fixture members at call
 * time, so a test can change the client or the seams after the module exists and see what is
 * picked up. Tests that destroy the module themselves first take the browser out of the
 * dispatcher, as the teardown does.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/files/details/details_controller.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_controller.h"
#include "features/files/files_entry_actions.h"
#include "features/files/files_module.h"
#include "features/files/files_repository.h"
#include "features/files/upload/upload_source.h"
#include "support/connection_manager_fixture.h"
#include "support/nas_test_client.h"

namespace lk::connmgr_test {
namespace {

// Sets just the id, name and parent; the other fields keep the fake entry's defaults.
void put(fakes::FakeNas& nas, const std::string& id, const std::string& name, const std::string& parent) {
  fakes::FakeEntry entry;
  entry.id = id;
  entry.name = name;
  entry.parentId = parent;
  fakes::putEntry(nas, std::move(entry));
}

// Keeps the list's order, so comparing the result checks the sorting as well as the names.
QStringList namesOf(const QList<FileEntry>& entries) {
  QStringList names;
  for (const FileEntry& e : entries) names << e.name;
  return names;
}

// The module alone, over the connection manager against fake NAS servers, a client
// the test hands it and stand-ins of the graph's other services.
class FilesModuleTest : public ConnectionManagerFixture {
protected:
  // The manager is configured with the home NAS before the module is made, so the first browse
  // already has an active NAS to be cached under.
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    for (fakes::FakeNas* n : {&home_, &office_}) {
      fakes::installFileApiRoutes(*n);
      const auto user = n->addUser("owner@example.test", "Owner", "owner");
      // The loop's order fixes the indexes: clients_[0] talks to the home server and clients_[1]
      // to the office one, which the rebuild test relies on.
      clients_.push_back(test::nasTestClient(n->baseUrl(), n->signIn(user.id).accessToken, timers_));
    }
    current_ = clients_[0];
    start();
    run(manager_->configure(profile(home_)));
    module_ = std::make_unique<FilesModule>(deps());
  }
  void TearDown() override {
    // As the graph does: the dispatcher forgets the browser before it goes.
    dispatcher_.setFilesBrowser(nullptr);
    // Requests a test left held are let go while the module and the clients still exist.
    home_.server().release("*", "*");
    module_.reset();
    // Closed after the module, whose objects work over these clients.
    for (const auto& client : clients_) client->close();
    ConnectionManagerFixture::TearDown();
  }

  // Functions not set here stay empty, and the offline queue and event stream give null, so the
  // module runs with those services absent.
  FilesDeps deps() {
    FilesDeps d;
    d.timers = &timers_;
    // Reads current_ at each call, which lets a test put another client in place without making
    // the module anew.
    d.mainClient = [this] {
      ++clientAsks_;
      return current_;
    };
    d.connection = [this] {
      ++connectionAsks_;
      return manager_.get();
    };
    d.offlineQueue = []() -> OfflineQueue* { return nullptr; };
    d.notices = [this] { return &notices_; };
    d.realtimeDispatcher = [this] { return &dispatcher_; };
    d.realtimeEvents = []() -> RealtimeEvents* { return nullptr; };
    d.watchSignedOut = [this](QObject* context, std::function<void()> changed) {
      signOutWatchers_.emplace_back(context, std::move(changed));
    };
    d.seams = [this] {
      ++seamReads_;
      return seams_;
    };
    return d;
  }
  // Calls the watchers in the order they registered. A context that was destroyed reads as null
  // through its QPointer and is skipped.
  void signOut() {
    for (auto& [context, changed] : signOutWatchers_)
      if (context) changed();
  }
  FilesController& browser() { return module_->filesController(); }

  fakes::FakeNas home_{nasOptions()};
  fakes::FakeNas office_{nasOptions(false, "127.0.0.2")};
  std::vector<std::shared_ptr<HttpClient>> clients_;
  std::shared_ptr<HttpClient> current_;
  int clientAsks_ = 0;
  int connectionAsks_ = 0;
  int seamReads_ = 0;
  // Handed out as a copy at each read: a seam set here later shows in later reads, not in copies
  // already taken.
  FilesSeams seams_;
  NoticeQueue notices_{timers_};
  // Must stay above the dispatcher, whose initializer takes it.
  RealtimeSignals counters_;
  RealtimeDispatcher dispatcher_{counters_};
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> signOutWatchers_;
  std::unique_ptr<FilesModule> module_;
};

TEST_F(FilesModuleTest, TheBrowserListsTheNasThroughTheModulesRepositoryAndFollowsARebuiltClient) {
  // The counters only go up from 0, so a sum of 0 proves that none of the three functions was
  // called.
  EXPECT_EQ(clientAsks_ + connectionAsks_ + seamReads_, 0) << "nothing is built before it is asked for";

  fakes::addDriveRoot(home_, "d", "top");
  put(home_, "a", "a.txt", "top");
  put(home_, "b", "b.txt", "top");
  run(browser().openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  EXPECT_EQ(namesOf(browser().visibleEntries()), (QStringList{"a.txt", "b.txt"}));
  EXPECT_GT(clientAsks_, 0) << "over the client the deps hand out";
  EXPECT_EQ(module_->filesRepository(), module_->filesRepository()) << "one repository until the client is rebuilt";
  // The browse is cached under the connection's active NAS.
  EXPECT_TRUE(module_->driveBrowseCache().read(QString::fromLatin1(kDeviceId), QStringLiteral("d")).has_value());

  // The controller is the dispatcher's file browser.
  dispatcher_.dispatch(
      QJsonObject{{QStringLiteral("type"), QStringLiteral("drive:disconnected")},
                  {QStringLiteral("data"), QJsonObject{{QStringLiteral("drive_id"), QStringLiteral("d")}}}});
  EXPECT_TRUE(browser().state().driveGone);

  // A rebuilt main client: a new repository, which the browser reads from then on.
  const std::shared_ptr<FilesRepository> before = module_->filesRepository();
  // The client is changed before the module is told, so a repository built from here on finds the
  // office client.
  current_ = clients_[1];
  module_->mainClientRebuilt();
  EXPECT_NE(module_->filesRepository(), before);
  put(office_, "o", "office.txt", fakes::kDefaultRootId);
  run(browser().openDrive(std::nullopt, QStringLiteral("Office")));
  EXPECT_EQ(namesOf(browser().visibleEntries()), QStringList{"office.txt"});
  // The single home request is the first openDrive; the second one went to the office server.
  EXPECT_EQ(home_.server().requestCount("GET", fakes::kFilesBrowseRoute), 1);
}

TEST_F(FilesModuleTest, SignOutEmptiesTheBrowseCacheAndTheBrowser) {
  put(home_, "a", "a.txt", fakes::kDefaultRootId);
  run(browser().openDrive(std::nullopt, QStringLiteral("Home")));
  // Both must hold something first, or being empty after the sign-out would prove nothing.
  ASSERT_FALSE(browser().state().entries.isEmpty());
  ASSERT_FALSE(module_->driveBrowseCache().state().isEmpty());

  signOut();
  EXPECT_TRUE(module_->driveBrowseCache().state().isEmpty());
  EXPECT_TRUE(browser().state().entries.isEmpty());
}

TEST_F(FilesModuleTest, TheSidePanelsAreBuiltOverTheBrowserAndReadTheSeamsWhenTheyAct) {
  put(home_, "a", "a.txt", fakes::kDefaultRootId);
  run(browser().openDrive(std::nullopt, QStringLiteral("Home")));
  EXPECT_EQ(module_->makeDetailsController(QStringLiteral("missing")), nullptr) << "only entries of the folder";
  std::unique_ptr<DetailsController> details = module_->makeDetailsController(QStringLiteral("a"));
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->entry().name, QStringLiteral("a.txt"));

  // The share dialog installed after the panel was made is the one it opens.
  QStringList shared;
  seams_.showShareDialog = [&](QString id, QString name, bool isFolder) {
    // A folder would add ":folder", so the expected "a:a.txt" also shows that isFolder arrived as
    // false.
    shared << id + QLatin1Char(':') + name + (isFolder ? QStringLiteral(":folder") : QString());
  };
  details->share();
  EXPECT_EQ(shared, QStringList{"a:a.txt"});

  // The entry actions are made once, for the module's life.
  FilesEntryActions& actions = module_->filesEntryActions();
  EXPECT_EQ(&actions, &module_->filesEntryActions());
  // This shared pointer keeps the repository alive through the reset of the module below.
  const std::shared_ptr<FilesRepository> repository = module_->filesRepository();
  // The panel is built over the module's browser, so it goes before the module.
  details.reset();
  dispatcher_.setFilesBrowser(nullptr);
  module_.reset();
  // A holder keeps the repository past the module: its uploads fail as not connected.
  EXPECT_THROW(run(repository->upload(QStringLiteral("k"), QStringLiteral("x.txt"), QString::fromLatin1("root"),
                                      UploadSource::fromBytes("x"))),
               ApiException);
}

// Covers destruction in the middle of a wait: the request is held at the server, the module goes,
// and the answer comes afterwards.
TEST_F(FilesModuleTest, TheModuleGoesWhileABrowseIsOnTheWire) {
  fakes::Fault hold;
  hold.hold = true;
  home_.server().setFault("GET", fakes::kFilesBrowseRoute, hold);
  // Built only so that they exist, and are destroyed with the module, while the browse waits.
  module_->filesEntryActions();
  module_->deviceSaver();
  test::Started<void> open(browser().openDrive(std::nullopt, QStringLiteral("Home")));
  // Without this wait the module could go before the request reached the server, and the test
  // would miss the case it is for.
  ASSERT_TRUE(test::waitUntil([&] { return home_.server().heldCount("GET", fakes::kFilesBrowseRoute) == 1; }));

  dispatcher_.setFilesBrowser(nullptr);
  module_.reset();
  home_.server().release("GET", fakes::kFilesBrowseRoute);
  // The task has to finish even though the browser that started it is gone; a wait that never
  // ended would fail here.
  ASSERT_TRUE(test::waitUntil([&] { return open.done(); }));
  // Runs events still queued, so late work on a destroyed object would show inside this test.
  test::drainEvents();
  signOut();  // the watchers of the gone objects are not called
}

}  // namespace
}  // namespace lk::connmgr_test
