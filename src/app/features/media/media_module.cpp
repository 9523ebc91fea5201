/*
 * Makes each media object the first time its accessor is called, wires it to one shared
 * MediaLibrary and keeps it for later calls. The list accessors reach the library first, so asking
 * for a list also makes the library and hooks it to the card, connection and main client watchers.
 * Lists get lambdas that ask the library for its current NAS and client at each call, and a change
 * signal from the library makes them start over. Lists point into the library and sometimes into
 * each other, so teardown runs from the dependants down to the library.
 */
#include "features/media/media_module.h"

#include "core/utils/controller_family.h"
#include "core/utils/shell/notice_queue.h"
#include "features/files/files_repository.h"
#include "features/media/albums/media_albums.h"
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_folders.h"
#include "features/media/map/media_geo_points.h"
#include "features/media/media_library.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// Only stores the dependencies; none of them is called until an accessor first needs it.
MediaModule::MediaModule(MediaDeps deps) : deps_(std::move(deps)) {}

// Stays out of line because the header only forward-declares the owned types, and unique_ptr needs
// them complete to delete them. The body runs before any member is destroyed, so deps_ is still
// intact while the lists go. Each reset() empties its pointer before deleting the object, so a
// callback that tests the pointer meanwhile finds none.
MediaModule::~MediaModule() {
  // photo timeline and albums: their requests read the media library.
  mediaFolders_.reset();  // media folders row: its flags read the timeline
  folderMedia_.reset();
  favouritesController_.reset();
  galleryController_.reset();
  mediaGeoPoints_.reset();  // photo map
  mediaAlbums_.reset();
  mediaLibrary_.reset();  // media library: its lists and sessions read the services below
}

// With no viewerScope function set this does nothing, and the files are dropped.
void MediaModule::setViewerScope(QList<FileEntry> files, int index, std::optional<QString> nasId) {
  if (deps_.viewerScope) deps_.viewerScope().set(std::move(files), index, std::move(nasId));
}

// --- media library -------------------------------------------------------------------

MediaLibrary& MediaModule::mediaLibrary() {
  if (mediaLibrary_) return *mediaLibrary_;
  // The token is copied into the callback below, which tests it before using `this`; a late call
  // after the module is gone then does nothing.
  TaskScope::Life life = scope_.life();
  MediaLibraryDeps deps;
  deps.card = deps_.card;
  deps.mainClient = deps_.mainClient;
  deps.ensureSession = deps_.ensureSession;
  deps.online = deps_.online;
  deps.activeProfile = deps_.activeProfile;
  deps.transportOffline = deps_.transportOffline;
  deps.p2pAvailable = deps_.p2pAvailable;
  deps.setViewerScope = [this, life](QList<FileEntry> files, int index, std::optional<QString> nasId) {
    if (life) setViewerScope(std::move(files), index, std::move(nasId));
  };
  deps.realtime = deps_.realtime;
  deps.timers = deps_.timers;
  deps.notices = deps_.notices;
  // Kept here until it is linked: a card notifier made meanwhile links none (no double link).
  auto library = std::make_unique<MediaLibrary>(std::move(deps));
  MediaLibrary* media = library.get();
  // The library is both the context and the target of these callbacks. They hold it by raw
  // pointer, so the context is what lets a watcher tie them to its lifetime. Each watcher is
  // optional, and the early return above keeps them from being registered twice.
  if (deps_.watchConnection) deps_.watchConnection(media, [media] { media->connectionChanged(); });
  if (deps_.watchCard) deps_.watchCard(media, [media] { media->cardChanged(); });
  // The active NAS's pictures follow its rebuilt main client.
  if (deps_.watchMainClient) deps_.watchMainClient(media, [media] { emit media->imageTargetChanged(); });
  mediaLibrary_ = std::move(library);
  return *mediaLibrary_;
}

// --- image carousel ------------------------------------------------------------------

ImageCarouselDeps MediaModule::imageCarouselDeps() {
  // A fresh set is built at each call and nothing is cached here. The lambdas and the favourites
  // pointer refer to the library directly, so a carousel must not use them after the module is
  // gone. Unlike setViewerScope(), this needs viewerScope, localOpenRegistry and filesRepository
  // to be set.
  MediaLibrary* media = &mediaLibrary();
  std::shared_ptr<FilesRepository> files = deps_.filesRepository();
  ImageCarouselDeps deps;
  deps.scope = &deps_.viewerScope();
  // The shared pointer is captured by value, so this carousel keeps the repository it started with
  // even if filesRepository() later returns another.
  deps.fetch = [files](QString id, std::optional<QString> nasId) {
    return files->get(std::move(id), std::move(nasId));
  };
  deps.registry = &deps_.localOpenRegistry();
  deps.metaRepositoryFor = [media](const std::optional<QString>& nasId) {
    return media->mediaMetaRepositoryForNas(nasId);
  };
  deps.imageTargetFor = [media](const std::optional<QString>& nasId) { return media->imageTargetFor(nasId); };
  deps.isGuest = [media](const std::optional<QString>& nasId) { return media->isGuest(nasId); };
  deps.offline = deps_.transportOffline;
  deps.offlinePath = deps_.offlineCopyOf;
  deps.favourites = &media->favouriteChanged();
  deps.notices = deps_.notices;
  return deps;
}

// Albums.
MediaAlbums& MediaModule::mediaAlbums() {
  if (mediaAlbums_) return *mediaAlbums_;
  MediaLibrary* media = &mediaLibrary();
  MediaAlbumsDeps deps;
  // The NAS is looked up at each call, so after a switch the same function yields the new NAS's
  // client without rebuilding the albums.
  deps.client = [media] { return media->mediaDioFor(media->effectiveNasId()); };
  deps.nasId = [media] { return media->effectiveNasId(); };
  deps.invalidateSession = [media](const QString& nasId) { media->sessions().invalidate(nasId); };
  deps.setViewerScope = [this, life = scope_.life()](QList<FileEntry> files, int index, std::optional<QString> nasId) {
    if (life) setViewerScope(std::move(files), index, std::move(nasId));
  };
  deps.favourites = &media->favouriteChanged();
  deps.notices = deps_.notices;
  deps.timers = deps_.timers;
  mediaAlbums_ = std::make_unique<MediaAlbums>(std::move(deps));
  QObject::connect(media, &MediaLibrary::effectiveNasChanged, mediaAlbums_.get(), &MediaAlbums::nasChanged);
  return *mediaAlbums_;
}
// Albums end.

// Photo timeline.
GalleryController& MediaModule::galleryController() {
  if (galleryController_) return *galleryController_;
  MediaLibrary* media = &mediaLibrary();
  galleryController_ = std::make_unique<GalleryController>(
      [media] { return media->mediaDioFor(media->effectiveNasId()); }, [media] { return media->effectiveNasId(); },
      &media->favouriteChanged(), *deps_.timers);
  // Notices are set before the first build() below, so that load already has somewhere to report.
  galleryController_->setNotices(deps_.notices);
  GalleryController* gallery = galleryController_.get();
  // The controller is its own connection context, so the connection ends when it is destroyed,
  // before the library. build() is called once here for the first load and again at each change of
  // the NAS shown.
  QObject::connect(media, &MediaLibrary::effectiveNasChanged, gallery, [gallery] { gallery->build(); });
  gallery->build();
  return *galleryController_;
}
// Photo timeline end.

// Photo map.
MediaGeoPoints& MediaModule::mediaGeoPoints() {
  if (!mediaGeoPoints_) mediaGeoPoints_ = MediaGeoPoints::forLibrary(mediaLibrary());
  return *mediaGeoPoints_;
}
// Photo map end.

// Favourites and folder media.
void MediaModule::hookMediaPages(MediaItemPages& pages) {
  MediaLibrary* media = &mediaLibrary();
  pages.setNotices(deps_.notices);
  pages.setScreenHooks(
      [this, media, life = scope_.life()](QList<FileEntry> files, int index) {
        // The NAS id is read when an item is opened, not when the hook is set, so the viewers get
        // the NAS shown at that moment.
        if (life) setViewerScope(std::move(files), index, media->effectiveNasId());
      },
      [media] {
        // Without an effective NAS there is no session to drop, so the hook does nothing.
        if (const std::optional<QString> nasId = media->effectiveNasId()) media->sessions().invalidate(*nasId);
      });
}

void MediaModule::reloadMediaListsAfterRecovery() {
  // The members are tested directly instead of going through the accessors, which would make a
  // missing list and start its first load.
  if (favouritesController_) favouritesController_->build();
  if (folderMedia_) folderMedia_->invalidateAll();
  invalidateMediaFolders();
}

FavouritesController& MediaModule::favouritesController() {
  if (favouritesController_) return *favouritesController_;
  MediaLibrary* media = &mediaLibrary();
  favouritesController_ =
      std::make_unique<FavouritesController>([media] { return media->mediaDioFor(media->effectiveNasId()); },
                                             [media] { return media->effectiveNasId(); }, &media->favouriteChanged());
  // The hooks go in before the first build(), so the list never loads without its notices and
  // session handling.
  hookMediaPages(*favouritesController_);
  FavouritesController* favourites = favouritesController_.get();
  QObject::connect(media, &MediaLibrary::effectiveNasChanged, favourites, [favourites] { favourites->build(); });
  favourites->build();
  return *favouritesController_;
}

ControllerFamily<FolderMediaKey, FolderMediaController>& MediaModule::folderMedia() {
  using Family = ControllerFamily<FolderMediaKey, FolderMediaController>;
  if (folderMedia_) return *folderMedia_;
  MediaLibrary* media = &mediaLibrary();
  // The factory runs for each key the family has no list for, and starts that list's first load
  // before handing it over. It captures the module, which is fine because the module owns the
  // family.
  folderMedia_ = std::make_unique<Family>(
      [this, media](const FolderMediaKey& key) {
        auto controller = std::make_unique<FolderMediaController>(
            key, [media] { return media->mediaDioFor(media->effectiveNasId()); },
            [media] { return media->effectiveNasId(); }, &media->favouriteChanged());
        hookMediaPages(*controller);
        controller->build();
        return controller;
      },
      Family::Keep::whileWatched);
  // The library (owned here, after the family) is the connection's context.
  QObject::connect(media, &MediaLibrary::effectiveNasChanged, media, [this] {
    if (folderMedia_) folderMedia_->invalidateAll();
  });
  return *folderMedia_;
}
// Favourites and folder media end.

// Media folders row.
ControllerFamily<std::optional<MediaClass>, MediaFoldersController>& MediaModule::mediaFolders() {
  using Family = ControllerFamily<std::optional<MediaClass>, MediaFoldersController>;
  if (mediaFolders_) return *mediaFolders_;
  MediaLibrary* media = &mediaLibrary();
  mediaFolders_ = std::make_unique<Family>(
      [this, media](const std::optional<MediaClass>& mediaClass) {
        // The flag follows the timeline for photos and the media tab otherwise; it is
        // the list's own and goes with it.
        GalleryController* gallery = mediaClass == MediaClass::photos ? &galleryController() : nullptr;
        auto flag = std::make_unique<MediaIncludeAll>(mediaClass, gallery, &media->mediaController());
        auto folders = std::make_unique<MediaFoldersController>(
            [media] { return media->mediaDioFor(media->effectiveNasId()); }, mediaClass, flag.get());
        // The unique_ptr owns the flag until the list exists, so a throwing constructor would not
        // leak it. From here the list owns it as a Qt child.
        flag.release()->setParent(folders.get());
        MediaFoldersController* list = folders.get();
        // This list follows the NAS chosen, where the timeline, favourites and folder media follow
        // the effective one.
        QObject::connect(media, &MediaLibrary::chosenNasChanged, list, [list] { list->reload(); });
        list->reload();
        return folders;
      },
      Family::Keep::whileWatched);
  return *mediaFolders_;
}

void MediaModule::invalidateMediaFolders() {
  if (mediaFolders_) mediaFolders_->invalidateAll();
}
// Media folders row end.

}  // namespace lk
