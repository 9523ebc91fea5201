// A bug report sent by hand through the host's real composer call: the ZIP goes to a
// recording xdg-email as the draft's attachment; without a composer the save prompt
// takes over.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/channels/method_channel.h"
#include "desktop_open_plugin.h"
#include "packages/larkspen_bugreport/bugreport_sink_test_support.h"
#include "packages/larkspen_bugreport/file_share_sink.h"
#include "packages/larkspen_desktop_open/desktop_open.h"
#include "platform/share/desktop_share_delegate.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The sink, the share delegate and the real plug-in meet on one messenger: send() makes the
// client's calls land in a plug-in whose mailer search path holds nothing but the private bin
// folder. Whether installMailer() ran therefore decides between composer and save prompt, whatever
// the machine has installed.
class BugReportMail : public ::testing::Test {
protected:
  void SetUp() override { QDir().mkpath(dir.file("bin")); }
  // An xdg-email that records its arguments, one per NUL.
  void installMailer() {
    QFile script(dir.file("bin/xdg-email"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Arguments end in NUL because the body holds line breaks itself. The script fills a .part
    // file and renames it at the end, so recorded() sees either no record or a whole one.
    script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1.part'\nmv '%1.part' '%1'\n")
                     .arg(dir.file("record"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QStringList recorded() const {
    QFile file(dir.file("record"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QChar(0));
    // Every argument ends in NUL, so the split leaves one empty piece at the end: "a", NUL, "b",
    // NUL gives three parts, of which two are arguments.
    out.removeLast();
    return out;
  }
  QCoro::Task<std::optional<QString>> ask(QString proposed) {
    // The proposed name is kept even when the prompt is cancelled, which is what an unset `chosen`
    // stands for.
    proposals.push_back(proposed);
    co_return chosen;
  }
  SinkResult send(const BugReport& report) {
    // The plug-in lives on this stack frame, so the task has to run to its end before send()
    // returns; handing the task out unfinished would leave it without a host.
    DesktopOpenPlugin host(&messenger,
                           DesktopOpenPlugin::Deps{.timers = &timers, .mailerSearchPath = {dir.file("bin")}});
    auto share = std::make_shared<DesktopShareDelegate>(client, [this](QString name) { return ask(std::move(name)); });
    FileShareSink sink(FileShareSink::Deps{.supportEmail = QStringLiteral("support@larkspen.test"),
                                           .share = share,
                                           .privateFolder = [this] { return dir.file("private"); },
                                           .now = {}});
    return test::runTaskVirtual(sink.send(report), timers);
  }

  test::TempDir dir;
  test::VirtualTimerSource timers;
  ChannelMessenger messenger;
  MethodChannel channel{DesktopOpen::kChannelName, ChannelMessenger::app, &messenger};
  DesktopOpen client{channel};
  std::vector<QString> proposals;
  std::optional<QString> chosen;
};

TEST_F(BugReportMail, ARecordingXdgEmailGetsTheDraftWithTheZip) {
  installMailer();
  const BugReport report(test::reportFields());
  EXPECT_EQ(send(report), (SinkResult{SinkStatus::ok, std::nullopt, std::nullopt}));
  // The mailer is a process of its own and may write its record after send() has returned, so the
  // test waits for it in real time.
  ASSERT_TRUE(test::waitUntil([&] { return !recorded().isEmpty(); }));
  const QString zip = dir.file("private/bugreports/BugReport_1.0.6_linux_0f8e2a.zip");
  EXPECT_EQ(recorded(), (QStringList{"--utf8", "--subject", "BugReport_1.0.6_linux_0f8e2a", "--body",
                                     "Larkspen bug report 0f8e2a\n\nUpload hangs at 40%", "--attach", zip,
                                     "support@larkspen.test"}));
  EXPECT_TRUE(QFileInfo(zip).isFile());
  EXPECT_TRUE(proposals.empty());
}

TEST_F(BugReportMail, WithoutAComposerTheSavePromptTakesOver) {
  // No mailer is installed here, so the search path leads to an empty folder.
  const BugReport report(test::reportFields());
  // Cancel: declined.
  EXPECT_EQ(send(report), (SinkResult{SinkStatus::permanent, QStringLiteral("share declined"), std::nullopt}));
  EXPECT_EQ(proposals, std::vector<QString>{"BugReport_1.0.6_linux_0f8e2a.zip"});
  // A place chosen: the copy is the ZIP byte for byte.
  chosen = dir.file("copy.zip");
  EXPECT_EQ(send(report).status, SinkStatus::ok);
  QFile copy(dir.file("copy.zip"));
  QFile zip(dir.file("private/bugreports/BugReport_1.0.6_linux_0f8e2a.zip"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), zip.readAll());
}

}  // namespace
}  // namespace lk
