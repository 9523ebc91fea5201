// The application's desktop-open client and openers against the host's real plug-in,
// over the desktop's application database in a private XDG tree.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

#include "core/channels/method_channel.h"
#include "core/utils/timer_source.h"
#include "desktop_open_plugin.h"
#include "features/open/external_opener.h"
#include "packages/larkspen_desktop_open/desktop_open.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Counts the calls that reach the client (so the channel), forwarding each.
class CountingDesktop final : public DesktopOpenApi {
public:
  // Only a reference is kept: the wrapped client has to outlive this object.
  explicit CountingDesktop(DesktopOpenApi& inner) : inner_(inner) {}
  int calls = 0;
  QCoro::Task<QList<DesktopApp>> listApps(QString mime, bool byLink) override {
    // None of these methods is a coroutine: the count goes up at the call itself, even if the
    // returned task is never awaited, and the task handed back is the inner client's own.
    ++calls;
    return inner_.listApps(std::move(mime), byLink);
  }
  QCoro::Task<bool> openWith(QString appId, QString mime, QString url) override {
    ++calls;
    return inner_.openWith(std::move(appId), std::move(mime), std::move(url));
  }
  QCoro::Task<bool> openWithDefault(QString mime, QString url) override {
    ++calls;
    return inner_.openWithDefault(std::move(mime), std::move(url));
  }
  QCoro::Task<std::optional<QString>> defaultApp(QString mime) override {
    ++calls;
    return inner_.defaultApp(std::move(mime));
  }
  QCoro::Task<std::optional<QString>> defaultAppId(QString mime) override {
    ++calls;
    return inner_.defaultAppId(std::move(mime));
  }
  QCoro::Task<bool> defaultAppRefusesWebLinks(QString mime) override {
    ++calls;
    return inner_.defaultAppRefusesWebLinks(std::move(mime));
  }
  QCoro::Task<std::optional<QString>> deviceModel() override {
    ++calls;
    return inner_.deviceModel();
  }
  QCoro::Task<void> composeEmail(QVariantMap arguments) override {
    ++calls;
    return inner_.composeEmail(std::move(arguments));
  }

private:
  DesktopOpenApi& inner_;
};

// One private desktop for the whole process: GIO reads the XDG folders only once, so
// it outlives repeated runs of the suite.
class DesktopOpenHost : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // A repeated run of the suite comes through here again; the folder and the environment from
    // the first pass stay in use.
    if (dir_) return;
    static test::TempDir dir;
    dir_ = &dir;
    for (const char* sub : {"share/applications", "home", "config", "etc"}) QDir().mkpath(dir_->file(sub));
    // XDG_DATA_DIRS is replaced below, which hides the system's share folder, so its MIME database
    // is linked into the private tree.
    QFile::link(QStringLiteral("/usr/share/mime"), dir_->file("share/mime"));
    // Both apps start this script. It appends its first argument as one line to opened.txt, which
    // is how a test learns what was launched.
    write("record", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened() + "'\n");
    QFile::setPermissions(dir_->file("record"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The field code makes the difference between the two: %u accepts a URL, %f a local file path.
    app("alpha.desktop", "Alpha Player", "%u", "video/mp4;video/x-matroska;");
    app("beta.desktop", "Beta Viewer", "%f", "video/mp4;video/x-matroska;");  // local files only
    // Each type gets a different default, so a test can tell that the order follows the default
    // and not the name or the order of installation.
    write("config/mimeapps.list", "[Default Applications]\nvideo/mp4=alpha.desktop;\nvideo/x-matroska=beta.desktop;\n");
    QProcess update;
    // The tool writes the cache that maps MIME types to desktop entries, so it has to run after
    // both entries are in place.
    update.start(QStringLiteral("update-desktop-database"), {dir_->file("share/applications")});
    // waitForFinished is also false when the tool could not be started. The result is only stored
    // here, and SetUp() turns it into a failure of each test.
    indexed_ = update.waitForFinished(30000) && update.exitCode() == 0;
    // gtest runs this function before it constructs the first fixture, so the plug-in member is
    // created with the private folders already in the environment.
    qputenv("XDG_DATA_DIRS", dir_->file("share").toUtf8());
    qputenv("XDG_DATA_HOME", dir_->file("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->file("config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", dir_->file("etc").toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", QByteArray());
  }
  void SetUp() override {
    ASSERT_TRUE(indexed_) << "update-desktop-database is missing: run scripts/install-deps";
    // The script appends, so links opened by an earlier test would otherwise show up in this one.
    QFile::remove(opened());
  }

  static void write(const QString& name, const QString& text) {
    QFile file(dir_->file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }
  static void app(const QString& id, const QString& name, const QString& code, const QString& mimes) {
    write("share/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + name +
                                          "\nExec=" + dir_->file("record") + " " + code + "\nMimeType=" + mimes + "\n");
  }
  static QString opened() { return dir_->file("opened.txt"); }
  static QStringList openedUrls() {
    QFile file(opened());
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Each entry ends in a line break; skipping empty parts drops the piece after the last one, so
    // a single launch gives a list of one.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline bool indexed_ = false;

  // The order of these members matters: each one refers to those above it, and destruction runs
  // the other way, so the openers go before the client and the client before its channel and
  // messenger.
  QtTimerSource timers_;
  ChannelMessenger messenger_;
  DesktopOpenPlugin host_{&messenger_, DesktopOpenPlugin::Deps{.timers = &timers_}};
  MethodChannel channel_{DesktopOpen::kChannelName, ChannelMessenger::app, &messenger_};
  DesktopOpen client_{channel_};
  CountingDesktop counted_{client_};
  DesktopDefaultAppOpener opener_{counted_};
  DesktopAppChooser chooser_{counted_};
};

TEST_F(DesktopOpenHost, ListsEveryAppForTheTypeDefaultFirst) {
  EXPECT_EQ(test::runTask(chooser_.list(QStringLiteral("video/mp4"), false)),
            (QList<DesktopApp>{{"alpha.desktop", "Alpha Player", true}, {"beta.desktop", "Beta Viewer", false}}));
  // The host lists an app once per content type; the client keeps the first.
  EXPECT_EQ(test::runTask(chooser_.list(QStringLiteral("video/x-matroska"), true)),
            (QList<DesktopApp>{{"beta.desktop", "Beta Viewer", true}, {"alpha.desktop", "Alpha Player", false}}));
}

TEST_F(DesktopOpenHost, TheDefaultAppIsStartedWithTheLink) {
  const QString link = QStringLiteral("http://127.0.0.1:7070/h/AbCdEfGhIjKlMnOpQrStUv/api/v1/files/x/content");
  EXPECT_TRUE(test::runTask(opener_.canResolve(QStringLiteral("video/mp4"))));
  EXPECT_TRUE(test::runTask(opener_.open(link, QStringLiteral("video/mp4"))));
  // The app runs as a separate process, so a true result from open() does not mean that its line
  // has been written yet.
  ASSERT_TRUE(test::waitUntil([] { return !openedUrls().isEmpty(); }));
  EXPECT_EQ(openedUrls(), QStringList{link});
}

TEST_F(DesktopOpenHost, ADefaultAppForLocalFilesOnlyIgnoresWebLinks) {
  // Beta is the default for this type and has %f in its entry; Alpha, the default for MP4, has %u.
  EXPECT_TRUE(test::runTask(opener_.ignoresWebLinks(QStringLiteral("video/x-matroska"))));
  EXPECT_FALSE(test::runTask(opener_.ignoresWebLinks(QStringLiteral("video/mp4"))));
}

TEST_F(DesktopOpenHost, TypesOutsideTheWhitelistMakeNoChannelCall) {
  for (const QString mime : {"image/jpeg", "*/*"}) {
    EXPECT_FALSE(test::runTask(opener_.canResolve(mime)));
    EXPECT_FALSE(test::runTask(opener_.ignoresWebLinks(mime)));
    EXPECT_FALSE(test::runTask(opener_.open(QStringLiteral("https://a.example/p.jpg"), mime)));
    EXPECT_TRUE(test::runTask(chooser_.list(mime, false)).isEmpty());
    EXPECT_FALSE(test::runTask(
        chooser_.open({"alpha.desktop", "Alpha Player", true}, QStringLiteral("https://a.example/p.jpg"), mime)));
  }
  // Two types with five calls each make ten requests, and none may get past the opener or the
  // chooser to the counting client.
  EXPECT_EQ(counted_.calls, 0);
}

}  // namespace
}  // namespace lk
