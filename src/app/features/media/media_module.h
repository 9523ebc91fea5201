#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/files/file_entry.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"

namespace lk {

class FilesRepository;
class HttpClient;
class LocalOpenRegistry;
class NoticeQueue;
class RealtimeSignals;
class TimerSource;
class ViewerScopeController;
template <typename Key, typename Controller>
class ControllerFamily;
// The media feature's own.
class FavouritesController;
class FolderMediaController;
class GalleryController;
class MediaAlbums;
class MediaGeoPoints;
class MediaFoldersController;
class MediaItemPages;
class MediaLibrary;
enum class MediaClass;
struct FolderMediaKey;
struct ImageCarouselDeps;

// What the media feature takes: core services and other features' parts, never the graph.
struct MediaDeps {
  TimerSource* timers = nullptr;
  // The window's notices, and the realtime counters the media tab follows.
  NoticeQueue* notices = nullptr;
  RealtimeSignals* realtime = nullptr;
  // The account card as last known (none while it loads, without one, once the graph
  // is gone), and its changes. The card notifier is followed from the library's making
  // on; one made later (after sign-out) is linked by its maker (mediaLibraryIfMade()).
  std::function<std::optional<AccountCard>()> card;
  std::function<void(QObject* context, std::function<void()> changed)> watchCard;
  // The active NAS's main client, asked at each call, and its rebuilds.
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<void(QObject* context, std::function<void()> changed)> watchMainClient;
  // The data plane's session to another NAS of the account.
  std::function<QCoro::Task<NasPlaneResult>(CardNasEntry entry)> ensureSession;
  // Whether the device has a network.
  std::function<bool()> online;
  // The active NAS's connection: its profile, whether its transport is offline, and
  // its changes (state or profile).
  std::function<std::optional<ConnectionProfile>()> activeProfile;
  std::function<bool()> transportOffline;
  std::function<void(QObject* context, std::function<void()> changed)> watchConnection;
  // Whether this build has a P2P client.
  std::function<bool()> p2pAvailable;
  // The open feature: the viewers' shared scope, the registry of files the operating
  // system handed over, and the offline copy of a file while the active NAS is offline.
  std::function<ViewerScopeController&()> viewerScope;
  std::function<LocalOpenRegistry&()> localOpenRegistry;
  std::function<QCoro::Task<std::optional<QString>>(QString fileId, QString fileName)> offlineCopyOf;
  // The files feature's repository (a holder keeps the one it got).
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
};

// Builds the media feature's objects on first use and owns them, for the whole run.
class MediaModule {
public:
  explicit MediaModule(MediaDeps deps);
  ~MediaModule();
  MediaModule(const MediaModule&) = delete;
  MediaModule& operator=(const MediaModule&) = delete;

  // media library: which NAS the media section shows and everything per NAS of it, for
  // the whole run. Media screens use, with a NAS id (none: the active NAS):
  //   mediaLibrary().effectiveNasId()             the NAS shown now
  //   mediaLibrary().mediaRepositoryForNas(id)    media lists (throws not connected)
  //   mediaLibrary().mediaMetaRepositoryForNas(id)  favourites, media folders
  //   mediaLibrary().galleryRepositoryForNas(id)  timeline, geo, memories, albums
  //   mediaLibrary().imageTargetFor(id)           the client and cache scope of pictures
  //   mediaLibrary().isGuest(id)
  //   mediaLibrary().favouriteChanged()           post after the NAS accepted; listen
  //   mediaLibrary().mediaController()            the media tab list
  //   signals effectiveNasChanged / chosenNasChanged: start over on another NAS.
  // QML: LarkspenApp.media (chosenNasId, effectiveNasId, gate, isGuest, imageClient,
  // imageCacheScope, memories).
  MediaLibrary& mediaLibrary();
  // The library when it was made already; none otherwise (nothing is made).
  MediaLibrary* mediaLibraryIfMade() const { return mediaLibrary_.get(); }

  // image carousel: what one viewer route's carousel reads and writes (the viewer
  // scope, the entry of its id, the media library of the file's NAS, the connection's
  // transport); the QML side adds its client handles.
  ImageCarouselDeps imageCarouselDeps();

  // albums: the album list of the NAS the media section shows (rebuilt when it
  // changes), the items per album, the share rows and the album screens' flows.
  // QML: LarkspenApp.albums.
  MediaAlbums& mediaAlbums();

  // photo timeline: the timeline of the NAS the media section shows, started over
  // when that NAS changes. QML: LarkspenApp.gallery.
  GalleryController& galleryController();

  // photo map: the geotagged items of the NAS the media section shows, kept for the run,
  // fetched again on another NAS choice or retry(). QML: LarkspenApp.geoPoints.
  MediaGeoPoints& mediaGeoPoints();

  // favourites: the favourites of the NAS the media section shows, kept for the run and
  // started over when that NAS changes (build() is its invalidation). QML:
  // LarkspenApp.favourites.
  FavouritesController& favouritesController();
  // The media section's session came back: favourites, every folder's media list and
  // every media-folders list load again, in that order (those that exist; the section
  // reloads its own lists first).
  void reloadMediaListsAfterRecovery();
  // folder media: one list per (folder, class, flag), disposed with its last screen;
  // started over when the NAS shown changes. QML: LarkspenApp.folderMedia(…).
  ControllerFamily<FolderMediaKey, FolderMediaController>& folderMedia();
  // media folders row: the chosen NAS's media folders of one class (none: every
  // class), one list per class shared by its rows and disposed with the last row;
  // fetched again on another chosen NAS or show-all flag. QML: LarkspenApp.mediaFolders(…).
  ControllerFamily<std::optional<MediaClass>, MediaFoldersController>& mediaFolders();
  // Every live media-folders list fetches anew (a refresh, a recovered session).
  void invalidateMediaFolders();

private:
  // favourites and folder media: the notices and the screen hooks of a list.
  void hookMediaPages(MediaItemPages& pages);
  // Sets the viewers' scope (nothing once the module is gone).
  void setViewerScope(QList<FileEntry> files, int index, std::optional<QString> nasId);

  MediaDeps deps_;
  std::unique_ptr<MediaLibrary> mediaLibrary_;  // media library
  std::unique_ptr<MediaAlbums> mediaAlbums_;    // albums (on the media library)
  // photo timeline (on the media library)
  std::unique_ptr<GalleryController> galleryController_;
  std::unique_ptr<MediaGeoPoints> mediaGeoPoints_;  // photo map (on the media library)
  // favourites and folder media (on the media library)
  std::unique_ptr<FavouritesController> favouritesController_;
  std::unique_ptr<ControllerFamily<FolderMediaKey, FolderMediaController>> folderMedia_;
  // media folders row (on the media library and the two list controllers)
  std::unique_ptr<ControllerFamily<std::optional<MediaClass>, MediaFoldersController>> mediaFolders_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
