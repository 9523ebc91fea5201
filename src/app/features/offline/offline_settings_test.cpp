/*
 * Checks the settings from stored text up to the controller, over an in-memory secure storage that
 * can be told to fail or to hold its calls. The store tests put raw JSON under the key and read it
 * through the real decoder. The controller test holds the first read open to show that an update
 * waits for it, then makes a write fail.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/storage/memory_secure_storage.h"
#include "core/storage/secure_storage.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_settings_store.h"
#include "support/test_support.h"

namespace lk {
namespace {

constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMiB = qint64(1) << 20;

// What is stored under "offline_settings" reads as: a missing key its default, an
// unreadable text or a wrong type both defaults.
TEST(OfflineSettingsStore, ReadsTheStoredFormOrTheDefaults) {
  struct Case {
    const char* stored;  // null: nothing stored
    qint64 budget;
    qint64 limit;
  };
  // The expected pairs show how far one bad value reaches: a missing limit leaves the 1 GiB budget
  // in force, but a limit of "lots" turns that same budget back into 5 GiB. A fraction such as 1.5
  // counts as a wrong type.
  const Case cases[] = {
      {R"({"budgetBytes":1073741824})", kGiB, 25 * kMiB},
      {R"({"meteredUploadLimitBytes":10485760})", 5 * kGiB, 10 * kMiB},
      {R"({"budgetBytes":21474836480,"meteredUploadLimitBytes":5242880})", 20 * kGiB, 5 * kMiB},
      {R"({"budgetBytes":null})", 5 * kGiB, 25 * kMiB},
      {"{not json", 5 * kGiB, 25 * kMiB},
      {R"({"budgetBytes":1073741824,"meteredUploadLimitBytes":"lots"})", 5 * kGiB, 25 * kMiB},
      {R"({"budgetBytes":1.5})", 5 * kGiB, 25 * kMiB},
      {R"([1073741824])", 5 * kGiB, 25 * kMiB},
      {nullptr, 5 * kGiB, 25 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(nothing)");
    auto storage = std::make_shared<MemorySecureStorage>();
    if (c.stored) storage->values().insert(QStringLiteral("offline_settings"), QString::fromUtf8(c.stored));
    SecureOfflineSettingsStore store(storage);
    const OfflineSettings read = test::runTask(store.read());
    EXPECT_EQ(read.budgetBytes, c.budget);
    EXPECT_EQ(read.meteredUploadLimitBytes, c.limit);
  }
}

TEST(OfflineSettingsStore, ARefusedKeychainReadsAsTheDefaultsAndAWriteRoundTrips) {
  auto storage = std::make_shared<MemorySecureStorage>();
  // The stored budget differs from the default, so a read that got through despite the failure
  // would show.
  storage->values().insert(QStringLiteral("offline_settings"), QStringLiteral(R"({"budgetBytes":1073741824})"));
  storage->failWith(-128, MemorySecureStorage::kRead);
  SecureOfflineSettingsStore store(storage);
  EXPECT_EQ(test::runTask(store.read()), OfflineSettings());
  storage->clearFailure();
  // The store takes values that the card does not offer, such as 3 GiB, without rounding them: 3 *
  // 2^30 is the 3221225472 expected below.
  test::runTask(store.write(OfflineSettings{3 * kGiB, 100 * kMiB}));
  EXPECT_EQ(storage->values().value(QStringLiteral("offline_settings")),
            QStringLiteral(R"({"budgetBytes":3221225472,"meteredUploadLimitBytes":104857600})"));
  EXPECT_EQ(test::runTask(store.read()), (OfflineSettings{3 * kGiB, 100 * kMiB}));
}

// The controller starts with the defaults, takes the stored values once loaded; an
// update waits for that load, keeps what it is not given, and a failed write reaches
// its caller.
TEST(OfflineSettingsController, UpdateWaitsForTheFirstLoadAndKeepsTheOtherValue) {
  auto storage = std::make_shared<MemorySecureStorage>();
  storage->values().insert(QStringLiteral("offline_settings"), QStringLiteral(R"({"budgetBytes":1073741824})"));
  // Must come before the controller is made, because its constructor starts the read.
  storage->hold(MemorySecureStorage::kRead);
  OfflineSettingsController settings(std::make_shared<SecureOfflineSettingsStore>(storage));
  EXPECT_EQ(settings.state(), OfflineSettings());
  QCoro::Task<void> update = settings.update(std::nullopt, 100 * kMiB);
  test::drainEvents();
  // The update is still waiting for the held read. A write at this point would carry the default 5
  // GiB over the stored 1 GiB.
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 0);
  storage->release();
  test::runTask(std::move(update));
  EXPECT_EQ(settings.state(), (OfflineSettings{kGiB, 100 * kMiB}));
  EXPECT_EQ(decodeOfflineSettings(storage->values().value(QStringLiteral("offline_settings"))),
            (OfflineSettings{kGiB, 100 * kMiB}));

  storage->failWith(-128, MemorySecureStorage::kWrite);
  EXPECT_THROW(test::runTask(settings.update(2 * kGiB)), SecureStorageError);
}

}  // namespace
}  // namespace lk
