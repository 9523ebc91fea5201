/*
 * Runs the share delegate against a scripted host and a scripted save prompt, with real files in a
 * temporary folder. Tests set desktop.answer and chosen first, then call share, and afterwards
 * look at the recorded drafts and proposals and at what lies on disk. The cases cover a composer
 * that opens, both ways it can fail, and copies that are written, cancelled or impossible.
 */
#include "platform/share/desktop_share_delegate.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/utils/atomic_file.h"
#include "support/test_support.h"

// GoogleTest finds a printer through the namespace of the printed type; QString is global, so this
// one has to stand outside lk.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

// composeEmail as the host answers it: success, its own error, or no handler.
class ScriptedDesktop final : public DesktopOpenApi {
public:
  // hostError and noHandler both throw DesktopOpenHostError; what sets them apart is the last
  // argument, true for noHandler, which composeEmail reads through notImplemented().
  enum class Answer { composed, hostError, noHandler };
  Answer answer = Answer::composed;
  std::vector<QVariantMap> drafts;

  // The delegate calls composeEmail alone; the other overrides exist to make the class complete
  // and answer with nothing.
  QCoro::Task<QList<DesktopApp>> listApps(QString, bool) override { co_return QList<DesktopApp>{}; }
  QCoro::Task<bool> openWith(QString, QString, QString) override { co_return false; }
  QCoro::Task<bool> openWithDefault(QString, QString) override { co_return false; }
  QCoro::Task<std::optional<QString>> defaultApp(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> defaultAppId(QString) override { co_return std::nullopt; }
  QCoro::Task<bool> defaultAppRefusesWebLinks(QString) override { co_return false; }
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return std::nullopt; }
  QCoro::Task<void> composeEmail(QVariantMap arguments) override {
    // Recorded before any throw, so a refused draft is kept too.
    drafts.push_back(arguments);
    if (answer == Answer::hostError)
      throw DesktopOpenHostError(QStringLiteral("not_available"), QStringLiteral("No mail composer"), false);
    if (answer == Answer::noHandler) throw DesktopOpenHostError(QString(), QStringLiteral("no handler"), true);
    co_return;
  }
};

class ShareDelegateTest : public ::testing::Test {
protected:
  // The file closes as SetUp returns, which flushes it, so the delegate later reads the whole
  // content.
  void SetUp() override {
    QFile file(zip());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QString zip() const { return dir.file("BugReport_1.0.6_linux_0f8e2a.zip"); }
  // The save prompt's stand-in: records the proposed name, answers `chosen`.
  QCoro::Task<std::optional<QString>> ask(QString proposed) {
    proposals.push_back(proposed);
    co_return chosen;
  }
  // The prompt captures the fixture, so the delegate must not outlive the test it is made in.
  DesktopShareDelegate makeDelegate() {
    return DesktopShareDelegate(desktop, [this](QString proposed) { return ask(std::move(proposed)); });
  }
  bool share(DesktopShareDelegate& delegate) {
    return test::runTaskVirtual(delegate.shareFile(zip(), "subject", "body", "support@larkspen.test"), timers);
  }

  test::TempDir dir;
  test::VirtualTimerSource timers;
  ScriptedDesktop desktop;
  std::vector<QString> proposals;
  std::optional<QString> chosen;
  // The length is given because the text holds a zero byte, where a plain conversion would stop.
  // It counts 17 written bytes and the literal's closing zero, 18 in all, so the file is 18 * 1000
  // = 18000 bytes long.
  const QByteArray bytes = QByteArray("PK\x03\x04 zip bytes \x00\xff", 18).repeated(1000);
};

TEST_F(ShareDelegateTest, TheComposerGetsTheDraftAndNoDialogOpens) {
  DesktopShareDelegate delegate = makeDelegate();
  EXPECT_TRUE(share(delegate));
  ASSERT_EQ(desktop.drafts.size(), 1u);
  EXPECT_EQ(desktop.drafts[0], (EmailDraft{"support@larkspen.test", "subject", "body", zip()}.toArguments()));
  EXPECT_TRUE(proposals.empty());
}

// Both failures must lead to the same prompt, so the whole sequence of cancel, then save, runs
// once for each.
TEST_F(ShareDelegateTest, WithoutAComposerTheSaveDialogOffersACopy) {
  for (const auto answer : {ScriptedDesktop::Answer::hostError, ScriptedDesktop::Answer::noHandler}) {
    desktop.answer = answer;
    proposals.clear();
    DesktopShareDelegate delegate = makeDelegate();
    // Cancel is a dismissal.
    chosen.reset();
    EXPECT_FALSE(share(delegate));
    // The prompt gets the bare file name, without the folder it came from.
    EXPECT_EQ(proposals, std::vector<QString>{"BugReport_1.0.6_linux_0f8e2a.zip"});
    // A place chosen: a byte-identical copy, replacing what was there.
    const QString target = dir.file("saved.zip");
    // The target exists beforehand, so the copy has to replace a file and not just create one.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old and longer than nothing");
    old.close();
    chosen = target;
    EXPECT_TRUE(share(delegate));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
  }
}

TEST_F(ShareDelegateTest, ANoHandlerChannelReadsAsNotAvailableForTheComposerItself) {
  desktop.answer = ScriptedDesktop::Answer::noHandler;
  DesktopShareDelegate delegate = makeDelegate();
  try {
    test::runTaskVirtual(delegate.composeEmail(EmailDraft{"a@b.c", "s", "b", zip()}), timers);
    // Reached when nothing was thrown; FAIL also ends the test there.
    FAIL() << "composed";
  } catch (const DesktopOpenHostError& error) {
    EXPECT_EQ(error.code(), "not_available");
    EXPECT_STREQ(error.what(), "No mail composer on this device");
    // The replacement error no longer reads as a missing handler, so callers see an ordinary host
    // error.
    EXPECT_FALSE(error.notImplemented());
  }
  desktop.answer = ScriptedDesktop::Answer::hostError;
  try {
    test::runTaskVirtual(delegate.composeEmail(EmailDraft{"a@b.c", "s", "b", zip()}), timers);
    FAIL() << "composed";
  } catch (const DesktopOpenHostError& error) {
    EXPECT_EQ(error.code(), "not_available");
    EXPECT_STREQ(error.what(), "No mail composer");  // the host's own, unchanged
  }
}

TEST_F(ShareDelegateTest, ACopyThatCannotBeWrittenFailsAndALinkAtTheTargetIsReplaced) {
  desktop.answer = ScriptedDesktop::Answer::hostError;
  DesktopShareDelegate delegate = makeDelegate();
  // The folder does not exist, and the write error must pass through shareFile instead of turning
  // into false.
  chosen = dir.file("no/such/folder/copy.zip");
  EXPECT_THROW(share(delegate), FileWriteError);

  const QString victim = dir.file("victim");
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("keep");
  v.close();
  // Writing through the link would overwrite victim. The checks below want the link itself
  // replaced by a regular file and victim still holding "keep".
  ASSERT_TRUE(QFile::link(victim, dir.file("link.zip")));
  chosen = dir.file("link.zip");
  EXPECT_TRUE(share(delegate));
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), "keep");
  EXPECT_FALSE(QFileInfo(dir.file("link.zip")).isSymLink());
}

}  // namespace
}  // namespace lk
