/*
 * Runs the default-application opener and the "Open with" chooser against a scripted desktop
 * client, and checks both their answers and the exact host calls behind them. The fake writes each
 * query as one line of text, so an empty list proves that a request was turned down before it
 * reached the host. The fixture shares one fake between opener and chooser, so their calls land in
 * one list, in the order they ran. The last test builds its own objects, because the program's id
 * has to be passed at construction.
 */
#include "features/open/external_opener.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

// The desktop-open client with scripted answers; records every call.
class FakeDesktop final : public DesktopOpenApi {
public:
  // The method name, then its arguments separated by spaces. Tests compare whole strings, so a
  // changed format here breaks their expectations.
  QStringList calls;
  QList<DesktopApp> apps;
  // Answers both openWith and openWithDefault, so one flag makes either way of opening fail.
  bool opened = true;
  std::optional<QString> defaultName = QStringLiteral("Videos");
  // Set apart from defaultName: a test that clears one still gets the other.
  std::optional<QString> defaultId = QStringLiteral("org.gnome.Totem.desktop");
  bool refusesWebLinks = false;

  QCoro::Task<QList<DesktopApp>> listApps(QString mime, bool byLink) override {
    calls.append("listApps " + mime + (byLink ? " link" : " file"));
    co_return QList<DesktopApp>(apps);  // a copy: co_return of a member moves from it
  }
  QCoro::Task<bool> openWith(QString appId, QString mime, QString url) override {
    calls.append("openWith " + appId + " " + mime + " " + url);
    co_return opened;
  }
  QCoro::Task<bool> openWithDefault(QString mime, QString url) override {
    calls.append("openWithDefault " + mime + " " + url);
    co_return opened;
  }
  QCoro::Task<std::optional<QString>> defaultApp(QString mime) override {
    calls.append("defaultApp " + mime);
    co_return std::optional<QString>(defaultName);
  }
  QCoro::Task<std::optional<QString>> defaultAppId(QString mime) override {
    calls.append("defaultAppId " + mime);
    co_return std::optional<QString>(defaultId);
  }
  QCoro::Task<bool> defaultAppRefusesWebLinks(QString mime) override {
    calls.append("defaultAppRefusesWebLinks " + mime);
    co_return refusesWebLinks;
  }
  // These two leave no trace in calls, so an empty list says nothing about them.
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return std::nullopt; }
  QCoro::Task<void> composeEmail(QVariantMap) override { co_return; }
};

struct Openers : ::testing::Test {
  // Declared before the two objects that keep a reference to it, so it is built first and
  // destroyed last.
  FakeDesktop desktop;
  DesktopDefaultAppOpener opener{desktop};
  DesktopAppChooser chooser{desktop};
  const QString link = QStringLiteral("http://127.0.0.1:4100/h/tok/x");
};

TEST_F(Openers, TypesOutsideTheWhitelistNeverReachTheHost) {
  const DesktopApp app{"org.gnome.Totem.desktop", "Videos", true};
  // With no application on offer, list would come back empty for any type and its check would
  // prove nothing.
  desktop.apps = {app};
  // The same application and link are accepted for video/mp4 in other tests, so the type alone
  // causes the refusal. A type has to match in lower case, and a wildcard does not stand for its
  // members.
  for (const QString mime : {"image/jpeg", "*/*", "video/*", "VIDEO/MP4", "text/plain"}) {
    SCOPED_TRACE(mime.toStdString());
    EXPECT_FALSE(test::runTask(opener.open(link, mime)));
    EXPECT_FALSE(test::runTask(opener.canResolve(mime)));
    EXPECT_FALSE(test::runTask(opener.ignoresWebLinks(mime)));
    EXPECT_TRUE(test::runTask(chooser.list(mime, true)).isEmpty());
    EXPECT_FALSE(test::runTask(chooser.open(app, link, mime)));
  }
  // ignoresWebLinks would be false with these scripted answers even if the host were asked, so
  // only the empty list shows that it was not.
  EXPECT_TRUE(desktop.calls.isEmpty()) << desktop.calls.join(", ").toStdString();
}

TEST_F(Openers, BlockedLocalFilesNeverReachTheHost) {
  const DesktopApp app{"org.gnome.Totem.desktop", "Videos", true};
  // Each URL fails in its own way under an accepted type: an .exe name, a host part, a query.
  for (const QString url : {"file:///home/ana/setup.exe", "file://host/a.mp4", "file:///a.mp4?x"}) {
    EXPECT_FALSE(test::runTask(opener.open(url, "video/mp4"))) << url.toStdString();
    EXPECT_FALSE(test::runTask(chooser.open(app, url, "video/mp4"))) << url.toStdString();
  }
  EXPECT_TRUE(desktop.calls.isEmpty()) << desktop.calls.join(", ").toStdString();

  EXPECT_TRUE(test::runTask(opener.open("file:///home/ana/clip.mp4", "video/mp4")));
  EXPECT_TRUE(test::runTask(chooser.open(app, link, "video/mp4")));
  // The opener leaves the choice to the host, while the chooser names the application.
  EXPECT_EQ(desktop.calls, (QStringList{"openWithDefault video/mp4 file:///home/ana/clip.mp4",
                                        "openWith org.gnome.Totem.desktop video/mp4 " + link}));
  desktop.opened = false;
  EXPECT_FALSE(test::runTask(opener.open(link, "video/mp4")));
}

TEST_F(Openers, CanResolveMeansTheHostNamesADefaultApp) {
  EXPECT_TRUE(test::runTask(opener.canResolve("audio/flac")));
  desktop.defaultName = std::nullopt;
  EXPECT_FALSE(test::runTask(opener.canResolve("audio/flac")));
  // Two entries for two questions: the answer is not cached, so a default application that has
  // gone is noticed at once.
  EXPECT_EQ(desktop.calls, (QStringList{"defaultApp audio/flac", "defaultApp audio/flac"}));
}

TEST_F(Openers, IgnoresWebLinksFromTheHostOrTheKnownIds) {
  EXPECT_FALSE(test::runTask(opener.ignoresWebLinks("video/mp4")));
  // The host's own verdict comes first; only when it is false is the id fetched and compared with
  // the known ones.
  EXPECT_EQ(desktop.calls, (QStringList{"defaultAppRefusesWebLinks video/mp4", "defaultAppId video/mp4"}));

  desktop.refusesWebLinks = true;
  desktop.calls.clear();
  EXPECT_TRUE(test::runTask(opener.ignoresWebLinks("video/mp4")));
  EXPECT_EQ(desktop.calls, (QStringList{"defaultAppRefusesWebLinks video/mp4"}));

  desktop.refusesWebLinks = false;
  desktop.defaultId = QStringLiteral("com.apple.Music");
  EXPECT_TRUE(test::runTask(opener.ignoresWebLinks("video/mp4")));
  // Without an id there is nothing to compare, which counts as not ignoring links.
  desktop.defaultId = std::nullopt;
  EXPECT_FALSE(test::runTask(opener.ignoresWebLinks("video/mp4")));
}

TEST_F(Openers, ChooserDropsLinkIgnoringAppsOnlyForLinks) {
  desktop.apps = {{"com.apple.Music", "Music", true}, {"vlc.desktop", "VLC", false}, {"mpv.desktop", "mpv", false}};
  EXPECT_EQ(test::runTask(chooser.list("video/mp4", true)),
            (QList<DesktopApp>{{"vlc.desktop", "VLC", false}, {"mpv.desktop", "mpv", false}}));
  EXPECT_EQ(test::runTask(chooser.list("video/mp4", false)), desktop.apps);
  // One host call per list: the first application is dropped by its id alone, without asking
  // whether the default refuses links.
  EXPECT_EQ(desktop.calls, (QStringList{"listApps video/mp4 link", "listApps video/mp4 file"}));
}

// The desktop's default for a type, or the one offered for a link, being this program:
// a link handed to it would reach a second copy that takes local files only.
TEST(OpenersOfThisApp, NeverHandALinkToThisProgram) {
  const QString self = QStringLiteral("io.larkspen.larkspenapp.desktop");
  const QString link = QStringLiteral("http://127.0.0.1:4100/h/tok/x");
  FakeDesktop desktop;
  DesktopDefaultAppOpener opener{desktop, self};
  DesktopAppChooser chooser{desktop, self};
  const DesktopApp larkspen{self, "Larkspen", true};
  const DesktopApp vlc{"vlc.desktop", "VLC", false};
  desktop.apps = {larkspen, vlc};

  desktop.defaultId = self;
  EXPECT_TRUE(test::runTask(opener.defaultIsThisApp("video/mp4")));
  EXPECT_FALSE(test::runTask(opener.open(link, "video/mp4")));
  // The fake names this program as default for whatever type it is asked about, so the false
  // answer comes from the type check.
  EXPECT_FALSE(test::runTask(opener.defaultIsThisApp("image/jpeg")));
  EXPECT_EQ(test::runTask(chooser.list("video/mp4", true)), QList<DesktopApp>{vlc});
  EXPECT_EQ(test::runTask(chooser.list("video/mp4", false)), desktop.apps);
  EXPECT_FALSE(test::runTask(chooser.open(larkspen, link, "video/mp4")));
  // The searched text is also the start of openWithDefault, so this one check rules out both ways
  // of opening.
  EXPECT_FALSE(desktop.calls.join(",").contains("openWith")) << desktop.calls.join(", ").toStdString();

  // A local copy may go to it: a second copy hands its path to this one.
  EXPECT_TRUE(test::runTask(chooser.open(larkspen, "file:///home/ana/clip.mp4", "video/mp4")));
  desktop.defaultId = QStringLiteral("vlc.desktop");
  EXPECT_FALSE(test::runTask(opener.defaultIsThisApp("video/mp4")));
  // The same link goes through once another application is the default, so the earlier refusal
  // came from the id.
  EXPECT_TRUE(test::runTask(opener.open(link, "video/mp4")));

  // Without a desktop file name of its own, no application counts as this one.
  DesktopDefaultAppOpener anonymous{desktop};
  desktop.defaultId = self;
  EXPECT_FALSE(test::runTask(anonymous.defaultIsThisApp("video/mp4")));
}

}  // namespace
}  // namespace lk
