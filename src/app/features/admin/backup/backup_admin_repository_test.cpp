// The backup records as the strict readers take them, and the requests the backup
// operations send to the fake NAS (bodies in key order, omitted keys, encoded ids).

#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "features/admin/backup/backup_admin_test_fixture.h"
#include "features/settings/backup_admin_models.h"

namespace lk {
namespace {

using test::BackupAdminFixture;

// Keeps the map's iteration order, so comparing the result with a list checks the order of the
// drives as well as which ones are there.
QStringList keysOf(const BackupPathMap& map) {
  QStringList out;
  for (const auto& [id, folders] : map) out.append(id);
  return out;
}

// Missing and null fields read as defaults. A passphrase time that is text but no date reads as
// unset, while a number in its place throws (see RefusesWrongTypes).
TEST(BackupConfigReader, ReadsDefaultsOrderAndLenientTimes) {
  struct Case {
    const char* json;
    QStringList pathDrives;
    QStringList defaultDrives;
    bool passphraseSet;
  };
  const Case cases[] = {
      {R"({})", {}, {}, false},
      {R"({"paths":null,"default_paths":null,"dump_passphrase_set_at":null})", {}, {}, false},
      {R"({"dump_passphrase_set_at":"not a date"})", {}, {}, false},
      {R"({"dump_passphrase_set_at":"2025-03-05T10:00:00Z"})", {}, {}, true},
      // The NAS's drive order, not the sorted one.
      {R"({"paths":{"zeta":["/z"],"alpha":null},"default_paths":{"m":[],"b":["/b"]}})",
       {"zeta", "alpha"},
       {"m", "b"},
       false},
  };
  // None of the documents has a "configured" key, so the flag must stay false in each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const BackupS3Config config = BackupS3Config::fromJsonText(QByteArray(c.json));
    EXPECT_EQ(keysOf(config.paths), c.pathDrives);
    EXPECT_EQ(keysOf(config.defaultPaths), c.defaultDrives);
    EXPECT_EQ(config.dumpPassphraseSetAt.has_value(), c.passphraseSet);
    EXPECT_FALSE(config.configured);
  }
  // A drive whose folder list is null stays in the map with an empty list. The lookup gives a
  // pointer, so presence is asserted before the pointer is dereferenced. Folders keep their order
  // too: "/z" comes before "/y".
  const BackupS3Config config = BackupS3Config::fromJsonText(R"({"paths":{"zeta":["/z","/y"],"alpha":null}})");
  ASSERT_TRUE(backupPathsOf(config.paths, QStringLiteral("alpha")));
  EXPECT_TRUE(backupPathsOf(config.paths, QStringLiteral("alpha"))->isEmpty());
  EXPECT_EQ(*backupPathsOf(config.paths, QStringLiteral("zeta")), (QStringList{"/z", "/y"}));
}

// Each document breaks one rule, and all of them must end in the same exception type, text that is
// not JSON included. A null list for a drive is accepted by the test above, but a null inside a
// list is refused here.
TEST(BackupConfigReader, RefusesWrongTypes) {
  for (const char* json :
       {R"([])", R"({"configured":"yes"})", R"({"endpoint":3})", R"({"paths":[]})", R"({"paths":{"d":"/x"}})",
        R"({"paths":{"d":[3]}})", R"({"default_paths":{"d":[null]}})", R"({"dump_passphrase_set_at":5})",
        R"({"use_ssl":1})", R"({"needs_full_disk_access":"no"})", "not json"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(BackupS3Config::fromJsonText(QByteArray(json)), JsonFormatError);
  }
}

TEST(BackupRunReader, ReadsDefaultsAndTruncatesCounts) {
  const AdminBackupRun empty = AdminBackupRun::fromJson(QJsonObject());
  EXPECT_EQ(empty.status, QStringLiteral("running"));
  EXPECT_EQ(empty.filesCopied, 0);
  EXPECT_FALSE(empty.error);
  // A null status takes the same default as a missing one, and 3.7 files are cut to 3, not rounded
  // to 4.
  const QJsonObject json =
      json_read::parse(R"({"status":null,"files_copied":3.7,"files_skipped":2,"error":"x"})").toObject();
  const AdminBackupRun run = AdminBackupRun::fromJson(json);
  EXPECT_EQ(run.status, QStringLiteral("running"));
  EXPECT_EQ(run.filesCopied, 3);
  EXPECT_EQ(run.filesSkipped, 2);
  EXPECT_EQ(run.error, QStringLiteral("x"));
  // Leniency stops at the type: "3" as text is no count, and false is not taken as "no error".
  for (const char* bad : {R"({"files_copied":"3"})", R"({"status":1})", R"({"error":false})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AdminBackupRun::fromJson(json_read::parse(bad).toObject()), JsonFormatError);
  }
  // An unreadable time costs only stagedAt; the staged flag beside it is still read.
  const StagedRestoreStatus staged =
      StagedRestoreStatus::fromJson(json_read::parse(R"({"staged":true,"staged_at":"soon"})").toObject());
  EXPECT_TRUE(staged.staged);
  EXPECT_FALSE(staged.stagedAt);
  EXPECT_EQ(staged.generation, QString());
}

class BackupRepositoryTest : public BackupAdminFixture {};

TEST_F(BackupRepositoryTest, SetBackupConfigSendsAllSixKeysInOrder) {
  auto repo = repository();
  // Blank keys go as empty texts (the NAS keeps its own).
  withBackups([](fakes::BackupAdminNasState& st) {
    st.accessKey = "kept-access";
    st.secretKey = "kept-secret";
  });
  // The arguments run in another order than the body. The bucket goes second here and the two
  // blank keys stand first and fifth, while the body puts both keys last.
  const BackupS3Config config =
      run(repo->setBackupConfig(QString(), QStringLiteral("bucket"), QStringLiteral("s3.example.test"),
                                QStringLiteral("eu-west-1"), QString(), true));
  EXPECT_TRUE(config.configured);
  EXPECT_EQ(config.bucket, QStringLiteral("bucket"));
  const auto sent = calls("PUT", kConfig);
  // Asserted rather than expected, since the lines below index into the list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bodyKeys,
            (std::vector<std::string>{"endpoint", "bucket", "region", "use_ssl", "access_key", "secret_key"}));
  EXPECT_EQ(sent[0].body["access_key"], "");
  EXPECT_EQ(sent[0].body["secret_key"], "");
  EXPECT_EQ(sent[0].body["use_ssl"], true);
}

TEST_F(BackupRepositoryTest, StageRestoreBodyOmitsEmptyPathAndMapping) {
  struct Case {
    const char* name;
    QString targetPath;
    // No mapping and an empty mapping are different values here, yet both must leave
    // "drive_mapping" out of the body.
    std::optional<QList<QPair<QString, QString>>> mapping;
    std::vector<std::string> keys;
  };
  const QList<QPair<QString, QString>> pins = {{QStringLiteral("d-1"), QStringLiteral("/mnt/a")}};
  // The case with pins must stay first: the check after the loop reads the earliest request to
  // find its mapping.
  const Case cases[] = {
      {"local with pins",
       QStringLiteral("/mnt/usb"),
       pins,
       {"confirm", "otp", "target_kind", "target_path", "generation", "drive_mapping"}},
      {"no path, empty mapping",
       QString(),
       QList<QPair<QString, QString>>{},
       {"confirm", "otp", "target_kind", "generation"}},
      {"no mapping",
       QStringLiteral("/mnt/usb"),
       std::nullopt,
       {"confirm", "otp", "target_kind", "target_path", "generation"}},
  };
  auto repo = repository();
  withBackups([](fakes::BackupAdminNasState& st) {
    st.runs = nlohmann::ordered_json::array({{{"generation", "g1"}, {"status", "ok"}}});
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code is set anew before each call, so no case depends on what the previous one left of
    // it. INT64_MAX keeps the expiry out of the clock's reach.
    withBackups([](fakes::BackupAdminNasState& st) {
      st.otp = "123456";
      st.otpExpiresAt = INT64_MAX;
    });
    const BackupRestoreStaged staged = run(repo->stageRestore(c.mapping, QStringLiteral("g1"), QStringLiteral("123456"),
                                                              QStringLiteral("local"), c.targetPath));
    EXPECT_EQ(staged.generation, QStringLiteral("g1"));
    // The fake's call list grows over the loop, so the last entry is this case's request.
    const auto sent = calls("POST", kRestore);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().bodyKeys, c.keys);
    EXPECT_EQ(sent.back().body["confirm"], "RESTORE");
  }
  EXPECT_EQ(calls("POST", kRestore).front().body["drive_mapping"], (nlohmann::ordered_json{{"d-1", "/mnt/a"}}));
}

// The slash and the question mark would end the segment or start a query if sent raw, so "a/b?c"
// must arrive as a%2Fb%3Fc. An empty folder list is sent as [], not left out.
TEST_F(BackupRepositoryTest, DriveIdsGoAsOneEncodedSegment) {
  auto repo = repository();
  const QStringList kept = run(repo->setBackupPaths(QStringLiteral("a/b?c"), {}));
  EXPECT_TRUE(kept.isEmpty());
  const auto sent = calls("PUT", "/api/v1/admin/backup/paths/a%2Fb%3Fc");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["paths"], nlohmann::ordered_json::array());
  // Encoding cannot help these ids: an empty one leaves no segment, and "." and ".." are dot
  // segments that URL handling may resolve away. They must fail with ApiException instead.
  for (const char* id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(run(repo->setBackupPaths(QString::fromLatin1(id), {QStringLiteral("/x")})), ApiException);
  }
}

TEST_F(BackupRepositoryTest, ReadsRunsAndRefusesAMalformedList) {
  auto repo = repository();
  // Null stands for no runs and gives an empty list; the object at the end of this test is
  // refused.
  withBackups([](fakes::BackupAdminNasState& st) { st.runs = nullptr; });
  EXPECT_TRUE(run(repo->getBackupRuns()).isEmpty());
  withBackups([](fakes::BackupAdminNasState& st) {
    // Each inner brace list of text-keyed pairs becomes a JSON object, and array() keeps the outer
    // list an array.
    st.runs = nlohmann::ordered_json::array({{{"id", "r1"}, {"files_copied", 3.7}}, {{"id", "r2"}}});
  });
  const QList<AdminBackupRun> runs = run(repo->getBackupRuns());
  ASSERT_EQ(runs.size(), 2);
  EXPECT_EQ(runs[0].filesCopied, 3);
  EXPECT_EQ(runs[1].id, QStringLiteral("r2"));
  withBackups([](fakes::BackupAdminNasState& st) { st.runs = nlohmann::ordered_json{{"runs", 1}}; });
  EXPECT_THROW(run(repo->getBackupRuns()), JsonFormatError);
}

TEST_F(BackupRepositoryTest, SettingsControllerForwardsRestoreCallsAndTheirErrors) {
  SettingsController& settings = loaded();
  // A copy, not a reference, so that the comparison at the end sees any change the two calls made.
  const SettingsState before = settings.state();
  run(settings.requestDeviceResetOtp());
  std::string code;
  withBackups([&](fakes::BackupAdminNasState& st) { code = st.otp; });
  EXPECT_EQ(code.size(), 6u);
  // The error must reach the caller as an exception and leave the settings state as it was.
  // ADD_FAILURE records the missing throw without throwing itself, so the handler does not hide
  // it.
  try {
    run(settings.stageRestore(std::nullopt, QStringLiteral("g-none"), QStringLiteral("000000"), QStringLiteral("local"),
                              QStringLiteral("/mnt")));
    ADD_FAILURE() << "a wrong code was taken";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("VALIDATION_OTP_INVALID"));
  }
  EXPECT_EQ(settings.state(), before);
}

}  // namespace
}  // namespace lk
