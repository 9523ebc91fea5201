/*
 * Connects the media screen's QML to the library, the gallery and the albums. The sources arrive
 * through setters, and relink joins their signals to this model once QML has finished creating it.
 * Library signals rebuild the tabs, and a session signal for the watched NAS is compared with its
 * last known state; a move into ok restarts the lists. Calls from the screen go the other way, as
 * choices, show-all requests and refreshes handed on to those sources.
 */
#include "features/media/shell/media_shell_quick.h"

#include "features/media/albums/media_albums.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/shell/media_shell.h"

namespace lk {

void MediaSectionStore::setSection(const QString& section) {
  // The round trip through the enum turns an unknown name into "photos", so section_ holds only
  // valid names.
  const QString name = mediaSectionName(mediaSectionFromName(section));
  if (name == section_) return;
  section_ = name;
  emit sectionChanged();
}

MediaShellModel::MediaShellModel(QObject* parent) : QObject(parent) {}

MediaShellModel::~MediaShellModel() {
  // QObject would drop these links only in its own destructor, after this class's members are
  // gone; a signal in between would reach a half-destroyed model.
  for (const QMetaObject::Connection& link : links_) disconnect(link);
}

void MediaShellModel::setLibrary(MediaLibrary* library) {
  if (library == library_) return;
  library_ = library;
  relink();
  emit sourcesChanged();
}

void MediaShellModel::setGallery(GalleryController* gallery) {
  if (gallery == gallery_) return;
  gallery_ = gallery;
  relink();
  emit sourcesChanged();
}

void MediaShellModel::setAlbums(MediaAlbums* albums) {
  if (albums == albums_) return;
  // No relink here: the model listens to no albums signal and uses albums_ only in recover.
  albums_ = albums;
  emit sourcesChanged();
}

MediaController* MediaShellModel::mediaController() const { return library_ ? &library_->mediaController() : nullptr; }

void MediaShellModel::componentComplete() {
  complete_ = true;
  relink();
}

void MediaShellModel::relink() {
  // QML may set the properties in any order, so until componentComplete the setters only store
  // their pointers.
  if (!complete_) return;
  for (const QMetaObject::Connection& link : links_) disconnect(link);
  links_.clear();
  if (library_) {
    MediaLibrary* lib = library_;
    links_.append(connect(lib, &MediaLibrary::gateChanged, this, &MediaShellModel::updateTabs));
    links_.append(connect(lib, &MediaLibrary::chosenNasChanged, this, &MediaShellModel::updateTabs));
    links_.append(connect(lib, &MediaLibrary::effectiveNasChanged, this, &MediaShellModel::followEffective));
    links_.append(connect(lib, &MediaLibrary::sessionChanged, this, &MediaShellModel::onSession));
    links_.append(
        connect(&lib->mediaController(), &MediaController::stateChanged, this, &MediaShellModel::includeAllChanged));
  }
  if (gallery_)
    links_.append(connect(gallery_, &GalleryController::stateChanged, this, &MediaShellModel::includeAllChanged));
  watchedNas_ = library_ ? library_->effectiveNasId() : std::nullopt;
  // Taking the present state as the baseline keeps a session that is already ok from counting as a
  // recovery at its next signal.
  lastOk_ = sessionOk(watchedNas_);
  updateTabs();
  emit includeAllChanged();
}

void MediaShellModel::updateTabs() {
  if (!library_ || updating_) return;
  // A session signal raised by the calls below would come back here through onSession; the flag
  // ends that inner call at once.
  updating_ = true;
  const std::optional<AccountCard> card = library_->card();
  MediaLibrary* lib = library_;
  const QList<NasTabEntry> entries = mediaNasTabs(card, lib->primaryOnline(), [lib](const QString& nasId) {
    const MediaNasRetry::Session session = lib->sessions().session(nasId);
    return session.hasResult && session.ok;
  });
  // Showing the tabs opens a session to every other NAS of the account.
  for (const NasTabEntry& entry : entries)
    if (!card || !card->activeDeviceId || entry.id != *card->activeDeviceId) lib->sessions().watch(entry.id);
  const QVariantList next = mediaNasTabsForQml(entries);
  const QString selected = selectedMediaNasTab(lib->chosenNasId(), card);
  updating_ = false;
  // Unchanged tabs send no signal, so frequent session updates don't make the views rebuild.
  if (next == tabs_ && selected == selected_) return;
  tabs_ = next;
  selected_ = selected;
  emit tabsChanged();
}

std::optional<bool> MediaShellModel::sessionOk(const std::optional<QString>& nasId) const {
  if (!library_ || !nasId) return std::nullopt;
  const MediaNasRetry::Session session = library_->sessions().session(*nasId);
  if (!session.hasResult) return std::nullopt;
  return session.ok;
}

void MediaShellModel::followEffective() {
  watchedNas_ = library_ ? library_->effectiveNasId() : std::nullopt;
  // The new NAS gets its own baseline; compared with the previous NAS's state, a mere switch could
  // look like a recovery.
  lastOk_ = sessionOk(watchedNas_);
  updateTabs();
}

void MediaShellModel::onSession(const QString& nasId) {
  // A session of any NAS can change a tab's online mark, but only the watched one can start a
  // recovery.
  updateTabs();
  if (!watchedNas_ || nasId != *watchedNas_) return;
  const std::optional<bool> now = sessionOk(watchedNas_);
  const std::optional<bool> before = lastOk_;
  // Stored before recover runs, so a session signal raised during the restart is compared with the
  // new state and doesn't start a second one.
  lastOk_ = now;
  if (mediaSessionRecovered(before, now.value_or(false))) recover();
}

void MediaShellModel::recover() {
  ++recoveries_;
  // In order: the timeline, the media tab, the albums, then the lists of other
  // screens and the folder lists (through recovered).
  if (gallery_) gallery_->build();
  if (library_) library_->mediaController().build();
  if (albums_) albums_->nasChanged();
  emit recovered();
}

bool MediaShellModel::photosIncludeAll() const {
  return gallery_ && !gallery_->isLoading() && !gallery_->failed() && gallery_->includeAll();
}

bool MediaShellModel::mediaIncludeAll() const {
  if (!library_) return false;
  const MediaController& media = library_->mediaController();
  return !media.isLoading() && !media.error() && media.data() && media.data()->includeAll;
}

void MediaShellModel::chooseTab(const QString& nasId) {
  // An empty id clears the choice, and the selected tab falls back to the card's primary.
  if (library_) library_->setChosenNasId(nasId.isEmpty() ? std::nullopt : std::optional<QString>(nasId));
}

void MediaShellModel::setIncludeAll(const QString& section, bool includeAll) {
  const MediaSection s = mediaSectionFromName(section);
  // Collections has no show-all flag; without this return it would switch the media tab's.
  if (s == MediaSection::collections) return;
  if (s == MediaSection::photos) {
    if (gallery_) gallery_->requestIncludeAll(includeAll);
    return;
  }
  if (library_) scope_.start(library_->mediaController().setIncludeAll(includeAll));
}

void MediaShellModel::openPlan(const QVariantMap& plan) {
  if (!library_) return;
  QList<FileEntry> files;
  for (const QVariant& file : plan.value(QStringLiteral("files")).toList()) files.append(file.value<FileEntry>());
  // A plan without "files" or "index" gives an empty list and index 0.
  library_->setViewerScope(std::move(files), plan.value(QStringLiteral("index")).toInt());
}

void MediaShellModel::invalidateSession() {
  if (!library_) return;
  if (const std::optional<QString> nasId = library_->effectiveNasId()) library_->sessions().invalidate(*nasId);
}

void MediaShellModel::refresh(const QString& section) {
  // The session is invalidated before any list is asked to load again. Every section but photos,
  // collections included, then refreshes the media tab.
  invalidateSession();
  emit foldersStale();
  if (mediaSectionFromName(section) == MediaSection::photos) {
    if (gallery_) gallery_->reload();
    return;
  }
  if (library_) scope_.start(library_->mediaController().refresh());
}

}  // namespace lk
