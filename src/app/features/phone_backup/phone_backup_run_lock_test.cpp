/*
 * Checks the run lock first in one process and then between real processes. The in-process tests
 * drive run() on a virtual clock and look at the lock file from inside the action, while the lock
 * is held, and again after the run. File age is what decides a takeover, so tests set modification
 * times by hand instead of waiting. The tests between processes start a helper program and steer
 * it with files in the same temporary folder, since each process has its own clock and its own
 * lock object.
 */
#include "features/phone_backup/phone_backup_run_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/utils/pending.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QByteArray contentOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<none>");
  return file.readAll();
}

// A failed ASSERT leaves this helper only; the calling test goes on. Writing also sets the
// modification time to the real clock, so a test that needs an old file calls setModifiedMs()
// afterwards.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// Read afresh each time (a kept QFileInfo caches).
qint64 modifiedMs(const QString& path) { return QFileInfo(path).lastModified().toMSecsSinceEpoch(); }

// Opened ReadWrite because that doesn't truncate: the holder's token has to survive the change of
// age.
void setModifiedMs(const QString& path, qint64 ms) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QFileDevice::FileModificationTime));
}

// Each of the 16 random bytes gives one or two hex digits, hence 16 to 32 characters.
bool isToken(const QByteArray& text) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16,32}$"));
  return pattern.match(QString::fromLatin1(text)).hasMatch();
}

TEST(RunLockFile, TokensAndSafeNames) {
  // Leading zeros are dropped byte by byte: 00 0a ff 0f becomes "0", "a", "ff", "f", joined as
  // "0afff".
  const std::pair<QByteArray, const char*> tokens[] = {
      {QByteArray(1, '\0'), "0"},
      {QByteArray(1, '\x0a'), "a"},
      {QByteArray(1, '\x10'), "10"},
      {QByteArray(1, '\xff'), "ff"},
      {QByteArray::fromHex("000aff0f"), "0afff"},
  };
  for (const auto& [bytes, text] : tokens) EXPECT_EQ(run_lock_file::tokenOf(bytes), QString::fromLatin1(text)) << text;
  const QString a = run_lock_file::newToken();
  const QString b = run_lock_file::newToken();
  EXPECT_TRUE(isToken(a.toLatin1())) << a.toStdString();
  EXPECT_NE(a, b);
  // The two ends of the length range: sixteen zero bytes give 16 characters, sixteen 0xff bytes
  // give 32.
  EXPECT_EQ(run_lock_file::tokenOf(QByteArray(16, '\0')), QString(16, u'0'));
  EXPECT_EQ(run_lock_file::tokenOf(QByteArray(16, '\xff')).size(), 32);

  // "%" is escaped too, so the id "%41" becomes "%2541" and can't be mistaken for an escaped byte.
  // A character outside ASCII is escaped per UTF-8 byte, so one letter gives two groups.
  const std::pair<const char*, const char*> ids[] = {
      {"pb-1", "pb-1"},           {"Az_09-x", "Az_09-x"}, {"../x", "%2E%2E%2Fx"},
      {"a b.c~", "a%20b%2Ec%7E"}, {"\xc3\xa9", "%C3%A9"}, {"%41", "%2541"},
  };
  for (const auto& [id, safe] : ids) EXPECT_EQ(run_lock_file::safeId(QString::fromUtf8(id)), QLatin1String(safe)) << id;
  EXPECT_EQ(run_lock_file::lockFileName(QStringLiteral("pb-1")), QStringLiteral("phone_backup_run_pb-1.lock"));
}

class RunLockTest : public ::testing::Test {
protected:
  QString lockPath(const QString& id = QStringLiteral("job-1")) const {
    return QDir(folder.path()).filePath(run_lock_file::lockFileName(id));
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers);
  }
  // An action that answers `value` after `ms` of virtual time, calling `during` first.
  std::function<QCoro::Task<int>()> after(qint64 ms, int value, std::function<void()> during = {}) {
    // The lambda only calls waitThen(), which takes its arguments by value, so the coroutine keeps
    // its own copies across the sleep.
    return [this, ms, value, during] { return waitThen(ms, value, during); };
  }
  QCoro::Task<int> waitThen(qint64 ms, int value, std::function<void()> during) {
    // Runs before the first suspension but after run() has the lock, so `during` sees the lock
    // file as acquire() left it.
    if (during) during();
    co_await timers.sleep(ms);
    co_return value;
  }

  // Throws after a suspension, so the error comes out of the awaited task and not out of the call
  // that starts the action.
  QCoro::Task<int> fail() {
    co_await timers.sleep(1000);
    throw std::runtime_error("the run broke");
  }
  // The file's age at fixed points of the run.
  QCoro::Task<int> sample(std::vector<std::pair<qint64, qint64>>& seen, qint64 start) {
    // Seconds on either side of each 30 s heartbeat, never on one, so the result doesn't depend on
    // which of two timers due together fires first.
    static constexpr qint64 kAt[] = {0, 29, 31, 59, 61, 89, 91, 95};
    qint64 at = 0;
    for (const qint64 next : kAt) {
      co_await timers.sleep((next - at) * 1000);
      at = next;
      seen.emplace_back(at, modifiedMs(lockPath()) - start);
    }
    co_return 95;
  }

  QTemporaryDir folder;
  // Starts at the real time, so files stamped by the real clock, here or in another process, look
  // fresh to the lock. Declared before `lock`, which refers to it and so must be destroyed first.
  test::VirtualTimerSource timers{QDateTime::currentDateTimeUtc()};
  std::unique_ptr<PhoneBackupRunLock> lock =
      std::make_unique<PhoneBackupRunLock>([path = folder.path()] { return path; }, timers);
};

TEST_F(RunLockTest, TwoRunsAtOnceOneRunsTheOtherGetsNoneAtOnce) {
  QByteArray heldContent;
  // Not passed to run() yet: the first run has to stay in its 10 s wait, holding the lock, while
  // the second one tries.
  QCoro::Task<std::optional<int>> first =
      lock->run<int>(QStringLiteral("job-1"), after(10000, 7, [&] { heldContent = contentOf(lockPath()); }));
  ASSERT_TRUE(test::waitUntil([&] { return !heldContent.isEmpty(); }));
  EXPECT_TRUE(isToken(heldContent)) << heldContent.constData();

  bool secondRan = false;
  const std::optional<int> second =
      run(lock->run<int>(QStringLiteral("job-1"), after(0, 1, [&] { secondRan = true; })));
  EXPECT_FALSE(second);
  // The refusal must come before the action is called, not merely drop its result.
  EXPECT_FALSE(secondRan);
  // Another job is not held up.
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("job-2"), after(0, 2))), 2);

  EXPECT_EQ(run(std::move(first)), 7);
  EXPECT_FALSE(QFile::exists(lockPath()));
  // Neither the heartbeat nor the action's sleep may leave a timer behind.
  EXPECT_EQ(timers.pendingCount(), 0);
  // Free again, with a new token.
  QByteArray again;
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("job-1"), after(0, 3, [&] { again = contentOf(lockPath()); }))), 3);
  EXPECT_TRUE(isToken(again));
  EXPECT_NE(again, heldContent);
}

TEST_F(RunLockTest, AFileUntouchedFor300SecondsIsTakenOverAndOneOf299IsNot) {
  writeFile(lockPath(), "someone-else");
  // 299000 ms is below the limit of 300000, so acquire() gives up before it opens the file for
  // writing and the content stays. At exactly 300000 the file counts as stale.
  setModifiedMs(lockPath(), timers.nowMsSinceEpoch() - 299 * 1000);
  bool ran = false;
  EXPECT_FALSE(run(lock->run<int>(QStringLiteral("job-1"), after(0, 1, [&] { ran = true; }))));
  EXPECT_FALSE(ran);
  EXPECT_EQ(contentOf(lockPath()), QByteArray("someone-else"));

  setModifiedMs(lockPath(), timers.nowMsSinceEpoch() - 300 * 1000);
  QByteArray during;
  qint64 touchedAt = 0;
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("job-1"), after(0, 5,
                                                              [&] {
                                                                during = contentOf(lockPath());
                                                                touchedAt = modifiedMs(lockPath());
                                                              }))),
            5);
  EXPECT_TRUE(isToken(during)) << during.constData();
  // A takeover must stamp the file with the lock's own clock; otherwise its age would be measured
  // between two clocks.
  EXPECT_EQ(touchedAt, timers.nowMsSinceEpoch());
  EXPECT_FALSE(QFile::exists(lockPath()));
}

TEST_F(RunLockTest, AFailingActionReleasesAndItsErrorArrives) {
  const std::function<QCoro::Task<int>()> failing = [this]() -> QCoro::Task<int> { return fail(); };
  try {
    // run() keeps the exception, releases the lock and then rethrows it, so both the type and the
    // text must arrive unchanged.
    run(lock->run<int>(QStringLiteral("job-1"), failing));
    ADD_FAILURE() << "the failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the run broke");
  }
  EXPECT_FALSE(QFile::exists(lockPath()));
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(RunLockTest, AFileAnotherHolderTookOverIsLeftAlone) {
  // The action replaces the token, then runs past the 30 s heartbeat. The heartbeat changes the
  // time but not the content, and the release finds a token that isn't its own and leaves the
  // file.
  EXPECT_EQ(
      run(lock->run<int>(QStringLiteral("job-1"), after(40000, 1, [&] { writeFile(lockPath(), "0123456789abcdef"); }))),
      1);
  EXPECT_EQ(contentOf(lockPath()), QByteArray("0123456789abcdef"));
  // Its heartbeat stopped with the run.
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(RunLockTest, A95SecondRunTouchesItsFileAt30And60And90Seconds) {
  const qint64 start = timers.nowMsSinceEpoch();
  std::vector<std::pair<qint64, qint64>> seen;  // (seconds into the run, mtime - start)
  const std::function<QCoro::Task<int>()> action = [this, &seen, start]() -> QCoro::Task<int> {
    return sample(seen, start);
  };
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("job-1"), action)), 95);
  // The heartbeat at 30 s sets the time to start + 30000, which is what both 31 s and 59 s read;
  // the one at 60 s shows from 61 s on.
  const std::vector<std::pair<qint64, qint64>> expected{{0, 0},      {29, 0},     {31, 30000}, {59, 30000},
                                                        {61, 60000}, {89, 60000}, {91, 90000}, {95, 90000}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(timers.pendingCount(), 0);
  EXPECT_FALSE(QFile::exists(lockPath()));
}

TEST_F(RunLockTest, AnIdWithStepsMakesItsFileInsideTheFolder) {
  QStringList during;
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("../../x"),
                               after(0, 1, [&] { during = QDir(folder.path()).entryList(QDir::Files); }))),
            1);
  // Dots and slashes are escaped, so the whole id stays a single file name.
  EXPECT_TRUE(during.contains(QStringLiteral("phone_backup_run_%2E%2E%2F%2E%2E%2Fx.lock")))
      << during.join(u' ').toStdString();
  QDir up(folder.path());
  up.cdUp();
  up.cdUp();
  EXPECT_FALSE(up.exists(QStringLiteral("x.lock")));
}

TEST_F(RunLockTest, ALockThatGoesMidRunLetsGoOfItsFile) {
  QCoro::Task<std::optional<int>> pending = lock->run<int>(QStringLiteral("job-1"), after(60000, 1));
  // Two timers are the heartbeat and the action's sleep. The file alone isn't enough: the worker
  // thread makes it before acquire() has recorded the hold that the destructor releases.
  ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(lockPath()) && timers.pendingCount() == 2; }));
  // The destructor removes the file itself, without a worker thread, so it is gone as soon as this
  // returns.
  lock.reset();
  EXPECT_FALSE(QFile::exists(lockPath()));
  EXPECT_EQ(timers.pendingCount(), 1);  // the action's own wait
  EXPECT_THROW(run(std::move(pending)), OwnerGone);
}

// --- across processes

class Holder {
public:
  Holder(const QString& folder, const QString& job, const QString& go, const QString& release) {
    // QStringLiteral needs the macro to be a string literal holding the helper's path.
    process_.setProgram(QStringLiteral(LK_RUN_LOCK_HOLDER));
    process_.setArguments({folder, job, go, release});
    process_.start();
  }
  // Also covers a test that stops early at a failed ASSERT: the helper is ended while the
  // temporary folder still exists.
  ~Holder() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // "ran" or "none".
  QString answer() {
    // One read may bring just part of a line, so it waits until a whole one is there. After 10 s
    // of silence the helper's error output becomes the answer and shows up in the failed
    // comparison.
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000))
        return QStringLiteral("<silent: %1>").arg(QString::fromUtf8(process_.readAllStandardError()));
    }
    return QString::fromLatin1(process_.readLine()).trimmed();
  }
  int exitCode() {
    process_.waitForFinished(10000);
    // A crash gives -1, so it can't pass for an exit code of 0.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // The process gets no chance to release its lock, and waiting for its end means no later
  // heartbeat can touch the file.
  void kill() {
    process_.kill();
    process_.waitForFinished(5000);
  }

private:
  QProcess process_;
};

TEST_F(RunLockTest, TwoProcessesOneHoldsTheOtherGetsNone) {
  const QString release = QDir(folder.path()).filePath(QStringLiteral("release"));
  Holder first(folder.path(), QStringLiteral("job-1"), QStringLiteral("-"), release);
  // Waiting for this answer makes sure the first process holds the lock before the second starts.
  ASSERT_EQ(first.answer(), QStringLiteral("ran"));
  const QByteArray token = contentOf(lockPath());
  EXPECT_TRUE(isToken(token));
  Holder second(folder.path(), QStringLiteral("job-1"), QStringLiteral("-"), QStringLiteral("-"));
  EXPECT_EQ(second.answer(), QStringLiteral("none"));
  EXPECT_EQ(second.exitCode(), 0);
  // And this process too.
  EXPECT_FALSE(run(lock->run<int>(QStringLiteral("job-1"), after(0, 1))));
  EXPECT_EQ(contentOf(lockPath()), token);

  writeFile(release, "");
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(lockPath()));
}

TEST_F(RunLockTest, ProcessesRacingForOneStaleFileRunOneAtATime) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // New names each round, as files left by an earlier round would set the helpers going too
    // soon.
    const QString go = QDir(folder.path()).filePath(QStringLiteral("go-%1").arg(round));
    const QString release = QDir(folder.path()).filePath(QStringLiteral("release-%1").arg(round));
    writeFile(lockPath(), "dead-holder");
    // 400 s old by the real clock, because other processes judge it and know nothing of the
    // virtual one.
    setModifiedMs(lockPath(), QDateTime::currentMSecsSinceEpoch() - 400 * 1000);
    Holder a(folder.path(), QStringLiteral("job-1"), go, release);
    Holder b(folder.path(), QStringLiteral("job-1"), go, release);
    // Both are up and waiting before the file appears.
    test::waitUntil([] { return false; }, 100);
    writeFile(go, "");
    QStringList answers{a.answer(), b.answer()};
    // Either process may win, so the order is evened out. The winner renews the file's time under
    // the flock, so the loser then finds a fresh file and gets none.
    answers.sort();
    EXPECT_EQ(answers, (QStringList{QStringLiteral("none"), QStringLiteral("ran")}));
    writeFile(release, "");
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath()));
  }
}

TEST_F(RunLockTest, AHolderThatCrashedBlocksUntilItsFileIsStale) {
  // The release file named here is never made, so the helper still holds the lock when it is
  // killed.
  Holder crashed(folder.path(), QStringLiteral("job-1"), QStringLiteral("-"),
                 QDir(folder.path()).filePath(QStringLiteral("never")));
  ASSERT_EQ(crashed.answer(), QStringLiteral("ran"));
  crashed.kill();
  const QByteArray left = contentOf(lockPath());
  EXPECT_TRUE(isToken(left));
  // Nothing checks whether the holder is alive; only the file's age counts, and it is still below
  // 300 s.
  EXPECT_FALSE(run(lock->run<int>(QStringLiteral("job-1"), after(0, 1))));
  EXPECT_EQ(contentOf(lockPath()), left);
  // 300 s after its last touch.
  setModifiedMs(lockPath(), timers.nowMsSinceEpoch() - 300 * 1000);
  EXPECT_EQ(run(lock->run<int>(QStringLiteral("job-1"), after(0, 9))), 9);
  EXPECT_FALSE(QFile::exists(lockPath()));
}

}  // namespace
}  // namespace lk
