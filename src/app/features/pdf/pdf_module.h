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
  // The offline copy of a file (the open feature's rule), and a save to this device
  // (the open feature's: a test's recorder, else the device saver).
  std::function<QCoro::Task<std::optional<QString>>(QString id, QString name)> offlineCopyOf;
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> saveToDevice;
  // The files feature's repository.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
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
