/*
 * Drives the opener against a fake world on virtual time and compares the ordered list of events
 * it leaves behind. The fakes append what they do to World::events, and callbacks meant for after
 * the frame wait in World::frames until endFrame runs them. A "frame" entry therefore separates
 * what happened at once from what was deferred. One table covers the destinations and role checks;
 * the other tests cover the time limit, a failing selection, destruction before the frame and taps
 * that are not awaited.
 */
#include "features/notifications/opener/push_opener.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace lk {
namespace {

// The opener's surroundings: a dashboard that lists some NAS devices, the settings'
// admin role with a reload that takes a while, and a router whose frames end when
// the test says so. Every step lands in `events`.
struct World {
  test::VirtualTimerSource timers;
  std::optional<QString> current = QStringLiteral("nas-1");
  QSet<QString> listed{QStringLiteral("nas-1"), QStringLiteral("nas-2")};
  // The role before any reload; an empty optional means unknown and makes the opener reload for
  // administrator destinations.
  std::optional<bool> admin = true;
  // What a reload leaves behind, after reloadMs of virtual time.
  std::optional<bool> adminAfterReload = true;
  qint64 reloadMs = 100;
  bool reloadFails = false;
  bool selectFails = false;
  bool desktop = true;
  bool rootContext = true;
  QStringList events;
  std::vector<std::function<void()>> frames;

  // Ends the frame: what waited for it runs.
  void endFrame() {
    events << QStringLiteral("frame");
    std::vector<std::function<void()>> due;
    // Swapping first keeps the loop valid if a step queues another one; that one then waits for
    // the next frame.
    due.swap(frames);
    for (auto& step : due) step();
  }
};

QCoro::Task<void> waitIn(World* world, qint64 ms) { co_await world->timers.sleep(ms); }

// Takes 10 ms of virtual time, so the opener really suspends here. A refused selection throws
// before the event and the new current id are recorded, leaving no trace in the world.
QCoro::Task<void> selectIn(World* world, QString nasId) {
  co_await world->timers.sleep(10);
  if (world->selectFails) throw std::runtime_error("selection refused");
  world->events << QStringLiteral("select ") + nasId;
  world->current = nasId;
}

// Logs at the start, so "reload" shows up even when the reload later fails or outlasts the limit.
// A failure leaves the admin role as it was.
QCoro::Task<void> reloadIn(World* world) {
  world->events << QStringLiteral("reload");
  co_await world->timers.sleep(world->reloadMs);
  if (world->reloadFails) throw std::runtime_error("settings unreachable");
  world->admin = world->adminAfterReload;
}

// The callbacks keep a raw pointer to the world, so it must outlive the opener and any reload
// still running. They read its fields at call time, but desktop is copied here and has to be set
// beforehand.
std::unique_ptr<PushOpener> makeOpener(World& w) {
  World* world = &w;
  PushOpenerDeps deps;
  deps.timers = &w.timers;
  deps.currentNasId = [world] { return world->current; };
  deps.dashboardLists = [world](const QString& id) { return world->listed.contains(id); };
  deps.selectNas = [world](QString id) { return selectIn(world, std::move(id)); };
  deps.isAdminRole = [world] { return world->admin; };
  deps.reloadSettings = [world] { return reloadIn(world); };
  deps.desktop = w.desktop;
  deps.go = [world](const QString& l) { world->events << QStringLiteral("go ") + l; };
  deps.push = [world](const QString& l) { world->events << QStringLiteral("push ") + l; };
  deps.afterFrame = [world](std::function<void()> step) { world->frames.push_back(std::move(step)); };
  deps.openNotificationsPanel = [world] {
    // Records nothing without a root context, so a missing "panel" event shows that the request
    // was refused.
    if (!world->rootContext) return false;
    world->events << QStringLiteral("panel");
    return true;
  };
  // Marks the id so the table shows the builder was used.
  deps.filesForNasPath = [](const QString& id) { return QStringLiteral("/files?nas=<") + id + QStringLiteral(">"); };
  return std::make_unique<PushOpener>(std::move(deps));
}

// Opens a payload the way a tapped local notification does; routes that are no push
// payload land in the fallback.
void openPayload(World& world, PushOpener& opener, const QString& payload) {
  World* w = &world;
  test::runTaskVirtual(
      openNotificationPayload(payload, opener,
                              [w](const QString& route) { w->events << QStringLiteral("route ") + route; }),
      world.timers);
}

TEST(PushOpener, OpensEachDestinationAfterSwitchingAndCheckingTheRole) {
  struct Case {
    const char* name;
    QString payload;
    std::function<void(World&)> setUp;
    QStringList expected;  // up to the end of the next frame
  };
  // In "push:backup:other" the id differs from nas-1, so it counts as a switch; it is not listed,
  // so there is no "select" event. The reload still runs and leaves the role false, which turns
  // the destination into the panel: "reload", "go /", "frame", "panel".
  const std::vector<Case> cases = {
      {"drives without id", "push:drives:", nullptr, {"go /files", "frame"}},
      {"drives of a listed NAS", "push:drives:nas-2", nullptr, {"select nas-2", "go /files?nas=<nas-2>", "frame"}},
      {"an id with a colon is kept whole",
       "push:drives:a:b",
       [](World& w) { w.listed.insert(QStringLiteral("a:b")); },
       {"select a:b", "go /files?nas=<a:b>", "frame"}},
      {"an unlisted NAS selects nothing", "push:drives:gone", nullptr, {"go /files?nas=<gone>", "frame"}},
      {"no current NAS counts as switched",
       "push:disk_health:nas-1",
       [](World& w) { w.current.reset(); },
       {"select nas-1", "go /", "frame"}},
      {"the current NAS is no switch", "push:trash:nas-1", nullptr, {"go /trash", "frame"}},
      {"prefix alone", "push:", nullptr, {"go /", "frame", "panel"}},
      {"unknown destination", "push:whatever:nas-1", nullptr, {"go /", "frame", "panel"}},
      {"a member name is no wire value", "push:sharedWithMe", nullptr, {"go /", "frame", "panel"}},
      {"shared with me", "push:shared_with_me", nullptr, {"go /shared-with-me?tab=with-me", "frame"}},
      {"my shares", "push:my_shares", nullptr, {"go /shared-with-me", "frame"}},
      {"update", "push:update", nullptr, {"go /settings", "frame"}},
      {"sync on the desktop", "push:sync", nullptr, {"go /settings", "frame", "push /settings/sync"}},
      {"sync in a phone build", "push:sync", [](World& w) { w.desktop = false; }, {"go /settings", "frame"}},
      {"reports for an admin", "push:reports", nullptr, {"go /settings", "frame", "push /settings/admin/reports"}},
      {"reports for a member", "push:reports", [](World& w) { w.admin = false; }, {"go /", "frame", "panel"}},
      {"backup, role unknown, reload finds an admin",
       "push:backup",
       [](World& w) { w.admin.reset(); },
       {"reload", "go /settings", "frame", "push /settings/admin/backup"}},
      {"backup for an unlisted NAS reloads, the active role decides",
       "push:backup:other",
       [](World& w) { w.adminAfterReload = false; },
       {"reload", "go /", "frame", "panel"}},
      {"a failing reload counts as no answer",
       "push:reports",
       [](World& w) {
         // Without a NAS id there is no switch, so only the unknown role triggers the reload. It
         // stays unknown after the failure and is taken as no admin.
         w.admin.reset();
         w.reloadFails = true;
       },
       {"reload", "go /", "frame", "panel"}},
      {"the panel only with a root navigator",
       "push:notifications",
       [](World& w) { w.rootContext = false; },
       {"go /", "frame"}},
      {"no push payload is a route", "/backups/b1/review", nullptr, {"route /backups/b1/review", "frame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // Must come before makeOpener, because the opener reads the desktop flag once, at
    // construction.
    if (c.setUp) c.setUp(world);
    std::unique_ptr<PushOpener> opener = makeOpener(world);
    openPayload(world, *opener, c.payload);
    world.endFrame();
    // Joined into one string, a mismatch prints the whole sequence on a single line.
    EXPECT_EQ(world.events.join(" | "), c.expected.join(" | "));
  }
}

TEST(PushOpener, GivesThePanelWhenTheRoleIsNotLearnedWithinFiveSeconds) {
  World world;
  world.admin.reset();
  world.reloadMs = 6000;  // the settings answer after the limit
  std::unique_ptr<PushOpener> opener = makeOpener(world);
  const qint64 start = world.timers.monotonicMs();
  test::runTaskVirtual(opener->open(PushTarget{PushDest::reports, std::nullopt}), world.timers);
  // Exactly 5000 ms shows that the limit ended the wait, not the reload, which needs 6000 ms.
  EXPECT_EQ(world.timers.monotonicMs() - start, PushOpener::kAdminReloadLimitMs);
  world.endFrame();
  EXPECT_EQ(world.events, (QStringList{"reload", "go /", "frame", "panel"}));
  // The reload still ends on its own; it changes nothing here.
  test::runTaskVirtual(waitIn(&world, 2000), world.timers);
  // The reload has 1000 ms left when the wait ends, so 2000 ms more is enough for it to finish and
  // store the role. The event count stays at 4, so the late answer causes no second navigation.
  EXPECT_EQ(world.admin, std::optional<bool>(true));
  EXPECT_EQ(world.events.size(), 4);
}

TEST(PushOpener, AFailingSelectionEndsTheOpeningBeforeAnyNavigation) {
  World world;
  world.selectFails = true;
  std::unique_ptr<PushOpener> opener = makeOpener(world);
  // nas-2 is listed and is not the current NAS, so the selection is attempted and its exception
  // reaches the caller of open.
  EXPECT_THROW(test::runTaskVirtual(opener->open(PushTarget{PushDest::drives, QStringLiteral("nas-2")}), world.timers),
               std::runtime_error);
  world.endFrame();
  EXPECT_EQ(world.events, QStringList{"frame"});
}

TEST(PushOpener, StepsWaitingForTheFrameDoNothingOnceTheOpenerIsGone) {
  World world;
  std::unique_ptr<PushOpener> opener = makeOpener(world);
  test::runTaskVirtual(opener->open(PushTarget{PushDest::sync, std::nullopt}), world.timers);
  // Destroyed between the go and the frame: the push to /settings/sync is still queued in the
  // world, and only the life check in the opener's callback keeps it from running.
  opener.reset();
  world.endFrame();
  EXPECT_EQ(world.events, (QStringList{"go /settings", "frame"}));
}

TEST(PushOpener, ARowTapOpensItsTargetWithoutBeingAwaited) {
  World world;
  std::unique_ptr<PushOpener> opener = makeOpener(world);
  // This opening waits 10 ms for its selection, while the next has no NAS id and nothing to wait
  // for. That is why "go /trash" comes first although it was asked for second.
  opener->openTarget(QStringLiteral("drives"), QStringLiteral("nas-2"));
  opener->openTarget(QStringLiteral("trash"), QString());
  // 50 ms covers the 10 ms selection. No endFrame is needed, as neither destination defers a step.
  test::runTaskVirtual(waitIn(&world, 50), world.timers);
  EXPECT_EQ(world.events, (QStringList{"go /trash", "select nas-2", "go /files?nas=<nas-2>"}));
}

}  // namespace
}  // namespace lk
