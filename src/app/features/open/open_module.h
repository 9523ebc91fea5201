#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "features/open/open_target.h"

namespace lk {

class ConnectionManager;
class DesktopOpenApi;
class NoticeQueue;
class TimerSource;
class UserNamespace;
class FilesRepository;
class DesktopAppChooser;
class ExternalOpener;
class LocalOpenRegistry;
class OpenCacheKept;
class OpenCacheService;
class OpenDispatcher;
class OpenRequests;
class ViewerScopeController;

// What the open feature takes: core services, the files feature's repository, listing
// and saver, the router's side of an open, and the seams it reads.
struct OpenDeps {
  TimerSource* timers = nullptr;
  // The host's "open with" plug-in client, the per-user folders and the route to the
  // active NAS (each made on first use).
  std::function<DesktopOpenApi&()> desktopOpen;
  std::function<UserNamespace&()> userNamespace;
  std::function<ConnectionManager&()> connectionManager;
  // The files feature: its repository (asked when a service is built), the entries the
  // file browser shows, and a save through the device saver.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  std::function<QList<FileEntry>()> visibleEntries;
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> saveEntryToDevice;
  // Seams: a test's save recorder (none: the device saver) and the offline copy of a
  // file kept on this device (none: no file has one).
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> saveToDeviceSeam;
  std::function<std::optional<QString>(const FileEntry& entry)> offlineCopyPath;
  // Without that seam: the offline resolver (none online, else the copy or
  // NotAvailableOfflineException); empty: no file has a copy.
  std::function<QCoro::Task<std::optional<QString>>(QString fileId, QString fileName, bool online)> offlineLocalPath;
  OpenSwitches openSwitches;
  UrlOpener urlOpener;
  // The router's side of an open: the kind's viewer route above the current page, and
  // the way out of a viewer.
  std::function<void(OpenKind kind, QString fileId)> pushViewer;
  std::function<void()> leaveViewer;
  std::function<NoticeQueue*()> notices;
};

// Builds the open feature's objects on first use and owns them: the external openers,
// the open cache, the viewers' shared scope, the registry of files the operating system
// handed over, and the dispatcher with the window's side of an open.
class OpenModule {
public:
  explicit OpenModule(OpenDeps deps);
  ~OpenModule();

  // The computer's default application and the "Open with" choice, over desktopOpen.
  ExternalOpener& externalOpener();
  DesktopAppChooser& desktopAppChooser();
  // open cache: PDFs downloaded for this computer's applications, per user; built
  // anew (the old one disposed) with the files repository. The kept keys (the file
  // rows' downloaded tick) follow whichever is current.
  std::shared_ptr<OpenCacheService> openCacheService();
  OpenCacheKept& openCacheKept();
  // The files repository was rebuilt: a service made before goes, a new one follows.
  void rebuildOpenCacheService();
  // The viewers' shared scope, the registry of files the operating system handed over
  // (both for the whole run), the window's side of an open and the dispatcher the file
  // browser's opens go through.
  ViewerScopeController& viewerScope();
  LocalOpenRegistry& localOpenRegistry();
  OpenRequests& openRequests();
  OpenDispatcher& openDispatcher();
  // The offline copy of a file while the active NAS is offline (through the
  // offlineCopyPath seam): none online, NotAvailableOfflineException without one.
  QCoro::Task<std::optional<QString>> offlineCopyOf(QString fileId, QString fileName);
  // A NAS file saved to this device: through a test's recorder when one is in, else the
  // device saver.
  QCoro::Task<void> saveToDevice(FileEntry entry, std::optional<QString> nasId);

private:
  QCoro::Task<std::optional<QString>> localCopyOf(const FileEntry& entry);

  OpenDeps deps_;
  // external openers: the desktop-open client they hold is the graph's and outlives them.
  std::unique_ptr<ExternalOpener> externalOpener_;
  std::unique_ptr<DesktopAppChooser> appChooser_;
  // open cache
  std::shared_ptr<OpenCacheService> openCacheService_;
  std::unique_ptr<OpenCacheKept> openCacheKept_;
  // open dispatcher, viewer scope, local files (the dispatcher goes first)
  std::unique_ptr<ViewerScopeController> viewerScope_;
  std::unique_ptr<LocalOpenRegistry> localOpenRegistry_;
  std::unique_ptr<OpenRequests> openRequests_;
  std::unique_ptr<OpenDispatcher> openDispatcher_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
