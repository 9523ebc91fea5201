/*
 * Checks the per-user folder names, the gate that per-user paths wait for, and the registry file.
 * The gate tests finish promises by hand and watch through test::Started whether the coroutine has
 * completed. The registry tests share a fixture with a temporary folder and a virtual clock, so
 * that expected times can be computed and file contents compared byte for byte.
 */
#include "core/identity/users_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPromise>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/file_size_limit.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A missing file and an empty one both give empty bytes, so tests that care about the difference
// ask QFile::exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this helper only: a failed open marks the test as failed, but the
// calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(UserNamespaceLayout, SlugIsStableShortAndHidesTheId) {
  const QString slug = UserNamespace::slugFor("user-123");
  EXPECT_EQ(slug, UserNamespace::slugFor("user-123"));
  // Two characters for "u-" and 16 hex digits.
  EXPECT_EQ(slug.size(), 18);
  EXPECT_TRUE(QRegularExpression("^u-[0-9a-f]{16}$").match(slug).hasMatch()) << slug.toStdString();
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(UserNamespace::slugFor("abc"), "u-ba7816bf8f01cfea");
  EXPECT_NE(UserNamespace::slugFor("user-124"), slug);

  UserNamespace ns("/support");
  EXPECT_EQ(ns.rootDir(), "/support/larkspen-users");
  EXPECT_EQ(ns.dirForUid("abc"), "/support/larkspen-users/u-ba7816bf8f01cfea");
  EXPECT_FALSE(ns.dirForUid("user-123").contains("user-123"));
}

TEST(UserNamespaceGate, PerUserRootWaitsForTheGateSeenAtTheCall) {
  UserNamespace ns("/support");
  QPromise<void> gate;
  gate.start();
  ns.gateOn(gate.future());

  // No user bound: the plain folder at once, whatever the gate.
  test::Started<QString> unbound(ns.currentAppSupportRoot());
  ASSERT_TRUE(unbound.done());
  EXPECT_EQ(unbound.result(), "/support");

  ns.setCurrentUid("abc");
  test::Started<QString> bound(ns.currentAppSupportRoot());
  // Pending events run first, so a coroutine that wrongly ignored the gate would have had its
  // chance to finish.
  test::drainEvents();
  EXPECT_FALSE(bound.done());
  // A later bootstrap installs a new gate; the caller keeps waiting for its own.
  QPromise<void> later;
  later.start();
  ns.gateOn(later.future());
  // Only the first gate finishes while the later one is still open, so completion shows that the
  // call kept the gate it took at the start.
  gate.finish();
  ASSERT_TRUE(test::waitUntil([&] { return bound.done(); }));
  EXPECT_EQ(bound.result(), "/support/larkspen-users/u-ba7816bf8f01cfea");
  later.finish();
}

TEST(UserNamespaceGate, FailedGateStillResolves) {
  UserNamespace ns("/support");
  ns.setCurrentUid("abc");
  QPromise<void> gate;
  gate.start();
  ns.gateOn(gate.future());
  test::Started<QString> bound(ns.currentAppSupportRoot());
  // gateOn turns this exception into a normal completion, so the waiting coroutine goes on to
  // return the folder.
  gate.setException(std::make_exception_ptr(std::runtime_error("bootstrap failed")));
  gate.finish();
  ASSERT_TRUE(test::waitUntil([&] { return bound.done(); }));
  EXPECT_EQ(bound.result(), ns.dirForUid("abc"));
}

// The member order matters: ns needs temp's path, and registry holds references to ns and clock,
// so both must be built before it and destroyed after it.
struct Registry : ::testing::Test {
  test::TempDir temp;
  UserNamespace ns{temp.path() + "/support"};
  // The 89 milliseconds must come out as ".089", which tests the zero padding.
  test::VirtualTimerSource clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC)};
  UsersRegistry registry{ns, clock};

  QJsonObject fileObject() const { return QJsonDocument::fromJson(readAll(registry.filePath())).object(); }
};

TEST_F(Registry, RecordSeenCreatesTheRootAndWritesCompactLocalTime) {
  ASSERT_FALSE(QDir(ns.rootDir()).exists());
  registry.recordSeen("alice");
  const QString slug = UserNamespace::slugFor("alice");
  const QByteArray bytes = readAll(registry.filePath());
  EXPECT_FALSE(bytes.contains('\n')) << "written compactly";
  const QJsonObject entry = fileObject().value(slug).toObject();
  EXPECT_EQ(entry.value("uid").toString(), "alice");
  const QString expected = clock.now().toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
  EXPECT_EQ(entry.value("lastSeenAt").toString(), expected);
  // Only the milliseconds are fixed in the pattern, because the date, hour and minute depend on
  // the zone of the machine running the test.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.089$)").match(expected).hasMatch());

  clock.advance(60'000);
  registry.recordSeen("bob");
  // alice is recorded again a minute later: there must still be two entries, hers with the newer
  // time.
  registry.recordSeen("alice");
  const auto all = registry.all();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all.value(slug).value("lastSeenAt").toString(),
            clock.now().toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Nothing but the registry is left in the root (the temporary file was renamed).
  EXPECT_EQ(QDir(ns.rootDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"users.json"});
}

TEST_F(Registry, UnreadableRegistryReadsEmptyAndIsReplaced) {
  ASSERT_TRUE(QDir().mkpath(ns.rootDir()));
  // An array, broken JSON, bytes that are not UTF-8 and an empty file. Each must read as empty and
  // then be replaced by a registry holding alice alone.
  for (const QByteArray& bad : {QByteArray("[1,2]"), QByteArray("{broken"), QByteArray("\xff\xfe"), QByteArray()}) {
    writeAll(registry.filePath(), bad);
    EXPECT_TRUE(registry.all().isEmpty()) << bad.toStdString();
    registry.recordSeen("alice");
    EXPECT_EQ(registry.all().keys(), QStringList{UserNamespace::slugFor("alice")});
  }
  // A leftover temporary file beside it is ignored.
  writeAll(registry.filePath() + ".tmp123", "{\"u-0000000000000000\":{}}");
  EXPECT_EQ(registry.all().size(), 1);
}

TEST_F(Registry, ForgetSlugRewritesOrDeletesOnlyWhenSomethingWasRemoved) {
  registry.recordSeen("alice");
  registry.recordSeen("bob");
  const QByteArray before = readAll(registry.filePath());
  registry.forgetSlug("u-ffffffffffffffff");
  EXPECT_EQ(readAll(registry.filePath()), before);

  registry.forgetSlug(UserNamespace::slugFor("bob"));
  EXPECT_EQ(registry.all().keys(), QStringList{UserNamespace::slugFor("alice")});
  registry.forgetSlug(UserNamespace::slugFor("alice"));
  EXPECT_FALSE(QFile::exists(registry.filePath()));
  // The file is gone by now, so load() gives an empty object and forgetSlug returns without trying
  // to delete again.
  EXPECT_NO_THROW(registry.forgetSlug(UserNamespace::slugFor("alice")));
}

TEST_F(Registry, WriteFailureReachesTheCaller) {
  // The namespace root's place is taken by a file: nothing can be written there.
  ASSERT_TRUE(QDir().mkpath(ns.appSupportDir()));
  writeAll(ns.rootDir(), "not a folder");
  // mkpath cannot make a folder where a file stands, so store() throws before it writes anything.
  EXPECT_THROW(registry.recordSeen("bob"), std::runtime_error);
  EXPECT_TRUE(registry.all().isEmpty());
  EXPECT_EQ(readAll(ns.rootDir()), "not a folder");
}

// The registry is private to the user, and a write that breaks half-way leaves the
// previous registry whole.
TEST_F(Registry, WritesArePrivateAndAllOrNothing) {
  registry.recordSeen("alice");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(registry.filePath()).constData(), &info), 0);
  // The mask leaves the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const QByteArray before = readAll(registry.filePath());
  {
    // The limit is the present file size. An entry for bob makes the registry larger, so the write
    // fails part-way; the block ends the limit's lifetime before the checks below.
    const test::FileSizeLimit limit(before.size());
    EXPECT_THROW(registry.recordSeen("bob"), std::runtime_error);
  }
  EXPECT_EQ(readAll(registry.filePath()), before);
  // The failed write must not leave its temporary file behind either.
  EXPECT_EQ(QDir(ns.rootDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"users.json"});
}

}  // namespace
}  // namespace lk
