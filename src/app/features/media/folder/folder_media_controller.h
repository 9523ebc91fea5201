#pragma once

#include <QString>

#include <optional>
#include <tuple>

#include <qcoro/qcorotask.h>

#include "features/media/favourites/media_item_pages.h"
#include "features/media/media_models.h"

namespace lk {

// "photos", "videos", "audio"; none for anything else (every class).
std::optional<MediaClass> mediaClassFromName(const QString& name);

// One folder list: equal keys share a list.
struct FolderMediaKey {
  QString folderId;
  std::optional<MediaClass> mediaClass;  // none: every class
  bool includeAll = false;

  bool operator==(const FolderMediaKey&) const = default;
  bool operator<(const FolderMediaKey& other) const {
    return std::tie(folderId, mediaClass, includeAll) < std::tie(other.folderId, other.mediaClass, other.includeAll);
  }
};

// The items of one media folder of the chosen NAS, in cursor pages. A folder the NAS
// no longer knows reads as empty. Hearts flip in place; changes made elsewhere on the
// same NAS only set the flag.
class FolderMediaController : public MediaItemPages {
  Q_OBJECT
public:
  FolderMediaController(FolderMediaKey key, ClientSource client, NasIdSource nasId,
                        FavouriteChangedController* favourites, QObject* parent = nullptr);

  const FolderMediaKey& key() const { return key_; }

  // Flips the loaded item's flag at once, one request per file at a time; a refusal of
  // the NAS (ApiException) flips it back and passes on.
  QCoro::Task<void> toggleFavourite(QString fileId);
  Q_INVOKABLE void toggleFromTile(const QString& fileId) { runFromTile(toggleFavourite(fileId)); }

protected:
  QCoro::Task<GalleryTimelinePage> fetchPage(std::optional<QString> cursor) override;
  void onFavouriteChanged(const FavouriteChange& change) override;

private:
  void setFavourite(const QString& fileId, bool favourite);

  FolderMediaKey key_;
};

}  // namespace lk
