/*
 * Opens the destructive-preflight, logout and pending-sync sheets over an empty page and checks
 * what they show and what they answer. Each sheet is a coroutine: record() awaits it in a detached
 * task and stores the outcome in an Answer, while the test clicks buttons or presses Escape and
 * runs the event loop until done turns true. PreflightRun also hands its sheet scripted engines,
 * so the test decides when a save reports progress, finishes or fails. Since the task writes
 * through a plain pointer, an Answer has to outlive the sheet that fills it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include <stdexcept>

#include "core/theme/app_status_tone.h"
#include "core/theme/quick/kit_services.h"
#include "core/theme/quick/unsaved_data_sheets.h"
#include "core/theme/sheets/scripted_save_first_orchestrator.h"
#include "core/utils/detached.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

using namespace std::chrono_literals;

// What a sheet answered, once it did.
template <typename T>
struct Answer {
  // Kept apart from value because a dismissed sheet has no value either: done with an empty value
  // means dismissed, not still open.
  bool done = false;
  std::optional<T> value;
};

// Takes the sheet's task by value, so the coroutine frame owns it while it is suspended. out is
// held across the co_await and has to stay valid until then. A sheet that throws leaves done
// false, and the waiting test times out.
template <typename T>
QCoro::Task<void> record(QCoro::Task<std::optional<T>> sheet, Answer<T>* out) {
  // value is stored before done is set, so whoever sees done can read the final value.
  const std::optional<T> value = co_await sheet;
  out->value = value;
  out->done = true;
}

// The width decides the form a sheet takes: 480 gives the bottom sheet, 900 the dialog. The height
// stays at 800, which the keyboard test uses in its sums.
struct SheetFixture {
  KitHarness h;
  QQuickItem* page = nullptr;
  std::shared_ptr<VirtualTimerSource> clock = std::make_shared<VirtualTimerSource>();

  explicit SheetFixture(int width = 900) {
    page = qobject_cast<QQuickItem*>(h.loadKit("Item {}", width, 800));
    // Installed before a sheet is shown, so that ages such as "edited 1h ago" come from the clock
    // the test itself reads through clock->now().
    KitServices::of(h.engine())->setTimers(clock);
  }
  // Looked up anew on each call, never cached, because the object goes away with the sheet;
  // closed() waits for exactly that.
  QObject* modal() { return h.findObject(QStringLiteral("appModal")); }
  // The modal can be missing or present but not yet opened, so both are checked on each turn of
  // the wait, the null check first.
  bool open() {
    return waitUntil([&] { return modal() && modal()->property("opened").toBool(); }, 3000);
  }
  QQuickItem* item(const QString& name) { return qobject_cast<QQuickItem*>(h.findObject(name)); }
  bool shown(const QString& name) {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  // An absent item gives "<missing>", so that a failed comparison tells it from an item whose text
  // is empty.
  QString text(const QString& name) {
    QQuickItem* i = item(name);
    return i ? i->property("text").toString() : QStringLiteral("<missing>");
  }
  // Presses a kit button like a user.
  void press(const QString& name) {
    // A failed ASSERT_ leaves only this helper, not the calling test, which runs on without the
    // click. The first failure reported is therefore the one to look at.
    QQuickItem* b = item(name);
    ASSERT_TRUE(b) << name.toStdString();
    ASSERT_TRUE(b->isVisible()) << name.toStdString();
    h.click(h.at(b, b->width() / 2, b->height() / 2));
  }
  // Waits until the modal object is gone, not merely hidden.
  bool closed() {
    return waitUntil([&] { return !modal(); }, 3000);
  }
};

// Starts the preflight sheet for 1 file of 1536 bytes on construction and keeps each engine that
// the sheet asks for. report() uses engines.back(), so a test has to press save-first before it
// reports anything.
struct PreflightRun : SheetFixture {
  std::vector<std::shared_ptr<ScriptedSaveFirstOrchestrator>> engines;
  Answer<DirtyDataDecision> answer;

  PreflightRun() {
    runDetached(record(showDestructivePreflightSheet(page, {1, 1536},
                                                     [this] {
                                                       // Called by the sheet when it needs an engine; the
                                                       // retry after an error asks for a second one. The
                                                       // lambda captures this, so the fixture must stay
                                                       // where it is for as long as the sheet may call it.
                                                       auto e = std::make_shared<ScriptedSaveFirstOrchestrator>();
                                                       engines.push_back(e);
                                                       return e;
                                                     }),
                       &answer));
  }
  // Reports to the newest engine, then drains the events so that the sheet has taken in the
  // snapshot before the next check. Leaving out eta means that no estimate is known yet.
  void report(SaveFirstPhase phase, UploadProgressCounter p = {}, std::optional<UploadEtaRange> eta = {}) {
    engines.back()->report({phase, p, eta});
    drainEvents();
  }
  // Banners carry their wording in message, not text. A missing banner gives an empty string here,
  // unlike text().
  QString banner(const QString& name) {
    QQuickItem* b = item(name);
    return b ? b->property("message").toString() : QString();
  }
};

// Follows one save from the warning to a clean finish and checks that progress alone never answers
// the sheet.
TEST(Kit3PreflightTest, WarningThenSavingUntilAllClean) {
  PreflightRun f;
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("Unsaved Changes"));
  // 1536 bytes / 1024 = 1.5, hence "1.5 KB".
  EXPECT_EQ(
      f.banner(QStringLiteral("destructive-preflight-warning")),
      QStringLiteral("1 file (1.5 KB) on this device have changes that haven't been saved to your Larkspen yet."));
  for (const char* key :
       {"destructive-preflight-keep", "destructive-preflight-delete", "destructive-preflight-save-first"}) {
    EXPECT_TRUE(f.shown(QString::fromLatin1(key))) << key;
  }
  f.h.saveScreenshot(QStringLiteral("kit3-preflight-warning"));
  f.press(QStringLiteral("destructive-preflight-save-first"));
  ASSERT_EQ(f.engines.size(), 1u);
  EXPECT_EQ(f.text(QStringLiteral("destructive-preflight-counts")), QStringLiteral("Starting…"));
  EXPECT_FALSE(f.shown(QStringLiteral("destructive-preflight-save-first")));

  f.report(SaveFirstPhase::waitingConnection, {1, 1536, 0, 1536});
  // Fetched once and read again after later reports, so the saving banner has to be updated in
  // place from phase to phase rather than created anew.
  QQuickItem* saving = f.item(QStringLiteral("destructive-preflight-saving"));
  EXPECT_EQ(saving->property("message").toString(), QStringLiteral("Waiting for connection…"));
  EXPECT_EQ(saving->property("tone").toInt(), static_cast<int>(AppStatusTone::warning));
  // The report above passed no range, which the sheet shows as still estimating.
  EXPECT_EQ(f.text(QStringLiteral("destructive-preflight-time")), QStringLiteral("estimating…"));
  // 40 s and 85 s are about 0.67 and 1.42 minutes; the label expected is 1–2, the whole minutes
  // just above each end.
  f.report(SaveFirstPhase::draining, {1, 1536, 0, 1536}, UploadEtaRange{40s, 85s});
  EXPECT_EQ(saving->property("message").toString(), QStringLiteral("Saving your changes…"));
  EXPECT_EQ(saving->property("tone").toInt(), static_cast<int>(AppStatusTone::info));
  EXPECT_EQ(f.text(QStringLiteral("destructive-preflight-time")), QStringLiteral("about 1–2 minutes left"));
  // The upper end is 100 ms short of a minute. Rounding it to 60 s before the comparison would
  // lose the "less than a minute" wording.
  f.report(SaveFirstPhase::draining, {1, 1536, 0, 1536}, UploadEtaRange{10s, 59900ms});
  EXPECT_EQ(f.text(QStringLiteral("destructive-preflight-time")), QStringLiteral("less than a minute left"));
  f.h.saveScreenshot(QStringLiteral("kit3-preflight-saving"));
  EXPECT_FALSE(f.answer.done);

  f.engines.back()->finish(SaveFirstResult::allClean);
  ASSERT_TRUE(waitUntil([&] { return f.answer.done; }, 3000));
  // An empty optional compares unequal to a decision, so a sheet that was dismissed fails this
  // check instead of throwing.
  EXPECT_EQ(f.answer.value, DirtyDataDecision::allClean);
  EXPECT_TRUE(f.closed());
}

// A conflict replaces the saving view with one of its own. Its keep button has two effects, both
// checked: the engine is told to keep exactly once, and the sheet answers keep.
TEST(Kit3PreflightTest, ConflictKeepClosesWithKeep) {
  PreflightRun f;
  ASSERT_TRUE(f.open());
  f.press(QStringLiteral("destructive-preflight-save-first"));
  f.report(SaveFirstPhase::blockedByConflict, {2, 10, 1, 0});
  EXPECT_TRUE(f.shown(QStringLiteral("destructive-preflight-conflict")));
  EXPECT_FALSE(f.shown(QStringLiteral("destructive-preflight-saving")));
  f.press(QStringLiteral("destructive-preflight-conflict-keep"));
  EXPECT_EQ(f.engines.back()->keeps(), 1);
  ASSERT_TRUE(waitUntil([&] { return f.answer.done; }, 3000));
  EXPECT_EQ(f.answer.value, DirtyDataDecision::keep);
}

// After giving up, the same engine is asked to try again, whereas the retry after an error makes a
// new engine. The view follows the engine's snapshots, not the click. While saving, the user can
// still change over to delete.
TEST(Kit3PreflightTest, GiveUpTryAgainAndSwitchDelete) {
  PreflightRun f;
  ASSERT_TRUE(f.open());
  f.press(QStringLiteral("destructive-preflight-save-first"));
  f.report(SaveFirstPhase::giveUp);
  f.press(QStringLiteral("destructive-preflight-try-again"));
  EXPECT_EQ(f.engines.back()->tryAgains(), 1);
  EXPECT_TRUE(f.shown(QStringLiteral("destructive-preflight-give-up")));  // until the next snapshot
  f.report(SaveFirstPhase::draining, {2, 10, 1, 5});
  EXPECT_TRUE(f.shown(QStringLiteral("destructive-preflight-saving")));
  f.press(QStringLiteral("destructive-preflight-switch-delete"));
  ASSERT_TRUE(waitUntil([&] { return f.answer.done; }, 3000));
  EXPECT_EQ(f.answer.value, DirtyDataDecision::delete_);
}

// Escape during a save closes the sheet with an empty answer, yet the engine still has to be told
// to keep.
TEST(Kit3PreflightTest, DismissalWhileSavingKeepsAndAnswersNothing) {
  PreflightRun f;
  ASSERT_TRUE(f.open());
  f.press(QStringLiteral("destructive-preflight-save-first"));
  std::shared_ptr<ScriptedSaveFirstOrchestrator> engine = f.engines.back();
  f.h.key(Qt::Key_Escape);
  ASSERT_TRUE(f.closed());
  ASSERT_TRUE(waitUntil([&] { return f.answer.done; }, 3000));
  EXPECT_FALSE(f.answer.value.has_value());
  // Waited for rather than checked at once, since the engine may be told only after the answer has
  // been delivered.
  ASSERT_TRUE(waitUntil([&] { return engine->keeps() == 1; }, 3000));
  // Whatever the engine says later reaches nobody.
  engine->report({SaveFirstPhase::draining, {}, {}});
  // Gives a snapshot that was wrongly passed on the chance to do its harm before the check.
  drainEvents();
  EXPECT_FALSE(engine->running());
}

// A failed engine is not used again: the retry button asks the factory for another and starts it.
// The progress reported by the first must not carry over, so the counts begin at "Starting…"
// again.
TEST(Kit3PreflightTest, ErrorThenTryAgainStartsAFreshEngine) {
  PreflightRun f;
  ASSERT_TRUE(f.open());
  f.press(QStringLiteral("destructive-preflight-save-first"));
  f.report(SaveFirstPhase::draining, {2, 10, 1, 5});
  f.engines.back()->fail(std::make_exception_ptr(std::runtime_error("upload refused")));
  drainEvents();
  // The wording is fixed; the exception's own "upload refused" does not appear in it.
  EXPECT_EQ(f.banner(QStringLiteral("destructive-preflight-error")),
            QStringLiteral("Something went wrong while saving your changes. Nothing was deleted."));
  f.h.saveScreenshot(QStringLiteral("kit3-preflight-error"));
  f.press(QStringLiteral("destructive-preflight-error-retry"));
  ASSERT_EQ(f.engines.size(), 2u);
  // Creating the second engine is not enough, it must also have been run.
  EXPECT_EQ(f.engines[1]->runs(), 1);
  EXPECT_EQ(f.text(QStringLiteral("destructive-preflight-counts")), QStringLiteral("Starting…"));
  f.press(QStringLiteral("destructive-preflight-switch-keep"));
  ASSERT_TRUE(waitUntil([&] { return f.answer.done; }, 3000));
  EXPECT_EQ(f.answer.value, DirtyDataDecision::keep);
}

// Covers the sheet with no pending edits and with one. Each block has its own window and Answer,
// so the first sheet is gone before the second opens.
TEST(Kit3SignOutSheetsTest, LogoutSheetWithoutAndWithPendingEdits) {
  {
    SheetFixture f;
    Answer<LogoutDataChoice> answer;
    runDetached(record(showLogoutDataSheet(f.page, {0, std::nullopt, 0}), &answer));
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("Sign out"));
    EXPECT_TRUE(f.shown(QStringLiteral("logout-keep")));
    EXPECT_TRUE(f.shown(QStringLiteral("logout-delete")));
    EXPECT_TRUE(f.shown(QStringLiteral("logout-caption")));
    EXPECT_FALSE(f.shown(QStringLiteral("logout-pending-caption")));
    // The choices are buttons of the sheet's content, so the modal's own action row stays hidden.
    EXPECT_FALSE(f.shown(QStringLiteral("modalActions")));
    f.press(QStringLiteral("logout-delete"));
    ASSERT_TRUE(waitUntil([&] { return answer.done; }, 3000));
    EXPECT_EQ(answer.value, LogoutDataChoice::delete_);
  }
  {
    SheetFixture f(480);
    Answer<LogoutDataChoice> answer;
    runDetached(record(showLogoutDataSheet(f.page, {1, std::nullopt, 10}), &answer));
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.text(QStringLiteral("logout-pending-caption")),
              QStringLiteral("1 file haven't been saved to your Larkspen yet — we'll ask what to do with them."));
    f.h.saveScreenshot(QStringLiteral("kit3-logout-sheet-480"));
    f.h.key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return answer.done; }, 3000));
    EXPECT_FALSE(answer.value.has_value());
  }
}

// The bottom sheet lifts its content above an on-screen keyboard, within its 9/16 of
// the window; the dialog form does not move.
TEST(Kit3SheetKeyboardTest, SheetLeavesRoomForTheKeyboard) {
  // Declared ahead of both fixtures and so destroyed after them, because the sheets' tasks hold
  // pointers to these answers.
  Answer<LogoutDataChoice> narrowAnswer;
  Answer<LogoutDataChoice> wideAnswer;
  SheetFixture f(480);
  runDetached(record(showLogoutDataSheet(f.page, {1, std::nullopt, 10}), &narrowAnswer));
  ASSERT_TRUE(f.open());
  QObject* modal = f.modal();
  ASSERT_FALSE(modal->property("dialogForm").toBool());
  QQuickItem* scroll = f.item(QStringLiteral("modalScroll"));
  // anchors is a grouped property: its object has to be read first, and bottomMargin from that.
  auto bottomInset = [&] { return scroll->property("anchors").value<QObject*>()->property("bottomMargin").toDouble(); };
  EXPECT_EQ(modal->property("keyboardInset").toDouble(), 0);  // no input method here
  const double before = modal->property("height").toDouble();
  const double scrollBefore = scroll->height();
  // Set by hand, because no input method reports a keyboard in this window.
  modal->setProperty("keyboardHeight", 120);
  f.h.frame();
  EXPECT_EQ(bottomInset(), 120);
  // The sheet grows by the keyboard's 120 but no further than 800 * 9 / 16 = 450. One 300 high
  // would become 420; one 400 high would stop at 450, not 520.
  EXPECT_DOUBLE_EQ(modal->property("height").toDouble(), std::min(before + 120, 800 * 9.0 / 16));
  // Whatever the limit keeps the sheet from growing comes out of the scroll area, which may
  // therefore shrink but must not grow.
  EXPECT_LE(scroll->height(), scrollBefore);
  // 600 alone is more than 450, so the limit applies whatever height the sheet had before.
  modal->setProperty("keyboardHeight", 600);
  f.h.frame();
  EXPECT_DOUBLE_EQ(modal->property("height").toDouble(), 800 * 9.0 / 16);
  f.h.key(Qt::Key_Escape);
  ASSERT_TRUE(f.closed());

  SheetFixture wide(900);
  runDetached(record(showLogoutDataSheet(wide.page, {0, std::nullopt, 0}), &wideAnswer));
  ASSERT_TRUE(wide.open());
  const double dialogHeight = wide.modal()->property("height").toDouble();
  wide.modal()->setProperty("keyboardHeight", 120);
  wide.h.frame();
  EXPECT_EQ(wide.modal()->property("keyboardInset").toDouble(), 0);
  EXPECT_EQ(wide.modal()->property("height").toDouble(), dialogHeight);
  // Answered before the test ends: a sheet that goes with its window settles its answer
  // from the event loop, after this frame (and the answer in it) has gone.
  wide.h.key(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return wideAnswer.done; }, 3000));
}

TEST(Kit3SignOutSheetsTest, PendingSheetListsEditsOnTheInjectedClock) {
  SheetFixture f;
  // Read once, so that both edit times are exact offsets from the same moment.
  const QDateTime now = f.clock->now();
  // 90 minutes are 1.5 hours and show as "1h", the full hours only; 30 seconds show as "just now".
  // The tags in the second name must appear as typed, not turn it bold.
  PendingSyncList list{{QStringLiteral("f1"), QStringLiteral("Quarterly report.pdf"), now.addSecs(-90 * 60), 1536},
                       {QStringLiteral("f2"), QStringLiteral("<b>Budget</b>.xlsx"), now.addSecs(-30), 10}};
  Answer<PendingSyncChoice> answer;
  runDetached(record(showPendingSyncSheet(f.page, list, true), &answer));
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("2 files aren't saved to your Larkspen yet"));
  QQuickItem* first = f.item(QStringLiteral("pending-sync-item-f1"));
  QQuickItem* second = f.item(QStringLiteral("pending-sync-item-f2"));
  ASSERT_TRUE(first && second);
  // Compared in scene coordinates, which hold whatever parents the two rows have. The sheet keeps
  // the order of the list.
  EXPECT_LT(first->mapToScene({}).y(), second->mapToScene({}).y());
  QStringList texts;
  // Gathers the text of each direct child, so the comparison below also fails if a row gains or
  // loses a child or changes their order.
  for (QQuickItem* row : {first, second})
    for (QQuickItem* c : row->childItems()) texts.append(c->property("text").toString());
  EXPECT_EQ(texts, (QStringList{"Quarterly report.pdf", "edited 1h ago", "<b>Budget</b>.xlsx", "edited just now"}));
  EXPECT_EQ(f.text(QStringLiteral("pending-sync-last-line")),
            QStringLiteral("These 2 unsaved files stay on this phone; everything already saved is deleted now."));
  f.h.saveScreenshot(QStringLiteral("kit3-pending-sync-sheet"));
  f.press(QStringLiteral("pending-sync-background"));
  ASSERT_TRUE(waitUntil([&] { return answer.done; }, 3000));
  EXPECT_EQ(answer.value, PendingSyncChoice::syncInBackground);
}

// With one edit the noun is singular in the title and the last line, and the last line's verb goes
// with it: "stays", not "stay".
TEST(Kit3SignOutSheetsTest, OnePendingEditIsSingularAndDismissalAnswersNothing) {
  SheetFixture f;
  PendingSyncList list{{QStringLiteral("f9"), QStringLiteral("Notes.txt"), f.clock->now(), 3}};
  Answer<PendingSyncChoice> answer;
  runDetached(record(showPendingSyncSheet(f.page, list, true), &answer));
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("1 file aren't saved to your Larkspen yet"));
  EXPECT_EQ(f.text(QStringLiteral("pending-sync-last-line")),
            QStringLiteral("These 1 unsaved file stays on this phone; everything already saved is deleted now."));
  f.h.key(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return answer.done; }, 3000));
  EXPECT_FALSE(answer.value.has_value());

  SheetFixture g;
  Answer<PendingSyncChoice> kept;
  // The same list with false as the last argument: the closing line no longer speaks of deleting.
  // Skip is an answer in its own right, unlike the dismissal above, which leaves the value empty.
  runDetached(record(showPendingSyncSheet(g.page, list, false), &kept));
  ASSERT_TRUE(g.open());
  EXPECT_EQ(g.text(QStringLiteral("pending-sync-last-line")), QStringLiteral("Leave them on this phone."));
  g.press(QStringLiteral("pending-sync-skip"));
  ASSERT_TRUE(waitUntil([&] { return kept.done; }, 3000));
  EXPECT_EQ(kept.value, PendingSyncChoice::skip);
}

}  // namespace
}  // namespace lk::test
