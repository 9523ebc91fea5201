#include "app/app_graph.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<ChannelResult> hostIncoming(const QString& method, const QVariant&) {
  if (method == "pendingFiles") co_return ChannelResult::success(QStringList{"/tmp/a.pdf"});
  co_return ChannelResult::notImplemented();
}

TEST(AppGraph, StartTakesPendingFilesAndAcceptsPushedOnes) {
  ChannelMessenger messenger;
  MethodChannel host{"larkspen/incoming", ChannelMessenger::host, &messenger};
  host.setMethodCallHandler(hostIncoming);

  AppGraph graph({.messenger = &messenger});
  test::runTask(graph.start());
  EXPECT_EQ(graph.incomingFiles(), QStringList{"/tmp/a.pdf"});

  const auto pushed =
      test::runTask(host.invokeMethod("openFiles", QVariantMap{{"paths", QStringList{"/tmp/b.mov", "/tmp/c.jpg"}}}));
  EXPECT_TRUE(pushed.isSuccess());
  EXPECT_EQ(graph.incomingFiles(), (QStringList{"/tmp/a.pdf", "/tmp/b.mov", "/tmp/c.jpg"}));
  EXPECT_TRUE(test::runTask(host.invokeMethod("somethingElse")).isNotImplemented());
}

TEST(AppGraph, UnansweredDesktopOpenChannelReadsAsNotImplemented) {
  ChannelMessenger messenger;
  AppGraph graph({.messenger = &messenger});
  const auto r = test::runTask(graph.desktopOpenChannel().invokeMethod("defaultAppRefusesWebLinks"));
  EXPECT_TRUE(r.isNotImplemented());
}

}  // namespace
}  // namespace lk
