/*
 * Tests the album import rows and section, and the share analytics page, through real repositories
 * and HTTP clients against fake NAS servers. Time is virtual, so polls and throttling are stepped
 * to the exact millisecond, while answers from the fakes are awaited by draining events until a
 * condition holds. The section tests mostly judge reloads by counting the list requests a fake has
 * received. Their fixture holds two NAS and picks the active one through url_, which the
 * dependencies and the repository read when they are called.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/shell/notice_queue.h"
#include "fakes/album_import_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/imports/album_imports_section.h"
#include "features/sharing/imports/share_analytics_controller.h"
#include "features/sharing/sharing_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

// A job as the NAS sends it, 4 of 10 files done; the fields in extra replace the defaults, so a
// test names only what differs.
json job(const std::string& id, const std::string& state, json extra = json::object()) {
  json j = {{"id", id},
            {"album_name", "Album " + id},
            {"target_folder_id", "folder-" + id},
            {"target_folder_name", "Photos"},
            {"state", state},
            {"failure_reason", nullptr},
            {"files_total", 10},
            {"files_done", 4},
            {"files_failed", 0},
            {"files_refused", 0},
            {"files_unverified", 0}};
  j.update(extra);
  return j;
}

// Goes through text and fromJson, so the parsing of the wire fields is tested along with the row.
QVariantMap rowOf(const json& wire) {
  const QJsonObject obj = QJsonDocument::fromJson(QByteArray::fromStdString(wire.dump())).object();
  return albumImportRow(AlbumImport::fromJson(obj));
}

TEST(AlbumImportRowTest, LinesAndButtonsFollowTheJob) {
  struct Case {
    const char* name;
    json wire;
    std::map<std::string, QVariant> want;
  };
  const QVariant yes(true), no(false);
  // Each case lists only the keys it is about. The two with refused files sit on either side of
  // the retry rule: 3 - 3 leaves nothing to retry, 4 - 3 leaves one file.
  const std::vector<Case> cases = {
      {"done 3 failed 3 refused",
       job("a", "done", {{"files_failed", 3}, {"files_refused", 3}}),
       {{"failedLine", QStringLiteral("3 files could not be saved")},
        {"refusedLine", QStringLiteral("3 files were skipped because their names cannot be used.")},
        {"canRetry", no},
        {"canOpen", yes},
        {"showsBar", no},
        {"stateText", QStringLiteral("Saved")}}},
      {"done 4 failed 3 refused", job("a", "done", {{"files_failed", 4}, {"files_refused", 3}}), {{"canRetry", yes}}},
      {"done singular",
       job("a", "done", {{"files_failed", 1}, {"files_refused", 1}, {"files_unverified", 1}}),
       {{"failedLine", QStringLiteral("1 file could not be saved")},
        {"refusedLine", QStringLiteral("1 file was skipped because its name cannot be used.")},
        {"unverifiedLine", QStringLiteral("1 saved, not checksum-verified")}}},
      {"done without folder", job("a", "done", {{"target_folder_id", nullptr}}), {{"canOpen", no}}},
      {"failed no space",
       job("a", "failed", {{"failure_reason", "NO_SPACE"}}),
       {{"stateText", QStringLiteral("Not enough free space on the chosen drive.")},
        {"failed", yes},
        {"canTryAgain", no},
        {"canCancel", no},
        {"showsBar", no}}},
      {"failed unreachable", job("a", "failed", {{"failure_reason", "SOURCE_UNREACHABLE"}}), {{"canTryAgain", yes}}},
      {"paused",
       job("a", "paused"),
       {{"showsBar", yes},
        {"canResume", yes},
        {"canCancel", yes},
        {"canPause", no},
        {"count", QStringLiteral("4 of 10 files")},
        {"progress", 0.4},
        {"stateText", QStringLiteral("Paused")}}},
      {"running without total",
       job("a", "running", {{"files_total", nullptr}, {"files_done", 0}}),
       {{"showsBar", yes}, {"progress", 0.0}, {"count", QString()}, {"canPause", yes}}},
      {"big counts",
       job("a", "running", {{"files_total", 1234567}, {"files_done", 1000}}),
       {{"count", QStringLiteral("1,000 of 1,234,567 files")}}},
      {"needs password",
       job("a", "needs_password"),
       {{"needsPassword", yes}, {"canCancel", yes}, {"stateText", QStringLiteral("The album password is needed")}}},
      {"cancelled", job("a", "cancelled"), {{"stateText", QStringLiteral("Cancelled")}, {"canCancel", no}}},
      {"into", job("a", "scanning"), {{"into", QStringLiteral("Into Photos")}, {"canPause", no}}},
  };
  for (const Case& c : cases) {
    const QVariantMap row = rowOf(c.wire);
    // A key missing from the row gives an invalid QVariant, which differs from the wanted values,
    // so a renamed key fails here too. EXPECT lets the remaining cases run.
    for (const auto& [key, value] : c.want)
      EXPECT_EQ(row.value(QString::fromStdString(key)), value) << c.name << ": " << key;
  }
}

// The section over two fake NAS (the active URL switches between them), on virtual time.
class AlbumImportsSectionTest : public ::testing::Test {
protected:
  // Signs in on both NAS up front, so that a switch of url_ finds its client ready.
  AlbumImportsSectionTest() {
    for (fk::FakeNas* nas : {&one_, &two_}) {
      fk::installAlbumImportRoutes(*nas);
      const std::string me = nas->addUser("me@example.test", "Me", "owner").id;
      clients_[QString::fromStdString(nas->baseUrl())] =
          test::nasTestClient(nas->baseUrl(), nas->signIn(me).accessToken, timers_);
    }
    url_ = QString::fromStdString(one_.baseUrl());
  }
  ~AlbumImportsSectionTest() override {
    // The section goes first because the clients are closed in this body, before the members are
    // destroyed.
    section_.reset();
    for (auto& [url, client] : clients_) client->close();
    test::drainEvents();
  }

  AlbumImportsSectionDeps deps() {
    AlbumImportsSectionDeps d;
    d.timers = &timers_;
    d.lists = &lists_;
    d.repository = repo_;
    // Reads url_ at the time of the call: a test switches the NAS by assigning url_ and then
    // calling activeUrlChanged.
    d.activeUrl = [this] { return url_; };
    d.notices = &notices_;
    d.openFolder = [this](QString id) { opened_.push_back(id); };
    return d;
  }
  void show() {
    section_ = std::make_unique<AlbumImportsSection>(deps());
    settle();
  }
  // Counts the requests for the list since the fake started, the first read included.
  size_t reads(fk::FakeNas& nas) { return nas.server().requests("GET", "/api/v1/album-imports").size(); }
  // Until no list read is on the way.
  void settle() {
    // Lets pending events run before the status is looked at, so a reload about to start isn't
    // missed. A failed ASSERT leaves only this helper, not the test that called it.
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] {
      test::drainEvents();
      const AlbumImportsList* list = lists_.find(url_);
      return list && list->status() != AlbumImportsList::Status::loading;
    }));
  }
  // A row that doesn't exist gives an empty text, so the comparison fails instead of reading out
  // of range.
  QString stateOf(int i) const {
    return section_->rows().value(i).toMap().value(QStringLiteral("stateText")).toString();
  }

  // The order matters: the repository uses clients_ and url_, the lists use the repository, and
  // the section uses them all, so it is declared last and destroyed first.
  test::VirtualTimerSource timers_;
  fk::FakeNas one_;
  fk::FakeNas two_;
  std::map<QString, std::shared_ptr<HttpClient>> clients_;
  QString url_;
  std::shared_ptr<AlbumImportRepository> repo_ =
      std::make_shared<HttpAlbumImportRepository>([this] { return clients_[url_]; });
  // The factory ignores the URL it is given; the list reads through repo_, which picks the client
  // by url_.
  ControllerFamily<QString, AlbumImportsList> lists_{
      [this](const QString&) { return std::make_unique<AlbumImportsList>(repo_); }};
  NoticeQueue notices_{timers_};
  std::vector<QString> opened_;
  std::unique_ptr<AlbumImportsSection> section_;
};

TEST_F(AlbumImportsSectionTest, NoJobsShowNothingAndDoNotPoll) {
  show();
  EXPECT_FALSE(section_->hasJobs());
  EXPECT_TRUE(section_->rows().isEmpty());
  EXPECT_FALSE(section_->stalePollArmed());
  EXPECT_EQ(reads(one_), 1u);
}

// The job is paused so that no poll runs and each further read comes from a progress event.
TEST_F(AlbumImportsSectionTest, ABurstOfProgressReloadsAtOnceAndOnceASecondLater) {
  fk::addAlbumImport(one_, job("a", "paused"));
  show();
  ASSERT_EQ(reads(one_), 1u);
  timers_.advance(5000);  // a quiet period
  // Ten events, 50 ms apart. The first reloads at once, the second finds 950 ms left and arms the
  // timer, and the other eight fall under that timer. The loop ends 500 ms after the first event.
  for (int i = 0; i < 10; ++i) {
    section_->progressEvent();
    // Lets the first reload finish, so its request is counted apart from the later one.
    if (i == 0) settle();
    timers_.advance(50);
  }
  settle();
  EXPECT_EQ(reads(one_), 2u) << "one reload at once";
  EXPECT_TRUE(section_->progressTimerArmed());
  timers_.advance(499);  // 999 ms after the first event
  settle();
  EXPECT_EQ(reads(one_), 2u);
  timers_.advance(1);  // the one-second mark
  settle();
  EXPECT_EQ(reads(one_), 3u);
  EXPECT_FALSE(section_->progressTimerArmed());
  // The delayed reload arms nothing by itself, so without new events the count stays.
  timers_.advance(5000);
  settle();
  EXPECT_EQ(reads(one_), 3u);
}

TEST_F(AlbumImportsSectionTest, PollingStopsWithTheListThatShowsTheJobDone) {
  fk::addAlbumImport(one_, job("a", "running"));
  show();
  EXPECT_TRUE(section_->anyActive());
  EXPECT_TRUE(section_->stalePollArmed());
  // One millisecond short of the poll, which was armed when the first read settled.
  timers_.advance(9999);
  settle();
  EXPECT_EQ(reads(one_), 1u);
  timers_.advance(1);
  settle();
  EXPECT_EQ(reads(one_), 2u);
  EXPECT_TRUE(section_->stalePollArmed()) << "still running: polled again";

  // Changes the job inside the fake without a progress event, so the section can learn of it only
  // by polling.
  ASSERT_TRUE(fk::advanceAlbumImport(one_, "a", {{"state", "done"}, {"files_done", 10}}));
  timers_.advance(10000);
  settle();
  EXPECT_EQ(reads(one_), 3u);
  EXPECT_EQ(stateOf(0), QStringLiteral("Saved"));
  EXPECT_FALSE(section_->anyActive());
  EXPECT_FALSE(section_->stalePollArmed());
  // Long enough for six more polls if one were still armed.
  timers_.advance(60000);
  settle();
  EXPECT_EQ(reads(one_), 3u);
}

TEST_F(AlbumImportsSectionTest, SwitchingTheNasShowsItsJobsAndCancelsTheOldPoll) {
  fk::addAlbumImport(one_, job("a", "running"));
  fk::addAlbumImport(two_, job("b", "done"));
  show();
  ASSERT_TRUE(section_->stalePollArmed());
  // Has to come before activeUrlChanged, which returns early when the URL it reads is the one it
  // has.
  url_ = QString::fromStdString(two_.baseUrl());
  section_->activeUrlChanged();
  // Checked before any event is drained: the old poll and the old rows must go within the call
  // itself.
  EXPECT_FALSE(section_->stalePollArmed());
  EXPECT_FALSE(section_->hasJobs()) << "no jobs of the old NAS while the new one loads";
  settle();
  ASSERT_EQ(section_->rows().size(), 1);
  EXPECT_EQ(section_->rows()[0].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("b"));
  EXPECT_FALSE(section_->stalePollArmed());
  // Three poll periods. A poll left over from the first NAS would invalidate the lists and raise a
  // count; the job on the second NAS is done and needs none.
  timers_.advance(30000);
  settle();
  EXPECT_EQ(reads(one_), 1u);
  EXPECT_EQ(reads(two_), 1u);
}

// The fault hits one request, the read started by the poll, after a first read that worked. The
// list reports failed but still holds its job, so the row stays and the next poll is armed.
TEST_F(AlbumImportsSectionTest, AFailedReadKeepsTheJobsShown) {
  fk::addAlbumImport(one_, job("a", "running"));
  show();
  fk::Fault fault;
  fault.status = 500;
  fault.times = 1;
  one_.server().setFault("GET", "/api/v1/album-imports", fault);
  timers_.advance(10000);
  settle();
  EXPECT_EQ(lists_.find(url_)->status(), AlbumImportsList::Status::failed);
  EXPECT_EQ(section_->rows().size(), 1);
  EXPECT_TRUE(section_->stalePollArmed()) << "the kept list still has a running job";
}

TEST_F(AlbumImportsSectionTest, ActionsCallTheNasAndAlwaysReadTheListAgain) {
  fk::addAlbumImport(one_, job("a", "running"));
  fk::addAlbumImport(one_, job("b", "done"));
  show();
  section_->pause(QStringLiteral("a"));
  // Waits for the second read rather than calling settle alone, which could return at once on the
  // old list while the pause is still being answered.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return reads(one_) == 2u;
  }));
  settle();
  EXPECT_EQ(one_.server().requests("POST", "/api/v1/album-imports/a/pause").size(), 1u);
  EXPECT_EQ(stateOf(0), QStringLiteral("Paused"));
  EXPECT_FALSE(notices_.showing());

  // Refused (a done job cannot be paused): the snack bar, and a reload all the same.
  section_->pause(QStringLiteral("b"));
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return reads(one_) == 3u;
  }));
  settle();
  // Built from the error code with the function the section uses, so the test ties the notice to
  // the code and not to its wording.
  EXPECT_EQ(notices_.message(),
            albumImportErrorCopy(AlbumImportException(QStringLiteral("CONFLICT_ALBUM_IMPORT_STATE"))));

  // The folder comes from the job in the rows, where the helper job() named it after the id.
  section_->openFolder(QStringLiteral("b"));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QStringLiteral("folder-b"));
}

TEST_F(AlbumImportsSectionTest, APasswordFormKeepsAWrongPasswordsCopy) {
  fk::addAlbumImport(one_, job("a", "needs_password"));
  {
    // The inner block gives the lock back before the section starts sending requests.
    fk::AlbumImportState& st = fk::albumImportState(one_);
    std::lock_guard lock(st.mutex);
    st.jobPasswords["a"] = "right";
  }
  show();
  // Owned by the section, so it is deleted when the fixture resets section_.
  AlbumPasswordForm* form = section_->passwordForm(QStringLiteral("a"), section_.get());
  int accepted = 0;
  QObject::connect(form, &AlbumPasswordForm::accepted, [&] { ++accepted; });
  form->submit(QStringLiteral("wrong"));
  // True as soon as submit returns, before an answer can have been handled.
  EXPECT_TRUE(form->busy());
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return !form->busy();
  }));
  EXPECT_EQ(form->errorText(), QStringLiteral("That password is not right."));
  EXPECT_EQ(accepted, 0);
  form->submit(QStringLiteral("right"));
  // The old message is cleared by the submit itself, not by the answer.
  EXPECT_TRUE(form->errorText().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return accepted == 1;
  }));
  settle();
  // The section was told nothing; it shows the running job because the form invalidates the lists
  // it shares with the section.
  EXPECT_EQ(stateOf(0), QStringLiteral("Saving"));
}

// The analytics page's loading, against the fake NAS.
class ShareAnalyticsTest : public ::testing::Test {
protected:
  ShareAnalyticsTest() {
    fk::installSharingRoutes(nas_);
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
  }
  ~ShareAnalyticsTest() override {
    client_->close();
    test::drainEvents();
  }
  // Opens the page for link l1 and waits until it has left loading. It uses EXPECT because ASSERT
  // can't return from a function that gives back a value.
  std::unique_ptr<ShareAnalyticsController> open() {
    auto page = std::make_unique<ShareAnalyticsController>(QStringLiteral("l1"), QStringLiteral("Trip.zip"), repo_);
    page->start();
    EXPECT_TRUE(test::waitUntil([&] {
      test::drainEvents();
      return page->state() != ShareAnalyticsController::Status::loading;
    }));
    return page;
  }
  fk::SharingState& sharing() { return fk::sharingState(nas_); }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<SharingRepository> repo_ = std::make_shared<SharingRepository>([this] { return client_; });
};

TEST_F(ShareAnalyticsTest, DataIsShapedForThePage) {
  json daily = json::array();
  // Views equal the day's number, which makes a wrong order visible below. The "0" put before the
  // day works for single digits only.
  for (int d = 1; d <= 7; ++d)
    daily.push_back({{"day", "2026-03-0" + std::to_string(d)}, {"views", d}, {"downloads", d % 3}});
  // Two entries are odd on purpose: a recent one of kind "other" and a top download without a
  // name.
  sharing().analytics["l1"] = {{"visits", 12},
                               {"downloads", 3},
                               {"unique_visitors", 5},
                               {"unique_visitors_7d", 2},
                               {"last_accessed_at", "2026-03-07T23:30:00Z"},
                               {"recent",
                                {{{"kind", "download"}, {"created_at", "2026-03-07T10:00:00Z"}},
                                 {{"kind", "view"}, {"created_at", "2026-03-06T10:00:00Z"}},
                                 {{"kind", "other"}, {"created_at", "2026-03-05T10:00:00Z"}}}},
                               {"daily", daily},
                               {"top_downloads", {{{"name", "a.jpg"}, {"downloads", 2}}, {{"downloads", 1}}}}};
  const auto page = open();
  ASSERT_EQ(page->status(), QStringLiteral("data"));
  EXPECT_EQ(page->visits(), QStringLiteral("12"));
  EXPECT_EQ(page->uniqueNote(), QStringLiteral("2 in the last 7 days"));
  // The access was at 23:30 UTC, and the day expected is the UTC one.
  EXPECT_EQ(page->lastAccessed(), QStringLiteral("Last opened 2026-03-07"));
  EXPECT_TRUE(page->hasActivity());
  ASSERT_EQ(page->daily().size(), 7);
  EXPECT_EQ(page->daily()[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("2026-03-01"));
  EXPECT_EQ(page->daily()[6].toMap().value(QStringLiteral("views")).toDouble(), 7.0);
  EXPECT_EQ(page->chartLabel(), QStringLiteral("Visits and downloads per day over the last 7 days"));
  ASSERT_EQ(page->topDownloads().size(), 2);
  // The entry without a name stays in the list with a substitute text and is marked as not known.
  EXPECT_EQ(page->topDownloads()[1].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("A removed file"));
  EXPECT_FALSE(page->topDownloads()[1].toMap().value(QStringLiteral("known")).toBool());
  ASSERT_EQ(page->recent().size(), 3);
  EXPECT_EQ(page->recent()[0].toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("Downloaded \u2022 2026-03-07"));
  EXPECT_EQ(page->recent()[1].toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("Viewed \u2022 2026-03-06"));
  // A kind that is neither download nor view reads as a view.
  EXPECT_EQ(page->recent()[2].toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("Viewed \u2022 2026-03-05"));
}

TEST_F(ShareAnalyticsTest, FailuresPickTheirState) {
  // Nothing is stored for the link yet, which still counts as data, only without activity.
  const auto quiet = open();
  EXPECT_EQ(quiet->status(), QStringLiteral("data"));
  EXPECT_FALSE(quiet->hasActivity());
  EXPECT_EQ(quiet->lastAccessed(), QStringLiteral("Never opened"));

  sharing().analyticsDenied = true;
  const auto denied = open();
  EXPECT_EQ(denied->status(), QStringLiteral("hidden"));
  EXPECT_FALSE(denied->errorMessage().isEmpty());
  // Lifted again so that the next page meets the fault and not the denial.
  sharing().analyticsDenied = false;

  fk::Fault fault;
  fault.status = 500;
  // The message of the error body is expected on the page unchanged.
  fault.body = R"({"error_code":"INTERNAL","message":"Disk on fire"})";
  fault.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{id}/analytics", fault);
  const auto failed = open();
  EXPECT_EQ(failed->status(), QStringLiteral("error"));
  EXPECT_EQ(failed->errorMessage(), QStringLiteral("Disk on fire"));

  // An answer of the wrong shape: the title without a message.
  fault.status = 200;
  // Valid JSON, but an array where the page needs an object.
  fault.body = "[1]";
  nas_.server().setFault("GET", "/api/v1/shares/{id}/analytics", fault);
  const auto odd = open();
  EXPECT_EQ(odd->status(), QStringLiteral("error"));
  EXPECT_TRUE(odd->errorMessage().isEmpty());
}

TEST_F(ShareAnalyticsTest, AResultAfterThePageClosedIsDropped) {
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas_.server().setFault("GET", "/api/v1/shares/{id}/analytics", hold);
  auto page = std::make_unique<ShareAnalyticsController>(QStringLiteral("l1"), QString(), repo_);
  page->start();
  // The page must be closed while its request is held, so the test first waits until the request
  // has reached the fake.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return !nas_.server().requests("GET", "/api/v1/shares/l1/analytics").empty();
  }));
  page.reset();
  nas_.server().release("GET", "/api/v1/shares/{id}/analytics");
  test::drainEvents();
  // The page is gone, so there is no value left to compare; the test asks only that the late
  // answer does not crash.
  SUCCEED();
}

}  // namespace
}  // namespace lk
