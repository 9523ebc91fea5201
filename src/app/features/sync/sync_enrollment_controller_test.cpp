/*
 * Drives the controller against a fake NAS over HTTP and checks both the published state and the
 * requests that arrived. Each test starts from two sync folders, one enabled and one disabled.
 * Overlaps are made repeatable by holding one answer at the server, running another operation to
 * its end, then releasing the held one. Failures come from refusal codes set in the fake's route
 * state, which is changed under its mutex.
 */
#include "features/sync/sync_enrollment_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sync_routes.h"
#include "features/sync/sync_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

FileEntry folderEntry(const char* id) {
  FileEntry entry;
  entry.id = QString::fromLatin1(id);
  return entry;
}

class SyncEnrollmentControllerTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSyncRoutes(nas_);
    {
      fk::SyncRouteState& st = fk::syncRouteState(nas_);
      std::lock_guard lock(st.mutex);
      // file-2 is known to the NAS but disabled, so a load has to leave it out. With nextId at 3,
      // the first folder a test enrols becomes sf-3.
      st.folders = {{"sf-1", "file-1", true}, {"sf-2", "file-2", false}};
      st.nextId = 3;
    }
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
  }
  void TearDown() override {
    // The controller goes before the client it reaches through repo_ is closed.
    controller_.reset();
    client_->close();
  }
  QStringList enrolled() const { return controller_->state().enrolledFileIds(); }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  // The function reads client_ when it is called, because client_ is still null while the members
  // are initialised and SetUp() fills it later. timers_ has to be declared above, as it is passed
  // in here.
  std::shared_ptr<SyncRepository> repo_ = std::make_shared<SyncRepository>([this] { return client_; }, timers_);
  std::unique_ptr<SyncEnrollmentController> controller_ = std::make_unique<SyncEnrollmentController>(repo_);
};

TEST_F(SyncEnrollmentControllerTest, LoadsEnabledFoldersAndTogglesBothWays) {
  test::runTask(controller_->load());
  EXPECT_EQ(enrolled(), QStringList{QStringLiteral("file-1")});
  EXPECT_EQ(controller_->state().folders.value(QStringLiteral("file-1")).id, QStringLiteral("sf-1"));

  // file-1 is in the loaded map, so this toggle unenrols it. The request must carry the sync
  // folder's id, sf-1, and not the file id the caller gave.
  test::runTask(controller_->toggle(folderEntry("file-1")));
  EXPECT_EQ(nas_.server().requests("DELETE", "/api/v1/sync/folders/{id}").back().path, "/api/v1/sync/folders/sf-1");
  EXPECT_TRUE(enrolled().isEmpty());

  // file-7 is not in the map, so the same call now enrols it, and the id in the NAS's answer is
  // what the map keeps.
  test::runTask(controller_->toggle(folderEntry("file-7")));
  EXPECT_EQ(enrolled(), QStringList{QStringLiteral("file-7")});
  EXPECT_EQ(controller_->state().folders.value(QStringLiteral("file-7")).id, QStringLiteral("sf-3"));
}

TEST_F(SyncEnrollmentControllerTest, AFailedToggleReachesTheCallerAndChangesNothing) {
  test::runTask(controller_->load());
  const SyncEnrollmentState before = controller_->state();
  {
    fk::SyncRouteState& st = fk::syncRouteState(nas_);
    std::lock_guard lock(st.mutex);
    st.refusals["enroll"] = "PERMISSION_DENIED";
  }
  int published = 0;
  // Connected after the load, so the load's own signals are not counted and one publication by the
  // failing toggle would show.
  QObject::connect(controller_.get(), &SyncEnrollmentController::stateChanged, [&published] { ++published; });
  EXPECT_THROW(test::runTask(controller_->toggle(folderEntry("file-5"))), ApiException);
  EXPECT_EQ(controller_->state(), before);
  EXPECT_EQ(published, 0);
}

TEST_F(SyncEnrollmentControllerTest, OverlappingTogglesAnsweredInReverseOrderKeepBoth) {
  test::runTask(controller_->load());
  fk::Fault hold;
  hold.hold = true;
  // One hold is enough: it catches the POST for file-8, and the POST for file-9 then passes
  // straight through.
  hold.times = 1;
  nas_.server().setFault("POST", "/api/v1/sync/folders", hold);
  test::Started<void> first(controller_->toggle(folderEntry("file-8")));
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", "/api/v1/sync/folders") == 1; }));

  test::runTask(controller_->toggle(folderEntry("file-9")));
  // file-9 is published although file-8 was asked for first and is still waiting.
  EXPECT_EQ(enrolled(), (QStringList{QStringLiteral("file-1"), QStringLiteral("file-9")}));
  EXPECT_FALSE(first.done());

  nas_.server().release("POST", "/api/v1/sync/folders");
  ASSERT_TRUE(test::waitUntil([&] { return first.done(); }));
  first.result();
  // Had the first toggle written back a map copied before its wait, file-9 would be missing here.
  // The order is that of the sorted ids, not of the answers.
  EXPECT_EQ(enrolled(), (QStringList{QStringLiteral("file-1"), QStringLiteral("file-8"), QStringLiteral("file-9")}));
}

TEST_F(SyncEnrollmentControllerTest, AToggleThatEndsDuringALoadSurvivesIt) {
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("GET", "/api/v1/sync/folders", hold);
  test::Started<void> load(controller_->load());
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("GET", "/api/v1/sync/folders") == 1; }));
  EXPECT_TRUE(controller_->state().isLoading);
  // The load is still held, so this answer lands in sinceLoad_ as well as in the visible state,
  // and the load has to merge it into its own result.
  test::runTask(controller_->toggle(folderEntry("file-6")));
  nas_.server().release("GET", "/api/v1/sync/folders");
  ASSERT_TRUE(test::waitUntil([&] { return load.done(); }));
  load.result();
  EXPECT_FALSE(controller_->state().isLoading);
  EXPECT_EQ(enrolled(), (QStringList{QStringLiteral("file-1"), QStringLiteral("file-6")}));

  {
    fk::SyncRouteState& st = fk::syncRouteState(nas_);
    std::lock_guard lock(st.mutex);
    st.refusals["folders"] = "PERMISSION_DENIED";
  }
  // A failed load publishes its code with an empty map, so file-1 and file-6 from the load before
  // disappear.
  test::runTask(controller_->load());
  EXPECT_EQ(controller_->state().errorCode, QStringLiteral("PERMISSION_DENIED"));
  EXPECT_TRUE(enrolled().isEmpty());
}

TEST_F(SyncEnrollmentControllerTest, AToggleAfterAFailedLoadPublishesAMapTheNextToggleUses) {
  {
    fk::SyncRouteState& st = fk::syncRouteState(nas_);
    std::lock_guard lock(st.mutex);
    st.refusals["folders"] = "PERMISSION_DENIED";
  }
  test::runTask(controller_->load());
  ASSERT_EQ(controller_->state().errorCode, QStringLiteral("PERMISSION_DENIED"));

  // The failed state counts as an empty map; the toggle's answer is a map of its own.
  test::runTask(controller_->toggle(folderEntry("file-5")));
  EXPECT_TRUE(controller_->state().errorCode.isEmpty());
  EXPECT_EQ(enrolled(), QStringList{QStringLiteral("file-5")});
  // So the same folder toggled again is unenrolled, not enrolled a second time.
  test::runTask(controller_->toggle(folderEntry("file-5")));
  // One POST for two toggles shows that the second one found the folder in the map. The DELETE for
  // sf-3 shows that it used the id from the first toggle's answer.
  EXPECT_EQ(nas_.server().requestCount("POST", "/api/v1/sync/folders"), 1);
  ASSERT_EQ(nas_.server().requestCount("DELETE", "/api/v1/sync/folders/{id}"), 1);
  EXPECT_EQ(nas_.server().requests("DELETE", "/api/v1/sync/folders/{id}").back().path, "/api/v1/sync/folders/sf-3");
  EXPECT_TRUE(enrolled().isEmpty());
}

}  // namespace
}  // namespace lk
