// The folder hand-off, the backup detail, the review and the left-out list through
// LarkspenApp and the router's view (a router that lets "/backups" through), against
// the fake NAS's backup routes, a photo library in memory and the memory secure
// storage, with screenshots.

#include "ui/backup_screens_page_fixture.h"

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <ctime>

#include "features/phone_backup/backup_detail_screens.h"
#include "features/phone_backup/phone_backup_module.h"
#include "features/phone_backup/phone_backup_stores.h"

namespace lk {
namespace {

using namespace backup_page;

// Checks what the backup pages show and which requests they send, by seeding state, opening a
// route, tapping and waiting for the result. State sits in two places: records on the fake NAS,
// and the phone's own stores for the local ids and the pending review. Tests seed both before
// opening the page, because a screen that has already read them needs an invalidation to see a
// change. Requests run against a virtual clock, so results that depend on retries or replies are
// awaited with waitFor, which moves that clock. Faults set on the server either refuse a request
// or hold it, which lets a test look at the screen while the reply is outstanding.
class BackupDetailPageTest : public BackupScreensPageTest {
protected:
  // A record of the user's (or another member's) on the fake NAS; `edit` changes it.
  void job(const std::string& id, const std::string& owner, const std::string& kind = "album",
           const std::function<void(fk::PhoneBackupJob&)>& edit = {}) {
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    // The fake's job list is shared behind this mutex. The lock stays held while `edit` runs, so
    // `edit` should touch only the job it is given.
    std::lock_guard lock(st.mutex);
    fk::PhoneBackupJob made;
    made.record = fk::phoneBackupRecord(id, owner, kind);
    // An empty function tests false, so the default leaves the record as built. The edit comes
    // before the push, so the list only ever receives the finished job.
    if (edit) edit(made);
    st.jobs.push_back(made);
  }
  void markLocal(const QStringList& ids) {
    test::runTaskVirtual(graph_->phoneBackup().phoneBackupLocalSet()->add(ids), *timers_);
    // Invalidated only after the add has run to its end; the other way round, a reader could fetch
    // the ids again before the new ones are in.
    graph_->phoneBackup().invalidateLocalBackupIds();
  }
  void saveReview(const QString& id, QList<ReviewItem> items) {
    // Runs the save to completion before returning, so a review page opened next finds the items.
    test::runTaskVirtual(graph_->phoneBackup().phoneBackupRunStore()->savePendingReview(id, std::move(items)),
                         *timers_);
  }
  // Settles with the virtual clock moving (the values retry on it).
  bool waitFor(const std::function<bool()>& condition, int stepMs = 50) {
    // Each round settles the page and then advances the virtual clock by stepMs. Tests that have
    // to sit through retries pass 2000 instead of 50, so the delays go by in fewer rounds.
    return test::settleUntil(
        [this, stepMs] {
          settle();
          timers_->advance(stepMs);
        },
        condition);
  }
  bool waitText(const QString& name, const QString& wanted) {
    // Both parts are needed: the right text on a hidden item does not count.
    return waitFor([&] { return shown(name) && text(name) == wanted; });
  }
  QVariantMap viewOf(const QString& pageKey) const {
    QQuickItem* page = item(pageKey);
    QObject* model = page ? page->property("model").value<QObject*>() : nullptr;
    return model ? model->property("view").toMap() : QVariantMap();
  }
  bool checked(const QString& name) const {
    QQuickItem* found = item(name);
    // A missing item also reads as unchecked, so a false result says something about the switch
    // only when it is known to be on the page.
    return found && found->property("checked").toBool();
  }
  QString label(const QString& name) const {
    QQuickItem* found = item(name);
    // The marker keeps a missing item apart from one whose label is empty, and it shows up plainly
    // in a failed comparison.
    return found ? found->property("label").toString() : QStringLiteral("<none>");
  }
  // The button of a review row ("review-backUpAgain" or "review-leaveOut").
  void tapInRow(const QString& rowKey, const QString& buttonKey) {
    QQuickItem* row = item(rowKey);
    // A failed ASSERT returns from this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(row) << rowKey.toStdString();
    // The row's buttons come through loaders: look through the items, not the objects.
    QQuickItem* button = nullptr;
    // A depth-first walk over the visual children with an explicit stack. It starts from the row,
    // so the same button name in another row cannot match, and it stops at the first hit.
    std::vector<QQuickItem*> todo{row};
    while (!todo.empty() && !button) {
      QQuickItem* at = todo.back();
      todo.pop_back();
      if (at->objectName() == buttonKey) button = at;
      for (QQuickItem* child : at->childItems()) todo.push_back(child);
    }
    ASSERT_TRUE(button) << buttonKey.toStdString();
    // The click goes to the middle of the button, given in the button's own coordinates and mapped
    // by the harness.
    harness_.click(harness_.at(button, button->width() / 2, button->height() / 2));
    settle();
  }
  void shotsOf(QQuickItem* root, const QString& name) { shots(root, name); }
  // Another backup screen in the page already loaded (the router replaces the page).
  void goTo(const QString& location) {
    // Going by way of the list gives every visited screen the same starting point, whatever the
    // previous one was.
    graph_->router().go(QStringLiteral("/backups"));
    graph_->router().push(location);
    settle();
  }
  fk::Fault refusal() const {
    fk::Fault refused;
    refused.status = 500;
    // The message differs from all the texts the screens are expected to show, so an exact match
    // on a notice also proves that the NAS's words were not passed on.
    refused.body = R"({"error_code":"INTERNAL","message":"The NAS said no"})";
    return refused;
  }
  fk::Fault holding() const {
    fk::Fault held;
    // A held request stays unanswered until the test calls release for the same method and path.
    held.hold = true;
    return held;
  }
  bool noticeIs(const QString& wanted) {
    // The message must match and the notice must be showing, so a text left over from a dismissed
    // notice is not enough.
    return waitFor([&] { return graph_->notices().showing() && graph_->notices().message() == wanted; });
  }
};

// ---- folder hand-off

TEST_F(BackupDetailPageTest, TheSampleFolderGoesOnAsADraftOfOneFolder) {
  QQuickItem* root = openAt(QStringLiteral("/backups/new/folder"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-choose")));
  EXPECT_FALSE(enabled(QStringLiteral("folder-handoff-next")));
  EXPECT_FALSE(shown(QStringLiteral("folder-handoff-card")));
  shotsOf(root, QStringLiteral("backup-folder-handoff-start"));

  tap(QStringLiteral("folder-handoff-choose"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-card")));
  EXPECT_EQ(text(QStringLiteral("folder-handoff-name")), QStringLiteral("Invoices"));
  // 3000 bytes divided by 1024 is 2.93, shown with one decimal as 2.9 KB.
  EXPECT_EQ(text(QStringLiteral("folder-handoff-line")), QStringLiteral("3 files · 2.9 KB"));
  EXPECT_TRUE(enabled(QStringLiteral("folder-handoff-next")));
  shotsOf(root, QStringLiteral("backup-folder-handoff-picked"));

  tap(QStringLiteral("folder-handoff-next"));
  ASSERT_EQ(graph_->router().location(), QStringLiteral("/backups/new/destination"));
  // The draft travels to the next screen in the route's extra, so it is read back from the router
  // and not from the page.
  const std::optional<BackupDraft> draft = backupDraftFromExtra(graph_->router().current()->extra);
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->sources.size(), 1);
  EXPECT_EQ(draft->sources[0], (BackupSource{BackupSourceKind::folder, QStringLiteral("fake-folder"),
                                             QStringLiteral("Invoices"), 3, 3000}));
  // The destination is picked on the screen just reached, so neither id may be filled in yet.
  EXPECT_FALSE(draft->driveId);
  EXPECT_FALSE(draft->destinationFolderId);
  EXPECT_EQ(draft->settings, (PhoneBackupSettings{true, true, true}));
}

TEST_F(BackupDetailPageTest, ACancelKeepsThePickAFailureClearsItAndTryAgainBringsItBack) {
  using A = ScriptedFolderSource::Answer;
  // One answer is used per attempt, and "try again" counts as an attempt: three taps on choose
  // take the first three, the retry takes the fourth.
  folders_->script = {A::sample, A::cancel, A::failure, A::sample};
  QQuickItem* root = openAt(QStringLiteral("/backups/new/folder"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-choose")));
  tap(QStringLiteral("folder-handoff-choose"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-card")));

  tap(QStringLiteral("folder-handoff-choose"));  // cancelled
  EXPECT_TRUE(shown(QStringLiteral("folder-handoff-card")));
  EXPECT_EQ(text(QStringLiteral("folder-handoff-name")), QStringLiteral("Invoices"));
  EXPECT_TRUE(enabled(QStringLiteral("folder-handoff-next")));

  tap(QStringLiteral("folder-handoff-choose"));  // fails
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-failed")));
  EXPECT_EQ(item(QStringLiteral("folder-handoff-failed"))->property("title").toString(),
            QStringLiteral("Could not open that folder"));
  // Unlike a cancel, a failure drops the earlier pick, and without a pick Next is closed again.
  EXPECT_FALSE(shown(QStringLiteral("folder-handoff-card")));
  EXPECT_FALSE(enabled(QStringLiteral("folder-handoff-next")));
  shotsOf(root, QStringLiteral("backup-folder-handoff-failed"));

  tap(QStringLiteral("folder-handoff-retry"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-card")));
  EXPECT_FALSE(shown(QStringLiteral("folder-handoff-failed")));
  EXPECT_TRUE(enabled(QStringLiteral("folder-handoff-next")));
}

TEST_F(BackupDetailPageTest, AFolderThePlatformRefusesIsNotAllowedForGood) {
  using A = ScriptedFolderSource::Answer;
  // A folder is picked first, so the test shows that the refusal takes Next away even when there
  // was a valid choice.
  folders_->script = {A::sample, A::notAllowed};
  QQuickItem* root = openAt(QStringLiteral("/backups/new/folder"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-choose")));
  tap(QStringLiteral("folder-handoff-choose"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-card")));
  tap(QStringLiteral("folder-handoff-choose"));
  ASSERT_TRUE(waitShown(QStringLiteral("folder-handoff-not-allowed")));
  QQuickItem* state = item(QStringLiteral("folder-handoff-not-allowed"));
  EXPECT_EQ(state->property("title").toString(), QStringLiteral("Not allowed by iPhone policy"));
  EXPECT_EQ(state->property("message").toString(),
            QStringLiteral("iPhone does not let apps read a folder in the background. Use the Photos route instead."));
  // Neither choose nor retry is left, since asking again could not change the platform's answer.
  EXPECT_FALSE(shown(QStringLiteral("folder-handoff-choose")));
  EXPECT_FALSE(shown(QStringLiteral("folder-handoff-retry")));
  EXPECT_FALSE(enabled(QStringLiteral("folder-handoff-next")));
  shotsOf(root, QStringLiteral("backup-folder-handoff-not-allowed"));
}

// ---- backup detail

struct DetailCase {
  // Serves as the record's id on the NAS, the last part of the route and the trace label of the
  // case.
  const char* name;
  const char* kind;
  const char* state;
  // A flag of its own beside `state`: the headline "Paused" and the label "Resume" follow this
  // flag, while the state "paused" with the flag off still reads "Up to date" and "Pause".
  bool paused;
  const char* lastRunAt;  // null: none
  const char* headline;
  const char* pauseLabel;
  const char* lastBackup;
  bool advice;
  // The switches for videos and raw files belong to album backups; a folder backup shows only the
  // Wi-Fi one.
  bool albumSwitches;
};

TEST_F(BackupDetailPageTest, TheHeadlineFactsAndSwitchesFollowTheRecord) {
  // The day of the time as carried: Tokyo's local day of 23:30 UTC is the next one.
  const QByteArray zone = qgetenv("TZ");
  // TZ holds for the whole process, and the C library picks up the change at tzset. The old value
  // was saved above so that it can be put back for later tests.
  qputenv("TZ", "Asia/Tokyo");
  tzset();
  // The "offset" row checks the day from the other side: 23:30 at -05:00 is already 04:30 UTC on 2
  // March, yet the page must show 2025-03-01, the day written in the value.
  const DetailCase cases[] = {
      {"paused-state", "album", "paused", false, nullptr, "Up to date", "Pause", "Not backed up yet", false, true},
      {"paused-flag", "album", "running", true, "2025-03-01T23:30:00Z", "Paused", "Resume", "2025-03-01", false, true},
      {"offset", "folder", "idle", false, "2025-03-01T23:30:00-05:00", "Up to date", "Pause", "2025-03-01", false,
       false},
      {"missing", "album", "destination_missing", false, nullptr, "Folder was removed on the NAS", "Pause",
       "Not backed up yet", true, true},
      {"space", "album", "paused_space", false, nullptr, "Paused — drive is full", "Pause", "Not backed up yet", false,
       true},
  };
  // All records are in place before the page loads once; the second loop then only moves between
  // routes.
  for (const DetailCase& c : cases) {
    job(c.name, user_, c.kind, [&](fk::PhoneBackupJob& j) {
      j.record["state"] = c.state;
      j.record["paused"] = c.paused;
      // Without a time the record keeps what the fake gives it, which the page words as "Not
      // backed up yet".
      if (c.lastRunAt) j.record["last_run_at"] = c.lastRunAt;
    });
  }
  // Every id is marked as run by this phone, so that "Back up now" shows and the "runs on" banner
  // does not, in all five cases.
  markLocal({QStringLiteral("paused-state"), QStringLiteral("paused-flag"), QStringLiteral("offset"),
             QStringLiteral("missing"), QStringLiteral("space")});
  QQuickItem* root = load();
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    goTo(QStringLiteral("/backups/") + QString::fromLatin1(c.name));
    // Neighbouring rows of the table have different headlines. Keep it so when adding a case: with
    // two equal ones in a row, this wait could be met by the page before.
    ASSERT_TRUE(waitText(QStringLiteral("backup-headline"), QString::fromUtf8(c.headline)));
    EXPECT_EQ(label(QStringLiteral("backup-pause")), QString::fromLatin1(c.pauseLabel));
    EXPECT_EQ(text(QStringLiteral("backup-fact-lastBackup")), QString::fromLatin1(c.lastBackup));
    EXPECT_EQ(shown(QStringLiteral("backup-destination-missing-advice")), c.advice);
    EXPECT_TRUE(shown(QStringLiteral("backup-wifi-only")));
    EXPECT_EQ(shown(QStringLiteral("backup-include-videos")), c.albumSwitches);
    EXPECT_EQ(shown(QStringLiteral("backup-include-raw")), c.albumSwitches);
    EXPECT_TRUE(checked(QStringLiteral("backup-wifi-only")));
    EXPECT_FALSE(checked(QStringLiteral("backup-include-raw")));
    EXPECT_EQ(text(QStringLiteral("backup-fact-from")), QStringLiteral("Camera"));
    EXPECT_EQ(text(QStringLiteral("backup-fact-to")), QStringLiteral("/Main drive/Backups"));
    EXPECT_EQ(text(QStringLiteral("backup-fact-phone")), QStringLiteral("Pixel 8"));
    EXPECT_FALSE(shown(QStringLiteral("backup-runs-on")));
    EXPECT_TRUE(shown(QStringLiteral("backup-run-now")));
    if (c.paused) shotsOf(root, QStringLiteral("backup-detail-paused"));
    if (c.advice) shotsOf(root, QStringLiteral("backup-detail-destination-missing"));
  }
  // A null value means TZ was not set at all, which is not the same as set but empty, so the
  // variable is removed instead of being written back.
  if (zone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", zone);
  // The restored zone takes effect only once the C library reads the variable again.
  tzset();
}

TEST_F(BackupDetailPageTest, WhoRunsTheBackupDecidesThePrimaryAction) {
  job("mine", user_);
  job("elsewhere", user_, "album", [](fk::PhoneBackupJob& j) { j.record["phone_name"] = "<b>Tablet</b>"; });
  job("theirs", "someone-else", "album", [](fk::PhoneBackupJob& j) { j.record["left_out_count"] = 7; });
  // Only "mine" is marked local. "elsewhere" has the same owner but is not on this phone, so it
  // offers the move; "theirs" has another owner and offers neither the move nor a run.
  markLocal({QStringLiteral("mine")});

  QQuickItem* root = openAt(QStringLiteral("/backups/mine"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-run-now")));
  EXPECT_FALSE(shown(QStringLiteral("backup-adopt")));
  EXPECT_FALSE(shown(QStringLiteral("backup-runs-on")));
  EXPECT_EQ(text(QStringLiteral("backup-left-out-label")), QStringLiteral("Left out (0)"));
  shotsOf(root, QStringLiteral("backup-detail-this-device"));

  goTo(QStringLiteral("/backups/theirs"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-runs-on")));
  EXPECT_FALSE(shown(QStringLiteral("backup-run-now")));
  EXPECT_FALSE(shown(QStringLiteral("backup-adopt")));
  // Not running the backup here takes away only the run; pausing and removing stay open for a
  // backup on another device.
  EXPECT_TRUE(enabled(QStringLiteral("backup-pause")));
  EXPECT_TRUE(enabled(QStringLiteral("backup-remove")));
  EXPECT_EQ(text(QStringLiteral("backup-left-out-label")), QStringLiteral("Left out (7)"));
  shotsOf(root, QStringLiteral("backup-detail-other-device"));
  tap(QStringLiteral("backup-left-out-link"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/theirs/left-out"));

  // The owner moves it here: the banner goes and "Back up now" comes.
  goTo(QStringLiteral("/backups/elsewhere"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-adopt")));
  QQuickItem* banner = item(QStringLiteral("backup-runs-on"));
  // The phone's name is text from the record, so its tags must arrive in the message as typed.
  EXPECT_EQ(banner->property("message").toString(), QStringLiteral("Runs on <b>Tablet</b>"));
  shotsOf(root, QStringLiteral("backup-detail-owner"));
  tap(QStringLiteral("backup-adopt"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-run-now")));
  EXPECT_FALSE(shown(QStringLiteral("backup-runs-on")));
  EXPECT_FALSE(shown(QStringLiteral("backup-adopt")));
}

TEST_F(BackupDetailPageTest, AnOptionMovesAtOnceAndARefusedSaveMovesItBack) {
  job("b1", user_);
  markLocal({QStringLiteral("b1")});
  openAt(QStringLiteral("/backups/b1"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-wifi-only")));
  settle();

  // Two quick changes: two requests, each switch where it was put while both wait.
  nas_.server().setFault("PATCH", "/api/v1/phone-backups/b1", holding());
  tap(QStringLiteral("backup-wifi-only"));
  tap(QStringLiteral("backup-include-raw"));
  // Read before either request is answered, so these values can only come from the taps
  // themselves.
  EXPECT_FALSE(checked(QStringLiteral("backup-wifi-only")));
  EXPECT_TRUE(checked(QStringLiteral("backup-include-raw")));
  // Both saves are outstanding together: the second does not wait for the first to be answered.
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("PATCH", "/api/v1/phone-backups/b1") == 2; }));
  // The fault is cleared before the release, so requests sent from here on are answered and not
  // held in their turn.
  nas_.server().clearFault("PATCH", "/api/v1/phone-backups/b1");
  nas_.server().release("PATCH", "/api/v1/phone-backups/b1");
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("PATCH", "/api/v1/phone-backups/b1") == 0; }));
  // Each carries the options as they stood after its own change (the NAS may apply
  // the two in either order).
  const std::vector<fk::HttpRequest> patches = nas_.server().requests("PATCH", "/api/v1/phone-backups/b1");
  ASSERT_EQ(patches.size(), 2u);
  // The options start as Wi-Fi on, videos on, raw off. The first tap gives off, on, off; the
  // second builds on that and gives off, on, on.
  EXPECT_EQ(patches[0].json(), (json{{"wifi_only", false}, {"include_videos", true}, {"include_raw", false}}));
  EXPECT_EQ(patches[1].json(), (json{{"wifi_only", false}, {"include_videos", true}, {"include_raw", true}}));
  EXPECT_FALSE(graph_->notices().showing());

  // A refused save puts the switch back and says so, in its own words only.
  nas_.server().setFault("PATCH", "/api/v1/phone-backups/b1", refusal());
  tap(QStringLiteral("backup-include-videos"));
  ASSERT_TRUE(noticeIs(QStringLiteral("Could not save that setting. Try again.")));
  // Videos were on, the tap turned them off and the refusal turns them on again. Wi-Fi stays off,
  // because that change was accepted earlier and the rollback covers only the refused one.
  EXPECT_TRUE(checked(QStringLiteral("backup-include-videos")));
  EXPECT_FALSE(checked(QStringLiteral("backup-wifi-only")));
}

TEST_F(BackupDetailPageTest, BackUpNowHoldsTheGuardedActionsUntilTheRunEnds) {
  job("b1", user_);
  markLocal({QStringLiteral("b1")});
  openAt(QStringLiteral("/backups/b1"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-run-now")));
  // Lets the page's own reads finish first, so that the GET held next is the run's.
  settle();
  // The run reads the record first; held there, it has not ended.
  nas_.server().setFault("GET", "/api/v1/phone-backups/b1", holding());
  tap(QStringLiteral("backup-run-now"));
  ASSERT_TRUE(waitFor([&] { return nas_.server().heldCount("GET", "/api/v1/phone-backups/b1") >= 1; }));
  // These three are locked together while a run is going: no second run, no pause and no removal
  // in the middle of it.
  for (const char* key : {"backup-run-now", "backup-pause", "backup-remove"})
    EXPECT_FALSE(enabled(QString::fromLatin1(key))) << key;
  EXPECT_TRUE(enabled(QStringLiteral("backup-wifi-only")));
  tap(QStringLiteral("backup-wifi-only"));
  EXPECT_FALSE(checked(QStringLiteral("backup-wifi-only")));
  // The setting's save goes through although the record's read is held, and its completion must
  // not unlock the run button, as the next check shows.
  ASSERT_TRUE(waitFor([&] { return nas_.server().requests("PATCH", "/api/v1/phone-backups/b1").size() == 1; }));
  EXPECT_FALSE(enabled(QStringLiteral("backup-run-now")));

  nas_.server().clearFault("GET", "/api/v1/phone-backups/b1");
  nas_.server().release("GET", "/api/v1/phone-backups/b1");
  // With the read answered the run can end, and its end is what gives the buttons back.
  ASSERT_TRUE(waitFor([&] { return enabled(QStringLiteral("backup-run-now")); }));
  EXPECT_TRUE(enabled(QStringLiteral("backup-pause")));
  EXPECT_TRUE(enabled(QStringLiteral("backup-remove")));
}

TEST_F(BackupDetailPageTest, PauseAndResumeKeepTheirOwnStateOverReloads) {
  job("b1", user_);
  markLocal({QStringLiteral("b1")});
  openAt(QStringLiteral("/backups/b1"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-pause")));
  tap(QStringLiteral("backup-pause"));
  ASSERT_TRUE(waitText(QStringLiteral("backup-headline"), QStringLiteral("Paused")));
  EXPECT_EQ(label(QStringLiteral("backup-pause")), QStringLiteral("Resume"));

  // A refused resume: the fixed text, not the NAS's; still paused and usable.
  nas_.server().setFault("PUT", "/api/v1/phone-backups/b1/state", refusal());
  // Both the state route and the record's own route refuse, so the resume fails whichever of the
  // two it uses.
  nas_.server().setFault("PATCH", "/api/v1/phone-backups/b1", refusal());
  tap(QStringLiteral("backup-pause"));
  ASSERT_TRUE(noticeIs(QStringLiteral("Could not resume the backup. Try again.")));
  // The label goes by the pause that was saved, so a failed resume still offers "Resume" and can
  // be tried again.
  EXPECT_EQ(label(QStringLiteral("backup-pause")), QStringLiteral("Resume"));
  EXPECT_TRUE(enabled(QStringLiteral("backup-pause")));
}

TEST_F(BackupDetailPageTest, RemoveAsksFirstAndLandsOnTheList) {
  job("b1", user_);
  markLocal({QStringLiteral("b1")});
  QQuickItem* root = openAt(QStringLiteral("/backups/b1"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-remove")));
  const auto modalOpen = [this] {
    auto* confirm = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("backup-remove-confirm")));
    // Finding the button is not enough; the dialog counts as open only while the button is
    // visible.
    return confirm && confirm->isVisible();
  };
  // Clicks a dialog button by its object name. As in tapInRow, a failed ASSERT leaves only the
  // lambda.
  const auto press = [this](const char* key) {
    auto* button = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(key)));
    ASSERT_TRUE(button) << key;
    harness_.click(harness_.at(button, button->width() / 2, button->height() / 2));
    settle();
  };

  tap(QStringLiteral("backup-remove"));
  ASSERT_TRUE(waitFor(modalOpen));
  test::pageShots(harness_, root, QStringLiteral("backup-detail-remove"),
                  [this] {
                    // Each picture waits until the dialog's opacity is exactly 1.0, so that no
                    // screenshot catches it halfway through its fade.
                    test::settleUntil([this] { settle(); },
                                      [&] {
                                        QObject* modal = harness_.findObject(QStringLiteral("appModal"));
                                        return modal && modal->property("opacity").toDouble() == 1.0;
                                      });
                  },
                  {QSize(1280, 800), QSize(480, 900)});
  press("backup-remove-cancel");
  ASSERT_TRUE(waitFor([&] { return !modalOpen(); }));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/b1"));
  // A cancel must not only close the dialog but also leave the NAS untouched.
  EXPECT_TRUE(nas_.server().requests("DELETE", "/api/v1/phone-backups/b1").empty());
  EXPECT_TRUE(enabled(QStringLiteral("backup-remove")));

  // A refused removal: its text, and the buttons back.
  nas_.server().setFault("DELETE", "/api/v1/phone-backups/b1", refusal());
  tap(QStringLiteral("backup-remove"));
  ASSERT_TRUE(waitFor(modalOpen));
  press("backup-remove-confirm");
  ASSERT_TRUE(noticeIs(QStringLiteral("Could not remove the backup. Try again.")));
  EXPECT_TRUE(enabled(QStringLiteral("backup-remove")));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/b1"));

  nas_.server().clearFault("DELETE", "/api/v1/phone-backups/b1");
  tap(QStringLiteral("backup-remove"));
  ASSERT_TRUE(waitFor(modalOpen));
  press("backup-remove-confirm");
  ASSERT_TRUE(waitFor([&] { return graph_->router().location() == QStringLiteral("/backups"); }));
  // One page on the stack means the removed backup's page is not kept beneath the list, where
  // going back would reach it.
  EXPECT_EQ(graph_->router().rootStack().size(), 1);
  // It was the only record, so the list must show its empty state.
  EXPECT_TRUE(waitShown(QStringLiteral("backups-empty")));
}

TEST_F(BackupDetailPageTest, AnUnreadableBackupShowsOnlyTheError) {
  // No record with this id was seeded, so every read of it fails.
  openAt(QStringLiteral("/backups/gone"));
  // The record's read is retried for a while before it counts as failed.
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("backup-detail-error")); }, 2000));
  EXPECT_EQ(item(QStringLiteral("backup-detail-error"))->property("title").toString(),
            QStringLiteral("Could not load this backup"));
  EXPECT_FALSE(shown(QStringLiteral("backup-remove")));
  EXPECT_FALSE(shown(QStringLiteral("backup-pause")));
}

TEST_F(BackupDetailPageTest, ABackupGoneWhenReadAgainShowsOnlyTheError) {
  job("b1", user_);
  markLocal({QStringLiteral("b1")});
  openAt(QStringLiteral("/backups/b1"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-remove")));
  // Removed elsewhere: the next read of the record finds nothing.
  {
    // The inner block frees the lock before the app is told to read again; the fake needs the same
    // state to answer that read.
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    std::lock_guard lock(st.mutex);
    st.jobs.clear();
  }
  // The record was changed behind the app's back, so without this call the page would go on
  // showing what it had read.
  graph_->phoneBackup().invalidatePhoneBackup(QStringLiteral("b1"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("backup-detail-error")); }, 2000));
  // Values from the first successful read are still known at this point; the error has to replace
  // them along with their controls.
  for (const char* key : {"backup-remove", "backup-pause", "backup-run-now", "backup-wifi-only"})
    EXPECT_FALSE(shown(QString::fromLatin1(key))) << key;
}

// ---- review

QImage swatch() {
  // The test asks only whether a row has a picture, so one flat colour is enough.
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(0x2a, 0x7a, 0xd0));
  return picture;
}

TEST_F(BackupDetailPageTest, ReviewWaitsForEveryAnswerAndSendsTheWholeMap) {
  MemoryPhotoLibrary::Entry kept;
  kept.asset.id = QStringLiteral("asset-1");
  kept.asset.type = PhotoAssetType::image;
  kept.asset.title = QStringLiteral("IMG_0001.JPG");
  kept.picture = swatch();
  library_->memory.addAsset(kept);
  job("b1", user_, "album", [](fk::PhoneBackupJob& j) { j.record["state"] = "needs_answer"; });
  // Three kinds of item: an asset that is in the library, an asset id that was never added to it,
  // and a file with no asset id at all.
  saveReview(QStringLiteral("b1"),
             {ReviewItem{QStringLiteral("k1"), QStringLiteral("IMG_0001.JPG"), 2048, QStringLiteral("asset-1")},
              ReviewItem{QStringLiteral("k2"), QStringLiteral("<i>gone</i>.JPG"), 4096, QStringLiteral("asset-x")},
              ReviewItem{QStringLiteral("k3"), QStringLiteral("notes.txt"), 10, std::nullopt}});
  QQuickItem* root = openAt(QStringLiteral("/backups/b1/review"));
  // Waits for the last of the three rows, so the ones before it can be used as well.
  ASSERT_TRUE(waitShown(QStringLiteral("review-row-k3")));
  EXPECT_FALSE(enabled(QStringLiteral("review-done")));

  // The picture of an asset that is there; a plain box for one that is gone; none for
  // an item without an asset.
  ASSERT_TRUE(waitFor([&] {
    QQuickItem* thumb = item(QStringLiteral("review-thumbnail-k1"));
    return thumb && thumb->property("hasPicture").toBool();
  }));
  QQuickItem* box = item(QStringLiteral("review-thumbnail-k2"));
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->property("hasPicture").toBool());
  // No thumbnail object may exist here, which differs from the row above, where the box exists but
  // is empty.
  EXPECT_EQ(harness_.findObject(QStringLiteral("review-thumbnail-k3")), nullptr);

  // The pointer turns null if the row is destroyed, so the comparison after the tap fails when the
  // list rebuilds its rows instead of updating them.
  const QPointer<QQuickItem> firstRow = item(QStringLiteral("review-row-k1"));
  tapInRow(QStringLiteral("review-row-k1"), QStringLiteral("review-backUpAgain"));
  EXPECT_EQ(item(QStringLiteral("review-row-k1")), firstRow.data());  // redrawn in place
  // One of three answered, then two of three: Done has to stay closed until no row is open.
  EXPECT_FALSE(enabled(QStringLiteral("review-done")));
  tapInRow(QStringLiteral("review-row-k2"), QStringLiteral("review-backUpAgain"));
  EXPECT_FALSE(enabled(QStringLiteral("review-done")));
  // The bulk choice fills in k3 and also overrides the "back up again" just given to k1 and k2,
  // which is why all three ids are later sent as left out.
  tap(QStringLiteral("review-all-leave-out"));
  EXPECT_TRUE(enabled(QStringLiteral("review-done")));
  shotsOf(root, QStringLiteral("backup-review"));

  // Refused: every choice kept, the controls back.
  nas_.server().setFault("POST", "/api/v1/phone-backups/b1/answer", refusal());
  tap(QStringLiteral("review-done"));
  ASSERT_TRUE(noticeIs(QStringLiteral("Could not save your answers. Try again.")));
  ASSERT_TRUE(waitFor([&] { return enabled(QStringLiteral("review-done")); }));
  EXPECT_TRUE(enabled(QStringLiteral("review-all-back-up")));
  for (const QVariant& row : item(QStringLiteral("review-screen"))->property("rows").toList())
    EXPECT_EQ(row.toMap().value(QStringLiteral("decision")).toString(), QStringLiteral("leaveOut"));

  nas_.server().clearFault("POST", "/api/v1/phone-backups/b1/answer");
  // The list may have been read before, so the count is noted here and only a higher one later
  // proves a fresh read.
  const size_t listReads = nas_.server().requests("GET", "/api/v1/phone-backups").size();
  tap(QStringLiteral("review-done"));
  ASSERT_TRUE(waitFor([&] { return graph_->router().location() == QStringLiteral("/backups"); }));
  const std::vector<fk::HttpRequest> answers = nas_.server().requests("POST", "/api/v1/phone-backups/b1/answer");
  // The refused attempt is counted too, so the accepted answer is the second request, at index 1.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].json()["leave_out"], json::array({"k1", "k2", "k3"}));
  // The group without any ids is still sent, as an empty array.
  EXPECT_EQ(answers[1].json()["back_up_again"], json::array());
  EXPECT_TRUE(waitFor([&] { return nas_.server().requests("GET", "/api/v1/phone-backups").size() > listReads; }));
  const QList<ReviewItem> left =
      test::runTaskVirtual(graph_->phoneBackup().phoneBackupRunStore()->pendingReview(QStringLiteral("b1")), *timers_);
  // Once the NAS has taken the answers, the review kept on the phone must be gone, or the same
  // questions would come up again.
  EXPECT_TRUE(left.isEmpty());
}

TEST_F(BackupDetailPageTest, AnEmptyReviewSaysSo) {
  // Neither a saved review nor a record on the NAS exists for this id; that counts as an empty
  // review, not as an error.
  QQuickItem* root = openAt(QStringLiteral("/backups/b1/review"));
  ASSERT_TRUE(waitShown(QStringLiteral("review-empty")));
  EXPECT_EQ(item(QStringLiteral("review-empty"))->property("title").toString(), QStringLiteral("Nothing to review"));
  EXPECT_FALSE(shown(QStringLiteral("review-done")));
  shotsOf(root, QStringLiteral("backup-review-empty"));
}

// ---- left out

TEST_F(BackupDetailPageTest, PutBackRemovesEachRowOnItsOwn) {
  job("b1", user_, "album", [](fk::PhoneBackupJob& j) {
    j.leftOut = {{"x1", "IMG_0001.JPG", 1024, "", "2025-03-01T23:30:00-05:00"},
                 {"x2", "<b>clip</b>.MOV", 3'000'000, "", "2025-03-02T08:00:00Z"},
                 {"x3", "RAW_0003.DNG", 20'000, "", "2025-03-03T08:00:00Z"}};
  });
  QQuickItem* root = openAt(QStringLiteral("/backups/b1/left-out"));
  ASSERT_TRUE(waitShown(QStringLiteral("left-out-row-x3")));
  // 1024 bytes give exactly 1.0 KB. The day is again the one written in the value: in UTC this
  // moment is already 2 March.
  EXPECT_EQ(text(QStringLiteral("left-out-line-x1")), QStringLiteral("1.0 KB · 2025-03-01"));
  EXPECT_EQ(text(QStringLiteral("left-out-name-x2")), QStringLiteral("<b>clip</b>.MOV"));
  // Comparing the vertical positions checks that the rows keep the order in which the NAS lists
  // them.
  EXPECT_LT(item(QStringLiteral("left-out-row-x1"))->y(), item(QStringLiteral("left-out-row-x2"))->y());
  shotsOf(root, QStringLiteral("backup-left-out"));

  // Two at once: each disables its own button only.
  for (const char* key : {"x1", "x2"})
    nas_.server().setFault("DELETE", std::string("/api/v1/phone-backups/b1/left-out/") + key, holding());
  tap(QStringLiteral("left-out-put-back-x1"));
  tap(QStringLiteral("left-out-put-back-x2"));
  EXPECT_FALSE(enabled(QStringLiteral("left-out-put-back-x1")));
  EXPECT_FALSE(enabled(QStringLiteral("left-out-put-back-x2")));
  EXPECT_TRUE(enabled(QStringLiteral("left-out-put-back-x3")));

  // A refused one keeps its row and its button.
  nas_.server().setFault("DELETE", "/api/v1/phone-backups/b1/left-out/x3", refusal());
  // The requests for x1 and x2 are still held, so this refusal is handled while other rows are
  // busy.
  tap(QStringLiteral("left-out-put-back-x3"));
  ASSERT_TRUE(noticeIs(QStringLiteral("Could not put that back. Try again.")));
  ASSERT_TRUE(waitFor([&] { return enabled(QStringLiteral("left-out-put-back-x3")); }));
  EXPECT_TRUE(shown(QStringLiteral("left-out-row-x3")));

  for (const char* key : {"x1", "x2"}) {
    const std::string path = std::string("/api/v1/phone-backups/b1/left-out/") + key;
    // Cleared and released per path, because a fault belongs to one item's own address.
    nas_.server().clearFault("DELETE", path);
    nas_.server().release("DELETE", path);
  }
  ASSERT_TRUE(
      waitFor([&] { return !shown(QStringLiteral("left-out-row-x1")) && !shown(QStringLiteral("left-out-row-x2")); }));
  EXPECT_TRUE(shown(QStringLiteral("left-out-row-x3")));

  // The last one: "Nothing left out" while the list is still being read again.
  nas_.server().clearFault("DELETE", "/api/v1/phone-backups/b1/left-out/x3");
  nas_.server().setFault("GET", "/api/v1/phone-backups/b1/left-out", holding());
  tap(QStringLiteral("left-out-put-back-x3"));
  ASSERT_TRUE(waitShown(QStringLiteral("left-out-empty")));
  // Proves that the new read has started and is unanswered, so the empty state comes from the
  // row's removal and not from a fresh list.
  EXPECT_GE(nas_.server().heldCount("GET", "/api/v1/phone-backups/b1/left-out"), 1);
  shotsOf(root, QStringLiteral("backup-left-out-empty"));
  nas_.server().clearFault("GET", "/api/v1/phone-backups/b1/left-out");
  nas_.server().release("GET", "/api/v1/phone-backups/b1/left-out");
  // Lets the released reply be delivered while the page and the fixture still exist.
  test::drainEvents();
}

TEST_F(BackupDetailPageTest, AnUnreadableLeftOutListShowsTheError) {
  // There is no such backup, and that must show as an error; an empty list would claim that
  // nothing was left out.
  openAt(QStringLiteral("/backups/nobody/left-out"));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("left-out-error")); }, 2000));
  EXPECT_EQ(item(QStringLiteral("left-out-error"))->property("title").toString(),
            QStringLiteral("Could not load the list"));
}

}  // namespace
}  // namespace lk
