/*
 * Plays the preflight body against hand-driven engines and checks its view, its texts and the
 * decisions it emits. A test starts a run with saveFirst(), feeds it phases through report(), and
 * ends it with finish(), fail() or a steering call. Runs resume from the event loop, so
 * drainEvents() has to come between the action that ends a run and the check of its decision.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/theme/app_status_tone.h"
#include "core/theme/sheets/destructive_preflight_controller.h"
#include "core/theme/sheets/scripted_save_first_orchestrator.h"
#include "support/test_support.h"

namespace lk {
namespace {

using namespace std::chrono_literals;
using test::drainEvents;

// A sheet body over scripted engines; every engine it makes is kept for the test.
struct PreflightFixture {
  // Ownership is shared with the controller, so a test can still read an engine's counters after
  // that engine has failed or been replaced.
  std::vector<std::shared_ptr<ScriptedSaveFirstOrchestrator>> engines;
  std::unique_ptr<DestructivePreflightController> body;
  QStringList decisions;

  PreflightFixture() {
    // This lambda and the one connected below capture this, so the fixture has to stay where it
    // was built.
    body = std::make_unique<DestructivePreflightController>(DirtyPreflightResult{1, 1536}, [this] {
      auto e = std::make_shared<ScriptedSaveFirstOrchestrator>();
      engines.push_back(e);
      return e;
    });
    QObject::connect(body.get(), &DestructivePreflightController::decided,
                     [this](const QString& d) { decisions.append(d); });
  }
  // The newest engine. saveFirst() must have been called before, since back() on an empty vector
  // is undefined.
  ScriptedSaveFirstOrchestrator& engine() { return *engines.back(); }
  void report(SaveFirstPhase phase, UploadProgressCounter p = {}, std::optional<UploadEtaRange> eta = {}) {
    engine().report({phase, p, eta});
    drainEvents();
  }
};

TEST(DestructivePreflightTest, WarningFirstThenSavingWithLiveTexts) {
  PreflightFixture f;
  EXPECT_EQ(f.body->view(), QStringLiteral("warning"));
  EXPECT_EQ(
      f.body->warningText(),
      QStringLiteral("1 file (1.5 KB) on this device have changes that haven't been saved to your Larkspen yet."));
  f.body->saveFirst();
  drainEvents();
  ASSERT_EQ(f.engines.size(), 1u);
  EXPECT_EQ(f.engine().runs(), 1);
  // The scan given to the constructor reaches the engine's run unchanged.
  EXPECT_EQ(f.engine().scan().totalBytes, 1536);
  EXPECT_EQ(f.body->view(), QStringLiteral("saving"));
  EXPECT_EQ(f.body->countsText(), QStringLiteral("Starting…"));
  EXPECT_EQ(f.body->bannerText(), QStringLiteral("Saving your changes…"));

  // No link: waiting in the warning tone; once the link is back, saving in info.
  f.report(SaveFirstPhase::waitingConnection, {1, 1536, 0, 1536});
  EXPECT_EQ(f.body->bannerText(), QStringLiteral("Waiting for connection…"));
  EXPECT_EQ(f.body->bannerTone(), static_cast<int>(AppStatusTone::warning));
  EXPECT_EQ(f.body->timeText(), QStringLiteral("estimating…"));
  // 40 s rounds up to 1 minute and 85 s to 2, which gives the range expected below.
  f.report(SaveFirstPhase::draining, {1, 1536, 0, 1536}, UploadEtaRange{40s, 85s});
  EXPECT_EQ(f.body->bannerText(), QStringLiteral("Saving your changes…"));
  EXPECT_EQ(f.body->bannerTone(), static_cast<int>(AppStatusTone::info));
  EXPECT_EQ(f.body->timeText(), QStringLiteral("about 1–2 minutes left"));
  EXPECT_EQ(f.body->countsText(), QStringLiteral("0 of 1 files, 1.5 KB left"));
  EXPECT_TRUE(f.decisions.isEmpty());

  f.engine().finish(SaveFirstResult::allClean);
  drainEvents();
  EXPECT_EQ(f.decisions, QStringList{QStringLiteral("allClean")});
}

TEST(DestructivePreflightTest, ConflictAndGiveUpSteerTheEngine) {
  PreflightFixture f;
  f.body->saveFirst();
  drainEvents();
  f.report(SaveFirstPhase::giveUp);
  EXPECT_EQ(f.body->view(), QStringLiteral("giveUp"));
  f.body->engineTryAgain();
  // The scripted engine just counts this call, so the phase that follows has to be reported by
  // hand.
  EXPECT_EQ(f.engine().tryAgains(), 1);
  f.report(SaveFirstPhase::retrying);
  EXPECT_EQ(f.body->view(), QStringLiteral("saving"));
  EXPECT_EQ(f.body->bannerText(), QStringLiteral("Retrying…"));
  f.report(SaveFirstPhase::blockedByConflict);
  EXPECT_EQ(f.body->view(), QStringLiteral("conflict"));
  // keep ends the scripted run, and the decision comes from that run's result rather than from
  // engineKeep() itself.
  f.body->engineKeep();
  drainEvents();
  EXPECT_EQ(f.engine().keeps(), 1);
  EXPECT_EQ(f.decisions, QStringList{QStringLiteral("keep")});
}

TEST(DestructivePreflightTest, DeleteAnywayBecomesDelete) {
  PreflightFixture f;
  f.body->saveFirst();
  drainEvents();
  // The engine's deleteAnyway result arrives as the same "delete" that the warning view's button
  // gives.
  f.body->engineDeleteAnyway();
  drainEvents();
  EXPECT_EQ(f.decisions, QStringList{QStringLiteral("delete")});
  // The warning view's own buttons answer without an engine.
  PreflightFixture g;
  g.body->deleteCopies();
  g.body->keepCopies();
  EXPECT_EQ(g.decisions, (QStringList{QStringLiteral("delete"), QStringLiteral("keep")}));
  EXPECT_TRUE(g.engines.empty());
}

TEST(DestructivePreflightTest, ErrorViewAndTryAgainWithAFreshEngine) {
  PreflightFixture f;
  f.body->saveFirst();
  drainEvents();
  // Leaves one of two files counted as done, so the later "Starting…" proves that the old snapshot
  // was cleared.
  f.report(SaveFirstPhase::draining, {2, 10, 1, 5});
  f.engine().fail(std::make_exception_ptr(std::runtime_error("upload refused")));
  drainEvents();
  EXPECT_EQ(f.body->view(), QStringLiteral("error"));
  EXPECT_TRUE(f.decisions.isEmpty());
  // The failed engine is not steered again.
  f.body->engineKeep();
  EXPECT_EQ(f.engine().keeps(), 0);

  f.body->saveFirst();
  drainEvents();
  ASSERT_EQ(f.engines.size(), 2u);
  EXPECT_EQ(f.engines[1]->runs(), 1);
  EXPECT_EQ(f.body->view(), QStringLiteral("saving"));
  EXPECT_EQ(f.body->countsText(), QStringLiteral("Starting…"));
  // A second "save first" while one runs starts nothing.
  f.body->saveFirst();
  EXPECT_EQ(f.engines.size(), 2u);
}

TEST(DestructivePreflightTest, DismissalKeepsAndIgnoresWhatFollows) {
  PreflightFixture f;
  f.body->saveFirst();
  drainEvents();
  // The test takes its own reference, since it inspects the engine after the body is gone.
  std::shared_ptr<ScriptedSaveFirstOrchestrator> engine = f.engines.back();
  f.engines.clear();
  f.body.reset();  // the sheet was dismissed while saving
  // Read without draining events: the destructor calls keep() directly.
  EXPECT_EQ(engine->keeps(), 1);
  // The engine ended with keep; its result and any late snapshot reach nobody.
  engine->report({SaveFirstPhase::draining, {}, {}});
  drainEvents();
  EXPECT_TRUE(f.decisions.isEmpty());
  EXPECT_FALSE(engine->running());
}

TEST(DestructivePreflightTest, NoEngineFactoryShowsTheErrorView) {
  // An empty factory makes no engine and no task is started, so the error view is there at once,
  // without draining events.
  DestructivePreflightController body({2, 100}, {});
  body.saveFirst();
  EXPECT_EQ(body.view(), QStringLiteral("error"));
}

}  // namespace
}  // namespace lk
