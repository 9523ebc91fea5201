#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/app_seams.h"
#include "core/network/nas_device.h"
#include "core/theme/theme_mode.h"
#include "core/utils/app_config.h"
#include "core/utils/pending.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/web_services.h"
#include "features/audio/larkspen_audio_handler.h"  // background audio: the engine's factory
#include "features/files/files_module.h"
#include "features/mount/mount_module.h"
#include "features/open/open_target.h"
#include "features/pdf/pdf_module.h"
#include "features/player/player_platform.h"  // video player: the engine's factory
#include "features/update/apk_update.h"       // phone-app notice: the platform served

namespace lk {

class AccountCardStore;
class AppPaths;
class CloudApiClient;
class DeviceRegistry;
class FirebaseAuthService;
class P2PClient;
class PhoneFolderSource;
class PhotoLibrary;
class SecureStorage;
class TimerSource;

// AppGraph::StartValues and AppGraph::Overrides: what the start-up hands the graph, and
// what a test injects in place of the real services (each field left empty keeps them).
// What the start-up hands the container (its overrides, in this order).
struct AppGraphStartValues {
  // Completes once the cloud identity's initialisation has settled, on every path.
  std::shared_ptr<Pending<void>> firebaseInitSettled;
  ThemeMode initialThemeMode = ThemeMode::system;
  bool initialShakeToReport = true;
  // The "Mount as Drive?" question with the NAS names; none: false, nothing shown.
  std::function<QCoro::Task<bool>(QStringList names)> mountAskPrompt;
  std::optional<QString> initialNasHint;
  std::optional<QString> initialHandoffStep;
};

struct AppGraphOverrides {
  std::shared_ptr<TimerSource> timers;
  std::optional<AppConfig> config;
  QObject* messenger = nullptr;                        // channel messenger; the application object's when null
  std::shared_ptr<SecureStorage> secureStorage;        // the refusal-remembering wrapper is added on top
  std::shared_ptr<AppPaths> paths;                     // none: the platform's folders
  std::shared_ptr<P2PClient> p2p;                      // none: the provider's choice (none in a test run)
  std::optional<AppGraphStartValues> start;            // none: the defaults until the start-up installs them
  AppSeams seams;                                      // services of later subsystems
  std::shared_ptr<FirebaseAuthService> firebaseAuth;   // none: the test substitute or the placeholder
  bool phoneBackupInBackground = false;                // the background entry's container
  std::shared_ptr<CloudApiClient> cloudApi;            // none: cloudApiClient()'s own choice
  std::shared_ptr<AccountCardStore> accountCardStore;  // none: no-op in a test run, else over the cloud
  std::shared_ptr<DeviceRegistry> deviceRegistry;      // none: no-op in a test run, else over the card store
  UrlOpener urlOpener;                                 // none: the desktop's (the default browser)
  std::shared_ptr<Clipboard> clipboard;                // none: the system clipboard
  // The file browser's view of encryption; none: locked (no encryption subsystem yet).
  std::shared_ptr<FilesEncryption> filesEncryption;
  // save: the documents folder saves go to below desktop widths; none: the platform's.
  std::function<QString()> documentsFolder;
  // open kinds: how files open on this platform (the desktop's when left alone).
  OpenSwitches openSwitches;
  // video player: the engine's factory; none: libmpv.
  PlayerPlatformFactory playerPlatformFactory;
  // background audio: the audio engine's factory; none: libmpv, audio only.
  AudioEngineFactory audioEngineFactory;
  // drive mounting: the mounter; none: GVfs's gio.
  std::shared_ptr<NativeMounter> nativeMounter;
  // PDF viewer: the renderer (none: the phone PDF channel, unanswered here), and
  // whether a NAS PDF may stream when the renderer can (else always whole).
  std::shared_ptr<PhonePdfApi> phonePdf;
  bool pdfStreams = false;
  // Where this computer's NAS service is looked for; none: 127.0.0.1 on the NAS
  // ports, and nowhere in a test run (a test names ports of its own).
  std::optional<LocalNasEndpoint> localNas;
  // backup screens: the photo library (none: the desktop's, which refuses access), and,
  // for tests only, a router that lets the "/backups" locations through.
  std::shared_ptr<PhotoLibrary> photoLibrary;
  bool backupRoutesOpen = false;
  // The folder hand-off's folder source (none: the sample folder of this build).
  std::shared_ptr<PhoneFolderSource> phoneFolderSource;
  // phone-app notice: the platform this build serves (the Linux desktop when left
  // alone); tests inject a phone build and its installer store.
  AppUpdatePlatform appUpdatePlatform;
};

}  // namespace lk
