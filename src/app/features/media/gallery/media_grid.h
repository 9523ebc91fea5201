#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include "core/files/file_entry.h"
#include "features/media/media_days.h"
#include "features/media/media_models.h"

namespace lk {

class TimerSource;

// The files of one local day of a media tab.
struct MediaDateGroup {
  QString label;
  QList<FileEntry> files;
};

// One group per local day of updated_at, newest day first; within a day the files keep
// their order. Today is read from the clock once per call.
QList<MediaDateGroup> groupMediaByDate(const QList<FileEntry>& files, const TimerSource& clock);

// The lower-cased MIME type before the first "/" (the whole text without one; empty
// without a MIME type).
QString mediaKindOf(const std::optional<QString>& mimeType);

// The member name of a class: "photos", "videos", "audio".
QString mediaClassName(MediaClass mediaClass);

// Where a tap in a media grid goes.
enum class MediaRouteKind { viewer, video, audio };

// The viewer scope and route a tap sets up.
struct MediaOpenPlan {
  QList<FileEntry> files;
  int index = 0;
  MediaRouteKind route = MediaRouteKind::viewer;
  QString fileId;
};

// For a page: files (the file records), index, route ("viewer", "video", "audio"),
// fileId.
QVariantMap planForQml(const MediaOpenPlan& plan);

// A tap in a mixed grid: the items of the tapped one's kind, in order; the route of
// that kind.
MediaOpenPlan planOpenMediaItem(const MediaItem& tapped, const QList<MediaItem>& items);
// A tap in the photo timeline: the videos for a video, else every item that is not one.
MediaOpenPlan planGalleryOpen(const MediaItem& tapped, const QList<MediaItem>& items);
// A tap in the Videos or Audio tab: every loaded file, on the tab's player route.
MediaOpenPlan planMediaTabOpen(const QString& fileId, const QList<FileEntry>& files, MediaClass mediaClass);

// The position of the first item with the id; -1 when none has it.
int firstIndexOf(const QList<MediaItem>& items, const QString& fileId);

}  // namespace lk
