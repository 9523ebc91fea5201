/*
 * Turns a file id into what the viewer screen shows. start() and retry() run prepare(), which
 * walks the ways of opening in prepareSteps() and turns exceptions into state; body() then reduces
 * that state to one row name for the page. The waits go through scope_, and shown_ is tested again
 * after them because the screen may have been left meanwhile. The document, its pages and the
 * stream belong together: they are dropped on leaving, on retry and when streaming falls back to a
 * download.
 */
#include "features/pdf/viewer/pdf_viewer_model.h"

#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/utils/detached.h"
#include "features/open/cache/open_cache_errors.h"
#include "features/viewer/viewer_error.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("pdf-viewer");

// Stands in for a dependency that is not set, so that pdfOpenMode can call both of its questions
// without a check.
QCoro::Task<bool> answerFalse() { co_return false; }

// Takes the pointer by value: the coroutine's frame then owns the cache until close() has
// finished.
QCoro::Task<void> closeHeld(std::shared_ptr<PdfBlockCache> cache) { co_await cache->close(); }

QCoro::Task<QByteArray> readFrom(std::weak_ptr<PdfBlockCache> weak, qint64 offset, qint64 length) {
  // Owning the cache only for the length of one read means a reader held elsewhere does not keep a
  // closed stream's cache alive.
  const std::shared_ptr<PdfBlockCache> held = weak.lock();
  if (!held) throw PdfBlockCacheClosed();
  const QByteArray bytes = co_await held->read(offset, length);
  co_return bytes;
}

}  // namespace

PdfViewerModel::PdfViewerModel(QString id, PdfViewerDeps deps, QObject* parent)
    : QObject(parent), id_(std::move(id)), deps_(std::move(deps)) {
  const std::optional<QString> local = deps_.localPathFor ? deps_.localPathFor(id_) : std::nullopt;
  // A file with a local path is opened here even where an installed application is preferred. This
  // is decided once, so a retry takes the same side.
  delegating_ = deps_.opensInInstalledApp && !local;
  inBrowser_ = deps_.showsInBrowser;
}

PdfViewerModel::~PdfViewerModel() { leaving(); }

void PdfViewerModel::start() { scope_.start(prepare()); }

void PdfViewerModel::leaving() {
  // Makes a second call harmless: the destructor calls this again after the page already has.
  if (!shown_) return;
  shown_ = false;
  if (cancel_) cancel_->cancel();
  // Ends a prompt that is still waiting. shown_ is already false, so askPassword() does not call
  // leave for it.
  if (passwordAnswer_) passwordAnswer_->set(std::nullopt);
  disposeDocument();
  closeStream();
}

bool PdfViewerModel::hasLocalPath() const { return deps_.localPathFor && deps_.localPathFor(id_).has_value(); }

QString PdfViewerModel::title() const { return entry_ ? entry_->name : QStringLiteral("Document"); }

QString PdfViewerModel::body() const {
  // The order is the priority. An error wins over a loaded document, so a stream that fails later
  // replaces the pages, and newTab is tested before webView because a browser that cannot frame
  // PDFs has handoffUrl_ set as well.
  if (error_) return QStringLiteral("error");
  if (tooLargeLimit_) return QStringLiteral("tooLarge");
  if (notAPdf_) return QStringLiteral("notPdf");
  if (newTabOnly_) return QStringLiteral("newTab");
  if (handoffUrl_) return QStringLiteral("webView");
  if (document_) {
    switch (document_->state()) {
      case PdfDocState::ready:
        return QStringLiteral("pages");
      case PdfDocState::encryptedUnsupported:
        return QStringLiteral("encrypted");
      case PdfDocState::notAPdf:
        return QStringLiteral("notPdf");
      case PdfDocState::opening:
      case PdfDocState::askingPassword:
      case PdfDocState::closed:
        return QStringLiteral("spinner");
    }
  }
  return downloading_ ? QStringLiteral("downloading") : QStringLiteral("spinner");
}

QString PdfViewerModel::downloadingText() const {
  return QStringLiteral("Downloading ") + (entry_ ? entry_->name : QStringLiteral("PDF"));
}

QString PdfViewerModel::tooLargeMessage() const {
  return QStringLiteral("The limit is ") + formatBytes(tooLargeLimit_.value_or(0)) +
         QStringLiteral(". Save it to your device instead.");
}

QString PdfViewerModel::notPdfMessage() const {
  return hasLocalPath() ? QStringLiteral("Larkspen cannot show it.")
                        : QStringLiteral("It cannot be shown here. You can save it to your device.");
}

QString PdfViewerModel::errorIcon() const { return error_ ? describeViewerError(error_).icon : QString(); }
QString PdfViewerModel::errorTitle() const { return error_ ? describeViewerError(error_).title : QString(); }
QString PdfViewerModel::errorHint() const { return error_ ? describeViewerError(error_).hint : QString(); }

void PdfViewerModel::fail(std::exception_ptr error) {
  if (!shown_) return;
  error_ = std::move(error);
  emit changed();
}

QCoro::Task<void> PdfViewerModel::prepare() {
  try {
    co_await scope_(prepareSteps());
  } catch (const OwnerGone&) {
    // Passed on before any member is touched, unlike the handlers below, which read the model's
    // state.
    throw;
  } catch (const OpenCancelled&) {
    // A cancelled open closes the viewer and shows no error.
    if (shown_ && deps_.leave) deps_.leave();
  } catch (const OpenTooLargeException& e) {
    if (!shown_) co_return;
    tooLargeLimit_ = e.limitBytes();
    emit changed();
  } catch (const NotAPdfException&) {
    if (!shown_) co_return;
    notAPdf_ = true;
    emit changed();
  } catch (...) {
    // Comes before fail(), so what it rethrows does not end up as an error on the screen.
    rethrowIfProgrammingError(kComponent);
    fail(std::current_exception());
  }
}

// Tries the ways in a fixed order: installed application, local path, browser hand-off, offline
// copy, stream, download. The first that applies ends the run.
QCoro::Task<void> PdfViewerModel::prepareSteps() {
  auto resolving = deps_.entry(id_);
  const FileEntry entry = co_await scope_(std::move(resolving));
  if (delegating_) {
    if (!shown_) co_return;
    auto handing = deps_.openOnComputerAndLeave(entry);
    co_await scope_(std::move(handing));
    co_return;
  }
  const std::optional<QString> nasId = deps_.nasIdFor ? deps_.nasIdFor(entry.id) : std::nullopt;
  if (!shown_) co_return;
  entry_ = entry;
  nasId_ = nasId;
  emit changed();
  const std::optional<QString> local = deps_.localPathFor ? deps_.localPathFor(entry.id) : std::nullopt;
  if (local) {
    auto opening = openLocal(*local);
    co_await scope_(std::move(opening));
    co_return;
  }
  if (inBrowser_) {
    auto asking = deps_.handoff(entry.id, nasId);
    const QString url = co_await scope_(std::move(asking));
    if (!shown_) co_return;
    handoffUrl_ = url;
    // The link is kept in both cases; this flag only chooses between a framed view and a page that
    // offers a new tab.
    newTabOnly_ = !deps_.browserFramesPdf;
    emit changed();
    co_return;
  }
  auto offline = deps_.offlinePath(entry.id, entry.name);
  std::optional<QString> path = co_await scope_(std::move(offline));
  // An offline copy skips both the choice of mode and the download.
  if (!path) {
    const FileEntry asked = entry;
    std::function<QCoro::Task<bool>()> hasKept = [this, asked] {
      return deps_.keptCopy ? deps_.keptCopy(asked) : answerFalse();
    };
    std::shared_ptr<PhonePdfApi> pdf = deps_.pdf;
    std::function<QCoro::Task<bool>()> canStream = [pdf] { return pdf ? pdf->streamSupported() : answerFalse(); };
    auto deciding = deps_.pdfOpenMode(entry, std::move(hasKept), std::move(canStream));
    const PdfOpenMode mode = co_await scope_(std::move(deciding));
    if (mode == PdfOpenMode::stream) {
      auto streaming = openStreamed(entry);
      const bool handled = co_await scope_(std::move(streaming));
      // True also covers a screen that was left meanwhile. False means the stream could not be
      // used, and the file is downloaded below.
      if (handled) co_return;
    }
  }
  if (!shown_) co_return;
  if (!path) {
    auto downloading = download(entry);
    const QString fetched = co_await scope_(std::move(downloading));
    path = fetched;
  }
  auto opening = openLocal(*path);
  co_await scope_(std::move(opening));
}

QCoro::Task<QString> PdfViewerModel::download(FileEntry entry) {
  OpenCacheCancel cancel;
  // Kept so that cancelDownload() and leaving() can reach the running fetch.
  cancel_ = cancel;
  downloading_ = true;
  progress_.reset();
  emit changed();
  const TaskScope::Life life = scope_.life();
  OpenCacheService::ProgressListener listener = [this, life](qint64 received, qint64 total) {
    // The fetch may report after the model is gone, so life must be tested before shown_, which is
    // a member.
    if (!life || !shown_) return;
    // An unknown total gives no progress value instead of a division by zero; 512 of 2048 bytes
    // gives 0.25.
    progress_ = total < 1 ? std::nullopt : std::optional<double>(double(received) / double(total));
    emit changed();
  };
  auto fetching = deps_.fetch(std::move(entry), cancel, nasId_, std::move(listener));
  const QString path = co_await scope_(std::move(fetching));
  co_return path;
}

void PdfViewerModel::adoptDocument(std::unique_ptr<PdfDocumentController> document) {
  document_ = std::move(document);
  connect(document_.get(), &PdfDocumentController::stateChanged, this, &PdfViewerModel::documentChanged);
}

void PdfViewerModel::documentChanged() {
  // The pages are made once, when the document first becomes ready; later state changes find
  // pages_ set and only notify.
  if (document_ && document_->state() == PdfDocState::ready && !pages_ && document_->document() && deps_.timers) {
    pages_ = std::make_unique<PdfPagesModel>(document_->document(), *deps_.timers, PdfPageSlot::AfterFrame());
    pages_->start();
  }
  emit changed();
}

void PdfViewerModel::disposeDocument() {
  // The pages were built on the controller's document, so they go before it is disposed.
  pages_.reset();
  if (document_) {
    document_->dispose();
    // Its close runs on without it.
    document_.reset();
  }
}

QCoro::Task<std::optional<QString>> PdfViewerModel::askPassword() {
  // Gone by now: no prompt, no answer.
  if (!shown_) co_return std::nullopt;
  std::optional<QString> answer;
  if (deps_.askPassword) {
    auto asking = deps_.askPassword();
    answer = co_await scope_(std::move(asking));
  } else {
    auto pending = Pending<std::optional<QString>>::create();
    passwordAnswer_ = pending;
    // askingPassword depends on passwordAnswer_, so it is announced once the wait is set up and
    // again after the answer.
    emit changed();
    emit passwordRequested();
    answer = co_await scope_(*pending);
    emit changed();
  }
  // Declining the password closes the viewer, unless the screen is already going.
  if (!answer && shown_ && deps_.leave) deps_.leave();
  co_return answer;
}

QCoro::Task<void> PdfViewerModel::openLocal(QString path) {
  auto document = std::make_unique<PdfDocumentController>(*deps_.pdf);
  if (!shown_) co_return;
  // Adopted before open() is called, so that state changes during opening reach documentChanged().
  adoptDocument(std::move(document));
  downloading_ = false;
  emit changed();
  PdfDocumentController* controller = document_.get();
  PdfPasswordPrompt prompt = [this] { return askPassword(); };
  auto opening = controller->open(std::move(path), std::move(prompt));
  co_await scope_(std::move(opening));
}

// Returns true when the file needs nothing more and false when the caller should download it.
// Errors other than PdfStreamUnavailable pass on to prepare().
QCoro::Task<bool> PdfViewerModel::openStreamed(FileEntry entry) {
  auto making = deps_.openBlockCache(entry, nasId_);
  std::shared_ptr<PdfBlockCache> cache = co_await scope_(std::move(making));
  if (!shown_) {
    // The cache never became stream_, so closeStream() would not find it and it is closed here.
    co_await scope_(cache->close());
    co_return true;
  }
  adoptDocument(std::make_unique<PdfDocumentController>(*deps_.pdf));
  stream_ = cache;
  emit changed();
  PdfDocumentController* controller = document_.get();
  const std::weak_ptr<PdfBlockCache> weak = cache;
  // stream_ is the owner; the reader and the first-page callback hold weak pointers, so neither
  // prolongs the cache's life.
  PdfStreamReader reader = [weak](qint64 offset, qint64 length) { return readFrom(weak, offset, length); };
  std::function<void()> firstPage = [weak] {
    if (const auto held = weak.lock()) held->noteFirstPage();
  };
  const qint64 size = cache->entry().sizeBytes;
  try {
    auto opening = controller->openStream(std::move(firstPage), std::move(reader), size);
    co_await scope_(std::move(opening));
  } catch (const PdfStreamUnavailable&) {
    if (!shown_) co_return true;
    // Clears the half-opened document and its stream, so the download starts with neither.
    disposeDocument();
    closeStream();
    emit changed();
    co_return false;
  }
  if (!shown_) co_return true;
  if (document_ && document_->state() == PdfDocState::ready && stream_) {
    PdfBlockCache* held = stream_.get();
    // Connected before startFill(), so a failure early in the fill is not missed.
    streamFailure_ = connect(held, &PdfBlockCache::failureChanged, this, [this, held] {
      if (held->failure()) fail(held->failure());
    });
    held->startFill();
  }
  co_return true;
}

void PdfViewerModel::closeStream() {
  if (!stream_) return;
  // Emptying stream_ first makes a repeated call return at once.
  std::shared_ptr<PdfBlockCache> stream = std::exchange(stream_, {});
  // Without this, a late failure of the old stream could put an error over a retry that is already
  // running.
  disconnect(streamFailure_);
  // Not awaited: the cache closes on its own and goes with its last task.
  runDetached(closeHeld(std::move(stream)));
}

void PdfViewerModel::answerPassword(const QString& password) {
  if (passwordAnswer_) passwordAnswer_->set(std::optional<QString>(password));
}

void PdfViewerModel::declinePassword() {
  if (passwordAnswer_) passwordAnswer_->set(std::nullopt);
}

// Drops the old document and stream and clears the notices before prepare() runs again from
// resolving the entry.
void PdfViewerModel::retry() {
  disposeDocument();
  closeStream();
  error_ = nullptr;
  tooLargeLimit_.reset();
  notAPdf_ = false;
  emit changed();
  scope_.start(prepare());
}

void PdfViewerModel::cancelDownload() {
  if (cancel_) cancel_->cancel();
}

void PdfViewerModel::saveToDevice() {
  // Does nothing until the entry has been resolved, as there is no file to pass on before that.
  if (!entry_ || !deps_.saveToDevice) return;
  scope_.start(deps_.saveToDevice(*entry_, nasId_));
}

void PdfViewerModel::openInAnotherApp() {
  if (!entry_ || !deps_.openWith) return;
  scope_.start(deps_.openWith(*entry_, nasId_));
}

void PdfViewerModel::openInNewTab() {
  if (handoffUrl_ && deps_.openInNewTab) deps_.openInNewTab(*handoffUrl_);
}

}  // namespace lk
