/*
 * Exercises drive parsing, the list key and the controller that groups drives by NAS, the last
 * against three fake NAS servers. The callbacks given to the repository and the controller read
 * the fixture's fields when they are called, so a test changes a field and then triggers the
 * controller. load() runs a reload to its end; inputsChanged() hands back nothing to wait on, so
 * its test polls with waitUntil. Requests are counted on the fake servers, which shows which NAS
 * was asked and how often.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <map>
#include <memory>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "features/drives/drive_groups.h"
#include "features/drives/drives_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

TEST(StorageDrive, TheDisplayNameJoinsTheLabelAndTheDriveLetter) {
  struct Case {
    const char* label;
    const char* mountPath;
    const char* name;
  };
  // A drive letter counts when the second character is a colon. "d:\media" gives "D:", while
  // "/mnt/media" gives none, so the label stands alone. Without a label the letter is the name,
  // and without either the mount path is, even when it is empty or the single character "x".
  const Case cases[] = {
      {"Media", "d:\\media", "Media (D:)"},
      {"Media", "/mnt/media", "Media"},
      {"", "c:\\data", "C:"},
      {"", "/mnt/usb", "/mnt/usb"},
      {"", "", ""},
      {"Disk", "e:", "Disk (E:)"},
      {"", "x", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(driveDisplayName(QString::fromUtf8(c.label), QString::fromUtf8(c.mountPath)), QString::fromUtf8(c.name))
        << c.label << " " << c.mountPath;
}

TEST(StorageDrive, ReadsEveryKeyWithItsDefaultsAndRefusesWrongTypes) {
  // The first drive carries every key with a value other than its default; the second has only an
  // id, so all its other fields must come from the defaults.
  const QJsonValue full = json_read::parse(
      R"([{"id":"d1","label":"Media","mount_path":"d:\\m","total_bytes":100.9,"used_bytes":40,
           "smart_status":"WARNING","is_available":true,"is_removable":true,"read_only":true,"unreadable":true},
          {"id":"d2"}])");
  const QList<StorageDrive> drives = StorageDrive::listFromJson(full);
  ASSERT_EQ(drives.size(), 2);
  EXPECT_EQ(drives[0].name, QStringLiteral("Media (D:)"));
  // 100.9 is cut to 100, not rounded to 101.
  EXPECT_EQ(drives[0].totalBytes, 100);
  EXPECT_EQ(drives[0].health, DriveHealth::warning);
  EXPECT_TRUE(drives[0].isAvailable && drives[0].isRemovable && drives[0].readOnly && drives[0].unreadable);
  EXPECT_EQ(drives[1].health, DriveHealth::unknown);
  EXPECT_FALSE(drives[1].isAvailable || drives[1].isRemovable || drives[1].readOnly);
  EXPECT_EQ(drives[1].totalBytes, 0);
  // JSON null means no drives, but an object wrapping the list is refused, as is an element that
  // is not an object.
  EXPECT_TRUE(StorageDrive::listFromJson(QJsonValue::Null).isEmpty());
  EXPECT_THROW(StorageDrive::listFromJson(json_read::parse(R"([{"id":"d","is_available":"yes"}])")), JsonFormatError);
  EXPECT_THROW(StorageDrive::listFromJson(json_read::parse(R"({"drives":[]})")), JsonFormatError);
  EXPECT_THROW(StorageDrive::listFromJson(json_read::parse(R"([3])")), JsonFormatError);
}

// Three NAS of one account: the active one, another with a data-plane session, and
// one that is offline.
class DriveGroupsTest : public ::testing::Test {
public:
  // Routes and a signed-in user must exist on each server before its client is built, because the
  // client carries that user's access token. The drives are set afterwards and are read when a
  // request arrives.
  void SetUp() override {
    for (fakes::FakeNas* nas : {&active, &other, &offline}) {
      fakes::installDataPlaneRoutes(*nas);
      const auto user = nas->addUser("owner@example.test", "Owner", "owner");
      clients[nas->deviceId()] = test::nasTestClient(nas->baseUrl(), nas->signIn(user.id).accessToken, timers);
    }
    // a2 is unavailable and must drop out of the group and its sums. a3 has no label, so its name
    // must come from the mount path "e:\".
    setDrives(active,
              {{.id = "a1", .name = "", .totalBytes = 1000, .usedBytes = 250, .label = "Main"},
               {.id = "a2", .name = "", .totalBytes = 500, .usedBytes = 100, .label = "Gone", .isAvailable = false},
               {.id = "a3",
                .name = "",
                .totalBytes = 0,
                .usedBytes = 0,
                .mountPath = "e:\\",
                .isRemovable = true,
                .readOnly = true}});
    setDrives(other, {{.id = "b1", .name = "", .totalBytes = 4000, .usedBytes = 1000, .label = "Archive"}});
    nasList = {{.id = id(active), .name = "Home", .online = true, .probed = true},
               {.id = id(other), .name = "Office", .online = true, .probed = true},
               {.id = id(offline), .name = "Cabin", .online = false, .probed = true}};
    // Both lookups run on each getDrives call. The second knows a session for the other NAS alone,
    // and while the sessions field is true; a null result makes the repository throw before
    // anything is sent.
    repository = std::make_shared<DrivesRepository>(
        [this] { return clients.at(active.deviceId()); },
        [this](const QString& nasId) -> std::shared_ptr<HttpClient> {
          return nasId == id(other) && sessions ? clients.at(other.deviceId()) : nullptr;
        });
    // The callbacks capture this, so the controller must not outlive the fixture's fields;
    // TearDown destroys it first.
    controller = std::make_unique<DriveGroupsController>(DriveGroupsController::Deps{
        .repository = [this] { return repository; },
        .dashboardNasList = [this] { return nasList; },
        .getNasList = [this]() -> QCoro::Task<QList<DriveGroupsNas>> { return fetchNasList(this); },
        .activeUrl = [this] { return activeUrl; },
        .activeDeviceId = [this] { return std::optional<QString>(id(active)); },
        .prefetch = [this](const QString& nasId,
                           const QStringList& ids) { prefetched.append(nasId + ":" + ids.join(',')); },
    });
  }
  // The order matters: the controller goes first, then events still queued are run while the
  // clients exist, and the clients are closed last.
  void TearDown() override {
    controller.reset();
    test::drainEvents();
    for (auto& [key, client] : clients) client->close();
  }

  // A static coroutine taking the fixture as a parameter: the pointer is copied into the coroutine
  // frame, whereas a coroutine lambda would reach its captures through a closure that may be gone
  // when it resumes.
  static QCoro::Task<QList<DriveGroupsNas>> fetchNasList(DriveGroupsTest* self) {
    // Counted before the throw, so a failed fetch counts too.
    ++self->nasListFetches;
    if (self->nasListFails) throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("down"));
    co_return self->fetchedList;
  }
  static QString id(const fakes::FakeNas& nas) { return QString::fromStdString(nas.deviceId()); }
  static void setDrives(fakes::FakeNas& nas, std::vector<fakes::NasDrive> drives) {
    nas.withState([&](fakes::NasState& s) { s.drives = std::move(drives); });
  }
  static int driveReads(fakes::FakeNas& nas) { return nas.server().requestCount("GET", "/api/v1/drives"); }

  void load() { test::runTaskVirtual(controller->reload(), timers); }
  const NasDriveGroup& group(int i) const { return controller->state().groups.at(i); }
  QStringList driveIds(int i) const {
    QStringList ids;
    for (const StorageDrive& d : group(i).drives) ids << d.id;
    return ids;
  }

  // Declared first and therefore destroyed last, after the clients and the controller that use it.
  test::VirtualTimerSource timers;
  fakes::FakeNas active, other, offline;
  std::map<std::string, std::shared_ptr<HttpClient>> clients;
  bool sessions = true;
  QList<DriveGroupsNas> nasList;
  QList<DriveGroupsNas> fetchedList;
  bool nasListFails = false;
  int nasListFetches = 0;
  // Serves as an input value for the controller; requests go through the clients, which keep their
  // own base URLs, so changing it does not redirect them.
  QString activeUrl = QStringLiteral("http://127.0.0.1:1");
  QStringList prefetched;
  std::shared_ptr<DrivesRepository> repository;
  std::unique_ptr<DriveGroupsController> controller;
};

// The groups follow the order of nasList: Home, Office, Cabin.
TEST_F(DriveGroupsTest, EveryNasGetsItsGroupInOrderWithItsAvailableDrives) {
  load();
  const DriveGroupsState& state = controller->state();
  ASSERT_TRUE(state.hasValue);
  EXPECT_FALSE(state.isLoading);
  ASSERT_EQ(state.groups.size(), 3);
  EXPECT_EQ(group(0).name, QStringLiteral("Home"));
  EXPECT_TRUE(group(0).isActive);
  EXPECT_EQ(driveIds(0), (QStringList{"a1", "a3"}));
  // The unavailable drive counts nowhere.
  EXPECT_EQ(group(0).totalBytes(), 1000);
  // a1 uses 250 and a3 uses 0; the 100 of the unavailable a2 would have made 350.
  EXPECT_EQ(group(0).usedBytes(), 250);
  EXPECT_EQ(group(0).drives[1].name, QStringLiteral("E:"));
  EXPECT_TRUE(group(0).drives[1].isRemovable && group(0).drives[1].readOnly);
  EXPECT_FALSE(group(1).isActive);
  EXPECT_TRUE(group(1).online);
  EXPECT_EQ(driveIds(1), (QStringList{"b1"}));
  EXPECT_FALSE(group(2).online);
  EXPECT_TRUE(group(2).drives.isEmpty());
  // The offline NAS is never asked; each online one once.
  EXPECT_EQ(driveReads(active), 1);
  EXPECT_EQ(driveReads(other), 1);
  EXPECT_EQ(driveReads(offline), 0);
  // One entry, for the active NAS with its available drives; the other NAS's b1 is not prefetched.
  EXPECT_EQ(prefetched, (QStringList{id(active) + ":a1,a3"}));
}

// The two failures differ on purpose: the active NAS answers with status 500 and is shown offline
// and no longer active, while the other has no session and stays online with an empty group.
TEST_F(DriveGroupsTest, AFailedReadShowsTheActiveNasOfflineAndAnotherOnlineWithoutDrives) {
  fakes::Fault failure;
  failure.status = 500;
  failure.body = R"({"code":"INTERNAL","message":"boom"})";
  active.server().setFault("GET", "/api/v1/drives", failure);
  sessions = false;  // the other NAS has no session: RUNTIME_NOT_CONNECTED, nothing sent
  load();
  ASSERT_EQ(controller->state().groups.size(), 3);
  EXPECT_FALSE(group(0).online);
  EXPECT_FALSE(group(0).isActive);
  EXPECT_TRUE(group(0).drives.isEmpty());
  EXPECT_TRUE(group(1).online);
  EXPECT_TRUE(group(1).drives.isEmpty());
  EXPECT_EQ(group(1).totalBytes(), 0);
  EXPECT_EQ(driveReads(other), 0);
  EXPECT_TRUE(prefetched.isEmpty());
}

TEST_F(DriveGroupsTest, AnEmptyDashboardListFallsBackToTheRepositorysAndItsFailureFailsTheScreen) {
  // With an empty dashboard list the controller has to call getNasList, which returns fetchedList.
  nasList.clear();
  fetchedList = {{.id = id(other), .name = "Office", .online = true, .probed = true}};
  load();
  EXPECT_EQ(nasListFetches, 1);
  ASSERT_EQ(controller->state().groups.size(), 1);
  EXPECT_EQ(driveIds(0), (QStringList{"b1"}));

  // nasList is still empty, so the second load asks getNasList again and this time gets the
  // exception. It must end as a failed state that is no longer loading.
  nasListFails = true;
  load();
  EXPECT_TRUE(controller->state().failed);
  EXPECT_FALSE(controller->state().isLoading);
}

// The count of drive reads on the active NAS stands for the number of recomputations, as each one
// reads that NAS once.
TEST_F(DriveGroupsTest, OnlyTheActiveUrlAndTheListKeyRecompute) {
  controller->inputsChanged();
  ASSERT_TRUE(test::waitUntil([this] { return controller->state().hasValue; }));
  EXPECT_EQ(driveReads(active), 1);

  // Unchanged inputs, and a change the key does not carry: nothing.
  controller->inputsChanged();
  nasList[0].appOnly = true;
  controller->inputsChanged();
  // Runs whatever the two calls may have queued, so an unwanted read would show in the next count.
  test::drainEvents();
  EXPECT_EQ(driveReads(active), 1);

  struct Step {
    const char* what;
    std::function<void(DriveGroupsTest&)> change;
  };
  // One step for the URL and one for each changeable part of the key. The changes add up, as the
  // fixture is not reset between steps.
  const Step steps[] = {
      {"active URL", [](DriveGroupsTest& t) { t.activeUrl = QStringLiteral("http://127.0.0.1:2"); }},
      {"name", [](DriveGroupsTest& t) { t.nasList[1].name = QStringLiteral("Office 2"); }},
      {"online", [](DriveGroupsTest& t) { t.nasList[2].online = true; }},
      {"probed", [](DriveGroupsTest& t) { t.nasList[0].probed = false; }},
  };
  // Starts at the one read of the first computation and must reach 5 after the four steps.
  int reads = 1;
  for (const Step& step : steps) {
    step.change(*this);
    controller->inputsChanged();
    ++reads;
    // Waiting for the end of loading as well keeps the next change from landing in a computation
    // that is still running.
    ASSERT_TRUE(test::waitUntil([&] { return driveReads(active) == reads && !controller->state().isLoading; }))
        << step.what;
  }
  test::drainEvents();
}

// Fields are joined with "|" and entries with ",", in list order, so reordering the list changes
// the key too.
TEST(DriveGroupsKey, JoinsIdNameOnlineAndProbed) {
  EXPECT_EQ(driveGroupsKey({{.id = "a", .name = "A", .online = true, .probed = false},
                            {.id = "b", .name = "B", .online = false, .probed = true}}),
            QStringLiteral("a|A|true|false,b|B|false|true"));
  EXPECT_EQ(driveGroupsKey({}), QString());
}

}  // namespace
}  // namespace lk
