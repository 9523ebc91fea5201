/*
 * Checks how media files are grouped by local day, how a MIME type gives a kind, and which files
 * open together with a tapped item. fileAt() and itemOf() build the entries, and mixed() supplies
 * one shared list whose order the expected indexes rely on. The date cases also set a zone and a
 * virtual clock, since both the day borders and the Today and Yesterday labels depend on them. The
 * opening tests compare a plan's files, index and route.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "features/media/gallery/media_grid.h"
#include "features/media/media_test_nas.h"
#include "support/virtual_timer_source.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// The id doubles as the name, so a test has one string to follow. A null mime leaves mimeType as
// FileEntry made it, which is how a file without a type is built.
FileEntry fileAt(const QString& id, const char* updatedAt, const char* mime = "video/mp4") {
  FileEntry file;
  file.id = id;
  file.name = id;
  file.updatedAt = QDateTime::fromString(QString::fromLatin1(updatedAt), Qt::ISODate);
  if (mime) file.mimeType = QString::fromLatin1(mime);
  return file;
}

MediaItem itemOf(const QString& id, const char* mime) {
  MediaItem item;
  // One fixed time for every item, so dates cannot influence which files a plan picks or their
  // order.
  item.file = fileAt(id, "2024-03-07T10:00:00Z", mime);
  return item;
}

using test::idsOf;

TEST(GroupMediaByDateTest, OneGroupPerLocalDayNewestFirst) {
  struct Case {
    const char* name;
    const char* zone;
    QDateTime now;
    QList<const char*> times;
    QList<std::pair<QString, QStringList>> groups;
  };
  // More than a year after the 2024 times used with it, so those groups get a full date as label
  // and not Today or Yesterday.
  const QDateTime may20(QDate(2025, 5, 20), QTime(12, 0), Qt::UTC);
  const Case cases[] = {
      {"empty", "UTC", may20, {}, {}},
      {"a day in two runs is one group",
       "UTC",
       may20,
       {"2024-03-03T10:00:00Z", "2024-03-01T10:00:00Z", "2024-03-03T08:00:00Z"},
       {{"3 March 2024", {"f0", "f2"}}, {"1 March 2024", {"f1"}}}},
      {"older first in, newest day first out",
       "UTC",
       may20,
       {"2024-01-01T10:00:00Z", "2024-06-01T10:00:00Z", "2024-03-01T10:00:00Z"},
       {{"1 June 2024", {"f1"}}, {"1 March 2024", {"f2"}}, {"1 January 2024", {"f0"}}}},
      {"the local day at UTC+2", "Etc/GMT-2", may20, {"2024-05-01T23:30:00Z"}, {{"2 May 2024", {"f0"}}}},
      {"an offset the NAS wrote is read as that instant",
       "UTC",
       may20,
       {"2024-05-02T01:00:00+03:00"},
       {{"1 May 2024", {"f0"}}}},
      {"yesterday across a year",
       "UTC",
       QDateTime(QDate(2025, 1, 1), QTime(0, 30), Qt::UTC),
       {"2024-12-31T12:00:00Z", "2025-01-01T00:10:00Z"},
       {{"Today", {"f1"}}, {"Yesterday", {"f0"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone must be set before grouping, because the day is a local one. Etc/GMT-2 means UTC+2,
    // the sign being inverted in these names: 23:30 UTC on 1 May is 01:30 on 2 May there.
    const test::ZoneGuard zone(c.zone);
    const test::VirtualTimerSource clock(c.now);
    QList<FileEntry> files;
    // files.size() is read before the append, so ids run f0, f1, f2 in input order and the
    // expected lists show where each file came from.
    for (const char* t : c.times) files.append(fileAt(QStringLiteral("f%1").arg(files.size()), t));
    const QList<MediaDateGroup> groups = groupMediaByDate(files, clock);
    // Must stop the test on a mismatch, as the loop below uses the same index for both lists.
    ASSERT_EQ(groups.size(), c.groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].label, c.groups[i].first);
      EXPECT_EQ(idsOf(groups[i].files), c.groups[i].second);
    }
  }
}

TEST(MediaKindTest, TheLowerCasedTypeBeforeTheSlash) {
  // Without a slash the whole string is the kind. An empty part before the slash, an empty string
  // and a missing type give an empty kind; QString compares null and empty as equal, so the test
  // does not tell these two apart.
  const std::pair<std::optional<QString>, QString> cases[] = {
      {QStringLiteral("Video/MP4"), QStringLiteral("video")},
      {QStringLiteral("image/heic"), QStringLiteral("image")},
      {QStringLiteral("AUDIO"), QStringLiteral("audio")},
      {QStringLiteral("/x"), QString()},
      {QString(), QString()},
      {std::nullopt, QString()},
  };
  for (const auto& [mime, kind] : cases) {
    SCOPED_TRACE(mime.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(mediaKindOf(mime), kind);
  }
}

// A mixed list: photos, videos, an audio file and a file without a MIME type.
QList<MediaItem> mixed() {
  return {itemOf("p0", "image/jpeg"), itemOf("v0", "video/mp4"),       itemOf("n0", nullptr), itemOf("p1", "IMAGE/PNG"),
          itemOf("a0", "audio/mpeg"), itemOf("v1", "video/quicktime"), itemOf("n1", nullptr)};
}

TEST(OpenMediaItemTest, KeepsTheTappedKindAndItsRoute) {
  struct Case {
    QString tapped;
    QStringList scope;
    int index;
    MediaRouteKind route;
  };
  // The index counts within the scope and not in the full list: p1 is at 3 in mixed() but at 1
  // among the photos. Files without a type form a scope of their own and open in the viewer.
  const Case cases[] = {
      {"p1", {"p0", "p1"}, 1, MediaRouteKind::viewer},
      {"v1", {"v0", "v1"}, 1, MediaRouteKind::video},
      {"a0", {"a0"}, 0, MediaRouteKind::audio},
      {"n1", {"n0", "n1"}, 1, MediaRouteKind::viewer},
  };
  const QList<MediaItem> items = mixed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tapped.toStdString());
    // Each tapped id has to exist in mixed(): firstIndexOf() gives -1 for an unknown one, which
    // at() does not accept.
    const MediaItem& tapped = items.at(firstIndexOf(items, c.tapped));
    const MediaOpenPlan plan = planOpenMediaItem(tapped, items);
    EXPECT_EQ(idsOf(plan.files), c.scope);
    EXPECT_EQ(plan.index, c.index);
    EXPECT_EQ(plan.route, c.route);
    EXPECT_EQ(plan.fileId, c.tapped);
  }
}

TEST(OpenMediaItemTest, TheTimelineSplitsVideosFromEverythingElse) {
  const QList<MediaItem> items = mixed();
  const MediaOpenPlan photo = planGalleryOpen(items.at(3), items);
  // Here audio and untyped files stay with the photos. Leaving out v0 alone before p1 moves it
  // from 3 to 2.
  EXPECT_EQ(idsOf(photo.files), (QStringList{"p0", "n0", "p1", "a0", "n1"}));
  EXPECT_EQ(photo.index, 2);
  EXPECT_EQ(photo.route, MediaRouteKind::viewer);
  const MediaOpenPlan video = planGalleryOpen(items.at(5), items);
  EXPECT_EQ(idsOf(video.files), (QStringList{"v0", "v1"}));
  EXPECT_EQ(video.index, 1);
  EXPECT_EQ(video.route, MediaRouteKind::video);
  // A tapped item no longer in the list starts at the first one.
  EXPECT_EQ(planGalleryOpen(itemOf("gone", "image/jpeg"), items).index, 0);
}

TEST(OpenMediaItemTest, ATabOpensEveryLoadedFileAtTheTappedOne) {
  QList<FileEntry> videos;
  for (int i = 0; i < 100; ++i) videos.append(fileAt(QStringLiteral("v%1").arg(i), "2024-03-07T10:00:00Z"));
  const MediaOpenPlan fifth = planMediaTabOpen(QStringLiteral("v4"), videos, MediaClass::videos);
  EXPECT_EQ(fifth.files.size(), 100);
  EXPECT_EQ(fifth.index, 4);
  EXPECT_EQ(fifth.route, MediaRouteKind::video);
  // Same video files, other class: the route follows the class passed in and not the MIME type of
  // the files.
  EXPECT_EQ(planMediaTabOpen(QStringLiteral("v4"), videos, MediaClass::audio).route, MediaRouteKind::audio);
  EXPECT_EQ(planMediaTabOpen(QStringLiteral("none"), videos, MediaClass::videos).index, 0);
}

TEST(OpenMediaItemTest, TheFirstIndexOfAnIdOrMinusOne) {
  QList<MediaItem> items = mixed();
  // A second p1 lands at index 7, and the search must still answer with the first, at 3.
  items.append(itemOf("p1", "image/png"));
  EXPECT_EQ(firstIndexOf(items, QStringLiteral("p1")), 3);
  EXPECT_EQ(firstIndexOf(items, QStringLiteral("missing")), -1);
}

}  // namespace
}  // namespace lk
