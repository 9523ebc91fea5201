// The settings module: one repository until the main client is replaced.

#include "features/settings/settings_module.h"

#include <gtest/gtest.h>

#include "features/settings/settings_repository.h"

namespace lk {
namespace {

TEST(SettingsModule, ANewRepositoryPerMainClient) {
  std::function<void()> clientReplaced;
  QObject* watcher = nullptr;
  // The remaining dependencies stay empty, since this test doesn't ask for the controller.
  SettingsModule module(SettingsDeps{
      .mainClient = [] { return std::shared_ptr<HttpClient>(); },
      .sessionClient = [](const QString&) { return std::shared_ptr<HttpClient>(); },
      .watchMainClient =
          [&](QObject* context, std::function<void()> changed) {
            watcher = context;
            clientReplaced = std::move(changed);
          },
  });
  ASSERT_TRUE(clientReplaced);
  ASSERT_TRUE(watcher);
  // Both client providers return null, which is fine here: building a repository doesn't ask for a
  // client.
  const std::shared_ptr<SettingsRepository> first = module.settingsRepository();
  EXPECT_EQ(module.settingsRepository(), first);
  clientReplaced();
  const std::shared_ptr<SettingsRepository> second = module.settingsRepository();
  // The old repository is still held by the test, so the new one can't reuse its address and the
  // comparison is meaningful.
  EXPECT_NE(second, first);
  EXPECT_EQ(module.settingsRepository(), second);
}

}  // namespace
}  // namespace lk
