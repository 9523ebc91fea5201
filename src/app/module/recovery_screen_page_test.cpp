// The NAS recovery screen through LarkspenApp's router, offscreen, against a fake NAS
// on an address of its own that reports a recovery: the router forcing the screen,
// the retry answers, the 5 s poll, "See my devices" and its acknowledgement, the
// release page and the restore dialog; screenshots of every kind.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <ostream>

#include <memory>
#include <optional>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/network/connection_manager.h"
#include "core/network/recovery_acknowledgement.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

namespace fk = lk::fakes;

// The fake listens here, and start(false) builds the local NAS endpoint from this same host plus
// the fake's port, so the two must stay equal.
constexpr const char* kHost = "127.0.95.1";
// The device id of the profile that start() signs in. The tests set "nas-elsewhere" and
// "nas-attic" against it, so it must differ from both.
constexpr const char* kNasId = "nas-vault";

// The real router and view with the recovery screen as its one landed page (every
// other route shows the view's placeholder).
constexpr char kRouterPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Discovery
RouterView {
    anchors.fill: parent
    router: LarkspenApp.router
    pages: ({ "RecoveryRoute": recoveryScreen })
    Component {
        id: recoveryScreen
        RecoveryScreen {}
    }
}
)";

// Shared between the fixture and the graph's URL opener: the opener appends to urls, and a test
// sets opens to choose the answer of later calls.
struct Opened {
  QList<QUrl> urls;
  bool opens = true;
};

// Both parameters are taken by value because a coroutine's frame keeps its own copies, whatever
// the caller drops meanwhile. The URL is recorded before the answer, so a refused opening still
// counts.
QCoro::Task<bool> recordOpen(std::shared_ptr<Opened> opened, QUrl url) {
  opened->urls.append(url);
  co_return bool(opened->opens);
}

// Makes a task of the sleep, so that pass() can hand it to runTaskVirtual. The timers are held by
// reference and must outlive the task.
QCoro::Task<void> sleepVirtual(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// The two numbers are the database's version and the highest one the app reads; kinds that have no
// versions leave them out. With 12 and 11 the screen adds "Database version 12, this app reads up
// to 11."
fk::NasRecoveryRecord record(const char* kind, const char* message, std::optional<int> db = std::nullopt,
                             std::optional<int> binary = std::nullopt) {
  return fk::NasRecoveryRecord{kind, message, db, binary, std::nullopt};
}

// A test usually sets the fake's recovery first, then calls start(), which builds the graph and
// loads the view. Afterwards it either changes the fake and lets the screen's poll find out with
// pass(), or uses degrade() and heal(), which make the connection look at once.
class RecoveryScreenPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The fake exists before start(), so a test can give it a recovery that the graph meets on its
  // first contact, and start(false) can read its port.
  RecoveryScreenPageTest() {
    fk::FakeNas::Options options;
    options.host = kHost;
    options.deviceId = kNasId;
    options.name = "Vault";
    nas_ = std::make_unique<fk::FakeNas>(options);
  }
  // A test may end with a retry still held by the fake. It is released and its events are handled
  // here, while the graph, the harness and the server are all still alive; members are destroyed
  // only after this body.
  ~RecoveryScreenPageTest() override {
    nas_->server().release("POST", "/api/v1/recovery/retry");
    test::drainEvents();
  }

  // withProfile: the owner signed in with the fake as the active NAS on the LAN;
  // else no profile, and the fake is the NAS service of this computer.
  void start(bool withProfile = true) {
    // Everything has to be in the overrides before providePageGraph, which takes them by move.
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    if (!withProfile) overrides.localNas = LocalNasEndpoint{QString::fromLatin1(kHost), {nas_->port()}};
    // The lambda owns a share of the record, so a call from the graph finds it alive, and a later
    // change of opened_->opens reaches it without a new graph.
    overrides.urlOpener = [opened = opened_](QUrl url) { return recordOpen(opened, std::move(url)); };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // The profile has to exist before it can be made the active one. start(false) skips both steps
    // and leaves the connection with the local endpoint alone.
    if (withProfile) {
      test::signInOwner(*graph_, *nas_, *timers_);
      test::activateOnLan(*graph_, *nas_, *timers_);
    }
    test::markSignedIn(*graph_);
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kRouterPage, 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
  }

  // Events first, then a frame, so that bindings and visibility changed by an answer are in the
  // scene before a test reads or clicks it.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  // Lets virtual time run (the poll, the connection's own checks) with the loop idle,
  // and a little past, so that what fired at the end has been answered.
  void pass(qint64 ms) {
    // pass(5'000) runs 5,100 ms. A stretch that long holds at least one tick of a 5 s poll
    // whatever its phase, and two if the first falls within the first 100 ms. Calls in a row add
    // up their extra 100 ms, which matters where a test counts on the phase.
    test::runTaskVirtual(sleepVirtual(*timers_, ms + 100), *timers_);
    settle();
  }
  // Handles events and frames but moves no virtual time. A condition that depends on a timer needs
  // pass() before it, or inside it.
  bool waitFor(const std::function<bool()>& condition) {
    return test::settleUntil([&] { settle(); }, condition);
  }

  // The fake's health answer changes, and the connection checks it at once.
  void degrade(const fk::NasRecoveryRecord& recovery) {
    nas_->setRecovery(recovery);
    recheck();
  }
  void heal() {
    nas_->setRecovery(std::nullopt);
    recheck();
  }
  // The probe runs on the virtual timers, so its waits do not depend on the real clock. When this
  // returns, the connection's state reflects the fake's present answer.
  void recheck() {
    test::runTaskVirtual(graph_->connectionManager().probe(), *timers_);
    settle();
  }

  QString location() const { return graph_->router().location(); }
  // Falls back to a hidden item when no visible one has the name, so a non-null result does not
  // mean it is on screen; shown() checks that as well.
  QQuickItem* item(const char* name) const {
    return test::visibleItemNamed(harness_.window(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // A missing item reads as an empty string, so a comparison with real text fails with a readable
  // message instead of a crash.
  QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }
  QString label(const char* name) const { return item(name) ? item(name)->property("label").toString() : QString(); }
  // A missing item counts as not enabled. The flag includes the ancestors' state, as a Qt Quick
  // item is disabled along with its parent.
  bool enabled(const char* name) const { return item(name) && item(name)->isEnabled(); }
  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this method only, and
  // the calling test goes on.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && target->isVisible()) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Asks for both the route and the visible page, since the router's location alone does not show
  // that the page was loaded.
  bool atRecoveryScreen() const { return location() == QLatin1String("/recovery") && shown("recovery-screen"); }
  // Counts over the fake's whole life, so a test compares it with the value read before its tap.
  int retries() const { return nas_->server().requestCount("POST", "/api/v1/recovery/retry"); }
  void shots(const QString& name) {
    test::pageShots(harness_, root_, QStringLiteral("recovery-") + name, [&] { settle(); });
  }

  // Members are destroyed from the last to the first: the harness goes before the timers, the
  // messenger, the fake and the folder that the graph was given. Keep harness_ below them.
  QTemporaryDir dir_;
  std::unique_ptr<fk::FakeNas> nas_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
  QObject messenger_;
  test::KitHarness harness_;
  // Null until start() runs. The fixture borrows it and never deletes it.
  AppGraph* graph_ = nullptr;
  QQuickItem* root_ = nullptr;
};

TEST_F(RecoveryScreenPageTest, EachKindShowsItsCopyAndActions) {
  struct Case {
    const char* name;
    fk::NasRecoveryRecord recovery;
    const char* title;
    const char* message;
    QStringList actions;  // the keys shown
  };
  // The expected message is the NAS's own text plus what the app adds for the kind: a sentence
  // about the files for migration_dirty, the versions for schema_too_new, nothing for db_busy. The
  // last case pairs an unrecognized kind with an empty text, so the whole message is the app's.
  const QList<Case> cases = {
      {"migration-dirty",
       record("migration_dirty", "The last update stopped half way."),
       "Your NAS needs a quick repair",
       "The last update stopped half way. Your files are safe; only the index is affected.",
       {"recovery-retry", "recovery-restore-backup"}},
      {"db-busy",
       record("db_busy", "Another program holds the database."),
       "Your NAS is busy",
       "Another program holds the database.",
       {"recovery-retry"}},
      {"schema-too-new",
       record("schema_too_new", "The database is newer than this app.", 12, 11),
       "Update Larkspen on this device",
       "The database is newer than this app. Database version 12, this app reads up to 11.",
       {"recovery-check-updates"}},
      {"schema-ambiguous",
       record("schema_ambiguous", "Two versions claim the database."),
       "Larkspen isn't sure what happened",
       "Two versions claim the database.",
       {"recovery-check-updates", "recovery-restore-backup"}},
      {"schema-too-old",
       record("schema_too_old", "This database predates version 1."),
       "This database is too old for this version",
       "This database predates version 1.",
       {"recovery-restore-backup"}},
      {"db-unreachable",
       record("db_unreachable", "The data disk is missing."),
       "Larkspen cannot open its database",
       "The data disk is missing.",
       {"recovery-retry"}},
      {"unknown",
       record("disk_on_fire", ""),
       "Larkspen needs attention",
       "Something is wrong and this app does not recognize the cause. Try again, or contact support if this "
       "continues.",
       {"recovery-retry"}},
  };
  // Each case is checked against all three keys, so a button that should be absent fails too: for
  // db_busy only the retry may show.
  const QStringList every = {"recovery-retry", "recovery-check-updates", "recovery-restore-backup"};
  // Set before start() so that the router has a reason to force the screen; the first round of the
  // loop sets the same record again.
  nas_->setRecovery(cases.front().recovery);
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); })) << location().toStdString();
  for (const Case& c : cases) {
    // Set on the fake without a probe, so the change has to reach the page through its own poll.
    nas_->setRecovery(c.recovery);
    // The screen takes the new state from its next poll.
    pass(5'000);
    ASSERT_TRUE(atRecoveryScreen()) << c.name;
    EXPECT_EQ(text("emptyTitle"), QString::fromUtf8(c.title)) << c.name;
    EXPECT_EQ(text("emptyMessage"), QString::fromUtf8(c.message)) << c.name;
    for (const QString& key : every) {
      // The temporary byte array behind constData() lives to the end of the full expression, long
      // enough for the lookup. Do not store the pointer in a variable.
      EXPECT_EQ(shown(key.toLatin1().constData()), c.actions.contains(key)) << c.name << " " << key.toStdString();
    }
    // The first action is the primary one, the others secondary; "See my devices" below.
    for (int i = 0; i < c.actions.size(); ++i) {
      QQuickItem* button = item(c.actions.at(i).toLatin1().constData());
      ASSERT_TRUE(button) << c.name;
      // The style follows the position, not the key: restore is outlined after the retry in
      // migration_dirty, but filled in schema_too_old, where it stands alone.
      EXPECT_EQ(button->property("variant").toString(), i == 0 ? QStringLiteral("filled") : QStringLiteral("outlined"))
          << c.name;
    }
    EXPECT_TRUE(shown("recovery-see-my-devices")) << c.name;
    shots(QString::fromLatin1(c.name));
  }
}

TEST_F(RecoveryScreenPageTest, RetryAnswersShowInPlaceOfTheButtonUntilTheNextPoll) {
  struct Case {
    int status;
    const char* label;  // of the button after the answer; "" = no button
    bool failedShown;
    bool forbiddenAfterPoll;
  };
  // All four answers run on one screen, so each round depends on the poll of the round before
  // having brought "Try again" back.
  const QList<Case> cases = {
      {202, "Retrying\u2026", false, false},
      {429, "Already retrying\u2026", false, false},
      {503, "Try again", true, false},
      // Last: the refusal holds for the screen's life.
      {403, "", false, true},
  };
  nas_->setRecovery(record("db_unreachable", "The data disk is missing."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  for (const Case& c : cases) {
    ASSERT_TRUE(atRecoveryScreen()) << c.status;
    ASSERT_EQ(label("recovery-retry"), QStringLiteral("Try again")) << c.status;
    nas_->withState([&](fk::NasState& s) { s.recoveryRetryStatus = c.status; });
    const int before = retries();
    EXPECT_TRUE(enabled("recovery-retry"));
    tap("recovery-retry");
    ASSERT_TRUE(waitFor([&] { return retries() == before + 1; })) << c.status;
    // The empty label doubles as the mark of the refusal, which replaces the button with a text.
    const bool forbidden = QString::fromUtf8(c.label).isEmpty();
    if (forbidden) {
      ASSERT_TRUE(waitFor([&] { return shown("recovery-retry-forbidden"); })) << c.status;
      EXPECT_FALSE(shown("recovery-retry")) << c.status;
      EXPECT_EQ(text("recovery-retry-forbidden"),
                QStringLiteral("Open Larkspen on the NAS itself, or restart it, to retry."));
      shots(QStringLiteral("retry-forbidden"));
    } else {
      // The request reaching the fake is not yet its answer reaching the screen, so the label and
      // the failure text are waited for together.
      ASSERT_TRUE(waitFor([&] {
        return label("recovery-retry") == QString::fromUtf8(c.label) && shown("recovery-retry-failed") == c.failedShown;
      })) << c.status
          << " " << label("recovery-retry").toStdString();
      // Only "Try again" can be tapped.
      EXPECT_EQ(enabled("recovery-retry"), c.failedShown) << c.status;
      if (c.failedShown) {
        EXPECT_EQ(text("recovery-retry-failed"), QStringLiteral("Could not reach the NAS \u2014 try again"));
        shots(QStringLiteral("retry-failed"));
      }
    }

    // One poll clears the failure text and restores the button after 202, 429 and 503, but leaves
    // the refusal after 403.
    pass(5'000);
    EXPECT_EQ(shown("recovery-retry-forbidden"), c.forbiddenAfterPoll) << c.status;
    EXPECT_FALSE(shown("recovery-retry-failed")) << c.status;
    if (!c.forbiddenAfterPoll) {
      EXPECT_EQ(label("recovery-retry"), QStringLiteral("Try again")) << c.status;
      EXPECT_TRUE(enabled("recovery-retry")) << c.status;
    }
    // A second poll shows that the refusal was not merely slow to clear.
    pass(5'000);
    EXPECT_EQ(shown("recovery-retry-forbidden"), c.forbiddenAfterPoll) << c.status;
  }
}

TEST_F(RecoveryScreenPageTest, ARetryUnansweredForFiveSecondsFails) {
  nas_->setRecovery(record("db_busy", "Busy."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  fk::Fault hold;
  // The fake keeps the request without answering. It has to be set before the tap, as it applies
  // to requests that arrive later.
  hold.hold = true;
  nas_->server().setFault("POST", "/api/v1/recovery/retry", hold);
  // Away from the poll's phase, whose answer would clear the failure at once.
  pass(2'000);
  tap("recovery-retry");
  // The request must be with the fake before virtual time moves, so that the five seconds are
  // spent waiting for its answer.
  ASSERT_TRUE(waitFor([&] { return nas_->server().heldCount("POST", "/api/v1/recovery/retry") == 1; }));
  EXPECT_EQ(label("recovery-retry"), QStringLiteral("Retrying\u2026"));
  // The poll in between shows "Try again" already; the failure comes at 5 s.
  pass(5'001);
  ASSERT_TRUE(waitFor([&] { return shown("recovery-retry-failed"); }));
  EXPECT_EQ(label("recovery-retry"), QStringLiteral("Try again"));
  EXPECT_TRUE(enabled("recovery-retry"));
  // The request is still held, so the failure came from the screen's own limit and not from an
  // answer, and no second request was sent.
  EXPECT_EQ(nas_->server().heldCount("POST", "/api/v1/recovery/retry"), 1);
}

TEST_F(RecoveryScreenPageTest, AHealthyNasLeavesForTheApp) {
  nas_->setRecovery(record("db_busy", "Busy."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  // No probe here: leaving has to come from the poll of the screen itself.
  nas_->setRecovery(std::nullopt);
  pass(5'000);
  EXPECT_TRUE(waitFor([&] { return location() == QLatin1String("/"); })) << location().toStdString();
  EXPECT_FALSE(shown("recovery-screen"));
}

TEST_F(RecoveryScreenPageTest, SeeMyDevicesHoldsWhileTheRecoveryLastsAndEndsWithIt) {
  nas_->setRecovery(record("db_busy", "Busy."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  tap("recovery-see-my-devices");
  ASSERT_TRUE(waitFor([&] { return location() == QLatin1String("/"); })) << location().toStdString();
  EXPECT_TRUE(graph_->recoveryAcknowledgement().acknowledged());

  // Still degraded, with a new state of the same NAS: the user stays.
  degrade(record("db_busy", "Still busy."));
  // Long enough for two periods of the poll, so a late return to the recovery screen would show.
  pass(10'000);
  EXPECT_EQ(location(), QStringLiteral("/"));
  EXPECT_TRUE(graph_->recoveryAcknowledgement().acknowledged());

  // Healthy, then in trouble again: forced again.
  heal();
  EXPECT_FALSE(graph_->recoveryAcknowledgement().acknowledged());
  EXPECT_EQ(location(), QStringLiteral("/"));
  degrade(record("migration_dirty", ""));
  EXPECT_TRUE(waitFor([&] { return atRecoveryScreen(); })) << location().toStdString();
  EXPECT_EQ(text("emptyTitle"), QStringLiteral("Your NAS needs a quick repair"));
}

// The acknowledgement belongs to the NAS it was given for: another NAS in recovery
// becoming the active one is forced again.
TEST_F(RecoveryScreenPageTest, SeeMyDevicesEndsWhenAnotherNasBecomesTheActiveOne) {
  fk::FakeNas::Options options;
  options.host = "127.0.95.2";
  options.deviceId = "nas-attic";
  options.name = "Attic";
  // It needs a device id of its own, as the acknowledgement is tied to the NAS and not to the kind
  // of recovery, which is db_busy on both.
  fk::FakeNas other(options);
  other.setRecovery(record("db_busy", "The attic is busy."));
  nas_->setRecovery(record("db_busy", "Busy."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  tap("recovery-see-my-devices");
  ASSERT_TRUE(waitFor([&] { return location() == QLatin1String("/"); })) << location().toStdString();
  ASSERT_TRUE(graph_->recoveryAcknowledgement().acknowledged());

  test::signInOwner(*graph_, other, *timers_);
  test::activateOnLan(*graph_, other, *timers_);
  settle();
  ASSERT_EQ(graph_->connectionManager().profile()->deviceId, QStringLiteral("nas-attic"));
  // A healthy NAS would end the acknowledgement too, so the recovery must be present for the next
  // check to prove that the change of NAS ended it.
  ASSERT_TRUE(graph_->connectionManager().state().recovery.has_value());
  EXPECT_FALSE(graph_->recoveryAcknowledgement().acknowledged());
  EXPECT_TRUE(waitFor([&] { return atRecoveryScreen(); })) << location().toStdString();
  // Both fakes report the same kind, so only this text tells whose recovery is shown.
  EXPECT_EQ(text("emptyMessage"), QStringLiteral("The attic is busy."));
}

TEST_F(RecoveryScreenPageTest, AnotherNasOnTheDashboardIsNotForcedButCanOpenTheScreen) {
  start();
  // Selected before the recovery begins; with the active NAS selected, the router would force the
  // screen as in the other tests.
  graph_->connectionManager().setDashboardSelectedNasId(QStringLiteral("nas-elsewhere"));
  degrade(record("db_busy", "Busy."));
  pass(1'000);
  // Shows that the connection knows of the recovery, without which staying off the screen would
  // prove nothing.
  ASSERT_TRUE(graph_->connectionManager().state().recovery.has_value());
  EXPECT_NE(location(), QStringLiteral("/recovery"));
  EXPECT_FALSE(shown("recovery-screen"));

  // A device card opens it; its poll leaves again once the NAS is healthy.
  graph_->router().push(QStringLiteral("/recovery"));
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); })) << location().toStdString();
  nas_->setRecovery(std::nullopt);
  pass(5'000);
  EXPECT_TRUE(waitFor([&] { return location() == QLatin1String("/"); })) << location().toStdString();
}

TEST_F(RecoveryScreenPageTest, AnAcknowledgementWithoutAProfileSurvivesAStateThatKeepsTheRecovery) {
  nas_->setRecovery(record("db_unreachable", "The data disk is missing."));
  start(false);
  ASSERT_FALSE(graph_->connectionManager().profile().has_value());
  // Without a profile the local endpoint is the connection's only way to the fake; the probe makes
  // it look there now.
  recheck();
  ASSERT_TRUE(graph_->connectionManager().state().recovery.has_value());
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); })) << location().toStdString();
  tap("recovery-see-my-devices");
  ASSERT_TRUE(graph_->recoveryAcknowledgement().acknowledged());
  EXPECT_TRUE(waitFor([&] { return location() != QLatin1String("/recovery"); }));

  degrade(record("db_unreachable", "The data disk is still missing."));
  // The new text proves that a fresh state arrived; otherwise the kept acknowledgement below could
  // simply mean that nothing had changed.
  ASSERT_EQ(graph_->connectionManager().state().recovery->message, QStringLiteral("The data disk is still missing."));
  ASSERT_FALSE(graph_->connectionManager().profile().has_value());
  EXPECT_TRUE(graph_->recoveryAcknowledgement().acknowledged());
  EXPECT_NE(location(), QStringLiteral("/recovery"));

  // Healthy: the connection gives up the NAS's route once it is sure, and with it the
  // recovery and the acknowledgement.
  heal();
  // Each turn moves virtual time on by 1.1 s, because one healthy answer is not enough here and
  // the later checks run on timers.
  ASSERT_TRUE(waitFor([&] {
    pass(1'000);
    return !graph_->connectionManager().state().recovery.has_value();
  }));
  EXPECT_FALSE(graph_->recoveryAcknowledgement().acknowledged());
}

TEST_F(RecoveryScreenPageTest, CheckForUpdatesOpensTheReleasePageAndAFailureIsIgnored) {
  nas_->setRecovery(record("schema_too_new", "Newer.", 3, 2));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  // Set before the tap, since the opener reads it when called. The URL is recorded all the same,
  // so the count still shows the attempt.
  opened_->opens = false;
  tap("recovery-check-updates");
  ASSERT_TRUE(waitFor([&] { return opened_->urls.size() == 1; }));
  EXPECT_EQ(opened_->urls.front(), QUrl(graph_->config().releasePageUrl));
  EXPECT_EQ(opened_->urls.front().path(), QStringLiteral("/releases/latest"));
  // Nothing else changes: the screen stays, and the button can be tapped again.
  EXPECT_TRUE(atRecoveryScreen());
  // The opener still refuses. A second recorded URL shows that the first failure did not leave the
  // button blocked.
  tap("recovery-check-updates");
  EXPECT_TRUE(waitFor([&] { return opened_->urls.size() == 2; }));
}

TEST_F(RecoveryScreenPageTest, RestoreFromBackupExplainsTheCommandInADialog) {
  nas_->setRecovery(record("schema_too_old", "Old."));
  start();
  ASSERT_TRUE(waitFor([&] { return atRecoveryScreen(); }));
  tap("recovery-restore-backup");
  // A QPointer, because closing may destroy the dialog: it then turns null instead of dangling.
  QPointer<QObject> modal = item("recovery-screen")->property("restoreDialog").value<QObject*>();
  ASSERT_TRUE(modal);
  // Waits until the dialog is fully opaque, so that the texts, the screenshot and the click meet
  // its final state.
  ASSERT_TRUE(waitFor([&] { return modal->property("opacity").toDouble() == 1.0; }));
  EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Restore from backup"));
  QObject* body = harness_.findObject(QStringLiteral("recovery-restore-text"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->property("text").toString(),
            QStringLiteral("Restoring runs as a command on this device, not a step in this app. With the backup "
                           "passphrase and the folder your backups were written to, run Larkspen with its "
                           "--restore-from flag. The exact command is in the \"Restoring a Backup Without the NAS\" "
                           "guide that ships with Larkspen."));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("recovery-restore-dialog-light-1280x800")).isEmpty());
  auto* ok = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("recovery-restore-ok")));
  ASSERT_TRUE(ok);
  harness_.click(harness_.at(ok, ok->width() / 2, ok->height() / 2));
  // Accepts a destroyed dialog as well as a hidden one. The null test comes first, so the property
  // is read only from a living object.
  EXPECT_TRUE(waitFor([&] { return !modal || !modal->property("visible").toBool(); }));
  EXPECT_TRUE(atRecoveryScreen());
}

TEST_F(RecoveryScreenPageTest, WithoutARecoveryTheScreenShowsTheFallbackUntilItLeaves) {
  start();
  // Loaded directly, as the router does not force the screen for a healthy NAS. With no recovery
  // to describe, it shows the title of db_unreachable over a text of its own.
  auto* page = qobject_cast<QQuickItem*>(
      harness_.load("import QtQuick\nimport Larkspen.Discovery\nRecoveryScreen { width: 1280; height: 800 }\n"));
  ASSERT_TRUE(page) << harness_.lastError().toStdString();
  settle();
  EXPECT_EQ(text("emptyTitle"), QStringLiteral("Larkspen cannot open its database"));
  EXPECT_EQ(text("emptyMessage"), QStringLiteral("Larkspen could not open its database."));
  EXPECT_TRUE(shown("recovery-retry"));
  // Moves the location away from "/" first; otherwise the last check could pass without the page's
  // poll having navigated at all.
  graph_->router().push(QStringLiteral("/settings"));
  settle();
  pass(5'000);
  EXPECT_EQ(location(), QStringLiteral("/"));
}

}  // namespace
}  // namespace lk
