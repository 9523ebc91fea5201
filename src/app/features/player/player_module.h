#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/incoming/incoming_files.h"
#include "features/player/player_controller.h"
#include "features/player/player_platform.h"

namespace lk {

class TimerSource;
class FilesRepository;
class LocalOpenRegistry;
class MediaLibrary;
class NasTokenStore;
class OpenDispatcher;
class OpenRequests;
class RevocableTokenStore;
class ViewerScopeController;
struct PlaybackScreenDeps;
struct VideoScreenDeps;

// What the video player and the playing screens take: core services and other
// features' objects, each reached when a screen's inputs are made (never AppGraph).
struct PlayerDeps {
  // The engine's factory; none: libmpv.
  PlayerPlatformFactory playerPlatformFactory;
  TimerSource* timers = nullptr;
  // Installed applications are preferred (the open switches): NAS files are handed over.
  bool opensInInstalledApp = true;
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  std::function<MediaLibrary&()> mediaLibrary;
  std::function<OpenDispatcher&()> openDispatcher;
  std::function<ViewerScopeController&()> viewerScope;
  std::function<LocalOpenRegistry&()> localOpenRegistry;
  std::function<OpenRequests&()> openRequests;
  std::function<IncomingRelease()> incomingRelease;
  // The offline copy of a file while the active NAS is offline.
  std::function<QCoro::Task<std::optional<QString>>(QString fileId, QString fileName)> offlineCopyOf;
  // The active NAS's token store and the store of every NAS's sign-in.
  std::function<std::shared_ptr<RevocableTokenStore>()> tokenStore;
  std::function<std::shared_ptr<NasTokenStore>()> nasTokenStore;
};

// Builds the video player of the run on first use and owns it; makes what the
// playing screens read.
class PlayerModule {
public:
  explicit PlayerModule(PlayerDeps deps);
  ~PlayerModule();

  // video player: the engine's factory, and the one player of the run (made with its
  // engine on first use). A page that needs a player of its own builds one from it.
  PlayerPlatformFactory playerPlatformFactory() const { return deps_.playerPlatformFactory; }
  PlayerController& videoPlayer();

  // The inputs every playing screen shares (the video screen's and the audio screen's).
  PlaybackScreenDeps playbackScreenDeps();
  // video screen: what one "/media/video/<id>" screen reads (the viewer scope, the
  // run's player, the file's NAS content URL and that NAS's own token, the subtitle
  // listing and download, the dispatcher's hand-over and chooser).
  VideoScreenDeps videoScreenDeps();

private:
  PlayerDeps deps_;
  std::unique_ptr<PlayerController> videoPlayer_;
};

}  // namespace lk
