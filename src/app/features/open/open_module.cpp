/*
 * Creates the objects of the open feature when they are first asked for and wires them to the rest
 * of the program through the functions in OpenDeps. Asking for the dispatcher also creates the
 * opener, the chooser and the viewer scope, to which it gets plain pointers; the cache service is
 * made only when something needs it. Several callbacks hold a `life` taken from scope_ and test it
 * before using the module, because they may be called after it has gone. The cache service is the
 * one object that can be replaced during the run.
 */
#include "features/open/open_module.h"

#include <QGuiApplication>
#include <QUrl>

#include "core/api/api_exception.h"
#include "core/identity/user_namespace.h"
#include "core/network/connection_manager.h"
#include "features/files/files_repository.h"
#include "features/open/cache/open_cache_kept.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/open/external_opener.h"
#include "features/open/local/local_open_registry.h"
#include "features/open/open_steps.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

using open_steps::fetchKeeping;
using open_steps::handoffLinkOf;
using open_steps::localCopyWhile;
using open_steps::savedBySeam;

namespace {
// This program's desktop-file id, from the desktop file name its host set.
QString thisDesktopAppId() {
  // A name without the suffix gets it, so "viewer" becomes "viewer.desktop". An empty name stays
  // empty rather than turning into a bare ".desktop".
  const QString name = QGuiApplication::desktopFileName();
  if (name.isEmpty() || name.endsWith(QLatin1String(".desktop"))) return name;
  return name + QStringLiteral(".desktop");
}
}  // namespace

OpenModule::OpenModule(OpenDeps deps) : deps_(std::move(deps)) {}

// The dispatcher points at the opener, the chooser and the viewer scope, so it is destroyed before
// them. Doing it in the body also puts it ahead of scope_, which as the last member is otherwise
// the first to be destroyed.
OpenModule::~OpenModule() {
  openDispatcher_.reset();
  openRequests_.reset();
}

ExternalOpener& OpenModule::externalOpener() {
  if (!externalOpener_)
    externalOpener_ = std::make_unique<DesktopDefaultAppOpener>(deps_.desktopOpen(), thisDesktopAppId());
  return *externalOpener_;
}

// Once made, the chooser is not replaced, which the dispatcher's callbacks rely on: they keep its
// plain address.
DesktopAppChooser& OpenModule::desktopAppChooser() {
  if (!appChooser_) appChooser_ = std::make_unique<DesktopAppChooser>(deps_.desktopOpen(), thisDesktopAppId());
  return *appChooser_;
}

// --- open cache ----------------------------------------------------------------------

std::shared_ptr<OpenCacheService> OpenModule::openCacheService() {
  if (openCacheService_) return openCacheService_;
  TaskScope::Life life = scope_.life();
  UserNamespace* users = &deps_.userNamespace();
  // The service keeps this repository for as long as it lives. A new repository therefore reaches
  // the cache only through rebuildOpenCacheService.
  std::shared_ptr<FilesRepository> repository = deps_.filesRepository();
  openCacheService_ = std::make_shared<OpenCacheService>(
      [life, users]() -> QCoro::Task<QString> {
        // Callers share ownership of the service, so it can outlast the module; the check comes
        // before `users` is touched. This lambda is no coroutine, so the exception leaves the call
        // itself and not a task.
        if (!life)
          throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                             QString::fromLatin1(api_codes::kNotConnectedMessage));
        // The root is read at each call, so it is the one current at that moment and not the one
        // from when the service was built.
        return openCacheRootIn(users->currentAppSupportRoot());
      },
      [repository](QString id, std::optional<QString> nasId) {
        return repository->download(std::move(id), std::nullopt, std::move(nasId));
      },
      users->appSupportDir(), *deps_.timers);
  return openCacheService_;
}

// The first call also builds the cache service if there is none yet.
OpenCacheKept& OpenModule::openCacheKept() {
  if (!openCacheKept_) {
    openCacheKept_ = std::make_unique<OpenCacheKept>();
    openCacheKept_->setService(openCacheService());
  }
  return *openCacheKept_;
}

void OpenModule::rebuildOpenCacheService() {
  if (!openCacheService_) return;
  // The member must be empty before openCacheService() is called below, or that call would hand
  // back the old service. `old` keeps the object alive while it is disposed.
  std::shared_ptr<OpenCacheService> old = std::exchange(openCacheService_, nullptr);
  old->dispose();
  // A successor is built at once only when the kept keys need one to follow; otherwise the next
  // openCacheService() call makes it.
  if (openCacheKept_) openCacheKept_->setService(openCacheService());
}

// --- open dispatcher, viewer scope, local files -------------------------------------

ViewerScopeController& OpenModule::viewerScope() {
  if (!viewerScope_) viewerScope_ = std::make_unique<ViewerScopeController>();
  return *viewerScope_;
}

LocalOpenRegistry& OpenModule::localOpenRegistry() {
  if (!localOpenRegistry_) localOpenRegistry_ = std::make_unique<LocalOpenRegistry>();
  return *localOpenRegistry_;
}

OpenRequests& OpenModule::openRequests() {
  if (openRequests_) return *openRequests_;
  OpenRequests::Deps deps;
  deps.pushViewer = deps_.pushViewer;
  deps.leaveViewer = deps_.leaveViewer;
  deps.notices = deps_.notices;
  openRequests_ = std::make_unique<OpenRequests>(std::move(deps));
  return *openRequests_;
}

OpenDispatcher& OpenModule::openDispatcher() {
  if (openDispatcher_) return *openDispatcher_;
  TaskScope::Life life = scope_.life();
  DesktopAppChooser* chooser = &desktopAppChooser();
  OpenDispatcherDeps deps;
  deps.opener = &externalOpener();
  deps.listApps = [chooser](QString mime, bool byLink) { return chooser->list(std::move(mime), byLink); };
  deps.openInApp = [chooser](DesktopApp app, QString url, QString mime) {
    return chooser->open(std::move(app), std::move(url), std::move(mime));
  };
  // The repository is asked for at each hand-off, so a rebuilt one is picked up without a new
  // dispatcher.
  deps.handoff = [this, life](QString id, std::optional<QString> nasId) {
    if (!life)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    return handoffLinkOf(deps_.filesRepository(), std::move(id), std::move(nasId));
  };
  // Without the module the listing is empty instead of an error, unlike the hand-off and the
  // fetch, which throw.
  deps.listing = [this, life]() -> QList<FileEntry> { return life ? deps_.visibleEntries() : QList<FileEntry>{}; };
  deps.scope = &viewerScope();
  deps.saveToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return savedBySeam();
    return saveToDevice(std::move(entry), std::move(nasId));
  };
  deps.opensInInstalledApp = [this] { return deps_.openSwitches.opensInInstalledApp; };
  deps.fetchToCache = [this, life](FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                                   OpenCacheService::ProgressListener listener) {
    if (!life)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    return fetchKeeping(openCacheService(), std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  };
  // Holds its own copy of the opener and does not touch the module, so it needs no `life` check.
  deps.launchUrl = [open = deps_.urlOpener](QString url) { return open(QUrl(url)); };
  // The connection is read at each call, not when the dispatcher was made.
  deps.localCopy = [this, life](FileEntry entry) {
    // With the module gone the file counts as offline without a copy, so the task ends in
    // NotAvailableOfflineException.
    if (!life) return localCopyWhile(true, std::nullopt, entry.name);
    return localCopyOf(entry);
  };
  openDispatcher_ = std::make_unique<OpenDispatcher>(std::move(deps));
  return *openDispatcher_;
}

// --- image carousel ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> OpenModule::offlineCopyOf(QString fileId, QString fileName) {
  // Only the id and the name are filled in, so an offlineCopyPath seam sees defaults in the other
  // fields. The entry dies when this function returns; that works because localCopyOf is no
  // coroutine and passes the name on by value. Turning it into one would leave its reference
  // dangling.
  FileEntry entry;
  entry.id = std::move(fileId);
  entry.name = std::move(fileName);
  return localCopyOf(entry);
}

// Online: no local copy is used. Offline: the kept copy, or the file is out of reach.
QCoro::Task<std::optional<QString>> OpenModule::localCopyOf(const FileEntry& entry) {
  const bool offline = deps_.connectionManager().state().transport == ConnTransport::offline;
  // offlineCopyPath wins when both seams are set; the resolver is told whether the NAS is online
  // and decides alone. With neither set, `copy` stays empty, and an offline call ends in the
  // exception.
  if (!deps_.offlineCopyPath && deps_.offlineLocalPath) return deps_.offlineLocalPath(entry.id, entry.name, !offline);
  std::optional<QString> copy;
  if (offline && deps_.offlineCopyPath) copy = deps_.offlineCopyPath(entry);
  return localCopyWhile(offline, std::move(copy), entry.name);
}

QCoro::Task<void> OpenModule::saveToDevice(FileEntry entry, std::optional<QString> nasId) {
  // The recorder runs before this function returns, and the task handed back has nothing left to
  // do.
  if (deps_.saveToDeviceSeam) {
    deps_.saveToDeviceSeam(entry, std::move(nasId));
    return savedBySeam();
  }
  return deps_.saveEntryToDevice(std::move(entry), std::move(nasId));
}

}  // namespace lk
