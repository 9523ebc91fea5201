/*
 * Runs the details controller against two fake NAS servers, with a real repository, download
 * service and saver between them. The fixture builds that chain, and open() creates a controller
 * and waits for its first load of versions. The tests then act on the controller and judge it by
 * the requests the servers recorded, the refresh count, the notices and the errors that reached
 * the detached-error reporter.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/files/details/details_controller.h"
#include "features/files/files_repository.h"
#include "features/files/save/save_to_device.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Holds the servers, the clients and the controller under test. `nas_` plays the active NAS and
// `other_` a second one, reached by the id "nas-2".
class DetailsTest : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_TRUE(documents_.isValid());
    for (fk::FakeNas* nas : {&nas_, &other_}) fk::installFileApiRoutes(*nas);
    const auto me = nas_.addUser("me@example.test", "Me", "owner");
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me.id).accessToken, timers_);
    const auto there = other_.addUser("me@example.test", "Me", "owner");
    otherClient_ = test::nasTestClient(other_.baseUrl(), other_.signIn(there.id).accessToken, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    FilesRepository::Options options;
    // Maps a NAS id to its client; an id other than "nas-2" gets none.
    options.sessionDio = [this](const QString& nasId) {
      return nasId == QLatin1String("nas-2") ? otherClient_ : nullptr;
    };
    repo_ = std::make_shared<FilesRepository>([this] { return client_; },
                                              [this](const std::optional<QString>&) -> Uploader& { return *uploader_; },
                                              timers_, std::move(options));
    // The NAS id passes through to the repository, which is how a download reaches the second
    // server.
    downloads_ = std::make_shared<DownloadService>([this](QString id, std::optional<QString> nasId) {
      return repo_->download(std::move(id), std::nullopt, std::move(nasId));
    });
    DeviceSaver::Deps saverDeps;
    saverDeps.downloads = [this] { return downloads_; };
    // Answers as if no folder had been picked; files are expected in the temporary documents
    // folder.
    saverDeps.pickDirectory = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    saverDeps.windowWidth = [] { return 800.0; };
    saverDeps.documentsFolder = [this] { return documents_.path(); };
    saverDeps.notices = &notices_;
    saver_ = std::make_unique<DeviceSaver>(std::move(saverDeps));
    // Counts the exceptions that no task caught, such as that of a failed restore.
    setDetachedErrorReporter([this](const std::exception_ptr&) { ++uncaught_; });
  }
  void TearDown() override {
    // The reporter captures this fixture, so it has to go before the fixture does.
    setDetachedErrorReporter({});
    // The controller goes first, since it holds a plain pointer to the saver; the saver and the
    // repository follow, and the clients close last.
    details_.reset();
    saver_.reset();
    repo_.reset();
    uploader_.reset();
    client_->close();
    otherClient_->close();
  }

  static QCoro::Task<QStringList> sharedWith(QStringList names, bool fail) {
    // Thrown inside a coroutine, so the error is kept in the task and surfaces where the
    // controller awaits it.
    if (fail) throw std::runtime_error("shares unreadable");
    co_return names;
  }

  static QCoro::Task<void> countRefresh(int* refreshes) {
    ++*refreshes;
    co_return;
  }

  // Sets the five dependencies the fixture owns over whatever `deps` holds, and leaves others,
  // such as sharesLoader, as given. A second call destroys the previous controller, so a reference
  // from an earlier call must not be used after it.
  DetailsController& open(FileEntry entry, DetailsController::Deps deps = {}) {
    deps.repository = repo_;
    deps.refreshFolder = [this] { return countRefresh(&refreshes_); };
    deps.browseNasId = [this] { return browseNasId_; };
    deps.saver = saver_.get();
    details_ = std::make_unique<DetailsController>(std::move(entry), std::move(deps));
    // Once this returns, the first versions request is done, and tests can count further requests
    // from one.
    EXPECT_TRUE(test::waitUntil([&] { return !details_->versionsLoading(); }));
    return *details_;
  }

  size_t versionRequests() const { return nas_.server().requests("GET", "/api/v1/files/{id}/versions").size(); }

  // Three stored versions of f1 (sizes 10, 20, 30).
  FileEntry threeVersions() {
    // Stores the same id three times with a rising version number, so that the earlier ones become
    // its history.
    for (int64_t v = 1; v <= 3; ++v)
      fk::putEntry(nas_,
                   {.id = "f1", .name = "notes.txt", .parentId = fk::kDefaultRootId, .sizeBytes = v * 10, .version = v},
                   std::string(static_cast<size_t>(v * 10), 'n'));
    return test::runTaskVirtual(repo_->get(QStringLiteral("f1")), timers_);
  }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  fk::FakeNas other_;
  QTemporaryDir documents_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<HttpClient> otherClient_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::shared_ptr<DownloadService> downloads_;
  // Built from timers_, which therefore has to be declared above it.
  NoticeQueue notices_{timers_};
  std::unique_ptr<DeviceSaver> saver_;
  std::unique_ptr<DetailsController> details_;
  // Empty stands for the active NAS. The controller asks for it at each download, not when it is
  // created.
  std::optional<QString> browseNasId_;
  int refreshes_ = 0;
  int uncaught_ = 0;
};

TEST_F(DetailsTest, RestoreReloadsTheFolderAndThenTheVersions) {
  DetailsController& d = open(threeVersions());
  EXPECT_EQ(versionRequests(), 1u);
  ASSERT_EQ(d.versions().size(), 3);
  // Index 2 is version 3: the list keeps the server's order, oldest first.
  EXPECT_EQ(DetailsController::versionLine(d.versions()[2]), QStringLiteral("v3 \u00b7 30 B \u00b7 2024-03-07"));

  d.restore(3);
  // Needs both conditions: loading is still false just after restore() returns, and the second
  // request is recorded before its answer has been stored.
  ASSERT_TRUE(test::waitUntil([&] { return versionRequests() == 2 && !d.versionsLoading(); }));
  EXPECT_EQ(nas_.server().requests("POST", "/api/v1/files/{id}/versions/{number}/restore").size(), 1u);
  EXPECT_EQ(refreshes_, 1);
  // One load from the constructor and one after the restore.
  EXPECT_EQ(d.versionLoads(), 2);
  EXPECT_EQ(uncaught_, 0);
}

TEST_F(DetailsTest, AFailedRestoreChangesNothingAndIsReported) {
  DetailsController& d = open(threeVersions());
  const QVariantList before = d.versionsForQml();
  // Only versions 1 to 3 exist, so the server refuses this one.
  d.restore(9);
  ASSERT_TRUE(test::waitUntil([&] { return uncaught_ == 1; }));
  // Gives a refresh or reload that was started in spite of the failure time to show up in the
  // counts below.
  test::drainEvents();
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(versionRequests(), 1u);
  EXPECT_EQ(d.versionsForQml(), before);
}

TEST_F(DetailsTest, FailedVersionsShowAsNone) {
  FileEntry entry;
  entry.id = QStringLiteral("missing");
  entry.name = QStringLiteral("gone.bin");
  // The server does not know this id, so the load fails; open() still returns because a failure
  // ends the loading state too.
  DetailsController& d = open(entry);
  EXPECT_TRUE(d.versions().isEmpty());
  EXPECT_EQ(d.typeText(), QStringLiteral("unknown"));
}

TEST_F(DetailsTest, DownloadAsksTheNasBeingBrowsed) {
  fk::putEntry(other_, {.id = "r1", .name = "remote.txt", .parentId = fk::kDefaultRootId}, "from the other NAS");
  FileEntry entry;
  entry.id = QStringLiteral("r1");
  entry.name = QStringLiteral("remote.txt");
  // Stored on `other_` alone, the file can be saved only if this id travels all the way to the
  // request.
  browseNasId_ = QStringLiteral("nas-2");
  DetailsController& d = open(entry);
  d.download();
  // The saver reports through a notice, which makes it the sign that the download has ended.
  ASSERT_TRUE(test::waitUntil([&] { return notices_.showing(); }));
  const QString path = documents_.path() + QStringLiteral("/remote.txt");
  EXPECT_EQ(notices_.message(), QStringLiteral("Saved to ") + path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "from the other NAS");
  // The active NAS must not be asked for the content, not even as a first try.
  EXPECT_TRUE(nas_.server().requests("GET", fk::kContentRoute).empty());
  EXPECT_EQ(other_.server().requests("GET", fk::kContentRoute).size(), 1u);
}

// "Shares" exists only with a loader; a failed load reads as "Not shared" (none).
TEST_F(DetailsTest, SharesComeFromTheLoaderWhenThereIsOne) {
  FileEntry entry;
  entry.id = QStringLiteral("f1");
  entry.name = QStringLiteral("notes.txt");
  // Without a loader the section is hidden, which differs from a loader that returns no names.
  EXPECT_FALSE(open(entry).hasShares());

  struct Case {
    bool fail;
    QStringList expected;
  };
  for (const Case& c : {Case{false, {QStringLiteral("Mia"), QStringLiteral("Gus")}}, Case{true, {}}}) {
    DetailsController::Deps deps;
    QStringList asked;
    // The lambda is no coroutine itself: it records the id and hands the names to sharedWith(),
    // whose frame keeps its own copies.
    deps.sharesLoader = [&asked, fail = c.fail](QString id) {
      asked << id;
      return sharedWith({QStringLiteral("Mia"), QStringLiteral("Gus")}, fail);
    };
    DetailsController& d = open(entry, std::move(deps));
    // open() waits for the versions alone; the shares load in a task of their own.
    ASSERT_TRUE(test::waitUntil([&] { return !d.sharesLoading(); }));
    EXPECT_TRUE(d.hasShares());
    // Asked once, and with the id of the entry.
    EXPECT_EQ(asked, QStringList{QStringLiteral("f1")});
    EXPECT_EQ(d.shares(), c.expected);
  }
}

}  // namespace
}  // namespace lk
