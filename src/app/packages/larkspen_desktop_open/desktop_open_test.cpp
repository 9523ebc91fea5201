/*
 * Tests DesktopOpen against a host played in the same process. The fixture joins a host-side and
 * an app-side channel through one messenger, so a client call arrives at answerFor, which records
 * it and asks the test's function for the result. A test sets the reply, runs the coroutine to its
 * end with test::runTask, then checks the value or exception and, where it matters, the recorded
 * call.
 */
#include "packages/larkspen_desktop_open/desktop_open.h"

#include <QVariantHash>

#include <gtest/gtest.h>

#include <functional>

#include "core/channels/method_channel.h"
#include "core/identity/install_identity.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

struct Call {
  QString method;
  QVariant arguments;
};

// The host's end of the channel: records every call and answers what the test set.
struct RecordingHost {
  // Keeps growing during a test; a test that needs a fresh count clears it itself.
  QList<Call> calls;
  // Unset: no handler at all.
  std::function<ChannelResult(const QString&)> answer;
};

// Records before answering, so a call counts even when the answer is an error. The answer function
// must be set by then, which holds because DesktopOpenTest::answer stores it before installing the
// handler.
QCoro::Task<ChannelResult> answerFor(RecordingHost* host, QString method, QVariant arguments) {
  host->calls.append({method, arguments});
  co_return host->answer(method);
}

// Declaration order matters: the messenger is built before the two channels that take its address,
// and the client comes after the channel it refers to.
struct DesktopOpenTest : ::testing::Test {
  ChannelMessenger messenger;
  MethodChannel hostChannel{DesktopOpen::kChannelName, ChannelMessenger::host, &messenger};
  MethodChannel appChannel{DesktopOpen::kChannelName, ChannelMessenger::app, &messenger};
  RecordingHost host;
  DesktopOpen client{appChannel};

  // Until a test first calls this, the host side has no handler, which is itself one of the tested
  // cases. A later call replaces the earlier reply.
  void answer(std::function<ChannelResult(const QString&)> reply) {
    host.answer = std::move(reply);
    hostChannel.setMethodCallHandler(
        [this](const QString& method, const QVariant& arguments) { return answerFor(&host, method, arguments); });
  }
  void answerAll(ChannelResult reply) {
    answer([reply](const QString&) { return reply; });
  }
};

// Takes variants so that a test can pass values of the wrong type. Without isDefault the key is
// left out of the map altogether.
QVariantMap app(const QVariant& id, const QVariant& name, const QVariant& isDefault = {}) {
  QVariantMap map{{"id", id}, {"name", name}};
  if (isDefault.isValid()) map.insert("isDefault", isDefault);
  return map;
}

TEST_F(DesktopOpenTest, ListAppsKeepsValidFirstEntriesDefaultsFirst) {
  // Five of these ten entries survive. The second a.desktop is dropped although it is marked
  // default, so A stays a non-default. C and D stay, but "true" and 1 are not booleans and do not
  // make them defaults. The plain text, the empty id, the numeric name and the empty name are
  // skipped.
  answerAll(ChannelResult::success(QVariantList{
      app("a.desktop", "A", false),
      app("b.desktop", "B", true),
      app("a.desktop", "A again", true),
      QString("text"),
      app("", "No id", true),
      app("c.desktop", "C", QString("true")),
      app("d.desktop", "D", 1),
      app("e.desktop", 7, true),
      app("f.desktop", ""),
      QVariantHash{{"id", "g.desktop"}, {"name", "G"}, {"isDefault", true}},
  }));
  const QList<DesktopApp> apps = test::runTask(client.listApps("video/mp4", true));
  // B and G lead although G came last in the reply; within each group the host's order is kept.
  EXPECT_EQ(apps, (QList<DesktopApp>{{"b.desktop", "B", true},
                                     {"g.desktop", "G", true},
                                     {"a.desktop", "A", false},
                                     {"c.desktop", "C", false},
                                     {"d.desktop", "D", false}}));
  // Asserted, since the next lines index the list.
  ASSERT_EQ(host.calls.size(), 1);
  EXPECT_EQ(host.calls[0].method, "listApps");
  EXPECT_EQ(host.calls[0].arguments.toMap(), (QVariantMap{{"mime", "video/mp4"}, {"target", "link"}}));

  test::runTask(client.listApps("audio/ogg", false));
  // Index 1, because the first call is still in the list.
  EXPECT_EQ(host.calls[1].arguments.toMap(), (QVariantMap{{"mime", "audio/ogg"}, {"target", "file"}}));
}

TEST_F(DesktopOpenTest, ListAppsFallsBackToEmptyOnNullErrorAndNoHandler) {
  // Has to run before the first answerAll, while no handler is installed.
  EXPECT_TRUE(test::runTask(client.listApps("video/mp4", false)).isEmpty()) << "no handler";
  answerAll(ChannelResult::success());
  EXPECT_TRUE(test::runTask(client.listApps("video/mp4", false)).isEmpty()) << "null reply";
  answerAll(ChannelResult::error("failed", "no GIO"));
  EXPECT_TRUE(test::runTask(client.listApps("video/mp4", false)).isEmpty()) << "host error";
  answerAll(ChannelResult::notImplemented());
  EXPECT_TRUE(test::runTask(client.listApps("video/mp4", false)).isEmpty()) << "not implemented";
  // A bare string is a successful reply of the wrong type, so it throws where the failures above
  // gave an empty list.
  answerAll(ChannelResult::success(QString("b.desktop")));
  EXPECT_THROW(test::runTask(client.listApps("video/mp4", false)), DesktopOpenReplyError) << "wrong type";
}

// Each single-call operation: its method, its argument map, and its neutral answer.
struct SingleCall {
  const char* method;
  QVariant expectedArguments;
  // Gets the client as a parameter, so the table can be built outside the fixture; the QVariant
  // result lets yes/no and text operations share one loop.
  std::function<QCoro::Task<QVariant>(DesktopOpen&)> run;
  QVariant neutral;
  QVariant answered;  // a reply of the right type and what it reads as
};

// The task is taken by value and stays in this coroutine's frame until it has finished.
QCoro::Task<QVariant> asVariant(QCoro::Task<bool> task) {
  const bool value = co_await std::move(task);
  co_return QVariant(value);
}
// An absent text becomes an invalid QVariant, the neutral value that the table lists for text
// operations.
QCoro::Task<QVariant> asVariant(QCoro::Task<std::optional<QString>> task) {
  const std::optional<QString> value = co_await std::move(task);
  co_return value ? QVariant(*value) : QVariant();
}

// The expected maps hold what goes over the channel, so a renamed key or swapped argument fails
// here. deviceModel expects an invalid QVariant because it sends no map.
QList<SingleCall> singleCalls() {
  const QVariantMap mime{{"mime", "video/mp4"}};
  return {
      {"openWith", QVariantMap{{"appId", "vlc.desktop"}, {"url", "http://127.0.0.1:1/x"}, {"mime", "video/mp4"}},
       [](DesktopOpen& c) { return asVariant(c.openWith("vlc.desktop", "video/mp4", "http://127.0.0.1:1/x")); }, false,
       true},
      {"openWithDefault", QVariantMap{{"url", "file:///a.mp4"}, {"mime", "video/mp4"}},
       [](DesktopOpen& c) { return asVariant(c.openWithDefault("video/mp4", "file:///a.mp4")); }, false, true},
      {"defaultApp", mime, [](DesktopOpen& c) { return asVariant(c.defaultApp("video/mp4")); }, QVariant(),
       QString("VLC")},
      {"defaultAppId", mime, [](DesktopOpen& c) { return asVariant(c.defaultAppId("video/mp4")); }, QVariant(),
       QString("vlc.desktop")},
      {"defaultAppRefusesWebLinks", mime,
       [](DesktopOpen& c) { return asVariant(c.defaultAppRefusesWebLinks("video/mp4")); }, false, true},
      {"deviceModel", QVariant(), [](DesktopOpen& c) { return asVariant(c.deviceModel()); }, QVariant(),
       QString("XPS 13")},
  };
}

TEST_F(DesktopOpenTest, SingleCallsSendTheirMapAndFallBackOnlyForHostErrors) {
  for (const SingleCall& op : singleCalls()) {
    SCOPED_TRACE(op.method);
    host.calls.clear();
    // Removes the handler left by the previous operation; without this the "no handler" case would
    // be tested for the first operation alone.
    hostChannel.setMethodCallHandler({});
    EXPECT_EQ(test::runTask(op.run(client)), op.neutral) << "no handler";

    answerAll(ChannelResult::notImplemented());
    EXPECT_EQ(test::runTask(op.run(client)), op.neutral) << "not implemented";
    answerAll(ChannelResult::error("failed", "boom"));
    EXPECT_EQ(test::runTask(op.run(client)), op.neutral) << "host error";
    answerAll(ChannelResult::success());
    EXPECT_EQ(test::runTask(op.run(client)), op.neutral) << "null reply";
    answerAll(ChannelResult::success(op.answered));
    EXPECT_EQ(test::runTask(op.run(client)), op.answered);

    // Four calls are recorded by now, as the one without a handler did not reach the host. The
    // last is the one answered with a proper value.
    ASSERT_FALSE(host.calls.isEmpty());
    EXPECT_EQ(host.calls.last().method, op.method);
    EXPECT_EQ(host.calls.last().arguments, op.expectedArguments);

    // A reply of the wrong type is no host error: it reaches the caller.
    const QVariant wrong = op.answered.typeId() == QMetaType::Bool ? QVariant(QString("true")) : QVariant(1);
    // Yes/no operations get the text "true" and text operations the number 1: both could be
    // converted, and both must be refused.
    answerAll(ChannelResult::success(wrong));
    EXPECT_THROW(test::runTask(op.run(client)), DesktopOpenReplyError);
  }
}

TEST_F(DesktopOpenTest, ComposeEmailPassesItsMapAndEveryFailure) {
  const QVariantMap mail{{"to", "support@example.invalid"},
                         {"subject", "Bug report"},
                         {"body", "It broke"},
                         {"attachmentPath", "/tmp/report.zip"}};
  // A null success is enough here, because composeEmail reads no value from the reply.
  answerAll(ChannelResult::success());
  test::runTask(client.composeEmail(mail));
  ASSERT_EQ(host.calls.size(), 1);
  EXPECT_EQ(host.calls[0].method, "composeEmail");
  EXPECT_EQ(host.calls[0].arguments.toMap(), mail);

  answerAll(ChannelResult::error("not_available", "No mail composer"));
  try {
    test::runTask(client.composeEmail(mail));
    // Reached only if nothing was thrown; it records a failure, so a silently swallowed error
    // cannot pass.
    ADD_FAILURE() << "no error";
  } catch (const DesktopOpenHostError& e) {
    EXPECT_EQ(e.code(), "not_available");
    EXPECT_STREQ(e.what(), "No mail composer");
    EXPECT_FALSE(e.notImplemented());
  }

  // With no handler the other operations fall back to a neutral answer, while this one must throw
  // with notImplemented set.
  hostChannel.setMethodCallHandler({});
  try {
    test::runTask(client.composeEmail(mail));
    ADD_FAILURE() << "no error";
  } catch (const DesktopOpenHostError& e) {
    EXPECT_TRUE(e.notImplemented());
  }
}

// Each step builds a new identity over the same storage, so the last label also shows that an
// earlier "unknown" does not stick.
TEST_F(DesktopOpenTest, InstallIdentityReadsTheModelThroughTheSameClient) {
  MemorySecureStorage storage;
  {
    InstallIdentity identity(storage, client);
    EXPECT_EQ(test::runTask(identity.label()), QString::fromUtf8("Linux \u00B7 unknown")) << "no plug-in";
  }
  {
    // A wrong-type reply is read as unknown, not thrown on as a programming error.
    answerAll(ChannelResult::success(42));
    InstallIdentity identity(storage, client);
    EXPECT_EQ(test::runTask(identity.label()), QString::fromUtf8("Linux \u00B7 unknown"));
  }
  answerAll(ChannelResult::success(QString("Dell XPS 13 9310")));
  InstallIdentity identity(storage, client);
  EXPECT_EQ(test::runTask(identity.label()), QString::fromUtf8("Linux \u00B7 Dell XPS 13 9310"));
}

}  // namespace
}  // namespace lk
