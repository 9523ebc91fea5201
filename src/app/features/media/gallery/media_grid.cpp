/*
 * Turns lists of media into what the screens need: groups by day for a grid, and a plan for what a
 * tap opens. Each of the three planners picks the files to page through, finds the tapped one's
 * position among them and chooses a route; planForQml then flattens the plan into a map. The
 * functions keep no state, and the one outside input is the clock used for day labels.
 */
#include "features/media/gallery/media_grid.h"

#include <algorithm>
#include <map>

#include "core/utils/timer_source.h"

namespace lk {

QList<MediaDateGroup> groupMediaByDate(const QList<FileEntry>& files, const TimerSource& clock) {
  QList<MediaDateGroup> groups;
  if (files.isEmpty()) return groups;
  // Days are counted in local time, here and for the files, so a file stamped 23:30 UTC falls on
  // the next day for a user at UTC+2.
  const QDate today = clock.now().toLocalTime().date();
  const QDate yesterday = today.addDays(-1);
  // The reversed order of the keys is what puts the newest day first.
  std::map<QDate, QList<FileEntry>, std::greater<>> byDay;
  for (const FileEntry& file : files) byDay[file.updatedAt.toLocalTime().date()].append(file);
  groups.reserve(static_cast<qsizetype>(byDay.size()));
  // The binding is not const, so that each day's list can be moved out of the map.
  for (auto& [day, dayFiles] : byDay) groups.append({media_days::labelFor(day, today, yesterday), std::move(dayFiles)});
  return groups;
}

// "Video/MP4" gives "video", and "audio" without a slash stays "audio".
QString mediaKindOf(const std::optional<QString>& mimeType) {
  if (!mimeType) return QString();
  const QString lower = mimeType->toLower();
  const qsizetype slash = lower.indexOf(u'/');
  return slash < 0 ? lower : lower.left(slash);
}

QString mediaClassName(MediaClass mediaClass) {
  switch (mediaClass) {
    case MediaClass::videos:
      return QStringLiteral("videos");
    case MediaClass::audio:
      return QStringLiteral("audio");
    // Photos share the return after the switch, which also gives the function a result for a value
    // outside the enum.
    case MediaClass::photos:
      break;
  }
  return QStringLiteral("photos");
}

namespace {

MediaRouteKind routeOfKind(const QString& kind) {
  if (kind == u"video") return MediaRouteKind::video;
  if (kind == u"audio") return MediaRouteKind::audio;
  // Takes every other kind, the empty one of a file without a MIME type included.
  return MediaRouteKind::viewer;
}

// The index counts positions among the kept files, not in the grid. With items v1, p1, v2 and a
// tap on v2, keeping videos gives files v1, v2 and index 1. If the tapped id is not among the kept
// files the index falls back to 0, while fileId still names the tapped one.
template <typename Keep>
MediaOpenPlan planAmong(const MediaItem& tapped, const QList<MediaItem>& items, MediaRouteKind route, Keep keep) {
  MediaOpenPlan plan;
  plan.route = route;
  plan.fileId = tapped.file.id;
  for (const MediaItem& item : items) {
    if (!keep(item)) continue;
    plan.files.append(item.file);
  }
  const auto found = std::find_if(plan.files.cbegin(), plan.files.cend(),
                                  [&tapped](const FileEntry& file) { return file.id == tapped.file.id; });
  plan.index = found == plan.files.cend() ? 0 : static_cast<int>(found - plan.files.cbegin());
  return plan;
}

}  // namespace

// Items without a MIME type share the empty kind, so a tap on one of them pages through the others
// like it.
MediaOpenPlan planOpenMediaItem(const MediaItem& tapped, const QList<MediaItem>& items) {
  const QString kind = mediaKindOf(tapped.file.mimeType);
  return planAmong(tapped, items, routeOfKind(kind),
                   [&kind](const MediaItem& item) { return mediaKindOf(item.file.mimeType) == kind; });
}

// A two-way split by isVideo() rather than by kind: nothing here goes to the audio route.
MediaOpenPlan planGalleryOpen(const MediaItem& tapped, const QList<MediaItem>& items) {
  const bool video = tapped.isVideo();
  return planAmong(tapped, items, video ? MediaRouteKind::video : MediaRouteKind::viewer,
                   [video](const MediaItem& item) { return item.isVideo() == video; });
}

// The list is taken as it is, so the index matches the caller's own positions; an unknown id gives
// 0. Any class but audio gets the video route.
MediaOpenPlan planMediaTabOpen(const QString& fileId, const QList<FileEntry>& files, MediaClass mediaClass) {
  MediaOpenPlan plan;
  plan.files = files;
  plan.fileId = fileId;
  plan.route = mediaClass == MediaClass::audio ? MediaRouteKind::audio : MediaRouteKind::video;
  const auto found =
      std::find_if(files.cbegin(), files.cend(), [&fileId](const FileEntry& file) { return file.id == fileId; });
  plan.index = found == files.cend() ? 0 : static_cast<int>(found - files.cbegin());
  return plan;
}

QVariantMap planForQml(const MediaOpenPlan& plan) {
  QVariantList files;
  files.reserve(plan.files.size());
  // Each record is wrapped in a QVariant, so QML receives a list of FileEntry values.
  for (const FileEntry& file : plan.files) files.append(QVariant::fromValue(file));
  const QString route = plan.route == MediaRouteKind::video   ? QStringLiteral("video")
                        : plan.route == MediaRouteKind::audio ? QStringLiteral("audio")
                                                              : QStringLiteral("viewer");
  return {{QStringLiteral("files"), files},
          {QStringLiteral("index"), plan.index},
          {QStringLiteral("route"), route},
          {QStringLiteral("fileId"), plan.fileId}};
}

int firstIndexOf(const QList<MediaItem>& items, const QString& fileId) {
  const auto found =
      std::find_if(items.cbegin(), items.cend(), [&fileId](const MediaItem& item) { return item.file.id == fileId; });
  // Unlike the planners' fallback to 0, a miss can be told from a hit on the first item.
  return found == items.cend() ? -1 : static_cast<int>(found - items.cbegin());
}

}  // namespace lk
