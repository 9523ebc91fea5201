/*
 * Checks how JSON replies become media structs and how media items are grouped into labelled days.
 * The model tests parse literals through obj and mostly pass kReadAt as the read time, so that a
 * fallback time can be compared exactly. The table of day groups fixes what a label depends on:
 * the local zone through ZoneGuard, the present through a VirtualTimerSource, and each item's
 * capture time through itemAt. Where a test loops over cases, SCOPED_TRACE tells which one failed.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "features/media/media_days.h"
#include "features/media/media_models.h"
#include "support/virtual_timer_source.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value; a mistyped
// literal records a failure and the test goes on with an empty object.
QJsonObject obj(const char* json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
  return doc.object();
}

// No literal in these tests holds this time, so a result equal to it shows that the fallback was
// taken.
const QDateTime kReadAt(QDate(2025, 5, 20), QTime(12, 0), QTimeZone::utc());

// The text must be one CardTime can parse, because the result is dereferenced without a check.
CardTime utc(const char* text) { return *CardTime::tryParse(QString::fromLatin1(text)); }

using test::ZoneGuard;

// Walks down the fallback order one missing time at a time. The lower-ranked times differ from the
// expected one, so picking the wrong source would show.
TEST(MediaItemTest, EffectiveDateFallsFromExifToCreationToUpdate) {
  struct Case {
    const char* name;
    const char* json;
    CardTime expected;
  };
  const Case cases[] = {
      {"exif first",
       R"({"file":{"id":"f","created_at":"2023-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"},
           "exif":{"captured_at":"2023-06-01T10:00:00Z"}})",
       utc("2023-06-01T10:00:00Z")},
      {"then creation",
       R"({"file":{"id":"f","created_at":"2023-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"}})",
       utc("2023-01-01T00:00:00Z")},
      {"then update", R"({"file":{"id":"f","updated_at":"2024-01-01T00:00:00Z"}})", utc("2024-01-01T00:00:00Z")},
      {"then the time of reading", R"({"file":{"id":"f"}})", CardTime(kReadAt)},
      {"a top-level created_at is ignored", R"({"created_at":"2020-01-01T00:00:00Z","file":{"id":"f"}})",
       CardTime(kReadAt)},
      {"an unparsable capture time is absent",
       R"({"file":{"id":"f","created_at":"2023-01-01T00:00:00Z"},"exif":{"captured_at":"soon"}})",
       utc("2023-01-01T00:00:00Z")},
      {"microseconds are kept", R"({"file":{"id":"f"},"exif":{"captured_at":"2023-06-01T10:00:00.123456Z"}})",
       CardTime::fromMicros(utc("2023-06-01T10:00:00Z").micros + 123'456)},
      {"an offset is an instant", R"({"file":{"id":"f"},"exif":{"captured_at":"2023-06-01T12:00:00+02:00"}})",
       utc("2023-06-01T10:00:00Z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MediaItem::fromJson(obj(c.json), kReadAt).effectiveDate, c.expected);
  }
}

TEST(MediaItemTest, TextWithoutZoneIsLocalTime) {
  // The zone must be set before parsing, since a text without an offset is read in local time. The
  // sign in "Etc" names is inverted, so 12:00 here is 10:00 UTC.
  const ZoneGuard zone("Etc/GMT-2");  // UTC+2
  const MediaItem item =
      MediaItem::fromJson(obj(R"({"file":{"id":"f"},"exif":{"captured_at":"2023-06-01T12:00:00"}})"));
  EXPECT_EQ(item.effectiveDate, utc("2023-06-01T10:00:00Z"));
}

TEST(MediaItemTest, FlagsAndDerivedValues) {
  struct Case {
    const char* json;
    bool favourite;
    QString mimeType;
    bool isVideo;
    bool isRaw;
  };
  // A top-level true wins over the file's false, a top-level false leaves the file's true alone,
  // and "yes" counts as neither. The names show that only the last dot-separated piece decides,
  // whatever its letter case.
  const Case cases[] = {
      {R"({"favourite":true,"file":{"id":"f","favourite":false,"name":"IMG_1.CR2"}})", true, "", false, true},
      {R"({"favourite":false,"file":{"id":"f","favourite":true,"name":"x.tar.dng"}})", true, "", false, true},
      {R"({"file":{"id":"f","name":"raw.jpg","mime_type":"image/JPEG"}})", false, "image/jpeg", false, false},
      {R"({"file":{"id":"f","name":"dng"}})", false, "", false, true},
      {R"({"favourite":"yes","file":{"id":"f","name":"clip.srw.mp4","mime_type":"Video/MP4"}})", false, "video/mp4",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const MediaItem item = MediaItem::fromJson(obj(c.json), kReadAt);
    EXPECT_EQ(item.file.favourite, c.favourite);
    EXPECT_EQ(item.mimeType(), c.mimeType);
    EXPECT_EQ(item.isVideo(), c.isVideo);
    EXPECT_EQ(item.isRaw(), c.isRaw);
  }
}

// Whole-number fields are cut towards zero: 100.7 gives 100 and -3.9 gives -3, not -4. The height
// is 2^53 - 1 and must come through without rounding.
TEST(MediaItemTest, ReadsExifNumbersAndTexts) {
  const MediaItem item = MediaItem::fromJson(obj(R"({"file":{"id":"f"},"motion_file_id":"m",
      "exif":{"gps_lat":48,"gps_lon":2.5,"iso":100.7,"width":-3.9,"height":9007199254740991,
              "camera":"Cam","lens":null}})"),
                                             kReadAt);
  EXPECT_EQ(item.exif.gpsLat, 48.0);
  EXPECT_EQ(item.exif.gpsLon, 2.5);
  EXPECT_EQ(item.exif.iso, 100);
  EXPECT_EQ(item.exif.width, -3);
  EXPECT_EQ(item.exif.height, 9007199254740991LL);
  EXPECT_EQ(item.exif.camera, QStringLiteral("Cam"));
  EXPECT_FALSE(item.exif.lens || item.exif.aperture || item.exif.capturedAt);
  EXPECT_EQ(item.motionFileId, QStringLiteral("m"));
}

// Every malformed reply fails whole; absent and null take the missing values.
TEST(MediaModelsTest, WrongKindsFailTheWholeReply) {
  using Read = std::function<void(const QJsonObject&)>;
  // The wrappers give four readers one signature so that the table can hold them; the parsed value
  // is dropped, since only the throw matters.
  const Read page = [](const QJsonObject& j) { GalleryTimelinePage::fromJson(j, kReadAt); };
  const Read folders = [](const QJsonObject& j) { FoldersPage::fromJson(j); };
  const Read albums = [](const QJsonObject& j) { Album::listFromJson(j); };
  const Read albumItems = [](const QJsonObject& j) { AlbumItem::listFromJson(j, kReadAt); };
  struct Case {
    const char* name;
    Read read;
    const char* json;
  };
  // Where a good item stands before the bad one, a reader that returned just the good part would
  // not throw, and the case would fail.
  const Case cases[] = {
      {"item without file", page, R"({"items":[{"file":{"id":"a"}},{}]})"},
      {"item with null file", page, R"({"items":[{"file":null}]})"},
      {"item with empty id", page, R"({"items":[{"file":{"id":""}}]})"},
      {"item not an object", page, R"({"items":[{"file":{"id":"a"}},3]})"},
      {"file not an object", page, R"({"items":[{"file":"a"}]})"},
      {"iso a text", page, R"({"items":[{"file":{"id":"a"},"exif":{"iso":"100"}}]})"},
      {"camera a number", page, R"({"items":[{"file":{"id":"a"},"exif":{"camera":5}}]})"},
      {"captured_at a number", page, R"({"items":[{"file":{"id":"a"},"exif":{"captured_at":5}}]})"},
      {"created_at a number", page, R"({"items":[{"file":{"id":"a","created_at":5}}]})"},
      {"motion id a number", page, R"({"items":[{"file":{"id":"a"},"motion_file_id":1}]})"},
      {"cursor a number", page, R"({"items":[],"next_cursor":1})"},
      {"folder without id", folders, R"({"folders":[{"name":"x"}]})"},
      {"folder id a number", folders, R"({"folders":[{"id":4}]})"},
      {"folder drive_id a number", folders, R"({"folders":[{"id":"a","drive_id":4}]})"},
      {"folder count a text", folders, R"({"folders":[{"id":"a","item_count":"4"}]})"},
      {"album created_at a number", albums, R"({"albums":[{"id":"a","created_at":4}]})"},
      {"album name a number", albums, R"({"albums":[{"name":4}]})"},
      {"album item position a text", albumItems, R"({"items":[{"position":"1"}]})"},
      {"album item name a number", albumItems, R"({"items":[{"file_name":1}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_THROW also accepts derived types; the cases without a usable file id need the file
    // reader's error to be catchable as JsonFormatError.
    EXPECT_THROW(c.read(obj(c.json)), JsonFormatError);
  }
}

TEST(MediaModelsTest, PagesAndFolders) {
  const GalleryTimelinePage last =
      GalleryTimelinePage::fromJson(obj(R"({"items":[{"file":{"id":"a"}}],"next_cursor":""})"), kReadAt);
  EXPECT_EQ(last.items.size(), 1);
  EXPECT_FALSE(last.nextCursor);
  // The cursor is opaque text: "+", "/" and "=" must come through unchanged.
  EXPECT_EQ(GalleryTimelinePage::fromJson(obj(R"({"next_cursor":"a+b/c="})")).nextCursor, QStringLiteral("a+b/c="));
  EXPECT_TRUE(GalleryTimelinePage::fromJson(obj(R"({"items":null})")).items.isEmpty());

  // In order: a drive root with a label, a root with an empty label, a subfolder of a labelled
  // drive, and a folder with nothing but the required id. The null newest_at passes as absent.
  const FoldersPage page = FoldersPage::fromJson(obj(R"({"folders":[
      {"id":"1","name":"Pics","path":"/","drive_label":"Family","item_count":3.9,"drive_id":"d","newest_at":null},
      {"id":"2","name":"Root","path":"/","drive_label":""},
      {"id":"3","name":"Trips","path":"/trips","drive_label":"Family","cover_file_id":"c"},
      {"id":"4"}]})"));
  // ASSERT ends the test on a wrong size, because the lines below index the list.
  ASSERT_EQ(page.folders.size(), 4);
  EXPECT_EQ(page.folders[0].displayName(), QStringLiteral("Family"));
  EXPECT_EQ(page.folders[0].itemCount, 3);
  EXPECT_EQ(page.folders[1].displayName(), QStringLiteral("Root"));
  EXPECT_EQ(page.folders[2].displayName(), QStringLiteral("Trips"));
  EXPECT_EQ(page.folders[2].coverFileId, QStringLiteral("c"));
  EXPECT_EQ(page.folders[3].name, QString());
  EXPECT_FALSE(page.folders[3].driveLabel);
}

TEST(MediaModelsTest, AlbumsAndAlbumItems) {
  const QList<Album> albums =
      Album::listFromJson(obj(R"({"albums":[{"id":"a","owner_id":"u","name":"Trip","cover_file_id":"c"},{}]})"));
  ASSERT_EQ(albums.size(), 2);
  EXPECT_EQ(albums[0].ownerId, QStringLiteral("u"));
  EXPECT_EQ(albums[1].id, QString());
  EXPECT_TRUE(Album::listFromJson({}).isEmpty());

  // The 7 microseconds show that times are not cut to milliseconds. In the second element "later"
  // does not parse and 1 is not a JSON true, yet neither fails the list.
  const QList<AlbumItem> items = AlbumItem::listFromJson(obj(R"({"items":[
      {"file_id":"f","position":2.5,"added_at":"2024-02-03T04:05:06.000007Z","file_mime_type":"VIDEO/mp4",
       "file_size_bytes":10,"file_checksum":"x","favourite":true},
      {"added_at":"later","favourite":1}]})"),
                                                         kReadAt);
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].position, 2);
  EXPECT_EQ(items[0].addedAt, CardTime::fromMicros(utc("2024-02-03T04:05:06Z").micros + 7));
  EXPECT_TRUE(items[0].isVideo());
  EXPECT_TRUE(items[0].favourite);
  EXPECT_EQ(items[1].addedAt, CardTime(kReadAt));
  EXPECT_FALSE(items[1].favourite);
  EXPECT_FALSE(items[1].fileChecksum);
}

// The time text doubles as the file id, so items made from different times also differ in id.
MediaItem itemAt(const char* time) {
  return MediaItem::fromJson(QJsonObject{{"file", QJsonObject{{"id", QString::fromLatin1(time)}}},
                                         {"exif", QJsonObject{{"captured_at", QString::fromLatin1(time)}}}},
                             kReadAt);
}

TEST(MediaDaysTest, GroupsRunsOfLocalDays) {
  struct Case {
    const char* name;
    const char* zone;
    QDateTime now;
    QList<const char*> times;
    QList<std::pair<QString, int>> groups;  // label, item count
  };
  const QDateTime may20 = QDateTime(QDate(2025, 5, 20), QTime(12, 0), QTimeZone::utc());
  // Days follow the local calendar: 23:30 UTC on 1 May is 01:30 on 2 May at UTC+2, and 03:00 UTC
  // on 2 May is 22:00 on 1 May at UTC-5. In the last case 21:00 UTC on 28 February is 23:00 local,
  // the day before 1 March.
  const Case cases[] = {
      {"empty", "UTC", may20, {}, {}},
      {"runs are never merged",
       "UTC",
       may20,
       {"2024-03-03T10:00:00Z", "2024-03-03T09:00:00Z", "2024-03-02T10:00:00Z", "2024-03-03T08:00:00Z"},
       {{"3 March 2024", 2}, {"2 March 2024", 1}, {"3 March 2024", 1}}},
      {"local day at UTC+2", "Etc/GMT-2", may20, {"2024-05-01T23:30:00Z"}, {{"2 May 2024", 1}}},
      {"local day at UTC-5", "Etc/GMT+5", may20, {"2024-05-02T03:00:00Z"}, {{"1 May 2024", 1}}},
      {"yesterday across a year",
       "UTC",
       QDateTime(QDate(2025, 1, 1), QTime(0, 30), QTimeZone::utc()),
       {"2025-01-01T00:10:00Z", "2024-12-31T12:00:00Z", "2024-12-30T23:59:59Z"},
       {{"Today", 1}, {"Yesterday", 1}, {"30 December 2024", 1}}},
      {"yesterday across a month at UTC+2",
       "Etc/GMT-2",
       QDateTime(QDate(2025, 2, 28), QTime(22, 30), QTimeZone::utc()),  // 1 March, 00:30 local
       {"2025-02-28T21:00:00Z", "2025-02-27T21:00:00Z"},
       {{"Yesterday", 1}, {"27 February 2025", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the items are made and grouped, so that the whole case runs in one zone.
    const ZoneGuard zone(c.zone);
    const test::VirtualTimerSource clock(c.now);
    QList<MediaItem> items;
    for (const char* t : c.times) items.append(itemAt(t));
    const QList<DateGroup> groups = groupGalleryByDate(items, clock);
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(groups.size(), c.groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].label, c.groups[i].first);
      EXPECT_EQ(groups[i].items.size(), c.groups[i].second);
    }
  }
}

TEST(MediaDaysTest, ItemWithoutDatesGroupsUnderToday) {
  // Without readAt the item is dated by the system clock, so the virtual clock has to start at the
  // real present for both to share a local day.
  const test::VirtualTimerSource clock(QDateTime::currentDateTimeUtc());
  const MediaItem item = MediaItem::fromJson(obj(R"({"file":{"id":"f"}})"));
  const QList<DateGroup> groups = groupGalleryByDate({item}, clock);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0].label, QStringLiteral("Today"));
}

// Today and yesterday are passed in, so no clock or zone takes part. They lie in different years
// here, and the year 987 shows that years are not padded either.
TEST(MediaDaysTest, LabelsUseEnglishMonthNamesWithoutLeadingZeros) {
  const QDate today(2026, 1, 1);
  const QDate yesterday(2025, 12, 31);
  EXPECT_EQ(media_days::labelFor(QDate(2024, 3, 7), today, yesterday), QStringLiteral("7 March 2024"));
  EXPECT_EQ(media_days::labelFor(QDate(987, 9, 10), today, yesterday), QStringLiteral("10 September 987"));
  EXPECT_EQ(media_days::labelFor(today, today, yesterday), QStringLiteral("Today"));
  EXPECT_EQ(media_days::labelFor(yesterday, today, yesterday), QStringLiteral("Yesterday"));
}

}  // namespace
}  // namespace lk
