#pragma once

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
class PhonePdfApi;
class TimerSource;
class FilesRepository;
class LocalOpenRegistry;
class OpenCacheService;
class OpenDispatcher;
class OpenRequests;
class ViewerScopeController;
struct PdfViewerDeps;

// What the PDF viewer takes: the renderer, the open feature's scope, registry, cache
// and dispatcher, the files feature's repository and saver, and the seams it reads.
struct PdfDeps {
  // The renderer on io.larkspen/phone_pdf (made on first use), and whether a NAS PDF
  // may stream when the renderer can (else always whole).
  std::function<std::shared_ptr<PhonePdfApi>()> phonePdf;
  bool pdfStreams = false;
  OpenSwitches openSwitches;
  std::shared_ptr<TimerSource> timers;
  UrlOpener urlOpener;
  // The route to the active NAS (made on first use).
  std::function<ConnectionManager&()> connectionManager;
  // The open feature.
  std::function<ViewerScopeController&()> viewerScope;
  std::function<LocalOpenRegistry&()> localOpenRegistry;
  std::function<std::shared_ptr<OpenCacheService>()> openCacheService;
  std::function<OpenDispatcher&()> openDispatcher;
  std::function<OpenRequests&()> openRequests;
  // The files feature: its repository and a save through the device saver.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> saveEntryToDevice;
  // Seams: a test's save recorder (none: the device saver) and the offline copy of a
  // file kept on this device (none: no file has one).
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> saveToDeviceSeam;
  std::function<std::optional<QString>(const FileEntry& entry)> offlineCopyPath;
  // Pops the viewer when the router can pop.
  std::function<void()> leave;
};

// The PDF viewer's wiring: what one viewer route's screen reads and calls.
class PdfModule {
public:
  explicit PdfModule(PdfDeps deps);
  ~PdfModule();

  // What one viewer route's screen reads and calls (its password prompt is the page's).
  PdfViewerDeps pdfViewerDeps();

private:
  PdfDeps deps_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
