/*
 * Gives QML the state of the NAS that the media section shows: its session retry, its picture
 * client and the height hidden under the compact bar. The retry driver and the image source both
 * follow a MediaLibrary through signal connections, which they cut when another library is set,
 * and turn its signals into their own. The inset classes work apart from that: an attached object
 * finds the closest inset among the visual ancestors of its item and forwards that inset's value.
 */
#include "features/media/media_quick.h"

#include "core/theme/quick/http_client_handle.h"

namespace lk {

MediaNasRetryDriver::MediaNasRetryDriver(QObject* parent) : QObject(parent) {}

// The lambdas behind these links use retry_ and library_, so the links are cut before the members
// are destroyed.
MediaNasRetryDriver::~MediaNasRetryDriver() {
  for (const QMetaObject::Connection& link : links_) disconnect(link);
}

void MediaNasRetryDriver::setLibrary(MediaLibrary* library) {
  if (library == library_) return;
  for (const QMetaObject::Connection& link : links_) disconnect(link);
  links_.clear();
  // The old retry's callbacks hold a raw pointer to the old library, so it goes before library_
  // changes.
  retry_.reset();
  library_ = library;
  if (library_) {
    MediaLibrary* lib = library_;
    // The retry's timer runs on the library's timers: it goes with the library.
    retry_ = std::make_unique<MediaNasRetry>(
        MediaNasRetry::Deps{
            .session = [lib](const QString& nasId) { return lib->sessions().session(nasId); },
            .invalidate = [lib](const QString& nasId) { lib->sessions().invalidate(nasId); },
            .online = [lib] { return lib->online(); },
        },
        lib->timers(), lib->resumed());
    links_.append(connect(lib, &QObject::destroyed, this, [this] {
      retry_.reset();
      emit timerPendingChanged();
    }));
    links_.append(connect(lib, &MediaLibrary::effectiveNasChanged, this, [this] { update(); }));
    links_.append(connect(lib, &MediaLibrary::resumedChanged, this, [this] {
      if (!library_ || !retry_) return;
      retry_->setResumed(library_->resumed());
      emit timerPendingChanged();
    }));
    links_.append(connect(lib, &MediaLibrary::sessionChanged, this, [this](const QString& nasId) {
      if (!retry_) return;
      retry_->sessionChanged(nasId);
      emit timerPendingChanged();
    }));
  }
  emit libraryChanged();
  update();
}

void MediaNasRetryDriver::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  emit activeChanged();
  update();
}

// Hands the current NAS and the active flag to retry_. Without a NAS nothing is watched, but
// retry_ still hears of it. The watch does not depend on active_, so a session can start while the
// page is inactive.
void MediaNasRetryDriver::update() {
  if (!library_ || !retry_) return;
  const std::optional<QString> nasId = library_->effectiveNasId();
  // Watching the NAS starts its session when it has none yet.
  if (nasId) library_->sessions().watch(*nasId);
  retry_->update(nasId, active_);
  emit timerPendingChanged();
}

void MediaImageTargetSource::setLibrary(MediaLibrary* library) {
  if (library == library_) return;
  disconnect(link_);
  library_ = library;
  if (library_) link_ = connect(library_, &MediaLibrary::imageTargetChanged, this, [this] { refresh(); });
  refresh();
}

QObject* MediaImageTargetSource::client() const { return handle_.data(); }

void MediaImageTargetSource::refresh() {
  MediaImageTarget target;
  if (library_) target = library_->imageTargetFor(library_->effectiveNasId());
  const QString scope = target.nasId.value_or(QString());
  const std::shared_ptr<HttpClient> client = target.client;
  // Both parts count: the same client under another scope still gets a new handle and a changed()
  // signal.
  if (client == client_ && scope == scope_) return;
  // Deleted later, because a binding may still hold the old handle until changed() has been
  // handled.
  if (handle_) handle_->deleteLater();
  client_ = client;
  handle_ = client_ ? new HttpClientHandle(client_, this) : nullptr;
  scope_ = scope;
  emit changed();
}

void MediaSectionBarInset::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  emit valueChanged();
}

// With compact set, an inset of 34 makes value() 94 (34 + 60). Without it value() stays 0, though
// the signal still goes out.
void MediaSectionBarInset::setBottomSafeArea(double inset) {
  if (inset == bottomSafeArea_) return;
  bottomSafeArea_ = inset;
  emit valueChanged();
}

MediaSectionBarInset* MediaSectionBarInset::nearest(const QQuickItem* item) {
  for (const QQuickItem* at = item; at; at = at->parentItem())
    if (auto* inset = qobject_cast<MediaSectionBarInset*>(const_cast<QQuickItem*>(at))) return inset;
  return nullptr;
}

double MediaSectionBarInset::of(const QQuickItem* item) {
  const MediaSectionBarInset* inset = nearest(item);
  return inset ? inset->value() : 0;
}

MediaSectionBarInsetAttached* MediaSectionBarInset::qmlAttachedProperties(QObject* object) {
  return new MediaSectionBarInsetAttached(object);
}

MediaSectionBarInsetAttached::MediaSectionBarInsetAttached(QObject* attachee)
    : QObject(attachee), item_(qobject_cast<QQuickItem*>(attachee)) {
  if (item_) connect(item_, &QQuickItem::parentChanged, this, [this] { resolve(); });
  resolve();
}

void MediaSectionBarInsetAttached::resolve() {
  // The search starts at the parent, so an inset that reads its own attached value gets the one
  // around it. An attachee that is not an item finds none and reads 0.
  MediaSectionBarInset* found = item_ ? MediaSectionBarInset::nearest(item_->parentItem()) : nullptr;
  if (found == provider_) return;
  disconnect(link_);
  provider_ = found;
  if (provider_)
    link_ = connect(provider_, &MediaSectionBarInset::valueChanged, this, &MediaSectionBarInsetAttached::valueChanged);
  emit valueChanged();
}

double MediaSectionBarInsetAttached::value() const { return provider_ ? provider_->value() : 0; }

}  // namespace lk
