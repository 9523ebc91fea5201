/*
 * Keeps a date-grouped grid model in step with a paged media list, handing over the loaded items
 * on each state change and an empty timeline when there is no data.
 */
#include "features/media/favourites/favourites_quick.h"

#include "core/theme/quick/kit_services.h"

namespace lk {

MediaItemRows::MediaItemRows(QObject* parent) : DateGridModel(nullptr, parent) {}

void MediaItemRows::componentComplete() {
  if (KitServices* kit = KitServices::of(this)) {
    clock_ = kit->timers();
    // setClock() gets a bare pointer, so clock_ holds the shared ownership.
    setClock(clock_.get());
  }
  complete_ = true;
  sync();
}

void MediaItemRows::setPages(QObject* pages) {
  auto* next = qobject_cast<MediaItemPages*>(pages);
  if (next == pages_) return;
  // Otherwise the former pages would keep triggering sync().
  disconnect(link_);
  pages_ = next;
  if (pages_) link_ = connect(pages_, &MediaItemPages::stateChanged, this, &MediaItemRows::sync);
  emit pagesChanged();
  sync();
}

void MediaItemRows::sync() {
  // Grouping needs the clock, set once the component is complete.
  if (!complete_) return;
  if (pages_ && pages_->data())
    setTimeline(pages_->data()->items);
  else
    setTimeline({});
}

}  // namespace lk
