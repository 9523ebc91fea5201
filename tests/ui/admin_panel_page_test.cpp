// The admin panel through LarkspenApp over the real settings controller against a fake
// NAS, and the access-request dialog opened by the shell for an event of the fake's
// stream, on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/api/realtime_events.h"
#include "fakes/admin_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/admin/panel/access_request_prompt.h"
#include "features/settings/settings_controller.h"
#include "features/shell/shell_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Body only: load() wraps it with its imports through pageWithNotices before the harness gets it.
constexpr char kPanel[] = R"(
    AdminPanelScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";
// The dialog host on its own, without the admin panel. Its prompt is bound through LarkspenApp,
// while the tests watch the opening and closing from C++ through accessRequestPrompt().
constexpr char kHost[] = R"(
    AccessRequestHost {
        objectName: "page"
        anchors.fill: parent
        prompt: LarkspenApp.accessRequests
    }
)";

// Label repeats the name and smartStatus repeats the health, so a test varies only what the
// storage card depends on. The mount path comes from the id ("a" gives "/mnt/a") and is set even
// for a drive that is not available.
fk::NasDrive nasDrive(const char* id, const char* name, bool available, bool unreadable, const char* health,
                      uint64_t used, uint64_t total) {
  fk::NasDrive d;
  d.id = id;
  d.name = name;
  d.label = name;
  d.mountPath = std::string("/mnt/") + id;
  d.isAvailable = available;
  d.unreadable = unreadable;
  d.health = health;
  d.smartStatus = health;
  d.usedBytes = used;
  d.totalBytes = total;
  return d;
}

// lastRun is JSON rather than a string so that nullptr can stand for a task that has not run yet.
// The config is spelled object() because a bare {} in an nlohmann initializer list would become
// null, not an empty object.
nlohmann::ordered_json nasTask(const char* id, const char* name, const char* cron, bool enabled,
                               nlohmann::ordered_json lastRun) {
  return {{"id", id},           {"name", name},           {"cron_expr", cron},
          {"enabled", enabled}, {"last_run_at", lastRun}, {"config", nlohmann::ordered_json::object()}};
}

// Makes a plain wait into a task that runTaskVirtual can drive: the sleep ends when the idle loop
// jumps the virtual clock. It keeps a reference, so the timers must live until the task is done.
QCoro::Task<void> pass(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// Runs the whole application graph against an in-process fake NAS. The graph and the tests share
// one virtual clock, so delays pass only when a test drives them. A test seeds the fake's state,
// calls signIn(), loads a page body, then acts through tap() and reads the items back with prop(),
// or the requests back from the fake.
class AdminPanelPageTest : public test::PageTest {
protected:
  AdminPanelPageTest() {
    // The three route sets are in place before the graph exists, so no request of the application
    // can come before its route.
    fk::installSettingsRoutes(nas_);
    fk::installAdminRoutes(nas_);
    fk::installEventRoutes(nas_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
  }
  // The body runs before any member is destroyed, so whatever is still posted finishes while the
  // fake NAS, the messenger and the timers are alive.
  ~AdminPanelPageTest() override { test::drainEvents(); }

  // Every test here calls this before it loads a page, so the page starts with an admin session
  // and a NAS already active.
  void signIn() {
    test::signInAs(*graph_, nas_, *timers_, "admin@example.test", "Ana Lima", "admin");
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  QQuickItem* load(const char* body, const char* imports = "import Larkspen.Admin") {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices(imports, body), 1280, 800));
    // EXPECT, not ASSERT: a gtest ASSERT returns without a value, which a function that returns a
    // pointer cannot do.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
    return root_;
  }
  // The page asks for its own reload when it appears; awaiting reload() here joins that work, so
  // the tests that use this start from a filled panel.
  void loaded() {
    load(kPanel);
    test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
    settle();
  }
  QVariant prop(const QString& name, const char* property) const {
    QObject* found = harness_.findObject(name);
    return found ? found->property(property) : QVariant(QStringLiteral("<none>"));
  }
  // Clicks the middle of the item through the window, as a user would, so a disabled or covered
  // control reacts as it does in the application. The ASSERT leaves only this function; the
  // calling test goes on.
  void tap(const QString& name) {
    QQuickItem* target = qobject_cast<QQuickItem*>(harness_.findObject(name));
    ASSERT_TRUE(target) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  SettingsController& settings() { return graph_->settings().settingsController(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
};

TEST_F(AdminPanelPageTest, TheFrameHasFiveTabsAndTheStorageCardsFollowTheirTable) {
  const uint64_t gib = 1024ULL * 1024 * 1024;
  nas_.withState([&](fk::NasState& s) {
    // The four pairs of available and unreadable: a is in use, b is unplugged, c is connected but
    // cannot be read, d is unplugged and flagged unreadable as well.
    s.drives = {nasDrive("a", "Main", true, false, "healthy", gib, 4 * gib),
                nasDrive("b", "Backup", false, false, "healthy", gib, 2 * gib),
                nasDrive("c", "Camera", true, true, "healthy", gib, 2 * gib),
                nasDrive("d", "Stick", false, true, "warning", 0, 0)};
  });
  {
    // This state is reached directly, not through withState, so the test takes its mutex itself.
    // The block releases it before signIn() sends the first request.
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // Only drive a gets an index entry; b has none and must read as idle with 0 files and no error
    // part.
    st.indexStatus["a"] = {{"scan", {{"status", "done"}, {"files_indexed", 12}, {"error_count", 1}}}};
  }
  signIn();
  loaded();
  EXPECT_FALSE(shown(QStringLiteral("admin-loading")));
  EXPECT_EQ(prop(QStringLiteral("admin-title"), "text").toString(), QStringLiteral("Admin Panel"));
  QStringList tabs;
  for (int i = 0; i < 5; ++i) tabs.append(prop(QStringLiteral("admin-tab-%1").arg(i), "text").toString());
  EXPECT_EQ(tabs, (QStringList{"Users", "Storage", "Remote Access", "Tasks", "Logs"}));
  tap(QStringLiteral("admin-tab-1"));
  ASSERT_TRUE(shown(QStringLiteral("drive-a")));

  // A nullptr index or usage means that the text is not compared for this drive; label and tone of
  // the chip are compared only together with usage.
  struct Row {
    const char* id;
    const char* index;
    bool unreadableChip;
    const char* usage;
    const char* chip;
    int tone;
  };
  // Being unplugged outranks the rest: b is healthy and d has a warning and the unreadable flag,
  // yet both read DISCONNECTED. The share is used over total, 1 of 4 GiB giving 25%; d has a total
  // of 0 and must show 0%, not the result of a division by zero.
  const Row rows[] = {
      {"a", "Index: done • 12 files • 1 errors", false, "1.0 GB / 4.0 GB (25%)", "HEALTHY",
       static_cast<int>(AppStatusTone::success)},
      {"b", "Index: idle • 0 files", false, "1.0 GB / 2.0 GB (50%)", "DISCONNECTED",
       static_cast<int>(AppStatusTone::danger)},
      {"c", nullptr, true, nullptr, nullptr, static_cast<int>(AppStatusTone::warning)},
      {"d", nullptr, false, "0 B / 0 B (0%)", "DISCONNECTED", static_cast<int>(AppStatusTone::danger)},
  };
  for (const Row& r : rows) {
    const QString id = QString::fromLatin1(r.id);
    SCOPED_TRACE(r.id);
    if (r.index) {
      EXPECT_EQ(prop("drive-index-" + id, "text").toString(), QString::fromUtf8(r.index));
    }
    EXPECT_EQ(shown("drive-unreadable-" + id), r.unreadableChip);
    // The bar and the unreadable chip exclude each other: a drive that cannot be read has no usage
    // to draw.
    EXPECT_EQ(shown("drive-usage-bar-" + id), !r.unreadableChip);
    if (r.usage) {
      EXPECT_EQ(prop("drive-usage-" + id, "text").toString(), QString::fromUtf8(r.usage));
      EXPECT_EQ(prop("drive-chip-" + id, "label").toString(), QString::fromUtf8(r.chip));
      EXPECT_EQ(prop("drive-chip-" + id, "tone").toInt(), r.tone);
    }
    // The switch only shows the state: it cannot be changed.
    EXPECT_FALSE(prop("drive-mount-" + id, "interactive").toBool());
    // The switch follows availability alone, so c is on although it is unreadable. The std::string
    // makes this compare characters, not pointers.
    EXPECT_EQ(prop("drive-mount-" + id, "on").toBool(), r.id == std::string("a") || r.id == std::string("c"));
  }
  EXPECT_EQ(prop(QStringLiteral("drive-unreadable-c"), "label").toString(),
            QStringLiteral("Connected — not readable by Larkspen"));
  tap(QStringLiteral("drive-mount-b"));
  EXPECT_FALSE(prop(QStringLiteral("drive-mount-b"), "on").toBool());
  shots(QStringLiteral("admin-storage"));
}

TEST_F(AdminPanelPageTest, TheSkeletonShowsOnlyDuringTheFirstLoadWhichTheFrameJoins) {
  signIn();
  // Holding one answer keeps the first load unfinished for as long as the test needs to look at
  // the skeleton.
  nas_.server().setFault("GET", "/api/v1/me", fk::Fault{.hold = true});
  // Started before the page exists, so the page finds a load already running when it asks for its
  // own.
  settings().requestReload();
  load(kPanel);
  EXPECT_TRUE(shown(QStringLiteral("admin-loading")));
  EXPECT_FALSE(shown(QStringLiteral("admin-tab-view")));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("admin-loading-light-1280x800")).isEmpty());
  nas_.server().release("GET", "/api/v1/me");
  test::runTaskVirtual(settings().reload(), *timers_);
  settle();
  // The page's own reload joined the one running: one set of requests.
  EXPECT_EQ(nas_.server().requestCount("GET", "/api/v1/admin/tasks"), 1);
  EXPECT_FALSE(shown(QStringLiteral("admin-loading")));
  EXPECT_TRUE(shown(QStringLiteral("admin-tab-view")));
  // From the second load on there is data to show, so the tabs stay while it runs.
  settings().requestReload();
  settle();
  EXPECT_FALSE(shown(QStringLiteral("admin-loading")));
  test::runTaskVirtual(settings().reload(), *timers_);
}

TEST_F(AdminPanelPageTest, TasksAddDialogOffersTheRestAndARefusedToggleComesBack) {
  {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // One name the panel has a label for and one it does not: trash_purge is shown as "Empty
    // recycle bin", defrag under its raw name.
    st.tasks.push_back(nasTask("t1", "trash_purge", "0 2 * * *", true, "2024-03-05T23:30:00Z"));
    st.tasks.push_back(nasTask("t2", "defrag", "0 * * * *", false, nullptr));
  }
  signIn();
  loaded();
  tap(QStringLiteral("admin-tab-3"));
  EXPECT_EQ(prop(QStringLiteral("task-label-t1"), "text").toString(), QStringLiteral("Empty recycle bin"));
  // 23:30 UTC is already 6 March in zones well east of Greenwich; the line must show the date as
  // the NAS sent it. The task without a last run loses that part of the line altogether.
  EXPECT_EQ(prop(QStringLiteral("task-line-t1"), "text").toString(),
            QStringLiteral("trash_purge • Cron: 0 2 * * * • Last Run: 2024-03-05"));
  EXPECT_EQ(prop(QStringLiteral("task-label-t2"), "text").toString(), QStringLiteral("defrag"));
  EXPECT_EQ(prop(QStringLiteral("task-line-t2"), "text").toString(), QStringLiteral("defrag • Cron: 0 * * * *"));
  shots(QStringLiteral("admin-tasks"));

  // A refused toggle shows off, then on again.
  nas_.server().setFault("PUT", "/api/v1/admin/tasks/t1",
                         fk::Fault{.status = 400, .body = R"({"error_code":"X","message":"No"})", .hold = true});
  // The answer is held, so the switch can be seen off before the NAS has decided; the 400 then
  // turns it back on.
  tap(QStringLiteral("task-switch-t1"));
  EXPECT_FALSE(prop(QStringLiteral("task-switch-t1"), "on").toBool());
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("PUT", "/api/v1/admin/tasks/t1") == 1; }));
  nas_.server().release("PUT", "/api/v1/admin/tasks/t1");
  ASSERT_TRUE(waitFor([this] { return prop(QStringLiteral("task-switch-t1"), "on").toBool(); }));
  nas_.server().clearFaults();

  tap(QStringLiteral("add-task"));
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("task-builtin-orphan_cleanup")); }));
  // A built-in that already has a task is not offered again, so the selection starts at
  // orphan_cleanup instead of trash_purge.
  EXPECT_FALSE(harness_.findObject(QStringLiteral("task-builtin-trash_purge")));
  EXPECT_TRUE(harness_.findObject(QStringLiteral("task-builtin-usb_backup")));
  EXPECT_TRUE(prop(QStringLiteral("task-builtin-orphan_cleanup"), "selected").toBool());
  EXPECT_TRUE(prop(QStringLiteral("task-preset-0 2 * * *"), "selected").toBool());
  EXPECT_TRUE(prop(QStringLiteral("task-enabled-switch"), "on").toBool());
  EXPECT_TRUE(prop(QStringLiteral("task-create-submit"), "enabled").toBool());
  waitForModal();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("admin-add-task-light-1280x800")).isEmpty());
  tap(QStringLiteral("task-preset-custom"));
  // Custom starts with an empty expression, which cannot be submitted; picking a preset again
  // makes the form valid.
  EXPECT_FALSE(prop(QStringLiteral("task-create-submit"), "enabled").toBool());
  tap(QStringLiteral("task-builtin-smart_check"));
  tap(QStringLiteral("task-preset-0 3 * * 0"));
  EXPECT_TRUE(prop(QStringLiteral("task-create-submit"), "enabled").toBool());
  tap(QStringLiteral("task-create-submit"));
  // The tap only starts the request, so its arrival at the fake is awaited before the recorded
  // body is read.
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().requestCount("POST", "/api/v1/admin/tasks") == 1; }));
  test::runTaskVirtual(settings().reload(), *timers_);
  const auto posts = fk::settingsCalls(nas_, "POST", "/api/v1/admin/tasks");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts.front().body.value("name", ""), "smart_check");
  EXPECT_EQ(posts.front().body.value("cron_expr", ""), "0 3 * * 0");
}

TEST_F(AdminPanelPageTest, DeleteQuotesTheLabelAndClosesFirstAndACustomCronIsSentTrimmed) {
  {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    st.tasks.push_back(nasTask("t1", "smart_check", "0 2 * * *", true, nullptr));
  }
  signIn();
  loaded();
  tap(QStringLiteral("admin-tab-3"));

  tap(QStringLiteral("task-menu-t1"));
  tap(QStringLiteral("task-menu-delete-t1"));
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("task-delete-text")); }));
  EXPECT_EQ(prop(QStringLiteral("task-delete-text"), "text").toString(),
            QStringLiteral("Delete \"Drive health check\"? This cannot be undone."));
  // With the answer held, the dialog can only have closed by itself, not because the delete
  // succeeded.
  nas_.server().setFault("DELETE", "/api/v1/admin/tasks/t1", fk::Fault{.hold = true});
  tap(QStringLiteral("task-delete-confirm"));
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().heldCount("DELETE", "/api/v1/admin/tasks/t1") == 1; }));
  // The modal is gone while the request is still on its way.
  ASSERT_TRUE(waitFor([this] { return !harness_.findObject(QStringLiteral("task-delete-text")); }));
  nas_.server().release("DELETE", "/api/v1/admin/tasks/t1");
  nas_.server().clearFaults();
  test::runTaskVirtual(settings().reload(), *timers_);
  settle();

  tap(QStringLiteral("add-task"));
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("task-preset-custom")); }));
  EXPECT_FALSE(shown(QStringLiteral("task-custom-cron")));
  tap(QStringLiteral("task-preset-custom"));
  EXPECT_TRUE(shown(QStringLiteral("task-custom-cron")));
  QObject* cron = harness_.findObject(QStringLiteral("task-custom-cron"));
  ASSERT_TRUE(cron);
  // Blanks alone count as empty. The last text has a blank at each end: it enables the button and
  // must reach the NAS as "5 4 * * 1".
  const struct {
    const char* text;
    bool enabled;
  } typed[] = {{"", false}, {"   ", false}, {" 5 4 * * 1 ", true}};
  for (const auto& t : typed) {
    SCOPED_TRACE(t.text);
    cron->setProperty("text", QString::fromLatin1(t.text));
    settle();
    EXPECT_EQ(prop(QStringLiteral("task-create-submit"), "enabled").toBool(), t.enabled);
  }
  tap(QStringLiteral("task-create-submit"));
  ASSERT_TRUE(test::waitUntil([this] { return nas_.server().requestCount("POST", "/api/v1/admin/tasks") == 1; }));
  test::runTaskVirtual(settings().reload(), *timers_);
  const auto posts = fk::settingsCalls(nas_, "POST", "/api/v1/admin/tasks");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts.front().body.value("cron_expr", ""), "5 4 * * 1");
  // The only task was deleted above, so every built-in is on offer and the untouched selection is
  // trash_purge.
  EXPECT_EQ(posts.front().body.value("name", ""), "trash_purge");
}

TEST_F(AdminPanelPageTest, ADismissedAccessRequestSendsNothingAndTheNextOneOpens) {
  signIn();
  load(kHost);
  ShellController& shell = graph_->shell().shellController();
  shell.setShellShown(true);
  // An event pushed before the stream is open would have no listener, so the test waits for the
  // connection first.
  ASSERT_TRUE(waitFor([this] { return fk::openEventStreams(nas_) >= 1; }));
  AccessRequestPrompt& prompt = graph_->adminPanel().accessRequestPrompt();
  // The second round shows that Escape frees the prompt: a request that comes while one is open is
  // dropped.
  for (const char* id : {"req-1", "req-2"}) {
    SCOPED_TRACE(id);
    fk::pushEvent(nas_, {{"type", "access:request"}, {"data", {{"request_id", id}}}});
    ASSERT_TRUE(waitFor([&] { return prompt.open(); }));
    waitForModal();
    harness_.key(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !prompt.open(); }));
  }
  EXPECT_TRUE(fk::accessAnswers(nas_).empty());
  shell.setShellShown(false);
}

TEST_F(AdminPanelPageTest, AnAccessRequestFromTheStreamOpensOneDialogAtATime) {
  signIn();
  load(kHost);
  ShellController& shell = graph_->shell().shellController();
  shell.setShellShown(true);
  ASSERT_TRUE(waitFor([this] { return fk::openEventStreams(nas_) >= 1; }));
  AccessRequestPrompt& prompt = graph_->adminPanel().accessRequestPrompt();
  // The fraction of expires_in is cut off: 90.7 seconds count as 90, shown as 1:30.
  fk::pushEvent(nas_, {{"type", "access:request"},
                       {"data",
                        {{"request_id", "req-1"},
                         {"requester_name", "Bo"},
                         {"requester_phone", "+1 555 0100"},
                         {"otp", "482913"},
                         {"expires_in", 90.7}}}});
  ASSERT_TRUE(waitFor([this] { return harness_.findObject(QStringLiteral("access-request-countdown")); }));
  EXPECT_TRUE(prompt.open());
  EXPECT_EQ(prop(QStringLiteral("access-request-who"), "text").toString(),
            QStringLiteral("Bo (+1 555 0100) wants to join this device."));
  EXPECT_EQ(prop(QStringLiteral("access-request-countdown"), "text").toString(), QStringLiteral("Expires in 1:30"));
  EXPECT_EQ(prop(QStringLiteral("access-request-code"), "code").toString(), QStringLiteral("482913"));
  waitForModal();
  shots(QStringLiteral("access-request-ask"));

  // A second request while one is open is dropped.
  const int shownBefore = shell.accessRequestsShown();
  fk::pushEvent(nas_, {{"type", "access:request"}, {"data", {{"request_id", "req-2"}}}});
  // The counter rises for the dropped request too. Waiting for it proves that the event was
  // handled, so the unchanged text below is no matter of timing.
  ASSERT_TRUE(waitFor([&] { return shell.accessRequestsShown() > shownBefore; }));
  EXPECT_EQ(prop(QStringLiteral("access-request-who"), "text").toString(),
            QStringLiteral("Bo (+1 555 0100) wants to join this device."));

  tap(QStringLiteral("access-request-approve"));
  ASSERT_TRUE(waitFor([this] { return prop(QStringLiteral("access-request-approved"), "visible").toBool(); }));
  ASSERT_EQ(fk::accessAnswers(nas_).size(), 1u);
  EXPECT_EQ(fk::accessAnswers(nas_).front().requestId, "req-1");
  waitForModal();
  shots(QStringLiteral("access-request-done"));
  tap(QStringLiteral("access-request-close"));
  ASSERT_TRUE(waitFor([&] { return !prompt.open(); }));

  // The next one after closing opens, with no data: "this person", 5:00.
  fk::pushEvent(nas_, {{"type", "access:request"}});
  ASSERT_TRUE(waitFor([&] { return prompt.open(); }));
  // Without data the name falls back to "this person", the phone stays empty between its brackets,
  // and the time is 300 seconds.
  ASSERT_TRUE(waitFor([this] {
    return prop(QStringLiteral("access-request-who"), "text").toString() ==
           QStringLiteral("this person () wants to join this device.");
  }));
  EXPECT_EQ(prop(QStringLiteral("access-request-countdown"), "text").toString(), QStringLiteral("Expires in 5:00"));
  // One second more than the 300 allowed: the countdown must stop at 0:00 and not go below it.
  test::runTaskVirtual(pass(*timers_, 301'000), *timers_);
  settle();
  EXPECT_EQ(prop(QStringLiteral("access-request-countdown"), "text").toString(), QStringLiteral("Expires in 0:00"));
  // Running out only takes approval away; the dialog stays open until it is answered, and denying
  // still works.
  EXPECT_FALSE(prop(QStringLiteral("access-request-approve"), "enabled").toBool());
  EXPECT_TRUE(prompt.open());
  tap(QStringLiteral("access-request-deny"));
  ASSERT_TRUE(waitFor([&] { return !prompt.open(); }));
  ASSERT_EQ(fk::accessAnswers(nas_).size(), 2u);
  // The event carried no id, so the denial goes out with an empty one.
  EXPECT_EQ(fk::accessAnswers(nas_).back().requestId, "");
  EXPECT_FALSE(fk::accessAnswers(nas_).back().approved);
  shell.setShellShown(false);
}

}  // namespace
}  // namespace lk
