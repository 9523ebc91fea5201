#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "incoming_files.h"
#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<ChannelResult> refuse(const QString&, const QVariant&) { co_return ChannelResult::error("busy"); }
QCoro::Task<ChannelResult> accept(const QString&, const QVariant&) { co_return ChannelResult::success(); }

TEST(IncomingFiles, QueuesUntilAttachedAndRequeuesFailedPushes) {
  ChannelMessenger messenger;
  IncomingFiles incoming(&messenger);
  incoming.add({"/a"});
  EXPECT_EQ(incoming.pending(), QStringList{"/a"});
  incoming.attach();

  // No application handler yet: the push fails and the files stay queued.
  incoming.add({"/b"});
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending().size() == 2; }));
  EXPECT_EQ(incoming.pending(), (QStringList{"/a", "/b"}));

  MethodChannel app{"larkspen/incoming", ChannelMessenger::app, &messenger};
  const auto first = test::runTask(app.invokeMethod("pendingFiles"));
  EXPECT_EQ(first.value.toStringList(), (QStringList{"/a", "/b"}));
  EXPECT_TRUE(incoming.pending().isEmpty());
  EXPECT_TRUE(test::runTask(app.invokeMethod("other")).isNotImplemented());

  app.setMethodCallHandler(refuse);
  incoming.add({"/c"});
  test::drainEvents();
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending() == QStringList{"/c"}; }));
  app.setMethodCallHandler(accept);
  incoming.add({"/d"});
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending().isEmpty(); }));
}

TEST(Host, StartsFromAnotherWorkingFolderAndShowsTheRootPage) {
  const QString build = qEnvironmentVariable("LARKSPEN_BUILD_DIR");
  ASSERT_FALSE(build.isEmpty());
  QTemporaryDir elsewhere;
  QProcess host;
  host.setWorkingDirectory(elsewhere.path());
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("LARKSPEN_HOST_PROBE", "1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The application's own folders go under the test's folder, not the user's.
  QTemporaryDir data;
  env.insert("XDG_DATA_HOME", data.path());
  host.setProcessEnvironment(env);
  host.start(build + "/bin/larkspen", {});
  ASSERT_TRUE(host.waitForFinished(60000)) << host.readAllStandardError().toStdString();
  const QString out = QString::fromUtf8(host.readAllStandardOutput());
  const QString err = QString::fromUtf8(host.readAllStandardError());
  EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("root: rootPage")) << out.toStdString();
  // Any QML warning (a type that did not resolve, a failed binding) fails start-up.
  EXPECT_FALSE(err.contains(".qml:")) << err.toStdString();
  // Start-up installed the bug reporter: its log store exists.
  EXPECT_TRUE(QFileInfo::exists(data.path() + "/Larkspen/Larkspen/bugreports/logs/current.jsonl")) << err.toStdString();
}

// The host loads the application module at run time; it must not link it (nor the
// P2P library).
TEST(Host, DoesNotLinkTheApplicationModule) {
  const QString build = qEnvironmentVariable("LARKSPEN_BUILD_DIR");
  QProcess ldd;
  ldd.start("ldd", {build + "/bin/larkspen"});
  ASSERT_TRUE(ldd.waitForFinished(30000));
  const QString out = QString::fromUtf8(ldd.readAllStandardOutput());
  ASSERT_TRUE(out.contains("libQt6Qml")) << out.toStdString();
  EXPECT_FALSE(out.contains("larkspen_app")) << out.toStdString();
  EXPECT_FALSE(out.contains("larkspenp2p")) << out.toStdString();
}

}  // namespace
}  // namespace lk
