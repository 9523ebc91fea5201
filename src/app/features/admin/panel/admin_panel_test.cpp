// The admin panel's texts, its page model over the settings controller, the
// access-request prompt and dialog model: against the fake NAS on virtual time.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

#include "core/utils/shell/notice_queue.h"
#include "fakes/admin_routes.h"
#include "features/admin/panel/access_request_dialog_model.h"
#include "features/admin/panel/access_request_prompt.h"
#include "features/admin/panel/admin_panel_model.h"
#include "features/admin/panel/admin_panel_texts.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk {
namespace {

namespace fk = fakes;
using namespace admin_panel;

// Sets the fields the card is computed from; the id and name are the same for each drive, as the
// card does not use them.
StorageDrive drive(bool available, bool unreadable, DriveHealth health, qint64 used, qint64 total) {
  StorageDrive d;
  d.id = QStringLiteral("d1");
  d.name = QStringLiteral("Media");
  d.isAvailable = available;
  d.unreadable = unreadable;
  d.health = health;
  d.usedBytes = used;
  d.totalBytes = total;
  return d;
}

// Pins the order in which the tone is chosen: disconnected wins over unreadable, and unreadable
// wins over health. So the failing but unreadable drive is a warning, and the healthy but
// disconnected one is danger.
TEST(AdminPanelTexts, DriveCards) {
  struct Case {
    const char* name;
    StorageDrive drive;
    AppStatusTone tone;
    bool unreadableOnly;
    const char* usage;
    const char* chip;
  };
  // formatBytes counts in steps of 1024 though it prints GB, so this value reads as exactly "1.0
  // GB".
  const qint64 gib = 1024LL * 1024 * 1024;
  // The percentage is rounded from used / total: 1 of 3 bytes is 0.333 and reads 33%. With a total
  // of 0 or -1 the fraction is 0, so 500 used bytes still read 0%.
  const std::vector<Case> cases = {
      {"healthy", drive(true, false, DriveHealth::healthy, gib, 4 * gib), AppStatusTone::success, false,
       "1.0 GB / 4.0 GB (25%)", "HEALTHY"},
      {"warning health", drive(true, false, DriveHealth::warning, 0, gib), AppStatusTone::warning, false,
       "0 B / 1.0 GB (0%)", "WARNING"},
      {"failing", drive(true, false, DriveHealth::failing, gib, gib), AppStatusTone::danger, false,
       "1.0 GB / 1.0 GB (100%)", "FAILING"},
      {"unknown health", drive(true, false, DriveHealth::unknown, 1, 3), AppStatusTone::neutral, false,
       "1 B / 3 B (33%)", "HEALTH UNKNOWN"},
      // Disconnected: danger whatever the health, the bar still drawn.
      {"disconnected", drive(false, false, DriveHealth::healthy, gib, 2 * gib), AppStatusTone::danger, false,
       "1.0 GB / 2.0 GB (50%)", "DISCONNECTED"},
      {"connected, unreadable", drive(true, true, DriveHealth::failing, gib, 2 * gib), AppStatusTone::warning, true,
       nullptr, nullptr},
      // The unreadable flag of a disconnected drive is ignored.
      {"disconnected, unreadable", drive(false, true, DriveHealth::healthy, gib, 2 * gib), AppStatusTone::danger, false,
       "1.0 GB / 2.0 GB (50%)", "DISCONNECTED"},
      {"total 0", drive(true, false, DriveHealth::healthy, 500, 0), AppStatusTone::success, false, "500 B / 0 B (0%)",
       "HEALTHY"},
      {"total below 0", drive(true, false, DriveHealth::healthy, 500, -1), AppStatusTone::success, false,
       "500 B / -1 B (0%)", "HEALTHY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No index status is passed because none of these columns depends on it; the index line has
    // its own test.
    const DriveCard card = driveCard(c.drive, std::nullopt);
    EXPECT_EQ(card.tone, c.tone);
    EXPECT_EQ(card.unreadableOnly, c.unreadableOnly);
    // A row without a usage text checks the tone and the flag alone, since a card marked
    // unreadableOnly is not drawn with a usage line or health chip.
    if (!c.usage) continue;
    EXPECT_EQ(card.usageLine, QString::fromUtf8(c.usage));
    EXPECT_EQ(card.chip, QString::fromUtf8(c.chip));
    EXPECT_GE(card.fraction, 0.0);
    EXPECT_LE(card.fraction, 1.0);
  }
}

// The error part appears from one error up and keeps the plural, so a count of 1 reads "1 errors"
// and a count of 0 adds nothing.
TEST(AdminPanelTexts, IndexLines) {
  struct Case {
    std::optional<DriveIndexStatus> index;
    const char* line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Index status unavailable"},
      {DriveIndexStatus{QStringLiteral("done"), 1200, 0}, "Index: done • 1200 files"},
      {DriveIndexStatus{QStringLiteral("scanning"), 3, 1}, "Index: scanning • 3 files • 1 errors"},
      {DriveIndexStatus{QStringLiteral("done"), 0, 7}, "Index: done • 0 files • 7 errors"},
      // The NAS's status text is shown as it came, placeholders included.
      {DriveIndexStatus{QStringLiteral("%2 of %1"), 5, 2}, "Index: %2 of %1 • 5 files • 2 errors"},
  };
  for (const Case& c : cases) EXPECT_EQ(driveIndexLine(c.index), QString::fromUtf8(c.line));
}

// The schedule is fixed, so the expected lines below differ just by name and last run.
ScheduledTask task(const char* id, const char* name, std::optional<QDateTime> lastRun = std::nullopt) {
  ScheduledTask t;
  t.id = QString::fromLatin1(id);
  t.name = QString::fromLatin1(name);
  t.cronExpr = QStringLiteral("0 2 * * *");
  t.lastRunAt = lastRun;
  return t;
}

// Reduces the kinds to their names, because TaskKind has no equality operator to compare lists
// with.
QStringList names(const QList<TaskKind>& kinds) {
  QStringList out;
  for (const TaskKind& kind : kinds) out.append(QString::fromLatin1(kind.name));
  return out;
}

TEST(AdminPanelTexts, TaskKindsLabelsAndLines) {
  EXPECT_EQ(taskLabel(QStringLiteral("smart_check")), QStringLiteral("Drive health check"));
  EXPECT_EQ(taskLabel(QStringLiteral("defrag")), QStringLiteral("defrag"));
  // This is the order of the table in taskKinds(); adding or moving a kind there means changing
  // this list too.
  const QStringList all = {QStringLiteral("trash_purge"), QStringLiteral("orphan_cleanup"),
                           QStringLiteral("smart_check"), QStringLiteral("usage_report"), QStringLiteral("usb_backup")};
  EXPECT_EQ(names(offeredTaskKinds({})), all);
  // An unknown name hides no kind; the others keep table order.
  EXPECT_EQ(
      names(offeredTaskKinds({task("1", "defrag"), task("2", "smart_check"), task("3", "trash_purge")})),
      (QStringList{QStringLiteral("orphan_cleanup"), QStringLiteral("usage_report"), QStringLiteral("usb_backup")}));
  // Schedules each kind once. The ids are all "x", which does not matter, because a kind is
  // matched to a task by name.
  QList<ScheduledTask> every;
  for (const QString& name : all) every.append(task("x", name.toLatin1().constData()));
  EXPECT_TRUE(offeredTaskKinds(every).isEmpty());

  EXPECT_EQ(taskLine(task("1", "defrag")), QStringLiteral("defrag • Cron: 0 2 * * *"));
  // Half an hour before midnight UTC: moved to a zone one hour or more to the east, this would
  // become 6 March. The expected 2024-03-05 therefore fails if the date is ever converted to local
  // time.
  const QDateTime late = QDateTime::fromString(QStringLiteral("2024-03-05T23:30:00Z"), Qt::ISODate);
  EXPECT_EQ(taskLine(task("1", "trash_purge", late)),
            QStringLiteral("trash_purge • Cron: 0 2 * * * • Last Run: 2024-03-05"));
}

// There is no hours field: 3600 seconds read "60:00". 61 seconds give 1 minute and 1 second, where
// the padding makes "1:01" rather than "1:1".
TEST(AdminPanelTexts, Countdown) {
  const std::vector<std::pair<qint64, const char*>> cases = {{300, "5:00"}, {59, "0:59"}, {90, "1:30"},   {61, "1:01"},
                                                             {0, "0:00"},   {-4, "0:00"}, {3600, "60:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(countdownText(seconds), QString::fromLatin1(text)) << seconds;
}

// Each key is read on its own: a missing key or a value of the wrong type falls back to that key's
// default without affecting the others. The expiry must be a number, so the text "90" gives the
// default 300, while 90.7 is cut to 90 and 1e300 is held to 366 days in seconds.
TEST(AccessRequestData, KeysAndDefaults) {
  struct Case {
    const char* name;
    QVariantMap data;
    const char* requestId;
    const char* who;
    const char* phone;
    const char* otp;
    qint64 expiresIn;
  };
  const std::vector<Case> cases = {
      {"no data", {}, "", "this person", "", "", 300},
      {"all keys",
       {{"request_id", "req-1"},
        {"requester_name", "Bo"},
        {"requester_phone", "+1 555"},
        {"otp", "123456"},
        {"expires_in", 120}},
       "req-1",
       "Bo",
       "+1 555",
       "123456",
       120},
      {"a fraction is cut", {{"expires_in", 90.7}}, "", "this person", "", "", 90},
      {"a text is no number", {{"expires_in", "90"}}, "", "this person", "", "", 300},
      {"below 0 reads 0", {{"expires_in", -5.0}}, "", "this person", "", "", 0},
      {"other types take the defaults",
       {{"requester_name", 7}, {"otp", true}, {"request_id", QVariantList{}}},
       "",
       "this person",
       "",
       "",
       300},
      {"a huge number is bounded", {{"expires_in", 1e300}}, "", "this person", "", "", 366LL * 24 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessRequestData d = AccessRequestData::fromVariant(c.data);
    EXPECT_EQ(d.requestId, QString::fromUtf8(c.requestId));
    EXPECT_EQ(d.name, QString::fromUtf8(c.who));
    EXPECT_EQ(d.phone, QString::fromUtf8(c.phone));
    EXPECT_EQ(d.otp, QString::fromUtf8(c.otp));
    EXPECT_EQ(d.expiresIn, c.expiresIn);
  }
}

// A host that records what it was asked to show.
class RecordingHost : public QObject {
  Q_OBJECT
public:
  // Keeps the requests in the order they came. The class never reports that a dialog closed, so
  // the test decides when one ends.
  QVariantList asked;
  Q_INVOKABLE void ask(const QVariant& data) { asked.append(data); }
};

TEST(AccessRequestPrompt, OneAtATimeAndAgainAfterItEnds) {
  AccessRequestPrompt prompt;
  // No host: nothing is shown and nothing stays open.
  prompt.show({{"request_id", "r0"}});
  // If show() marked the prompt open without a host, nothing could ever close it and later
  // requests would be dropped.
  EXPECT_FALSE(prompt.open());
  RecordingHost host;
  prompt.setHost(&host);
  prompt.show({{"request_id", "r1"}});
  prompt.show({{"request_id", "r2"}});  // dropped: one is open
  ASSERT_EQ(host.asked.size(), 1);
  EXPECT_EQ(host.asked.front().toMap().value(QStringLiteral("request_id")).toString(), QStringLiteral("r1"));
  EXPECT_TRUE(prompt.open());
  prompt.closed();
  // The dropped r2 was not queued either: closing brings nothing up, and the second thing the host
  // is asked for is r3.
  EXPECT_FALSE(prompt.open());
  prompt.show({{"request_id", "r3"}});
  ASSERT_EQ(host.asked.size(), 2);
  EXPECT_EQ(host.asked.back().toMap().value(QStringLiteral("request_id")).toString(), QStringLiteral("r3"));
}

// Run through the fixture, this lets the given time pass on the virtual clock, so a countdown can
// be tested without real waiting.
QCoro::Task<void> pass(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// Adds the admin routes to the settings fixture, so that the answers the dialog sends can be read
// back from the fake NAS.
class AccessRequestDialogTest : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    fk::installAdminRoutes(nas);
  }
  std::unique_ptr<AccessRequestDialogModel> dialog(const QVariantMap& data) {
    // The repository is handed over as a function, so a model made earlier can still work after a
    // test has replaced the client.
    return std::make_unique<AccessRequestDialogModel>(data, timers, [this] { return repository(); });
  }
  // Waits for the answer to settle (the model's busy flag back off).
  void settle(AccessRequestDialogModel& model) {
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on to its own
    // checks.
    ASSERT_TRUE(test::waitUntil([&] { return !model.busy(); }));
    // Lets events that were posted while the answer settled be delivered before the test counts
    // signals.
    test::drainEvents();
  }
};

TEST_F(AccessRequestDialogTest, ApproveSendsTheAnswerAndGoesToTheDoneStep) {
  auto model = dialog({{"request_id", "req-7"}, {"requester_name", "Bo"}, {"otp", "424242"}});
  QSignalSpy closing(model.get(), &AccessRequestDialogModel::closeRequested);
  model->respond(true);
  // The busy flag is set before respond() returns, and approval is barred while an answer is under
  // way, so a second tap cannot send another one.
  EXPECT_TRUE(model->busy());
  EXPECT_FALSE(model->canApprove());
  settle(*model);
  EXPECT_TRUE(model->done());
  // Approving stays in the dialog to show its done step; closing at once is what a denial does.
  EXPECT_EQ(closing.count(), 0);
  const auto answers = fk::accessAnswers(nas);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().requestId, "req-7");
  EXPECT_TRUE(answers.front().approved);
  // The wire's keys, in order.
  const auto calls = nas.server().requests("POST", "/api/v1/device/approve-access");
  ASSERT_EQ(calls.size(), 1u);
  // The raw body is compared as text, so a changed key order fails here although the parsed answer
  // above would still match.
  EXPECT_EQ(calls.front().body, R"({"request_id":"req-7","approved":true})");
}

// A request without data can still be answered: the id goes out as an empty string and is not a
// reason to hold the answer back.
TEST_F(AccessRequestDialogTest, DenyWithNoDataSendsAnEmptyIdAndCloses) {
  auto model = dialog({});
  QSignalSpy closing(model.get(), &AccessRequestDialogModel::closeRequested);
  EXPECT_EQ(model->name(), QStringLiteral("this person"));
  EXPECT_EQ(model->countdown(), QStringLiteral("5:00"));
  model->respond(false);
  settle(*model);
  // The close request comes once, after the NAS took the denial, and the done step is left out.
  EXPECT_EQ(closing.count(), 1);
  EXPECT_FALSE(model->done());
  const auto answers = fk::accessAnswers(nas);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().requestId, "");
  EXPECT_FALSE(answers.front().approved);
}

// Walks one model through three attempts: a refusal by the NAS, a NAS that cannot be reached, and
// a success. The dialog must stay usable after each failure.
TEST_F(AccessRequestDialogTest, FailuresStayInTheDialogForAnotherTry) {
  auto model = dialog({{"request_id", "req-1"}});
  QSignalSpy closing(model.get(), &AccessRequestDialogModel::closeRequested);
  refuse("POST", "/api/v1/device/approve-access", "The request expired");
  model->respond(false);
  settle(*model);
  // A refusal shows the NAS's own message, while a failed connection shows the model's fixed text.
  EXPECT_EQ(model->error(), QStringLiteral("The request expired"));
  EXPECT_EQ(closing.count(), 0);
  // The failure must release the busy flag and leave approval allowed, or there would be no second
  // try.
  EXPECT_TRUE(model->canApprove());

  unreachable();
  model->respond(true);
  settle(*model);
  EXPECT_EQ(model->error(), QString::fromUtf8(AccessRequestDialogModel::kUnreachable));
  EXPECT_FALSE(model->done());

  nas.server().clearFaults();
  // The client is replaced under a living model. The next answer goes through because the model
  // gets its repository from the function it was given.
  client->close();
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  model->respond(true);
  settle(*model);
  EXPECT_TRUE(model->done());
  // The error of the earlier attempts must not stay on the done step.
  EXPECT_EQ(model->error(), QString());
}

TEST_F(AccessRequestDialogTest, TheCountdownStopsAtZeroAndOnlyDenyIsLeft) {
  // The fraction is cut, not rounded: 2.9 starts the countdown at 2 seconds, not 3.
  auto model = dialog({{"request_id", "req-2"}, {"expires_in", 2.9}});
  EXPECT_EQ(model->countdown(), QStringLiteral("0:02"));
  run(pass(timers, 1000));
  EXPECT_EQ(model->countdown(), QStringLiteral("0:01"));
  EXPECT_TRUE(model->canApprove());
  // Five seconds pass with one left, so a countdown that ran on would now be at -4; it must stay
  // at zero.
  run(pass(timers, 5000));
  EXPECT_EQ(model->countdown(), QStringLiteral("0:00"));
  EXPECT_FALSE(model->canApprove());
  // A timer still pending here would mean the countdown keeps ticking after it has ended.
  EXPECT_EQ(timers.pendingCount(), 0);  // stopped
  model->respond(true);                 // refused at once
  EXPECT_FALSE(model->busy());
  QSignalSpy closing(model.get(), &AccessRequestDialogModel::closeRequested);
  model->respond(false);
  settle(*model);
  EXPECT_EQ(closing.count(), 1);
  // The single recorded answer is the denial, which shows that the approval after expiry never
  // reached the NAS.
  EXPECT_EQ(fk::accessAnswers(nas).size(), 1u);
}

// --- the page model over the controller

class AdminPanelModelTest : public test::SettingsControllerFixture {
protected:
  // The controller is looked up at each call, as in the application. The watchReplaced function is
  // left empty, so the model has to cope without one.
  std::unique_ptr<AdminPanelModel> model() {
    return std::make_unique<AdminPanelModel>(AdminPanelDeps{
        .controller = [this] { return controller.get(); },
        .watchReplaced = {},
        .notices = &notices,
    });
  }
  // Every notice shown, each dismissed so the next can come.
  void record() {
    // The queue is both sender and context, so the connection ends with it. Dismissing changes the
    // current notice too, and the check on showing() passes over a change that leaves nothing to
    // show.
    QObject::connect(&notices, &NoticeQueue::currentChanged, &notices, [this] {
      if (!notices.showing()) return;
      shown.append(notices.message());
      notices.dismiss();
    });
  }
  // Puts an enabled task straight into the fake NAS. Call it before loaded(), or the controller
  // will not have the task in its state.
  void addTask(const char* id, const char* name) {
    fk::SettingsNasState& st = fk::settingsState(nas);
    // The state is shared with the fake server, so it is changed under its mutex.
    std::lock_guard lock(st.mutex);
    st.tasks.push_back({{"id", id},
                        {"name", name},
                        {"cron_expr", "0 2 * * *"},
                        {"enabled", true},
                        {"last_run_at", nullptr},
                        {"config", nlohmann::ordered_json::object()}});
  }

  // The queue belongs to the fixture while the pages are locals of the tests, so it outlives each
  // model as AdminPanelDeps asks.
  NoticeQueue notices{timers};
  QStringList shown;
};

TEST_F(AdminPanelModelTest, EachNewErrorShowsOnceAndTheOneStandingAtTheStartNever) {
  addTask("t1", "smart_check");
  loaded();
  const std::string path = "/api/v1/admin/tasks/t1";
  refuse("PUT", path, "Nope");
  run(controller->toggleScheduledTask(QStringLiteral("t1")));
  // Makes sure an error is standing before the page opens; without it the empty list below would
  // prove nothing.
  ASSERT_EQ(controller->state().errorForQml(), QStringLiteral("Nope"));
  // The page opens over that error: it is not shown.
  auto page = model();
  record();
  test::drainEvents();
  EXPECT_TRUE(shown.isEmpty());
  // Each operation clears the error as it starts: the same text again is new.
  run(controller->toggleScheduledTask(QStringLiteral("t1")));
  // A third toggle is refused with another text. Together with the repeated "Nope" this gives two
  // notices, while the error from before the page opened gives none.
  refuse("PUT", path, "Something else");
  run(controller->toggleScheduledTask(QStringLiteral("t1")));
  test::drainEvents();
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Nope"), QStringLiteral("Something else")}));
}

// Checks that a run in progress both marks its card and blocks a second run of the same task.
TEST_F(AdminPanelModelTest, RunNowShowsItsLabelAndTwoQuickRunsSendOne) {
  addTask("t1", "smart_check");
  loaded();
  auto page = model();
  record();
  // The held reply keeps the first run unfinished, so the second call surely comes while it is
  // under way.
  nas.server().setFault("POST", "/api/v1/admin/tasks/t1/run", fk::Fault{.hold = true});
  page->runTaskNow(QStringLiteral("t1"));
  page->runTaskNow(QStringLiteral("t1"));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/admin/tasks/t1/run") == 1; }));
  // The running flag must be read before the release, while the request is still held.
  EXPECT_TRUE(page->taskCards().front().toMap().value(QStringLiteral("running")).toBool());
  nas.server().release("POST", "/api/v1/admin/tasks/t1/run");
  ASSERT_TRUE(test::waitUntil([&] { return !shown.isEmpty(); }));
  // Gives a second notice the chance to arrive; stopping at the first would hide a double run.
  test::drainEvents();
  EXPECT_EQ(shown, QStringList{QStringLiteral("Drive health check ran successfully")});
  EXPECT_EQ(fk::settingsState(nas).ranTasks.size(), 1u);
}

TEST_F(AdminPanelModelTest, StartReloadsOnlyWhileThePageIsThere) {
  loaded();
  // loaded() has already fetched the tasks, so the test compares with this count and not with
  // zero.
  const int before = nas.server().requestCount("GET", "/api/v1/admin/tasks");
  {
    auto page = model();
    page->start();
  }  // gone before the loop turned
  // Turns the event loop so that a reload posted by the first page would run now; the count must
  // not move, as that page is gone.
  test::drainEvents();
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/admin/tasks"), before);
  auto page = model();
  page->start();
  // The page is alive this time, and its posted reload brings exactly one more request.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().requestCount("GET", "/api/v1/admin/tasks") == before + 1; }));
}

}  // namespace
}  // namespace lk

#include "admin_panel_test.moc"
