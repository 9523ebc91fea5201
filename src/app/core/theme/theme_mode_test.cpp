/*
 * Checks how a theme mode is decoded, stored, changed and restored, using an in-memory storage
 * that can be told to fail or to hold its calls. The controller tests go through the real
 * SecureThemeModeStore, so they cover the path from setMode to the stored string. Writes run in
 * the background, so tests drain events before they count calls or look at the stored value.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/storage/memory_secure_storage.h"
#include "core/theme/theme_mode_controller.h"
#include "core/theme/theme_mode_store.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::drainEvents;
using test::runTask;

// Near misses such as a capital letter or a leading space count as unknown and give system, as
// does a missing value.
TEST(ThemeModeTest, DecodingIsCaseSensitiveWithSystemDefault) {
  struct Case {
    std::optional<QString> stored;
    ThemeMode expected;
  };
  const Case cases[] = {
      {std::nullopt, ThemeMode::system},           {QStringLiteral("system"), ThemeMode::system},
      {QStringLiteral("light"), ThemeMode::light}, {QStringLiteral("dark"), ThemeMode::dark},
      {QStringLiteral("Dark"), ThemeMode::system}, {QStringLiteral("night"), ThemeMode::system},
      {QStringLiteral(""), ThemeMode::system},     {QStringLiteral(" dark"), ThemeMode::system},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeThemeMode(c.stored), c.expected) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
  }
}

TEST(ThemeModeTest, StoreReadsAndFallsBackOnFailure) {
  auto storage = std::make_shared<MemorySecureStorage>();
  SecureThemeModeStore store(storage);
  EXPECT_EQ(runTask(store.read()), ThemeMode::system);
  // The literal key and value pin the persisted format: renaming either would lose the choice
  // saved by earlier runs.
  storage->values().insert(QStringLiteral("theme_mode"), QStringLiteral("dark"));
  EXPECT_EQ(runTask(store.read()), ThemeMode::dark);
  // "dark" is still in the storage here, so the system result comes from the failure path and not
  // from a missing value.
  storage->failWith(secure_storage_status::kLocked);
  EXPECT_EQ(runTask(store.read()), ThemeMode::system);
  storage->failWithOther();
  EXPECT_EQ(runTask(store.read()), ThemeMode::system);
}

TEST(ThemeModeTest, FailedWriteIsSwallowedAndTheModeStillChanges) {
  auto storage = std::make_shared<MemorySecureStorage>();
  // Only writes fail, and the single counted call below shows that the failed write is not
  // retried.
  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  ThemeModeController controller(ThemeMode::system, std::make_shared<SecureThemeModeStore>(storage));
  controller.setMode(ThemeMode::dark);
  drainEvents();
  EXPECT_EQ(controller.state().mode, ThemeMode::dark);
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 1);
  EXPECT_FALSE(storage->values().contains(QStringLiteral("theme_mode")));
}

TEST(ThemeModeTest, ToggleCyclesAndWritesEachChangeWithoutWaiting) {
  auto storage = std::make_shared<MemorySecureStorage>();
  // Writes are held: the mode must change at once, before any write completes.
  storage->hold(MemorySecureStorage::kWrite);
  ThemeModeController controller(ThemeMode::system, std::make_shared<SecureThemeModeStore>(storage));
  // The spy is attached before the first toggle so that no signal is missed.
  QSignalSpy changed(&controller, &ThemeModeController::stateChanged);

  controller.toggle();
  EXPECT_EQ(controller.state().mode, ThemeMode::light);
  controller.toggle();
  EXPECT_EQ(controller.state().mode, ThemeMode::dark);
  controller.toggle();
  EXPECT_EQ(controller.state().mode, ThemeMode::system);
  EXPECT_EQ(changed.count(), 3);
  // All three writes are pending together: a later change neither waits for an earlier write nor
  // replaces it.
  EXPECT_EQ(storage->waiting(), 3);

  storage->release();
  drainEvents();
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 3);
  // The third toggle came back to system, so the last write has to be the one that remains.
  EXPECT_EQ(storage->values().value(QStringLiteral("theme_mode")), QStringLiteral("system"));
}

TEST(ThemeModeTest, ChoosingTheCurrentModeWritesNothing) {
  auto storage = std::make_shared<MemorySecureStorage>();
  ThemeModeController controller(ThemeMode::light, std::make_shared<SecureThemeModeStore>(storage));
  QSignalSpy changed(&controller, &ThemeModeController::stateChanged);
  controller.setMode(ThemeMode::light);
  // Index 1 is light, the mode already in effect, so this takes the same early return as the call
  // above.
  controller.setModeIndex(1);
  controller.setModeIndex(7);  // not a mode: ignored
  drainEvents();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(storage->totalCalls(), 0);
}

TEST(ThemeModeTest, TheStoredModeIsTakenAtStartWithoutWritingItBack) {
  auto storage = std::make_shared<MemorySecureStorage>();
  ThemeModeController controller(ThemeMode::system, std::make_shared<SecureThemeModeStore>(storage));
  QSignalSpy changed(&controller, &ThemeModeController::stateChanged);
  controller.restore(ThemeMode::dark);
  drainEvents();
  EXPECT_EQ(controller.state().mode, ThemeMode::dark);
  // Restoring a different mode notifies listeners once, yet the storage sees no call at all.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(storage->totalCalls(), 0);

  // A choice made before a late read wins over it.
  ThemeModeController chosen(ThemeMode::system, std::make_shared<SecureThemeModeStore>(storage));
  // Marks the mode as changed, which makes the restore below a no-op although dark differs from
  // light.
  chosen.setMode(ThemeMode::light);
  chosen.restore(ThemeMode::dark);
  drainEvents();
  EXPECT_EQ(chosen.state().mode, ThemeMode::light);
  EXPECT_EQ(storage->values().value(QStringLiteral("theme_mode")), QStringLiteral("light"));
}

}  // namespace
}  // namespace lk
