#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "features/media/favourites/media_item_pages.h"

namespace lk {

// The favourites of the chosen NAS, page after page in the NAS's order. A heart
// pressed removes the file at once; a favourite set elsewhere on the same NAS reloads
// the first page, one cleared elsewhere removes its items.
class FavouritesController : public MediaItemPages {
  Q_OBJECT
public:
  using MediaItemPages::MediaItemPages;

  // One request per file at a time. A refusal of the NAS (ApiException) puts the item
  // back at its old place (clamped) unless it is back already, and passes on; other
  // failures pass on and leave it out.
  QCoro::Task<void> unfavourite(QString fileId);
  // A heart pressed: a refusal shows "Could not update favourite".
  Q_INVOKABLE void unfavouriteFromTile(const QString& fileId) { runFromTile(unfavourite(fileId)); }

protected:
  QCoro::Task<GalleryTimelinePage> fetchPage(std::optional<QString> cursor) override;
  void onFavouriteChanged(const FavouriteChange& change) override;
};

}  // namespace lk
