/*
 * Puts the media controllers into a form that QML pages can bind to. The grid rows listen to one
 * controller's stateChanged and turn it into a full, appended or patched update of the date grid.
 * The tab section reads a media controller's state as flags for one media class and asks for a tab
 * switch when the data held belongs to another. Both keep the controller in a QPointer and replace
 * their connection whenever it is exchanged.
 */
#include "features/media/gallery/gallery_quick.h"

#include "core/api/api_exception.h"
#include "core/theme/quick/kit_services.h"
#include "features/media/gallery/media_grid.h"
#include "features/media/retrying_value.h"

namespace lk {

// The base starts without a clock; componentComplete hands it over.
MediaGridRows::MediaGridRows(QObject* parent) : DateGridModel(nullptr, parent) {}

void MediaGridRows::componentComplete() {
  if (KitServices* kit = KitServices::of(this)) {
    // The member shares ownership of the clock, since setClock takes only a raw pointer.
    clock_ = kit->timers();
    setClock(clock_.get());
  }
  sync(true);
}

void MediaGridRows::setGallery(GalleryController* gallery) {
  if (gallery == gallery_) return;
  gallery_ = gallery;
  follow();
}

void MediaGridRows::setMedia(MediaController* media) {
  if (media == media_) return;
  media_ = media;
  follow();
}

// The gallery wins when both sources are set, and only one connection exists at a time. With
// neither, the rows are emptied.
void MediaGridRows::follow() {
  disconnect(link_);
  if (gallery_)
    link_ = connect(gallery_, &GalleryController::stateChanged, this, [this] { sync(false); });
  else if (media_)
    link_ = connect(media_, &MediaController::stateChanged, this, [this] { sync(true); });
  emit sourceChanged();
  sync(true);
}

// A whole sync ignores lastEdit, which describes only the latest step and not what these rows have
// missed, as after a change of source. Otherwise the edit picks the update; when a second page
// lands, appendTimeline gets the full list of 120 items, not just the 60 new ones.
void MediaGridRows::sync(bool whole) {
  if (gallery_) {
    // While loading or failed the page shows no grid; the rows keep the last list.
    if (!gallery_->data()) return setTimeline({});
    const QList<MediaItem>& items = gallery_->data()->items;
    if (whole || gallery_->lastEdit() == GalleryEdit::replaced)
      setTimeline(items);
    else if (gallery_->lastEdit() == GalleryEdit::appended)
      appendTimeline(items);
    else
      patchTimeline(items, gallery_->lastPatchedId());
    return;
  }
  if (media_ && media_->data())
    setFiles(media_->data()->items);
  else
    setFiles({});
}

namespace {

// Unwraps nested dependency failures by recursion until an API error, another exception or an
// empty cause ends the chain; the last two give false.
bool isNotConnected(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const DependencyFailure& wrapped) {
    return isNotConnected(wrapped.cause());
  } catch (const ApiException& e) {
    return e.code() == QString::fromLatin1(api_codes::kNotConnected);
  } catch (...) {
  }
  return false;
}

}  // namespace

MediaTabSection::MediaTabSection(QObject* parent) : QObject(parent) {}

MediaTabSection::~MediaTabSection() = default;

void MediaTabSection::setMedia(MediaController* media) {
  if (media == media_) return;
  disconnect(link_);
  media_ = media;
  if (media_) link_ = connect(media_, &MediaController::stateChanged, this, [this] { onMediaChanged(); });
  onMediaChanged();
  // onMediaChanged asks only when data of another class is held; a controller with no data yet
  // needs this call. If both ask, the second is dropped.
  if (shown_) syncTab();
}

QString MediaTabSection::mediaClassText() const { return mediaClassName(mediaClass_); }

void MediaTabSection::setMediaClassText(const QString& text) {
  // Any other text, an empty one included, selects videos.
  const MediaClass next = text == u"audio"    ? MediaClass::audio
                          : text == u"photos" ? MediaClass::photos
                                              : MediaClass::videos;
  if (next == mediaClass_) return;
  mediaClass_ = next;
  onMediaChanged();
  syncTab();
}

void MediaTabSection::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  emit changed();
  if (shown_) syncTab();
}

void MediaTabSection::onMediaChanged() {
  emit changed();
  // Data of another class: ask for ours.
  if (media_ && !media_->isLoading() && !media_->error() && media_->data() && media_->data()->mediaClass != mediaClass_)
    syncTab();
}

// Exactly one of waiting, hasData and failed is true at a time. No controller counts as waiting,
// and loading is tested before the error, so an error held while loading still waits.
bool MediaTabSection::waiting() const {
  if (!media_) return true;
  if (media_->isLoading()) return true;
  if (media_->error()) return false;
  return !media_->data() || media_->data()->mediaClass != mediaClass_;
}

bool MediaTabSection::hasData() const {
  return media_ && !media_->isLoading() && !media_->error() && media_->data() &&
         media_->data()->mediaClass == mediaClass_;
}

bool MediaTabSection::failed() const { return media_ && !media_->isLoading() && media_->error() != nullptr; }

bool MediaTabSection::notConnected() const { return failed() && isNotConnected(media_->error()); }

int MediaTabSection::itemCount() const { return hasData() ? static_cast<int>(media_->data()->items.size()) : 0; }

void MediaTabSection::syncTab() {
  if (scheduled_ || mediaClass_ == MediaClass::photos) return;
  scheduled_ = true;
  emit changed();
  // After the build that asked: a switch during it would change what is being drawn.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the switch starts, so a change it causes can schedule another. The class
        // is read only now: a section set from videos to audio in the meantime asks for audio. If
        // it was hidden meanwhile, nothing is asked.
        scheduled_ = false;
        emit changed();
        if (shown_ && media_) scope_.start(media_->setTab(mediaClass_));
      },
      Qt::QueuedConnection);
}

void MediaTabSection::retry() {
  if (media_) scope_.start(media_->setTab(mediaClass_));
}

void MediaTabSection::requestMore() {
  // Without data of this class nothing is sent, as the page would belong to another tab.
  if (hasData()) scope_.start(media_->loadMore());
}

void MediaTabSection::reload() {
  if (media_) scope_.start(media_->refresh());
}

void MediaTabSection::toggle(const QString& fileId) {
  if (media_) scope_.start(runTileFavouriteToggle(media_->notices(), media_->toggleFavourite(fileId)));
}

QVariantMap MediaTabSection::openPlan(const QString& fileId) const {
  if (!hasData()) return {};
  return planForQml(planMediaTabOpen(fileId, media_->data()->items, mediaClass_));
}

}  // namespace lk
