/*
 * Makes the run's video player on demand and assembles the functions through which playing screens
 * reach files, tokens and the open dispatcher. The getters in deps_ are called when a screen's
 * inputs are made, and the video screen's inputs are the shared ones with its own added. The
 * functions hold repositories and token stores by shared pointer, but the dispatcher, the media
 * library and the module itself by raw pointer, so these must outlive every screen that uses them.
 */
#include "features/player/player_module.h"

#include "core/api/token_store.h"
#include "features/files/files_repository.h"
#include "features/media/media_library.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/open/local/local_open_registry.h"
#include "features/player/media_kit_player.h"
#include "features/player/screen/playback_screen_deps.h"
#include "features/player/screen/video_player_screen_model.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// video screen
namespace {

// The whole file, refused once it passes limit bytes (the stream is read as it comes).
QCoro::Task<QByteArray> readAtMost(std::shared_ptr<FilesRepository> files, QString id, std::optional<QString> nasId,
                                   qint64 limit) {
  std::unique_ptr<ChunkStream> stream = co_await files->download(std::move(id), std::nullopt, std::move(nasId));
  QByteArray bytes;
  while (true) {
    std::optional<QByteArray> chunk = co_await stream->next();
    // Only a missing chunk ends the stream; an empty one is appended and reading goes on.
    if (!chunk) break;
    bytes.append(*chunk);
    // Checked after each append, so a file of exactly limit bytes passes and the buffer exceeds
    // the limit by at most the last chunk before the throw.
    if (bytes.size() > limit) throw SubtitleTooLarge();
  }
  co_return bytes;
}

// The stores are taken by value so that the coroutine itself keeps them alive while it waits.
QCoro::Task<std::optional<QString>> videoAccessToken(std::shared_ptr<RevocableTokenStore> active,
                                                     std::shared_ptr<NasTokenStore> perNas,
                                                     std::optional<QString> nasId) {
  std::optional<QString> token;
  if (nasId)
    token = co_await perNas->access(*nasId);
  else
    token = co_await active->access();
  co_return token;
}

// The entry is the coroutine's own copy, but dispatcher and caller are plain pointers and must
// stay valid until the chooser has finished.
QCoro::Task<void> openWithChooser(OpenDispatcher* dispatcher, OpenCaller* caller, FileEntry entry,
                                  std::optional<QString> nasId) {
  co_await dispatcher->openWith(*caller, std::move(entry), std::move(nasId));
}

}  // namespace

// A missing factory is replaced here, so playerPlatformFactory() and videoPlayer() find a callable
// one.
PlayerModule::PlayerModule(PlayerDeps deps) : deps_(std::move(deps)) {
  // video player
  if (!deps_.playerPlatformFactory)
    deps_.playerPlatformFactory = []() -> std::unique_ptr<PlayerPlatform> {
      return std::make_unique<MediaKitPlayer>();
    };
}

PlayerModule::~PlayerModule() = default;

// Later calls return the same player, and the reference holds until the module is destroyed.
PlayerController& PlayerModule::videoPlayer() {
  if (!videoPlayer_) videoPlayer_ = std::make_unique<PlayerController>(deps_.playerPlatformFactory);
  return *videoPlayer_;
}

PlaybackScreenDeps PlayerModule::playbackScreenDeps() {
  std::shared_ptr<FilesRepository> files = deps_.filesRepository();
  MediaLibrary* media = &deps_.mediaLibrary();
  OpenDispatcher* dispatcher = &deps_.openDispatcher();
  PlaybackScreenDeps deps;
  deps.scope = &deps_.viewerScope();
  deps.fetch = [files](QString id, std::optional<QString> nasId) {
    return files->get(std::move(id), std::move(nasId));
  };
  deps.registry = &deps_.localOpenRegistry();
  deps.opensInInstalledApp = deps_.opensInInstalledApp;
  deps.release = deps_.incomingRelease();
  deps.caller = &deps_.openRequests();
  deps.openOnComputerAndLeave = [dispatcher](OpenCaller& caller, FileEntry entry) {
    return dispatcher->openOnComputerAndLeave(caller, std::move(entry));
  };
  deps.playsHere = [dispatcher](FileEntry entry) { return dispatcher->playsHere(std::move(entry)); };
  // The offline resolver the image viewer reads too.
  deps.offlinePath = deps_.offlineCopyOf;
  // The repository is looked up on each call, because the NAS is known only then.
  deps.contentUrl = [media](std::optional<QString> nasId, FileEntry entry) {
    return media->mediaRepositoryForNas(nasId)->contentUrlFor(entry);
  };
  // A plain lambda that starts a coroutine with copies of the stores. Were the lambda a coroutine
  // itself, its captures would be gone if it were destroyed during the wait.
  deps.accessToken = [active = deps_.tokenStore(), perNas = deps_.nasTokenStore()](std::optional<QString> nasId) {
    return videoAccessToken(active, perNas, std::move(nasId));
  };
  return deps;
}

VideoScreenDeps PlayerModule::videoScreenDeps() {
  std::shared_ptr<FilesRepository> files = deps_.filesRepository();
  OpenDispatcher* dispatcher = &deps_.openDispatcher();
  VideoScreenDeps deps;
  // Assigns the shared base part only; the fields set below belong to the video screen.
  static_cast<PlaybackScreenDeps&>(deps) = playbackScreenDeps();
  // Passes a getter, so making the inputs does not yet create the player and its engine.
  deps.player = [this]() -> PlayerController& { return videoPlayer(); };
  deps.openWith = [dispatcher](OpenCaller& caller, FileEntry entry, std::optional<QString> nasId) {
    return openWithChooser(dispatcher, &caller, std::move(entry), std::move(nasId));
  };
  deps.listFolder = [files](QString folder, int page, std::optional<QString> nasId) {
    return files->list(std::move(folder), page, std::move(nasId));
  };
  deps.download = [files](QString id, std::optional<QString> nasId, qint64 limit) {
    return readAtMost(files, std::move(id), std::move(nasId), limit);
  };
  deps.timers = deps_.timers;
  return deps;
}

}  // namespace lk
