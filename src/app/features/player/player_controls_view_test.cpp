/*
 * Checks the view's derived values over a real controller whose fake engine raises the signals. A
 * reported value passes through the controller's state before the view reads it, so these tests
 * cover conversion, clamping and formatting together, without loading any QML.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_player_platform.h"
#include "features/player/player_controller.h"
#include "features/player/player_controls_view.h"

namespace lk {
namespace {

// The parts of a menu row that the tests compare; the row's value is left out.
struct Row {
  QString label;
  bool checked;
  bool enabled;
};

// Unpacks the maps that QML would get. A missing key would read as an empty label or false.
QList<Row> rowsOf(const QVariantList& rows) {
  QList<Row> out;
  for (const QVariant& row : rows) {
    const QVariantMap map = row.toMap();
    out.append({map.value("label").toString(), map.value("checked").toBool(), map.value("enabled").toBool()});
  }
  return out;
}

// The bar over a real controller on a fake engine, as the page sees it.
class PlayerControlsViewTest : public ::testing::Test {
protected:
  PlayerControlsViewTest()
      : controller([this] {
          auto made = std::make_unique<test::FakePlayerPlatform>();
          engine = made.get();
          return made;
        }) {
    view.setPlayer(&controller);
  }
  test::FakePlayerPlatform* engine = nullptr;
  // Its factory fills engine, which is therefore declared above it; the view comes after both and
  // is destroyed first.
  PlayerController controller;
  PlayerControlsView view;
};

TEST_F(PlayerControlsViewTest, TimesAndSlider) {
  // Texts are rounded to whole seconds while the slider keeps fractions: 59.5 s shows as 1:00 but
  // stays 59.5 as the maximum, and 75.4 s shows as 1:15.
  const struct {
    qint64 positionUs, durationUs;
    const char *position, *duration;
    double maximum, value;
    bool enabled;
  } cases[] = {
      {0, 0, "0:00", "0:00", 1, 0, false},  // nothing known: disabled at 0 of 1
      {75'400'000, 3'725'000'000, "1:15", "62:05", 3725, 75.4, true},
      {70'000'000, 59'500'000, "1:10", "1:00", 59.5, 59.5, true},  // past the end: slider at its end
  };
  for (const auto& c : cases) {
    // The cases share one player, so both values are reported each time to replace those of the
    // case before.
    engine->reportDuration(c.durationUs);
    engine->reportPosition(c.positionUs);
    EXPECT_EQ(view.positionText(), QString::fromLatin1(c.position));
    EXPECT_EQ(view.durationText(), QString::fromLatin1(c.duration));
    EXPECT_EQ(view.sliderMaximum(), c.maximum);
    EXPECT_EQ(view.sliderValue(), c.value);
    EXPECT_EQ(view.sliderEnabled(), c.enabled);
  }
}

TEST_F(PlayerControlsViewTest, FollowsTheGivenPlayer) {
  int changes = 0;
  // Connected after the fixture has set the player, so the signals from that step are not counted.
  QObject::connect(&view, &PlayerControlsView::changed, [&] { ++changes; });
  engine->reportPlaying(true);
  EXPECT_TRUE(view.playing());
  // One report changes one field and must give exactly one signal.
  EXPECT_EQ(changes, 1);
  controller.toggleFullscreen();
  EXPECT_TRUE(view.fullscreen());

  // Another object than a player counts as none.
  QObject other;
  view.setPlayer(&other);
  EXPECT_EQ(view.player(), nullptr);
  // The controller is still playing; false shows that the view has let go of it and reads the
  // default state.
  EXPECT_FALSE(view.playing());
}

TEST_F(PlayerControlsViewTest, Menus) {
  EXPECT_EQ(view.speedTooltip(), QStringLiteral("Speed 1x"));
  controller.setSpeed(0.75);
  EXPECT_EQ(view.speedTooltip(), QStringLiteral("Speed 0.75x"));
  const QList<Row> speeds = rowsOf(view.speedRows());
  // One row per offered rate in rising order, so 0.75 is at index 1.
  ASSERT_EQ(speeds.size(), 6);
  EXPECT_TRUE(speeds[1].checked);
  EXPECT_EQ(speeds[1].label, QStringLiteral("0.75x"));

  // No names: one disabled row, no "Off".
  QList<Row> rows = rowsOf(view.subtitleRows());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].label, QStringLiteral("No subtitles found"));
  EXPECT_FALSE(rows[0].enabled);

  // Names, none selected: "Off" checked, outlined icon.
  view.setSubtitleNames({QStringLiteral("Holiday.en.vtt")});
  rows = rowsOf(view.subtitleRows());
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].label, QStringLiteral("Off"));
  EXPECT_TRUE(rows[0].checked);
  EXPECT_FALSE(rows[1].checked);
  EXPECT_FALSE(view.subtitleIconFilled());
  // Name 0 is row 1, because "Off" takes row 0.
  view.setSubtitleSelected(0);
  EXPECT_TRUE(view.subtitleIconFilled());
  EXPECT_TRUE(rowsOf(view.subtitleRows())[1].checked);
}

}  // namespace
}  // namespace lk
