/*
 * Checks how a ControllerFamily makes, shares, replaces and disposes of controllers by key. A
 * counting controller enters its construction and destruction in a tally that outlives it, so the
 * tests can tell when a controller goes as well as whether it goes. Releasing a key's last watch
 * merely schedules disposal; test::drainEvents() turns the loop so that it happens, and the place
 * of each drain among the expectations matters. Later cases cover a coroutine still waiting at
 * disposal, a family destroyed before its watch, and a watch held by a QObject handle.
 */
#include "core/utils/controller_family.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A controller in the pattern's shape: one per key, coroutines awaiting through its
// scope. It counts itself in and out.
class CountedController : public QObject {
public:
  // Shared by the fixture and its controllers, because gone is raised in a destructor and read
  // once the controller no longer exists.
  struct Counts {
    int made = 0;
    int gone = 0;
  };
  CountedController(QString key, std::shared_ptr<Counts> counts) : key_(std::move(key)), counts_(std::move(counts)) {
    ++counts_->made;
  }
  ~CountedController() override { ++counts_->gone; }

  const QString& key() const { return key_; }
  int loaded() const { return loaded_; }

  // The shared_ptr moves on into the coroutine's own parameter, so the Pending stays alive while
  // the coroutine waits for it.
  void load(std::shared_ptr<Pending<int>> answer) { scope_.start(loadFrom(std::move(answer))); }

private:
  QCoro::Task<void> loadFrom(std::shared_ptr<Pending<int>> answer) {
    // Awaiting through scope_ lets a resume after this object's destruction leave by OwnerGone
    // here, before the next line could write to loaded_.
    const int value = co_await scope_(*answer);
    loaded_ = value;
  }

  QString key_;
  std::shared_ptr<Counts> counts_;
  int loaded_ = 0;
  // Declared last and so destroyed first, while the other members still exist.
  TaskScope scope_;
};

using Family = ControllerFamily<QString, CountedController>;

class ControllerFamilyTest : public ::testing::Test {
protected:
  Family::Factory factory() {
    // Captures a copy of the shared_ptr instead of the fixture, so a family's factory does not
    // depend on `this`.
    return [counts = counts_](const QString& key) { return std::make_unique<CountedController>(key, counts); };
  }

  std::shared_ptr<CountedController::Counts> counts_ = std::make_shared<CountedController::Counts>();
};

TEST_F(ControllerFamilyTest, OneControllerPerKeySharedByItsWatchers) {
  Family family(factory());
  auto a1 = family.watch(QStringLiteral("nas-a"));
  auto a2 = family.watch(QStringLiteral("nas-a"));
  auto b = family.watch(QStringLiteral("nas-b"));
  EXPECT_EQ(a1.get(), a2.get());
  EXPECT_NE(a1.get(), b.get());
  EXPECT_EQ(b->key(), QStringLiteral("nas-b"));
  // Three watches but two keys: the second watch of nas-a made nothing.
  EXPECT_EQ(counts_->made, 2);
  EXPECT_EQ(family.find(QStringLiteral("nas-a")), a1.get());
  EXPECT_EQ(family.find(QStringLiteral("nas-c")), nullptr);  // finding makes nothing
  EXPECT_EQ(family.size(), 2);
}

TEST_F(ControllerFamilyTest, DisposedAfterTheLastWatcherOnceTheLoopTurns) {
  Family family(factory());
  auto first = family.watch(QStringLiteral("f1"));
  { auto second = family.watch(QStringLiteral("f1")); }
  // The inner watch ended with its block; turning the loop shows that this queued no disposal
  // while first still holds the key.
  test::drainEvents();
  EXPECT_EQ(counts_->gone, 0);  // one watcher left

  first.release();
  EXPECT_EQ(counts_->gone, 0);  // not inside the release: its caller may be the controller's own signal
  EXPECT_NE(family.find(QStringLiteral("f1")), nullptr);
  test::drainEvents();
  EXPECT_EQ(counts_->gone, 1);
  EXPECT_EQ(family.size(), 0);

  // Watched again later: a fresh controller.
  auto again = family.watch(QStringLiteral("f1"));
  EXPECT_EQ(counts_->made, 2);
}

TEST_F(ControllerFamilyTest, AWatcherBackWithinTheSameTurnKeepsTheController) {
  Family family(factory());
  auto page = family.watch(QStringLiteral("f1"));
  CountedController* before = page.get();
  // From here to the next watch the key has no watcher, so a disposal is due; the drain below must
  // find the key watched again and spare the controller.
  page.release();
  // The page is rebuilt before the loop turns: same controller, same state.
  auto rebuilt = family.watch(QStringLiteral("f1"));
  test::drainEvents();
  EXPECT_EQ(rebuilt.get(), before);
  EXPECT_EQ(counts_->made, 1);
  EXPECT_EQ(counts_->gone, 0);
}

TEST_F(ControllerFamilyTest, KeptForTheRunUntilInvalidated) {
  Family family(factory(), Family::Keep::forRun);
  // The temporary watch is released at once. With the default setting the drain that follows would
  // end the controller, as the disposal test above shows.
  family.watch(QStringLiteral("nas-a")).release();
  test::drainEvents();
  EXPECT_NE(family.find(QStringLiteral("nas-a")), nullptr);
  EXPECT_EQ(counts_->gone, 0);

  family.invalidate(QStringLiteral("nas-a"));  // unwatched: dropped
  // No drain comes before this: invalidating an unwatched controller destroys it within the call.
  EXPECT_EQ(counts_->gone, 1);
  EXPECT_EQ(family.size(), 0);
}

TEST_F(ControllerFamilyTest, InvalidatingAWatchedControllerReplacesItForEveryWatcher) {
  Family family(factory());
  auto a1 = family.watch(QStringLiteral("nas-a"));
  auto a2 = family.watch(QStringLiteral("nas-a"));
  auto b = family.watch(QStringLiteral("nas-b"));
  // Kept for comparing addresses only; invalidate destroys the object, so it must not be
  // dereferenced afterwards.
  CountedController* old = a1.get();
  int told = 0;
  a1.onReplaced([&told] { ++told; });
  a2.onReplaced([&told] { ++told; });
  int toldB = 0;
  b.onReplaced([&toldB] { ++toldB; });

  family.invalidate(QStringLiteral("nas-a"));
  EXPECT_EQ(counts_->gone, 1);
  // Two from the first watches and one replacement for nas-a; the controller of nas-b is left
  // alone.
  EXPECT_EQ(counts_->made, 3);
  EXPECT_NE(a1.get(), nullptr);
  EXPECT_NE(a1.get(), old);
  EXPECT_EQ(a1.get(), a2.get());
  EXPECT_EQ(told, 2);
  EXPECT_EQ(toldB, 0);

  family.invalidateAll();
  // Both keys are replaced this time: told goes from 2 to 4 through a1 and a2, toldB from 0 to 1,
  // and gone from 1 to 3.
  EXPECT_EQ(told, 4);
  EXPECT_EQ(toldB, 1);
  EXPECT_EQ(counts_->gone, 3);
}

TEST_F(ControllerFamilyTest, DisposalEndsARequestInFlightQuietly) {
  Family family(factory());
  // Held by the test as well, so that it can still be answered once the controller awaiting it is
  // gone.
  auto answer = Pending<int>::create();
  auto watch = family.watch(QStringLiteral("f1"));
  watch->load(answer);
  test::drainEvents();
  watch.release();
  test::drainEvents();
  // An ASSERT, since a late answer proves nothing unless the controller has really gone first.
  ASSERT_EQ(counts_->gone, 1);
  // The answer comes after the controller: its coroutine ends without touching it.
  answer->set(42);
  test::drainEvents();
  EXPECT_EQ(family.size(), 0);
}

TEST_F(ControllerFamilyTest, WatchesMovedAndOutlivingTheFamilyAreHarmless) {
  auto family = std::make_unique<Family>(factory());
  auto watch = family->watch(QStringLiteral("f1"));
  Family::Watch moved = std::move(watch);
  EXPECT_EQ(watch.get(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from watch is empty
  watch.release();                  // releases nothing
  test::drainEvents();
  ASSERT_NE(moved.get(), nullptr);  // still held once

  // Destroying the family ends its controllers at once, watched or not. The surviving watch then
  // reads null, and releasing it must not reach for the family.
  family.reset();
  EXPECT_EQ(counts_->gone, 1);
  EXPECT_EQ(moved.get(), nullptr);
  moved.release();
  test::drainEvents();
}

TEST_F(ControllerFamilyTest, ASingleDisposableControllerUsesTheUnitKey) {
  // std::monostate has a single value, so the family can hold one controller at most and watch()
  // needs no key.
  ControllerFamily<std::monostate, QObject> family([](const std::monostate&) { return std::make_unique<QObject>(); });
  auto watch = family.watch();
  EXPECT_NE(watch.get(), nullptr);
  watch.release();
  test::drainEvents();
  EXPECT_EQ(family.size(), 0);
}

TEST_F(ControllerFamilyTest, AQmlHandleWatchesWhileItsPageLives) {
  Family family(factory());
  auto page = std::make_unique<QObject>();
  // The handle takes over the temporary watch and becomes a child of the page, which deletes it;
  // the test must not.
  ControllerWatchHandle* handle =
      ControllerWatchHandle::hold<QString, CountedController>(family.watch(QStringLiteral("f1")), page.get());
  EXPECT_EQ(handle->parent(), page.get());
  auto* controller = qobject_cast<QObject*>(family.find(QStringLiteral("f1")));
  EXPECT_EQ(handle->controller(), controller);

  QSignalSpy changed(handle, &ControllerWatchHandle::controllerChanged);
  family.invalidate(QStringLiteral("f1"));
  // Signalled within invalidate itself, with no drain between, and the handle already gives the
  // replacement.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(handle->controller(), family.find(QStringLiteral("f1")));

  // The page goes: so does its watch, and the controller after the loop turns.
  page.reset();
  test::drainEvents();
  EXPECT_EQ(family.size(), 0);

  // release() ends a handle's watch before its page goes.
  QObject other;
  ControllerWatchHandle* early =
      ControllerWatchHandle::hold<QString, CountedController>(family.watch(QStringLiteral("f2")), &other);
  early->release();
  EXPECT_EQ(early->controller(), nullptr);
  test::drainEvents();
  EXPECT_EQ(family.size(), 0);
}

}  // namespace
}  // namespace lk
