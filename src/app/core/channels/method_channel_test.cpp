/*
 * Runs host and app channels against one messenger inside the test process, without a real host
 * program. Each call is started as a task, and the event loop has to turn before its outcome
 * arrives, because calls and replies are queued. The cases cover the kinds of outcome, overlapping
 * calls, removed handlers and a caller that goes while its call is waiting.
 */
#include "core/channels/method_channel.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/utils/pending.h"
#include "support/test_support.h"

namespace lk {
namespace {

// One handler for each kind of outcome, chosen by method name. The exception is stored in the
// returned task and surfaces where runHandler awaits it.
QCoro::Task<ChannelResult> echo(const QString& method, const QVariant& args) {
  if (method == "echo") co_return ChannelResult::success(args);
  if (method == "fail") co_return ChannelResult::error("bad", "it failed");
  if (method == "throw") throw std::runtime_error("boom");
  co_return ChannelResult::notImplemented();
}

// The messenger is declared first and so destroyed last: the channels can still unregister in
// their destructors.
struct Channels : ::testing::Test {
  ChannelMessenger messenger;
  MethodChannel host{"test/channel", ChannelMessenger::host, &messenger};
  MethodChannel app{"test/channel", ChannelMessenger::app, &messenger};
};

TEST_F(Channels, RoundTripsValueErrorAndNotImplemented) {
  host.setMethodCallHandler(echo);
  const auto value = test::runTask(app.invokeMethod("echo", QVariantMap{{"paths", QStringList{"/a", "/b"}}}));
  ASSERT_TRUE(value.isSuccess());
  EXPECT_EQ(value.value.toMap().value("paths").toStringList(), (QStringList{"/a", "/b"}));

  const auto failed = test::runTask(app.invokeMethod("fail"));
  EXPECT_EQ(failed.kind, ChannelResult::Kind::error);
  EXPECT_EQ(failed.code, "bad");
  EXPECT_EQ(failed.message, "it failed");

  EXPECT_TRUE(test::runTask(app.invokeMethod("unknownMethod")).isNotImplemented());

  const auto thrown = test::runTask(app.invokeMethod("throw"));
  EXPECT_EQ(thrown.kind, ChannelResult::Kind::error);
  // The text of what() arrives as the message of an ordinary error result.
  EXPECT_EQ(thrown.message, "boom");
}

// Two ways to find nobody: the right name before a handler is set, and another name while the host
// does answer.
TEST_F(Channels, UnansweredChannelIsNotImplemented) {
  EXPECT_TRUE(test::runTask(app.invokeMethod("anything")).isNotImplemented());
  MethodChannel other{"nobody/listens", ChannelMessenger::app, &messenger};
  host.setMethodCallHandler(echo);
  EXPECT_TRUE(test::runTask(other.invokeMethod("echo")).isNotImplemented());
}

// Both channels number their calls from 1, so the host's call shares an id with the app's first
// one. Each reply still reaches its own caller, because it is addressed to the calling object.
TEST_F(Channels, BothDirectionsAndConcurrentCalls) {
  host.setMethodCallHandler(echo);
  app.setMethodCallHandler(echo);
  test::Started<ChannelResult> a(app.invokeMethod("echo", 1));
  test::Started<ChannelResult> b(app.invokeMethod("echo", 2));
  test::Started<ChannelResult> c(host.invokeMethod("echo", 3));
  ASSERT_TRUE(test::waitUntil([&] { return a.done() && b.done() && c.done(); }));
  EXPECT_EQ(a.result().value.toInt(), 1);
  EXPECT_EQ(b.result().value.toInt(), 2);
  EXPECT_EQ(c.result().value.toInt(), 3);
}

// Leaving the inner scope unregisters through the destructor; the later part does the same with an
// empty handler.
TEST_F(Channels, RemovedOrDestroyedHandlerStopsAnswering) {
  {
    MethodChannel temp{"test/channel", ChannelMessenger::host, &messenger};
    temp.setMethodCallHandler(echo);
    EXPECT_TRUE(test::runTask(app.invokeMethod("echo", 1)).isSuccess());
  }
  EXPECT_TRUE(test::runTask(app.invokeMethod("echo", 1)).isNotImplemented());
  host.setMethodCallHandler(echo);
  host.setMethodCallHandler({});
  EXPECT_TRUE(test::runTask(app.invokeMethod("echo", 1)).isNotImplemented());
}

// The gate is taken by value, so the waiting coroutine keeps it alive.
QCoro::Task<ChannelResult> answerOnceOpen(std::shared_ptr<Pending<>> gate) {
  co_await *gate;
  co_return ChannelResult::success(1);
}

TEST_F(Channels, ACallWhoseChannelGoesEndsAndItsLateAnswerTouchesNothing) {
  auto gate = Pending<>::create();
  host.setMethodCallHandler([gate](const QString&, const QVariant&) { return answerOnceOpen(gate); });
  auto caller = std::make_unique<MethodChannel>("test/channel", ChannelMessenger::app, &messenger);
  test::Started<ChannelResult> call(caller->invokeMethod("slow"));
  // Delivers the queued call, so the handler is already waiting at the gate when the calling
  // channel is destroyed.
  test::drainEvents();
  EXPECT_FALSE(call.done());

  caller.reset();
  gate->set();  // the answer is sent to the channel that went
  test::drainEvents();
  ASSERT_TRUE(call.done());
  EXPECT_THROW(call.result(), OwnerGone);
  // The other calls of the side go on as before.
  EXPECT_TRUE(test::runTask(app.invokeMethod("slow")).isSuccess());
}

}  // namespace
}  // namespace lk
