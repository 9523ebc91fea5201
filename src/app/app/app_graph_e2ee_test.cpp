// The graph's encryption: one session behind the file browser's view and the seams
// sign-in, the encrypted-folder prompt and the encrypted save call.
#include <gtest/gtest.h>

#include "app/app_graph_nas_test_fixture.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_files_encryption.h"
#include "features/e2ee/e2ee_session.h"
#include "features/files/files_encryption.h"
#include "fakes/e2ee_routes.h"

namespace lk {
namespace {

// The fixture of a NAS that is signed in to and active but holds no key record yet, which is where
// encryption set-up begins.
class AppGraphE2eeTest : public test::AppGraphNasFixture {
protected:
  AppGraphE2eeTest() : AppGraphNasFixture("nas-e2ee-1") {}

  // The tokens are stored before configure(), so the first requests on the new connection already
  // find them.
  void SetUp() override {
    fakes::installE2eeRoutes(*nas_);
    const std::string user = nas_->addUser("owner@example.test", "Owner", "admin").id;
    const auto pair = nas_->signIn(user);
    run(graph_->nasTokenStore()->save(QString::fromStdString(deviceId_), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    run(graph_->connectionManager().configure(profile()));
  }
};

TEST_F(AppGraphE2eeTest, TheBrowserAndTheSeamsFollowTheOneSession) {
  AppSeams& seams = graph_->seams();
  ASSERT_TRUE(seams.e2eeHasKeys && seams.lockEncryptionSession && seams.e2eeDownloadAndDecrypt);
  // Asks the NAS, not the session: false here means that no key record exists, which is different
  // from a session that is merely locked.
  EXPECT_FALSE(run(seams.e2eeHasKeys()));
  FilesEncryption& browser = graph_->files().filesEncryption();
  EXPECT_NE(dynamic_cast<E2eeFilesEncryption*>(&browser), nullptr);
  // Expected to reach 2: once when commitSetup() unlocks the session and once when the seam locks
  // it.
  int changes = 0;
  QObject::connect(&browser, &FilesEncryption::unlockedChanged, [&changes] { ++changes; });

  E2eeSessionController& session = graph_->e2ee().e2eeSession();
  const E2eePendingSetup pending = run(session.prepareSetup(QStringLiteral("correct horse")));
  run(session.commitSetup(pending, false));
  EXPECT_TRUE(run(seams.e2eeHasKeys()));
  EXPECT_TRUE(browser.unlocked());
  // Sign-in's lock (sign-out, another NAS) reaches the same session.
  seams.lockEncryptionSession();
  EXPECT_FALSE(session.unlocked());
  EXPECT_FALSE(browser.unlocked());
  EXPECT_EQ(changes, 2);

  EXPECT_EQ(seams.e2eeFileErrorMessage(std::make_exception_ptr(E2eeNotSetUpException())),
            QStringLiteral("Encryption has not been set up yet."));
  // An error the texts do not know gets the general sentence, and its own message, "x", is not
  // shown to the user.
  EXPECT_EQ(seams.e2eeErrorMessage(std::make_exception_ptr(std::runtime_error("x"))),
            QStringLiteral("Something went wrong. Check your connection and try again."));
}

}  // namespace
}  // namespace lk
