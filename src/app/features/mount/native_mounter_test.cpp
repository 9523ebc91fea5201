/*
 * Tests mounting a WebDAV share through the gio command line, and the process runner underneath.
 * The GvfsMounter tests put a RecordingRunner in place of real processes: a test plants canned
 * replies or time-outs, drives the mounter with test::runTask, then checks results, error texts
 * and recorded command lines. findWebdavMountPath and redactToken are tested directly as plain
 * functions. The SystemProcessRunner tests start real programs such as sh, cat and printf, so they
 * need a Unix system.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include "features/mount/native_mounter.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

struct RecordedRun {
  QString program;
  QStringList arguments;
  std::optional<QString> standardInput;
};

// Answers each program + first two arguments with a canned result and records calls.
class RecordingRunner final : public ProcessRunner {
public:
  // Records the call before answering, so a run that times out is listed in runs as well. The body
  // is a coroutine, so the time-out reaches the caller when it awaits the task, not at the call
  // itself.
  QCoro::Task<ProcessRunResult> run(QString program, QStringList arguments,
                                    std::optional<QString> standardInput) override {
    runs.push_back({program, arguments, standardInput});
    // Only the first two arguments count: gio mount -u URI has the key "gio mount -u" whatever the
    // URI is, while gio mount URI carries the URI in its key.
    const QString key = (QStringList{program} + arguments.mid(0, 2)).join(QLatin1Char(' '));
    if (hung.contains(key)) throw ProcessTimedOut(program, SystemProcessRunner::kTimeLimitMs);
    // A command without a planted answer gets a default result, which the mounter takes as
    // success; several tests rely on this for gio mount.
    co_return answers.value(key, ProcessRunResult{});
  }
  QHash<QString, ProcessRunResult> answers;
  QSet<QString> hung;  // keys that run past the time limit
  std::vector<RecordedRun> runs;
};

const QString kToken = QStringLiteral("s3cr\"et\\tok");
const QString kUri = QStringLiteral("dav://127.0.0.1:7070/webdav/");

QString listing(const QString& uri) {
  return QStringLiteral("Drive(0): Disk\n  Type: GProxyDrive\nMount(0): larkspen on 127.0.0.1 -> ") + uri +
         QStringLiteral("\n  Type: GDaemonMount\n");
}

// The mount takes three runs in order: gio mount, gio mount -l to find the mount, and gio info for
// its local path. The requested http address becomes dav, but the result carries the URI as
// listed, here with larkspen@ in it, and gio info is asked about that form.
TEST(GvfsMounterTest, MountsThroughPromptsAndNeverPassesTheToken) {
  RecordingRunner runner;
  runner.answers[QStringLiteral("gio mount -l")] = {
      0, listing(QStringLiteral("dav://larkspen@127.0.0.1:7070/webdav/")), {}};
  runner.answers[QStringLiteral("gio info dav://larkspen@127.0.0.1:7070/webdav/")] = {
      0, QStringLiteral("display name: webdav\nlocal path: /run/user/1000/gvfs/dav:host=127.0.0.1,port=7070\n"), {}};
  GvfsMounter mounter(runner);
  const MountResult result =
      test::runTask(mounter.mount(MountRequest{QStringLiteral("http://127.0.0.1:7070/webdav/")}, kToken));
  EXPECT_EQ(result.mountPoint, QStringLiteral("dav://larkspen@127.0.0.1:7070/webdav/"));
  EXPECT_EQ(result.shownPath, QStringLiteral("/run/user/1000/gvfs/dav:host=127.0.0.1,port=7070"));
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[0].program, QStringLiteral("gio"));
  EXPECT_EQ(runner.runs[0].arguments, (QStringList{QStringLiteral("mount"), kUri}));
  EXPECT_EQ(runner.runs[0].standardInput, QStringLiteral("larkspen\n") + kToken + QStringLiteral("\n"));
  EXPECT_EQ(runner.runs[1].arguments, (QStringList{QStringLiteral("mount"), QStringLiteral("-l")}));
  for (const RecordedRun& run : runner.runs) {
    EXPECT_FALSE(run.arguments.join(QLatin1Char(' ')).contains(QStringLiteral("s3cr")));
  }
  for (std::size_t i = 1; i < runner.runs.size(); ++i) EXPECT_FALSE(runner.runs[i].standardInput.has_value());
}

// https turns into davs with host, port and path kept. The gio info reply has no local path line,
// so the URI itself becomes the shown path.
TEST(GvfsMounterTest, HttpsMountsOverDavsAndWithoutFuseShowsTheUri) {
  RecordingRunner runner;
  const QString uri = QStringLiteral("davs://nas.local:8443/webdav/");
  runner.answers[QStringLiteral("gio mount -l")] = {0, listing(uri), {}};
  runner.answers[QStringLiteral("gio info ") + uri] = {0, QStringLiteral("display name: webdav\n"), {}};
  GvfsMounter mounter(runner);
  const MountResult result =
      test::runTask(mounter.mount(MountRequest{QStringLiteral("https://nas.local:8443/webdav/")}, kToken));
  EXPECT_EQ(runner.runs[0].arguments, (QStringList{QStringLiteral("mount"), uri}));
  EXPECT_EQ(result.mountPoint, uri);
  EXPECT_EQ(result.shownPath, uri);
}

// The token is sent as one input line, so a line feed, a carriage return or a NUL in it must be
// refused before any process starts; the empty runs list proves that not even gio mount was tried.
TEST(GvfsMounterTest, TokenThatBreaksThePromptLineRunsNothing) {
  for (const QString& token : {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QStringLiteral("a") + QChar(0) + "b"}) {
    RecordingRunner runner;
    GvfsMounter mounter(runner);
    EXPECT_THROW(test::runTask(mounter.mount(MountRequest{QStringLiteral("http://127.0.0.1:7070/webdav/")}, token)),
                 MountException);
    EXPECT_TRUE(runner.runs.empty());
  }
}

// Returns the message of the MountException, or a marker text when the mount succeeds, so a
// missing failure shows up as a plain mismatch.
QString mountFailure(RecordingRunner& runner, const QString& token) {
  GvfsMounter mounter(runner);
  try {
    test::runTask(mounter.mount(MountRequest{QStringLiteral("http://127.0.0.1:7070/webdav/")}, token));
  } catch (const MountException& error) {
    return error.message();
  }
  return QStringLiteral("<no failure>");
}

TEST(GvfsMounterTest, FailuresRedactTheTokenAndReportAMissingMount) {
  RecordingRunner runner;
  runner.answers[QStringLiteral("gio mount ") + kUri] = {2, {}, QStringLiteral("gio: bad password ") + kToken + "!"};
  EXPECT_EQ(mountFailure(runner, kToken), QStringLiteral("mount failed: gio: bad password [REDACTED]!"));

  RecordingRunner missing;
  missing.answers[QStringLiteral("gio mount -l")] = {0, listing(QStringLiteral("dav://127.0.0.1:7070/other/")), {}};
  EXPECT_EQ(mountFailure(missing, kToken), QStringLiteral("The drive did not appear after mounting."));
}

TEST(GvfsMounterTest, FailuresKeepGiosOwnLineAndAHungGioIsAFailure) {
  RecordingRunner warned;
  // Standard error starts with a blank line and a GVFS warning; the message must keep just the
  // gio: line, without its line end.
  warned.answers[QStringLiteral("gio mount ") + kUri] = {
      2,
      {},
      QStringLiteral("\n(gio:4242): GVFS-RemoteVolumeMonitor-WARNING **: 10:00:00.000: remote volume monitor with "
                     "dbus name org.gtk.vfs.UDisks2VolumeMonitor is not supported\n\n"
                     "gio: ") +
          kUri + QStringLiteral(": Access denied\n")};
  EXPECT_EQ(mountFailure(warned, kToken), QStringLiteral("mount failed: gio: ") + kUri + ": Access denied");

  // A time-out in either step, mounting or listing, must come out as a MountException with the
  // same text. The 60 s come from SystemProcessRunner::kTimeLimitMs, which the fake passes on.
  for (const QString& hung : {QStringLiteral("gio mount ") + kUri, QStringLiteral("gio mount -l")}) {
    RecordingRunner runner;
    runner.hung.insert(hung);
    EXPECT_EQ(mountFailure(runner, kToken), QStringLiteral("mount failed: gio did not finish within 60 s"))
        << hung.toStdString();
  }

  // With both commands hanging, unmount throws while isMounted answers false: a listing that
  // cannot be had counts as not mounted.
  RecordingRunner stuck;
  stuck.hung.insert(QStringLiteral("gio mount -u"));
  stuck.hung.insert(QStringLiteral("gio mount -l"));
  GvfsMounter mounter(stuck);
  try {
    test::runTask(mounter.unmount(kUri));
    ADD_FAILURE() << "unmount passed";
  } catch (const MountException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("unmount failed: gio did not finish within 60 s"));
  }
  EXPECT_FALSE(test::runTask(mounter.isMounted(kUri)));
}

// Exit code 2 is no failure when gio says the location is already mounted: the mounter goes on to
// the listing and returns the mount found there. gio info has no planted answer, so the shown path
// falls back to the URI.
TEST(GvfsMounterTest, ALocationMountedAlreadyIsTheDrive) {
  RecordingRunner runner;
  runner.answers[QStringLiteral("gio mount ") + kUri] = {
      2, {}, QStringLiteral("gio: ") + kUri + ": Location is already mounted"};
  runner.answers[QStringLiteral("gio mount -l")] = {0, listing(kUri), {}};
  GvfsMounter mounter(runner);
  const MountResult result =
      test::runTask(mounter.mount(MountRequest{QStringLiteral("http://127.0.0.1:7070/webdav/")}, kToken));
  EXPECT_EQ(result.mountPoint, kUri);
  EXPECT_EQ(result.shownPath, kUri);
}

TEST(GvfsMounterTest, UnmountFailureAndIsMountedExactly) {
  RecordingRunner runner;
  runner.answers[QStringLiteral("gio mount -u")] = {1, {}, QStringLiteral("not mounted")};
  // The listed URI has one more character than kUri, so a prefix match would wrongly report kUri
  // as mounted.
  runner.answers[QStringLiteral("gio mount -l")] = {0, listing(QStringLiteral("dav://127.0.0.1:7070/webdav/x")), {}};
  GvfsMounter mounter(runner);
  try {
    test::runTask(mounter.unmount(kUri));
    ADD_FAILURE() << "unmount passed";
  } catch (const MountException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("unmount failed: not mounted"));
    EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("MountException: unmount failed: not mounted"));
  }
  EXPECT_EQ(runner.runs.back().arguments, (QStringList{QStringLiteral("mount"), QStringLiteral("-u"), kUri}));
  EXPECT_FALSE(test::runTask(mounter.isMounted(QStringLiteral("dav://127.0.0.1:7070/webdav/"))));
  EXPECT_TRUE(test::runTask(mounter.isMounted(QStringLiteral("dav://127.0.0.1:7070/webdav/x"))));
  runner.answers[QStringLiteral("gio mount -l")].exitCode = 1;
  EXPECT_FALSE(test::runTask(mounter.isMounted(QStringLiteral("dav://127.0.0.1:7070/webdav/x"))));
}

TEST(FindWebdavMountPathTest, Table) {
  struct Case {
    const char* name;
    QString listed;
    QString wanted;
    std::optional<QString> found;
  };
  const std::vector<Case> cases = {
      {"exact without the final slash", "dav://127.0.0.1:7070/webdav", "dav://127.0.0.1:7070/webdav/",
       QStringLiteral("dav://127.0.0.1:7070/webdav")},
      {"default port", "dav://10.0.0.2/webdav/", "dav://10.0.0.2:80/webdav/", QStringLiteral("dav://10.0.0.2/webdav/")},
      {"default davs port", "davs://10.0.0.2:443/webdav/", "davs://10.0.0.2/webdav/",
       QStringLiteral("davs://10.0.0.2:443/webdav/")},
      {"another path", "dav://127.0.0.1:7070/other/", "dav://127.0.0.1:7070/webdav/", std::nullopt},
      {"a longer uri", "dav://127.0.0.1:7070/webdav/sub/", "dav://127.0.0.1:7070/webdav/", std::nullopt},
      {"another port", "dav://127.0.0.1:7071/webdav/", "dav://127.0.0.1:7070/webdav/", std::nullopt},
      {"a user part", "dav://larkspen@127.0.0.1:7070/webdav/", "dav://127.0.0.1:7070/webdav/",
       QStringLiteral("dav://larkspen@127.0.0.1:7070/webdav/")},
      {"host case", "dav://NAS.local:7070/webdav/", "dav://nas.local:7070/webdav/",
       QStringLiteral("dav://NAS.local:7070/webdav/")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findWebdavMountPath(listing(c.listed), c.wanted), c.found) << c.name;
  }
  EXPECT_EQ(findWebdavMountPath(QStringLiteral("Volume(0): x\n"), kUri), std::nullopt);
}

TEST(RedactTokenTest, ReplacesEveryOccurrenceAndLeavesEmptyTokensAlone) {
  EXPECT_EQ(redactToken(QStringLiteral("a tok b tok"), QStringLiteral("tok")),
            QStringLiteral("a [REDACTED] b [REDACTED]"));
  EXPECT_EQ(redactToken(QStringLiteral("a tok"), QString()), QStringLiteral("a tok"));
}

TEST(SystemProcessRunnerTest, RunsWithoutShellAndDecodesStrictly) {
  test::VirtualTimerSource timers;
  SystemProcessRunner runner(timers);
  // No shell: the metacharacters arrive as one argument.
  const ProcessRunResult echoed =
      test::runTask(runner.run(QStringLiteral("printf"), {QStringLiteral("%s"), QStringLiteral("a;b $(x)")}));
  EXPECT_EQ(echoed.exitCode, 0);
  EXPECT_EQ(echoed.standardOutput, QStringLiteral("a;b $(x)"));

  // cat ends only at the end of its input, so this also shows that the runner closes standard
  // input after writing.
  const ProcessRunResult piped = test::runTask(runner.run(QStringLiteral("cat"), {}, QStringLiteral("in\n")));
  EXPECT_EQ(piped.standardOutput, QStringLiteral("in\n"));

  const ProcessRunResult failed =
      test::runTask(runner.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2; exit 3")}));
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_EQ(failed.standardError, QStringLiteral("oops\n"));

  // printf turns these octal escapes into the bytes FF FE, which are not valid UTF-8, so the run
  // throws instead of returning replaced characters. A program that cannot be started throws too.
  EXPECT_THROW(test::runTask(runner.run(QStringLiteral("printf"), {QStringLiteral("\\377\\376")})), std::runtime_error);
  EXPECT_THROW(test::runTask(runner.run(QStringLiteral("larkspen-no-such-program"), {})), std::runtime_error);
}

// A program still running at the limit is killed by its pid and the run fails.
TEST(SystemProcessRunnerTest, AProgramPastItsTimeLimitIsKilled) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  test::VirtualTimerSource timers;
  SystemProcessRunner runner(timers, 5000);
  // sh receives pidFile as $0 and writes its own pid there; exec then replaces the shell with
  // sleep under the same pid, so the file names the very process the runner started.
  auto task = runner.run(QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 20"), pidFile});
  // The pid must be in the file before the virtual clock moves, or the kill could come before the
  // script has written it.
  ASSERT_TRUE(test::waitUntil([&] { return QFile(pidFile).size() > 0; }));
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const pid_t pid = static_cast<pid_t>(file.readAll().trimmed().toLongLong());
  // Text that is no number parses as 0, and kill with 0 addresses the whole process group instead
  // of one process.
  ASSERT_GT(pid, 0);
  try {
    test::runTaskVirtual(std::move(task), timers);
    ADD_FAILURE() << "the run ended by itself";
  } catch (const ProcessTimedOut& late) {
    EXPECT_STREQ(late.what(), "sh did not finish within 5 s");
  }
  EXPECT_EQ(timers.pendingCount(), 0);
  // Signal 0 sends nothing and only tests for existence. A killed child that has not been reaped
  // still exists, so ESRCH also shows that it has been collected.
  EXPECT_TRUE(test::waitUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(SystemProcessRunnerTest, ProgramThatIgnoresItsInputStillRuns) {
  test::VirtualTimerSource timers;
  SystemProcessRunner runner(timers);
  // 1 << 20 is 1,048,576 characters, more than a pipe usually holds, and true exits without
  // reading them; the broken write must not turn the run into a failure.
  const QString big(1 << 20, QLatin1Char('x'));
  const ProcessRunResult result = test::runTask(runner.run(QStringLiteral("true"), {}, big));
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace lk
