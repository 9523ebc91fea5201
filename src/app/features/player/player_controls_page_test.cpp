/*
 * Loads the QML control bar offscreen over a real controller and a fake engine, clicks its buttons
 * and reads back the engine's calls, the controller's state and the items' properties. The load()
 * step builds the scene and must come before find(), which looks items up by name under the loaded
 * root. Each test runs once per theme, and screenshots carry the theme in their name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtQml/qqmlextensionplugin.h>
#include <QQmlContext>
#include <QQuickItem>

#include <memory>

#include "fakes/fake_player_platform.h"
#include "features/player/player_controller.h"
#include "ui/kit_test_support.h"

// Links the module's static plugin into the test; without it the import of Larkspen.Player in the
// source below could not be resolved.
Q_IMPORT_QML_PLUGIN(lk_player_qmlPlugin)

namespace lk {
namespace {

// The real bar over a controller on a fake engine, offscreen.
class PlayerControlsPageTest : public ::testing::TestWithParam<int> {
protected:
  PlayerControlsPageTest()
      : harness(GetParam()), controller([this] {
          auto made = std::make_unique<test::FakePlayerPlatform>();
          engine = made.get();
          return made;
        }) {}

  QQuickItem* load() {
    // Set before loading, because the bar's player binding looks up testPlayer as the source is
    // instantiated.
    harness.engine().rootContext()->setContextProperty(QStringLiteral("testPlayer"), &controller);
    QObject* root = harness.loadKit(R"(
import Larkspen.Player
Rectangle {
  color: Theme.colors.surface
  PlayerControls {
    objectName: "bar"
    width: parent.width
    anchors.bottom: parent.bottom
    player: testPlayer
    showFullscreen: true; showSkip: true; showSpeed: true; showSubtitles: true
    subtitleNames: ["Holiday.en.vtt", "Holiday.fr.srt"]
    onLock: function () { lockCount++ }
    property int lockCount: 0
  }
})",
                                    900, 360);
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
    // value. On failure root_ stays null, find() returns null and the caller's ASSERT_TRUE stops
    // the test.
    EXPECT_TRUE(root) << harness.lastError().toStdString();
    harness.frame();
    root_ = qobject_cast<QQuickItem*>(root);
    return find("bar");
  }
  QQuickItem* find(const QString& name) const { return root_ ? test::findItem(root_, name) : nullptr; }
  // Saves a screenshot and returns its path, empty on failure. When LK_PLAYER_SHOTS names a
  // folder, a copy goes there too.
  QString shot(const QString& name) {
    const QString dir = qEnvironmentVariable("LK_PLAYER_SHOTS");
    const QString path = harness.saveScreenshot(name + (GetParam() == 2 ? "-dark" : "-light"));
    if (!dir.isEmpty() && !path.isEmpty()) {
      QDir().mkpath(dir);
      // QFile::copy refuses to overwrite, so a picture left from an earlier run has to go first.
      QFile::remove(dir + "/" + QFileInfo(path).fileName());
      QFile::copy(path, dir + "/" + QFileInfo(path).fileName());
    }
    return path;
  }

  test::KitHarness harness;
  QQuickItem* root_ = nullptr;
  test::FakePlayerPlatform* engine = nullptr;
  // Declared after engine, as its factory lambda assigns that pointer during construction.
  PlayerController controller;
};

TEST_P(PlayerControlsPageTest, ButtonsDriveTheGivenPlayer) {
  QQuickItem* bar = load();
  ASSERT_TRUE(bar);
  for (const char* key :
       {"player-position", "player-slider", "player-duration", "player-subtitles", "player-speed", "player-skip-back",
        "player-play", "player-skip-forward", "player-lock", "player-fullscreen"}) {
    QQuickItem* item = find(QString::fromLatin1(key));
    ASSERT_TRUE(item) << key;
    EXPECT_TRUE(item->isVisible()) << key;
  }
  // No duration has been reported yet, so the slider has no range to seek in.
  EXPECT_FALSE(find("player-slider")->isEnabled());
  EXPECT_EQ(find("player-position")->property("text").toString(), "0:00");
  EXPECT_EQ(find("player-duration")->property("text").toString(), "0:00");

  // 3,725,000,000 µs is 3725 s, or 62 minutes and 5 seconds; minutes run on past 60 with no hours.
  engine->reportDuration(3'725'000'000);
  engine->reportPosition(75'400'000);
  harness.frame();
  EXPECT_EQ(find("player-duration")->property("text").toString(), "62:05");
  EXPECT_TRUE(find("player-slider")->isEnabled());

  QQuickItem* play = find("player-play");
  // Clicks the middle of the button, given in its own coordinates and mapped by the harness.
  harness.click(harness.at(play, play->width() / 2, play->height() / 2));
  EXPECT_EQ(engine->calls.last(), "play");
  QQuickItem* forward = find("player-skip-forward");
  harness.click(harness.at(forward, forward->width() / 2, forward->height() / 2));
  // From 75.4 s the forward button skips 10 s to 85.4 s, which reaches the engine as 85400 ms.
  EXPECT_EQ(engine->calls.last(), "seek 85400");
  QQuickItem* full = find("player-fullscreen");
  harness.click(harness.at(full, full->width() / 2, full->height() / 2));
  EXPECT_TRUE(controller.state().fullscreen);
  QQuickItem* lock = find("player-lock");
  harness.click(harness.at(lock, lock->width() / 2, lock->height() / 2));
  EXPECT_EQ(bar->property("lockCount").toInt(), 1);
  EXPECT_FALSE(shot("player-controls").isEmpty());
}

TEST_P(PlayerControlsPageTest, MenusOpen) {
  ASSERT_TRUE(load());
  // Moves the current rate off the default, so the speed menu opens with 0.75x checked.
  controller.setSpeed(0.75);
  for (const char* menu : {"player-speed", "player-subtitles"}) {
    QQuickItem* button = find(QString::fromLatin1(menu) + "-button");
    ASSERT_TRUE(button) << menu;
    harness.click(harness.at(button, button->width() / 2, button->height() / 2));
    harness.frame();
    QObject* popup = harness.findObject(QString::fromLatin1(menu) + "-menu");
    ASSERT_TRUE(popup) << menu;
    // A Qt Quick popup counts as opened only once its enter transition ends, but is visible during
    // it; either will do.
    EXPECT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool()) << menu;
    EXPECT_FALSE(shot(QString::fromLatin1(menu) + "-menu").isEmpty());
    // Closed before the next round, as a popup still open could take the click meant for the other
    // button.
    QMetaObject::invokeMethod(popup, "close");
    harness.frame();
  }
}

// The theme numbers handed to the harness; 2 is the one whose screenshots are named dark.
INSTANTIATE_TEST_SUITE_P(Themes, PlayerControlsPageTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace lk
