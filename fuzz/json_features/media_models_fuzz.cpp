// The NAS's media answers: one decoded object handed to every media model reader
// (an item, a timeline page, a folder page, albums and album items). A page that
// reads holds only items with a file id; a cursor that reads is never empty.
#include <QDateTime>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/media/media_models.h"
#include "support/json_input.h"

namespace {

using lk::fuzz::kReadAt;
using lk::fuzz::tryRead;

using namespace lk;

void touch(const MediaItem& item) {
  if (item.file.id.isEmpty()) std::abort();
  (void)item.isVideo();
  (void)item.isRaw();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  tryRead([&] { (void)ExifInfo::fromJson(*json); });
  tryRead([&] { touch(MediaItem::fromJson(*json, kReadAt)); });
  tryRead([&] {
    const GalleryTimelinePage page = GalleryTimelinePage::fromJson(*json, kReadAt);
    for (const MediaItem& item : page.items) touch(item);
    if (page.nextCursor && page.nextCursor->isEmpty()) std::abort();
  });
  tryRead([&] {
    for (const MediaFolder& folder : FoldersPage::fromJson(*json).folders) (void)folder.displayName();
  });
  tryRead([&] { (void)MediaFolder::fromJson(*json); });
  tryRead([&] { (void)Album::fromJson(*json); });
  tryRead([&] { (void)Album::listFromJson(*json); });
  tryRead([&] { (void)AlbumItem::fromJson(*json, kReadAt); });
  tryRead([&] {
    for (const AlbumItem& item : AlbumItem::listFromJson(*json, kReadAt)) (void)item.isVideo();
  });
  // The photo map's points and the album members' list go through the same readers.
  tryRead([&] {
    for (const MediaItem& item : mediaItemsFromJson(*json, QStringLiteral("points"), kReadAt)) touch(item);
  });
  tryRead([&] { (void)json_read::objectList(*json, QStringLiteral("members")); });
  return 0;
}
