// BackupAdminController against the fake NAS: the one posted load, failures that keep
// what was read, the writes' error texts and re-reads, and the NAS-switch guard.

#include <gtest/gtest.h>

#include "features/admin/backup/backup_admin_test_fixture.h"

namespace lk {
namespace {

using test::BackupAdminFixture;

class BackupAdminControllerTest : public BackupAdminFixture {
protected:
  // The backup controller now acts as a member of the NAS that is no administrator.
  void actAsMember() {
    const std::string member = nas.addUser("member@example.test", "Member", "member").id;
    // Swapping the client is enough: the controller asks for its repository at each call, so one
    // that is already loaded sends its next write as the member.
    client->close();
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(member).accessToken, timers);
  }
  // Every error value the state took, in order ("" for none).
  QStringList errorsWhile(const std::function<void()>& action) {
    QStringList seen;
    // Ends the connection when the helper returns, so a later state change cannot write to the
    // local list.
    QObject context;
    QObject::connect(backup.get(), &BackupAdminController::stateChanged, &context,
                     [&] { seen.append(backup->state().errorForQml()); });
    action();
    return seen;
  }
  // Requests add up over the whole test, so the expected counts include the first load's read.
  std::size_t gets(const std::string& path) { return nas.server().requests("GET", path).size(); }
};

TEST_F(BackupAdminControllerTest, LoadsOnceAfterCreationWithTheThreeReadsAtOnce) {
  withBackups([](fakes::BackupAdminNasState& st) {
    st.config["bucket"] = "b1";
    st.runs = nlohmann::ordered_json::array({{{"id", "r1"}, {"status", "ok"}}});
    st.staged = {{"staged", true}, {"generation", "g7"}};
  });
  // Held answers make the order visible: reads sent one after another would stop at one held
  // request, and the wait for three would fail.
  for (const std::string& path : {kConfig, kRuns, kRestore}) nas.server().setFault("GET", path, {.hold = true});
  backup = std::make_unique<BackupAdminController>(backupDeps());
  EXPECT_TRUE(backup->state().isLoading);
  EXPECT_EQ(nas.server().requests().size(), 0u) << "nothing before the loop turns";
  // All three are out before any has been answered.
  ASSERT_TRUE(test::waitUntil([&] {
    return nas.server().heldCount("GET", kConfig) + nas.server().heldCount("GET", kRuns) +
               nas.server().heldCount("GET", kRestore) ==
           3;
  }));
  for (const std::string& path : {kConfig, kRuns, kRestore}) {
    nas.server().clearFault("GET", path);
    nas.server().release("GET", path);
  }
  ASSERT_TRUE(test::waitUntil([&] { return !backup->state().isLoading; }));
  EXPECT_EQ(backup->state().config.bucket, QStringLiteral("b1"));
  ASSERT_EQ(backup->state().runs.size(), 1);
  EXPECT_TRUE(backup->state().stagedRestore.staged);
  EXPECT_EQ(backup->state().nasId, QStringLiteral("nas-a"));
  // Opening the screen again reads nothing.
  backup->screenOpened();
  // Gives a load started by mistake the chance to send its request before the count is checked.
  test::drainEvents();
  EXPECT_EQ(gets(kConfig), 1u);
}

TEST_F(BackupAdminControllerTest, AFailedLoadKeepsWhatWasReadWithItsText) {
  struct Case {
    const char* name;
    fakes::Fault fault;
    QString error;
  };
  // One case for each way load() turns a failure into text: the NAS's own message from an
  // ApiException, and the general text for a reply that cannot be parsed.
  const Case cases[] = {
      {"NAS refusal",
       {.status = 500, .body = R"({"error_code":"INTERNAL","message":"The NAS failed"})"},
       QStringLiteral("The NAS failed")},
      {"wrong JSON type",
       {.status = 200, .body = R"({"configured":"yes"})"},
       QStringLiteral("Could not load backup settings.")},
  };
  withBackups([](fakes::BackupAdminNasState& st) { st.config["bucket"] = "kept"; });
  BackupAdminController& c = loadedBackup();
  ASSERT_EQ(c.state().config.bucket, QStringLiteral("kept"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the configuration read fails; the runs and the staged restore still answer, and the
    // load counts as failed all the same.
    nas.server().setFault("GET", kConfig, k.fault);
    run(c.load());
    EXPECT_FALSE(c.state().isLoading);
    EXPECT_EQ(c.state().error, k.error);
    EXPECT_EQ(c.state().config.bucket, QStringLiteral("kept"));
    nas.server().clearFault("GET", kConfig);
  }
}

TEST_F(BackupAdminControllerTest, ReopeningAfterAFailedFirstLoadDoesNotLoadAgain) {
  nas.server().setFault("GET", kRuns, {.status = 500, .body = R"({"error_code":"INTERNAL","message":"down"})"});
  BackupAdminController& c = loadedBackup();
  EXPECT_EQ(c.state().error, QStringLiteral("down"));
  c.screenOpened();
  test::drainEvents();
  // The failed load recorded nas-a as its NAS, which is still the active one, so screenOpened()
  // returns early and the count stays at the first load's read.
  EXPECT_EQ(gets(kRuns), 1u);
}

TEST_F(BackupAdminControllerTest, PassphraseAndFolderRefusalsHaveTheirOwnTexts) {
  BackupAdminController& c = loadedBackup();
  actAsMember();
  EXPECT_FALSE(run(c.setDumpPassphrase(QStringLiteral("twelve chars!"))));
  EXPECT_EQ(c.state().error, QStringLiteral("Only the admin can set the backup passphrase."));
  // The folders' refusal is returned, never stored: the error above stays as it was.
  const std::optional<QString> refused = run(c.setBackupPaths(QStringLiteral("d1"), {QStringLiteral("/x")}));
  EXPECT_EQ(refused, QStringLiteral("Only the admin can choose backup folders."));
  // Holds because setBackupPaths neither clears the error first nor stores its refusal.
  EXPECT_EQ(c.state().error, QStringLiteral("Only the admin can set the backup passphrase."));
  // Another refusal shows the NAS's message.
  EXPECT_FALSE(run(c.saveS3Config({}, {}, {}, {}, {}, false)));
  EXPECT_EQ(c.state().error, QStringLiteral("Administrators only"));
}

TEST_F(BackupAdminControllerTest, WritesReReadAndStoreOnlyTheReRead) {
  BackupAdminController& c = loadedBackup();
  // Unset before the write, so a value afterwards can only have come from the re-read.
  EXPECT_FALSE(c.state().config.dumpPassphraseSetAt);
  // The leading space is part of the check: the text has 12 characters, and trimming would store
  // 11 and fail the comparison below.
  EXPECT_TRUE(run(c.setDumpPassphrase(QStringLiteral(" twelve char"))));
  EXPECT_TRUE(c.state().config.dumpPassphraseSetAt);
  std::string stored;
  withBackups([&](fakes::BackupAdminNasState& st) { stored = st.passphrase; });
  EXPECT_EQ(stored, " twelve char") << "sent as typed";

  EXPECT_TRUE(run(c.saveS3Config(QStringLiteral("ak"), QStringLiteral("bk"), QStringLiteral("e.test"),
                                 QStringLiteral("r"), QStringLiteral("sk"), true)));
  EXPECT_TRUE(c.state().config.configured);
  EXPECT_EQ(c.state().config.bucket, QStringLiteral("bk"));
  // Three reads: the first load, the passphrase write and the S3 write.
  EXPECT_EQ(gets(kConfig), 3u) << "each write read the configuration again";

  EXPECT_EQ(run(c.setBackupPaths(QStringLiteral("d1"), {QStringLiteral("/a")})), std::nullopt);
  ASSERT_TRUE(backupPathsOf(c.state().config.paths, QStringLiteral("d1")));

  run(c.clearS3Config());
  EXPECT_FALSE(c.state().config.configured);

  withBackups([](fakes::BackupAdminNasState& st) { st.staged = {{"staged", true}, {"generation", "g"}}; });
  // The staged restore was put on the NAS directly, so the controller must load it before the
  // cancellation has something to remove.
  run(c.load());
  ASSERT_TRUE(c.state().stagedRestore.staged);
  run(c.cancelStagedRestore());
  EXPECT_FALSE(c.state().stagedRestore.staged);
  EXPECT_FALSE(c.state().error);
}

TEST_F(BackupAdminControllerTest, TheSameErrorTwiceIsClearedBetween) {
  BackupAdminController& c = loadedBackup();
  // The code is not PERMISSION_DENIED, so the NAS's message is shown and not the passphrase text.
  nas.server().setFault("PUT", "/api/v1/admin/backup/passphrase",
                        {.status = 400, .body = R"({"error_code":"VALIDATION_X","message":"Refused"})"});
  const QStringList seen = errorsWhile([&] {
    run(c.setDumpPassphrase(QStringLiteral("123456789012")));
    run(c.setDumpPassphrase(QStringLiteral("123456789012")));
  });
  // The first write has no error to clear and emits only "Refused"; the second clears it, giving
  // "", and fails again. Without the clearing the second failure would leave an equal state and
  // emit nothing.
  EXPECT_EQ(seen, (QStringList{"Refused", "", "Refused"}));
}

TEST_F(BackupAdminControllerTest, AnotherActiveNasIsReadBeforeAnythingShows) {
  withBackups([](fakes::BackupAdminNasState& st) {
    st.config["endpoint"] = "a.example.test";
    st.config["configured"] = true;
  });
  BackupAdminController& c = loadedBackup();
  ASSERT_EQ(c.state().config.endpoint, QStringLiteral("a.example.test"));
  activeNas = QStringLiteral("nas-b");
  // The same fake server answers for both ids, so the changed endpoint is what tells a new read
  // from the old contents.
  withBackups([](fakes::BackupAdminNasState& st) { st.config["endpoint"] = "b.example.test"; });
  // Keeps the new read unanswered, so the state between the switch and the answer can be examined.
  nas.server().setFault("GET", kConfig, {.hold = true});
  c.screenOpened();
  // At once: nothing of NAS A, the placeholder until B's answer.
  EXPECT_TRUE(c.state().isLoading);
  EXPECT_EQ(c.state().config.endpoint, QString());
  EXPECT_FALSE(c.state().config.configured);
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kConfig) == 1; }));
  c.screenOpened();  // a second open joins the read under way
  nas.server().clearFault("GET", kConfig);
  nas.server().release("GET", kConfig);
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  EXPECT_EQ(c.state().config.endpoint, QStringLiteral("b.example.test"));
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-b"));
  // The first load and one read for nas-b: the second open found loadingNasId_ already equal to
  // the active NAS and started none.
  EXPECT_EQ(gets(kConfig), 2u);
}

TEST_F(BackupAdminControllerTest, AReadDroppedByASwitchAwayAndBackIsDoneAgain) {
  BackupAdminController& c = loadedBackup();
  nas.server().setFault("GET", kConfig, {.hold = true});
  // The state still names nas-a as read, and this second read is the one that gets dropped.
  c.requestLoad();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kConfig) == 1; }));
  // NAS B is made active while A's read is out: its answer is dropped.
  activeNas = QStringLiteral("nas-b");
  nas.server().clearFault("GET", kConfig);
  nas.server().release("GET", kConfig);
  // The state then holds no finished read of any NAS.
  EXPECT_TRUE(test::waitUntil([&] { return c.state().nasId.isEmpty(); }, 2000));
  // The dropped read stores none of its changes, the end of loading included, so the placeholder
  // stays.
  ASSERT_TRUE(c.state().isLoading);
  // Back on A, the screen opens: it must not wait on the dropped read for ever.
  activeNas = QStringLiteral("nas-a");
  // The cleared id matches no NAS, so this open starts a new read although nas-a was active
  // before.
  c.screenOpened();
  ASSERT_TRUE(test::waitUntil([&] { return !c.state().isLoading; }));
  EXPECT_EQ(c.state().nasId, QStringLiteral("nas-a"));
  // The first load, the dropped read and the one started by reopening.
  EXPECT_EQ(gets(kConfig), 3u);
}

TEST_F(BackupAdminControllerTest, GoingAwayMidLoadTouchesNothing) {
  nas.server().setFault("GET", kConfig, {.hold = true});
  backup = std::make_unique<BackupAdminController>(backupDeps());
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kConfig) == 1; }));
  // The load is suspended on the held configuration read here; its answer, released afterwards,
  // must find no coroutine that would touch the destroyed controller.
  backup.reset();
  nas.server().clearFault("GET", kConfig);
  nas.server().release("GET", kConfig);
  test::drainEvents();
  // The one request is the held one: nothing was sent again after the controller went.
  EXPECT_TRUE(test::waitUntil([&] { return gets(kConfig) == 1u; }));
}

}  // namespace
}  // namespace lk
