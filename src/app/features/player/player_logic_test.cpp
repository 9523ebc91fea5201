/*
 * Checks the player's helpers that turn plain values into what a screen shows: time and speed
 * text, the slider, the menus, the choice of subtitle files, their parsing and the caption for a
 * position. No engine or window is needed; a test passes values in and compares what comes back.
 * Parsing yields captions in microseconds and the lookup takes its position in the same unit, so
 * those tests share kSecond. The tables stream their input into the failure message, which tells
 * which row broke.
 */
#include <gtest/gtest.h>

#include "features/player/player_controls_model.h"
#include "features/player/player_format.h"
#include "features/player/subtitles.h"

namespace lk {
namespace {

TEST(PlayerTime, RoundsHalfAwayFromZeroWithUnboundedMinutes) {
  // Rounding must come before the split into minutes: 59.5 becomes 60 whole seconds and reads
  // 1:00, where rounding the seconds part alone would give 0:60. Likewise 9.5 becomes 10, while
  // 0.49 is below the half and stays 0.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"}, {75.4, "1:15"}, {59.5, "1:00"}, {3725, "62:05"}, {0.49, "0:00"}, {9.5, "0:10"}};
  for (const auto& c : cases) EXPECT_EQ(formatPlayerTime(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(PlayerSpeed, WholeNumbersWithoutDecimalsOthersShortest) {
  const struct {
    double speed;
    const char* label;
  } cases[] = {{1.0, "1x"}, {2.0, "2x"}, {0.5, "0.5x"}, {0.75, "0.75x"}, {1.25, "1.25x"}, {1.5, "1.5x"}};
  for (const auto& c : cases) EXPECT_EQ(playerSpeedLabel(c.speed), QString::fromLatin1(c.label)) << c.speed;
  // The tooltip is the word "Speed" and the same text that the label gives, so a change to the
  // label's format shows up here too.
  EXPECT_EQ(playerSpeedTooltip(1.0), QStringLiteral("Speed 1x"));
  EXPECT_EQ(playerSpeedTooltip(0.75), QStringLiteral("Speed 0.75x"));
}

TEST(PlayerControlsModel, Slider) {
  const struct {
    double position, duration;
    // The rows give the slider's upper end, its position and whether a length is known. Without a
    // length the upper end is 1.0, not 0, so the range is not empty, and position 3 is clamped to
    // 1.0.
    PlayerSlider slider;
  } cases[] = {
      {0, 0, {1.0, 0.0, false}},       // nothing known yet
      {3, 0, {1.0, 1.0, false}},       // a position before the length arrives
      {12.5, 10, {10.0, 10.0, true}},  // past the end: the slider at its end
      {-1, 10, {10.0, 0.0, true}},    {4.25, 10, {10.0, 4.25, true}},
  };
  for (const auto& c : cases) {
    PlayerState state;
    state.positionSeconds = c.position;
    state.durationSeconds = c.duration;
    EXPECT_EQ(playerSlider(state), c.slider) << c.position << " of " << c.duration;
  }
  // The text keeps the real position while the slider is clamped.
  EXPECT_EQ(formatPlayerTime(12.5), QStringLiteral("0:13"));
}

TEST(PlayerControlsModel, SubtitleMenu) {
  using Item = PlayerMenuItem<int>;
  const QStringList names{QStringLiteral("holiday.srt"), QStringLiteral("Holiday.en.vtt")};
  // The value -1 stands for Off and any other value is an index into names, so the current choice
  // ticks one row.
  EXPECT_EQ(playerSubtitleItems(names, -1),
            (QList<Item>{{-1, QStringLiteral("Off"), true}, {0, names[0], false}, {1, names[1], false}}));
  EXPECT_EQ(playerSubtitleItems(names, 1),
            (QList<Item>{{-1, QStringLiteral("Off"), false}, {0, names[0], false}, {1, names[1], true}}));
  EXPECT_FALSE(playerSubtitleIconFilled(-1));
  EXPECT_TRUE(playerSubtitleIconFilled(0));

  // With no subtitle files the menu is one disabled, unticked row that carries the given text,
  // without an Off row to choose.
  const auto none = playerMenuRows(playerSubtitleItems({}, -1), QStringLiteral("No subtitles found"));
  // ASSERT leaves the test when the size is wrong, so that none[0] below is not read from an empty
  // list.
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].label, QStringLiteral("No subtitles found"));
  EXPECT_FALSE(none[0].enabled);
  EXPECT_FALSE(none[0].checked);

  const auto rows = playerMenuRows(playerSubtitleItems(names, -1), QStringLiteral("No subtitles found"));
  // Off and the two names make three rows; the placeholder text is not added when there are files.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_TRUE(rows[0].enabled);
  EXPECT_EQ(rows[0].value.toInt(), -1);
}

TEST(PlayerControlsModel, SpeedMenuChecksTheCurrentRate) {
  const auto items = playerSpeedItems(1.0);
  ASSERT_EQ(items.size(), 6);
  QStringList labels;
  // Ticked values are gathered in a list, so a second ticked rate fails the comparison as surely
  // as a missing one.
  QList<double> checked;
  for (const auto& item : items) {
    labels.append(item.label);
    if (item.checked) checked.append(item.value);
  }
  EXPECT_EQ(labels, (QStringList{"0.5x", "0.75x", "1x", "1.25x", "1.5x", "2x"}));
  EXPECT_EQ(checked, QList<double>{1.0});
}

// The id repeats the name, so entries with different names also differ by id.
FileEntry entry(const char* name, EntryType type = EntryType::file) {
  FileEntry e;
  e.id = QString::fromLatin1(name);
  e.name = QString::fromLatin1(name);
  e.type = type;
  return e;
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
QStringList names(const QList<FileEntry>& entries) {
  QStringList out;
  for (const FileEntry& e : entries) out.append(e.name);
  return out;
}

// Only the last extension is cut. A dot at the very start does not begin one, so ".srt" stays
// whole instead of becoming an empty stem.
TEST(Subtitles, Stem) {
  EXPECT_EQ(subtitleStem(QStringLiteral("Film.en.srt")), QStringLiteral("Film.en"));
  EXPECT_EQ(subtitleStem(QStringLiteral(".srt")), QStringLiteral(".srt"));
  EXPECT_EQ(subtitleStem(QStringLiteral("Holiday")), QStringLiteral("Holiday"));
}

TEST(Subtitles, PicksAndOrdersTheVideosFiles) {
  // Case is ignored when the stems are matched. Holiday2.srt drops out because its stem goes on
  // without a dot, Holiday.srt.bak for its last extension, the folder for its type and the video
  // for not being a subtitle. The exact stem comes first, then en before fr.
  const QList<FileEntry> folder{entry("Holiday.fr.srt"),
                                entry("Holiday2.srt"),
                                entry("Holiday.en.vtt"),
                                entry("Holiday.srt.bak"),
                                entry("Holiday.srt", EntryType::folder),
                                entry("holiday.srt"),
                                entry("Holiday.MP4")};
  EXPECT_EQ(names(subtitlesFor(entry("Holiday.MP4"), folder)),
            (QStringList{"holiday.srt", "Holiday.en.vtt", "Holiday.fr.srt"}));

  // Without an extension the whole name is the key.
  const QList<FileEntry> plain{entry("Holiday.de.srt"), entry("Holiday.srt"), entry("Other.srt")};
  EXPECT_EQ(names(subtitlesFor(entry("Holiday"), plain)), (QStringList{"Holiday.srt", "Holiday.de.srt"}));

  // Within a group by lower-cased name, not by the names as written.
  const QList<FileEntry> mixed{entry("clip.B.srt"), entry("clip.a.srt"), entry("CLIP.SRT")};
  // As written, "B" sorts before "a" by character code, which would put clip.B.srt ahead of
  // clip.a.srt.
  EXPECT_EQ(names(subtitlesFor(entry("Clip.mkv"), mixed)), (QStringList{"CLIP.SRT", "clip.a.srt", "clip.B.srt"}));
}

// One second in microseconds, the unit of caption times and of the position given to captionAt.
constexpr qint64 kSecond = 1'000'000;

TEST(Subtitles, ReadsBothFormats) {
  const struct {
    const char* name;
    QByteArray bytes;
    // Start, end and text. Tags are still in the text here, since they are stripped only at
    // lookup. An hour counts in full: 01:00:01.250 is 3601.25 s, so 3'601'250'000.
    QList<Caption> captions;
  } cases[] = {
      {"a.srt",
       "1\n00:00:01,000 --> 00:00:02,500\nHello\nthere\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n",
       {{kSecond, 2'500'000, "Hello\nthere"}, {3 * kSecond, 4 * kSecond, "Bye"}}},
      // A byte-order mark, CRLF, "." before the milliseconds and no hours.
      {"a.srt",
       "\xEF\xBB\xBF"
       "1\r\n00:01.000 --> 00:02.000\r\nHi\r\n",
       {{kSecond, 2 * kSecond, "Hi"}}},
      // WebVTT by a capitalised extension: header, NOTE and STYLE skipped, cue id and settings.
      {"A.VTT",
       "WEBVTT\n\nNOTE a 00:00:09.000 --> 00:00:10.000 comment\n\nSTYLE\n::cue { color: red }\n\n"
       "intro\n01:00:01.250 --> 01:00:02.000 align:start line:0\n<i>Hi</i>\n",
       {{3'601'250'000, 3'602 * kSecond, "<i>Hi</i>"}}},
      // notes.txt is read as SubRip.
      {"notes.txt", "1\n00:00:05,000 --> 00:00:06,000\nText\n", {{5 * kSecond, 6 * kSecond, "Text"}}},
      // Broken timing lines are passed over.
      {"b.srt",
       "1\n00:00:xx --> 00:00:02\nNo\n\n2\n00:00:07,000 --> 00:00:08,000\nYes\n",
       {{7 * kSecond, 8 * kSecond, "Yes"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSubtitle(QString::fromLatin1(c.name), c.bytes), c.captions) << c.name;
}

TEST(Subtitles, InvalidUtf8IsReplacedAndEmptyFilesFail) {
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "B" is one.
  const auto captions = parseSubtitle(QStringLiteral("a.srt"), QByteArray("1\n00:00:01,000 --> 00:00:02,000\nA\xFF"
                                                                          "B\n"));
  ASSERT_EQ(captions.size(), 1);
  // The byte 0xFF cannot occur in UTF-8, so it alone turns into U+FFFD and its neighbours survive.
  EXPECT_EQ(captions[0].text, QString(QStringLiteral("A") + QChar(0xFFFD) + QStringLiteral("B")));

  // No bytes, a header alone and a byte-order mark alone all end without a caption, which is an
  // error and not an empty list.
  for (const QByteArray& bytes : {QByteArray(), QByteArray("WEBVTT\n\n"), QByteArray("\xEF\xBB\xBF")}) {
    try {
      parseSubtitle(QStringLiteral("a.vtt"), bytes);
      // Reached only when parseSubtitle returned; without this line a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << bytes.toStdString();
    } catch (const SubtitleFormatError& error) {
      EXPECT_STREQ(error.what(), "no captions in file");
    }
  }
}

TEST(Subtitles, CaptionAtPosition) {
  // The first two captions overlap from 2 s to 3 s and the last two touch at 4 s, so a position
  // can fall on each kind of boundary. Adding or taking 1 below moves it by one microsecond.
  const QList<Caption> captions{{1 * kSecond, 3 * kSecond, "<i>Hello</i> <b>there</b>"},
                                {2 * kSecond, 4 * kSecond, "overlap"},
                                {4 * kSecond, 5 * kSecond, "a < b\nsecond line"}};
  const struct {
    qint64 at;
    const char* text;
  } cases[] = {
      {kSecond - 1, ""},             // before the first
      {kSecond, "Hello there"},      // start included, tags stripped
      {2'500'000, "Hello there"},    // overlapping: the earlier in the file
      {3 * kSecond, "Hello there"},  // end included
      {3 * kSecond + 1, "overlap"},
      {4 * kSecond, "overlap"},                 // touching: the earlier wins
      {4 * kSecond + 1, "a < b\nsecond line"},  // a lone "<" stays, line breaks too
      {5 * kSecond + 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(captionAt(captions, c.at), QString::fromLatin1(c.text)) << c.at;
}

}  // namespace
}  // namespace lk
