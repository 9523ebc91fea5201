/*
 * Turns the collaborators in `deps_` into the set of callbacks that one PDF viewer screen works
 * with. The scope, registry, repository and cache are fetched once, when the set is built, and
 * captured directly, so those callbacks never go back to the module. Callbacks that do need
 * `deps_` carry a `life` and look at it before they touch `this`, because a screen may still call
 * them after the module is gone. How a PDF opens, whole or streamed, is settled by one of two
 * policies picked from `pdfStreams` at build time.
 */
#include "features/pdf/pdf_module.h"

#include <QUrl>

#include "core/channels/phone_pdf_api.h"
#include "core/network/connection_manager.h"
#include "core/utils/detached.h"
#include "core/utils/timer_source.h"
#include "features/files/files_repository.h"
#include "features/open/cache/open_cache_service.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/open/local/local_open_registry.h"
#include "features/open/open_steps.h"
#include "features/pdf/cache/pdf_block_cache.h"
#include "features/pdf/viewer/pdf_viewer_model.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

using open_steps::fetchKeeping;
using open_steps::handoffLinkOf;
using open_steps::localCopyWhile;
using open_steps::savedBySeam;

namespace {

// Whole when a copy is kept or the renderer cannot stream, else streamed.
QCoro::Task<PdfOpenMode> streamingOpenMode(std::function<QCoro::Task<bool>()> hasKept,
                                           std::function<QCoro::Task<bool>()> canStream) {
  // A kept copy settles the question alone: `canStream` is not even called then, so the renderer
  // is asked only when there is nothing local to show.
  auto asking = hasKept();
  const bool kept = co_await std::move(asking);
  if (kept) co_return PdfOpenMode::whole;
  auto streaming = canStream();
  const bool streams = co_await std::move(streaming);
  co_return streams ? PdfOpenMode::stream : PdfOpenMode::whole;
}

// Drops the `OpenAction` so that the result fits a task of void. The inner task is taken by value
// and so lives in this coroutine's frame until it has finished.
QCoro::Task<void> openedWith(QCoro::Task<OpenAction> opening) { co_await std::move(opening); }

// Both arguments are taken by value, so the cache stays alive across the wait even if the callback
// that started it has gone. The path itself is dropped; only its presence counts.
QCoro::Task<bool> keptIn(std::shared_ptr<OpenCacheService> cache, FileEntry entry) {
  const std::optional<QString> kept = co_await cache->keptCopy(std::move(entry));
  co_return kept.has_value();
}

}  // namespace

PdfModule::PdfModule(PdfDeps deps) : deps_(std::move(deps)) {}

PdfModule::~PdfModule() = default;

PdfViewerDeps PdfModule::pdfViewerDeps() {
  TaskScope::Life life = scope_.life();
  // Held as plain pointers, unlike the repository and the cache below: the scope controller and
  // the registry must outlive the callbacks returned here.
  ViewerScopeController* scope = &deps_.viewerScope();
  const LocalOpenRegistry* registry = &deps_.localOpenRegistry();
  std::shared_ptr<FilesRepository> files = deps_.filesRepository();
  PdfViewerDeps d;
  d.opensInInstalledApp = deps_.openSwitches.opensInInstalledApp;
  d.showsInBrowser = deps_.openSwitches.showsPdfInBrowser;
  // `scope->scope()` is read at each call, not when the set is built, so a later change of scope
  // is seen by the same screen.
  d.entry = [scope, files, registry](QString id) {
    FileEntryFetch fetch = [files](QString fileId, std::optional<QString> nasId) {
      return files->get(std::move(fileId), std::move(nasId));
    };
    return resolveViewerEntry(scope->scope(), std::move(id), std::move(fetch), registry);
  };
  d.nasIdFor = [scope](QString id) { return scopedNasId(scope->scope(), id); };
  d.localPathFor = [scope](QString id) { return localPathIn(scope->scope(), id); };
  // `life` is checked when the call is made. After the module's end the answer is `savedBySeam()`,
  // and neither the dispatcher nor the requests are reached.
  d.openOnComputerAndLeave = [this, life](FileEntry entry) {
    if (!life) return savedBySeam();
    return deps_.openDispatcher().openOnComputerAndLeave(deps_.openRequests(), std::move(entry));
  };
  d.handoff = [files](QString id, std::optional<QString> nasId) {
    return handoffLinkOf(files, std::move(id), std::move(nasId));
  };
  d.offlinePath = [this, life](QString id, QString name) {
    if (!life) return localCopyWhile(true, std::nullopt, std::move(name));
    return deps_.offlineCopyOf(std::move(id), std::move(name));
  };
  std::shared_ptr<OpenCacheService> cache = deps_.openCacheService();
  // Read once: a set already handed out keeps its policy. With streaming on, the entry plays no
  // part and the two questions decide; otherwise the cache receives all three arguments and
  // decides itself.
  if (deps_.pdfStreams) {
    d.pdfOpenMode = [](FileEntry, std::function<QCoro::Task<bool>()> hasKept,
                       std::function<QCoro::Task<bool>()> canStream) {
      return streamingOpenMode(std::move(hasKept), std::move(canStream));
    };
  } else {
    d.pdfOpenMode = [cache](FileEntry entry, std::function<QCoro::Task<bool>()> hasKept,
                            std::function<QCoro::Task<bool>()> canStream) {
      return cache->pdfOpenMode(std::move(entry), std::move(hasKept), std::move(canStream));
    };
  }
  d.keptCopy = [cache](FileEntry entry) { return keptIn(cache, std::move(entry)); };
  TimerSource* timers = deps_.timers.get();
  // `timers` is dereferenced on each call, so `deps_.timers` must not be null. The plain pointer
  // stays valid while the set is kept, since `d.timers` below shares ownership of the same source.
  d.openBlockCache = [cache, files, timers](FileEntry entry, std::optional<QString> nasId) {
    PdfBlockCache::Download download = [files](QString id, QString range, std::optional<QString> nas) {
      return files->download(std::move(id), std::move(range), std::move(nas));
    };
    return PdfBlockCache::open(cache, std::move(entry), std::move(download), std::move(nasId), *timers);
  };
  d.fetch = [cache](FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                    OpenCacheService::ProgressListener listener) {
    return fetchKeeping(cache, std::move(entry), std::move(cancel), std::move(nasId), std::move(listener));
  };
  d.pdf = deps_.phonePdf();
  d.leave = [this, life] {
    if (!life) return;
    deps_.leave();
  };
  d.saveToDevice = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return savedBySeam();
    return deps_.saveToDevice(std::move(entry), std::move(nasId));
  };
  d.openWith = [this, life](FileEntry entry, std::optional<QString> nasId) -> QCoro::Task<void> {
    if (!life) return savedBySeam();
    return openedWith(deps_.openDispatcher().openWith(deps_.openRequests(), std::move(entry), std::move(nasId)));
  };
  // The opener is copied into the callback, so no `life` is needed. Without an opener the call
  // does nothing; with one it runs detached and the caller does not learn how it ended.
  d.openInNewTab = [open = deps_.urlOpener](QString url) {
    if (open) runDetached(open(QUrl(url)));
  };
  d.timers = deps_.timers;
  return d;
}

}  // namespace lk
