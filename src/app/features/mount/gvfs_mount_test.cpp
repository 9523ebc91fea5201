/*
 * Runs the GVfs mounter end to end against a fake NAS on loopback: mount, read a file through
 * FUSE, unmount, then a refused token. The test gets a private D-Bus session and runtime folder
 * first, because the processes it starts find GVfs through those two environment variables. Where
 * the tools are absent it skips, and where only FUSE fails it leaves out the file read.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <iostream>

#include "fakes/fake_nas.h"
#include "fakes/webdav_token_routes.h"
#include "features/mount/native_mounter.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// A session bus of its own (GVfs's daemons are activated on it) and a runtime folder
// of its own (GVfs's FUSE tree goes under it), for as long as the fixture lives.
class PrivateSession {
public:
  bool start() {
    if (!runtime_.isValid()) return false;
    // The XDG runtime folder must be accessible to its owner alone, mode 0700.
    QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Both old values are kept before either variable is changed, for the destructor to put back.
    oldBus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    // Before the bus starts: the daemons it activates take its environment.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) return false;
    // With --print-address=1 the daemon writes its address as a line on standard output; trimmed()
    // drops the newline.
    const QByteArray address = bus_.readLine().trimmed();
    if (address.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
  }
  ~PrivateSession() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus_);
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    // The variables are back by now; the bus gets up to five seconds to exit.
    if (bus_.state() != QProcess::NotRunning) {
      bus_.terminate();
      bus_.waitForFinished(5000);
    }
  }
  QString runtimeDir() const { return runtime_.path(); }

private:
  // Declared before bus_, so it is destroyed after it: the folder is removed only once the bus
  // process object is gone.
  QTemporaryDir runtime_;
  QProcess bus_;
  QByteArray oldBus_;
  QByteArray oldRuntime_;
};

TEST(GvfsMountTest, MountsTheFakeShareReadsThroughFuseAndUnmounts) {
  if (!QFileInfo::exists(QStringLiteral("/usr/libexec/gvfsd")) || !QFileInfo::exists(QStringLiteral("/dev/fuse")) ||
      QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
    GTEST_SKIP() << "GVfs, FUSE or dbus-daemon is not installed here";
  }
  // Must start before the mounter runs anything, since child processes copy the environment when
  // they start.
  PrivateSession session;
  ASSERT_TRUE(session.start());

  fk::FakeNas nas{fk::FakeNas::Options{"127.0.0.6"}};
  fk::installWebdavTokenRoutes(nas);
  fk::installWebdavShareRoutes(nas, {{"hello.txt", "hello through fuse\n"}});
  // A quote, a backslash and a space: the mount succeeds only if the token reaches the server
  // unchanged.
  const QString token = QStringLiteral("tok-\"x\\ y");
  {
    // The inner block releases the mutex before the mount begins, so the fake's routes can take
    // it.
    fk::WebdavTokenState& st = fk::webdavTokenState(nas);
    std::lock_guard lock(st.mutex);
    st.tokens["wt-1"] = {"user-1", "Drive: test", token.toStdString()};
  }

  QtTimerSource timers;
  SystemProcessRunner runner(timers);
  GvfsMounter mounter(runner);
  const MountRequest request{QString::fromStdString(nas.baseUrl()) + QStringLiteral("/webdav/")};
  // Up to a minute, as the first mount also has to bring up the GVfs daemons on the new bus.
  const MountResult mounted = test::runTask(mounter.mount(request, token), 60000);
  EXPECT_TRUE(mounted.mountPoint.startsWith(QStringLiteral("dav://127.0.0.6:"))) << mounted.mountPoint.toStdString();
  if (mounted.shownPath == mounted.mountPoint) {
    // gvfsd-fuse could not mount here (no FUSE rights): the URI is what is shown.
    std::cout << "no FUSE path; the file read is skipped\n";
  } else {
    EXPECT_TRUE(mounted.shownPath.startsWith(session.runtimeDir() + QStringLiteral("/gvfs/")))
        << mounted.shownPath.toStdString();
    QFile file(mounted.shownPath + QStringLiteral("/hello.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("hello through fuse\n"));
  }

  EXPECT_TRUE(test::runTask(mounter.isMounted(mounted.mountPoint), 30000));
  test::runTask(mounter.unmount(mounted.mountPoint), 30000);
  // Asked of the mounter again, so the unmount is checked by its effect and not only by its
  // return.
  EXPECT_FALSE(test::runTask(mounter.isMounted(mounted.mountPoint), 30000));

  // A wrong token is refused, and the refusal never shows it.
  try {
    test::runTask(mounter.mount(request, QStringLiteral("wrong-token")), 60000);
    ADD_FAILURE() << "a wrong token mounted";
  } catch (const MountException& error) {
    EXPECT_FALSE(error.message().contains(QStringLiteral("wrong-token"))) << error.message().toStdString();
  }
}

}  // namespace
}  // namespace lk
