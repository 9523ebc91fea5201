/*
 * Maps a list of media items to a viewer scope and holds one such list for a screen. MediaNasItems
 * passes its fetch through a RetryingValue, forwards that value's changes as changed(), and open()
 * works on whatever list is held at that moment.
 */
#include "features/media/media_nas_items.h"

#include <algorithm>
#include <utility>

namespace lk {

MediaScopeOpen mediaScopeOpen(const QList<MediaItem>& items, const QString& fileId) {
  MediaScopeOpen out;
  int index = -1;
  for (const MediaItem& item : items) {
    // The first match wins: for ids a, b, b, opening b gives index 1, and the video flag comes
    // from that same item.
    if (index < 0 && item.file.id == fileId) {
      index = static_cast<int>(out.files.size());
      out.video = item.isVideo();
    }
    out.files.append(item.file);
  }
  out.index = std::max(index, 0);
  return out;
}

MediaNasItems::MediaNasItems(Fetch fetch, Open open, TimerSource& timers, QObject* parent)
    : QObject(parent),
      fetch_(std::move(fetch)),
      open_(std::move(open)),
      value_([this] { return fetchCounted(); }, timers, [this] { emit changed(); }) {
  // value_ is the last member, so fetch_ and the counter its callback uses already exist here.
  value_.invalidate();
}

QCoro::Task<QList<MediaItem>> MediaNasItems::fetchCounted() {
  ++fetches_;
  return fetch_();
}

void MediaNasItems::retry() { value_.invalidate(); }

bool MediaNasItems::open(const QString& fileId) {
  MediaScopeOpen target = mediaScopeOpen(items(), fileId);
  // Only the file list is moved out, so video is still valid for the return.
  if (open_) open_(std::move(target.files), target.index);
  return target.video;
}

}  // namespace lk
