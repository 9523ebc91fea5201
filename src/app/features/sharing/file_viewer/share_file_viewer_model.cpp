/*
 * Loads a shared file's text or PDF and tells the view which body to show. start() picks the
 * loader by kind; each loader takes a new run number, and a result or failure from an older run is
 * dropped. A PDF is first downloaded to a folder, then opened by a controller whose state changes
 * lead to the page model. Failures meet in fail(), and retry() clears the error and starts again.
 */
#include "features/sharing/file_viewer/share_file_viewer_model.h"

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "features/pdf/pdf_document_controller.h"
#include "features/pdf/pdf_page_slot.h"
#include "features/pdf/pdf_pages_model.h"
#include "features/sharing/file_viewer/share_pdf_file.h"
#include "features/sharing/file_viewer/share_text_fetch.h"
#include "features/viewer/viewer_error.h"

namespace lk {
namespace {

// Answers a password prompt with none, so the user is not asked for one.
QCoro::Task<std::optional<QString>> noPassword() { co_return std::nullopt; }

}  // namespace

ShareFileViewerModel::ShareFileViewerModel(QString kind, QString contentUrl, ShareFileViewerDeps deps, QObject* parent)
    : QObject(parent), kind_(std::move(kind)), contentUrl_(std::move(contentUrl)), deps_(std::move(deps)) {
  // Filled in here so that openPdf() can call it without a check; calling an empty std::function
  // throws.
  if (!deps_.pdfFolder) deps_.pdfFolder = [] { return sharePdfFolder(); };
}

ShareFileViewerModel::~ShareFileViewerModel() {
  disposeDocument();
  clients_.closeAll();
}

void ShareFileViewerModel::start() {
  if (kind_ == QLatin1String("text")) scope_.start(loadText());
  if (kind_ == QLatin1String("pdf")) scope_.start(openPdf());
}

void ShareFileViewerModel::retry() {
  // The error has to go first, because body() reports it ahead of anything loaded.
  error_ = nullptr;
  disposeDocument();
  start();
}

void ShareFileViewerModel::reload(const QString& contentUrl) {
  if (contentUrl == contentUrl_) return;
  contentUrl_ = contentUrl;
  // retry() leaves loaded text in place, so text from the old address is dropped here.
  hasText_ = false;
  text_.clear();
  retry();
}

QString ShareFileViewerModel::body() const {
  if (error_) return QStringLiteral("error");
  // The flag is needed because an empty file is a valid result that text_ alone could not tell
  // from nothing loaded.
  if (kind_ == QLatin1String("text")) return hasText_ && !loading_ ? QStringLiteral("text") : QStringLiteral("loading");
  if (kind_ == QLatin1String("pdf") && pages_) return QStringLiteral("pages");
  return QStringLiteral("loading");
}

QString ShareFileViewerModel::errorIcon() const { return error_ ? describeViewerError(error_).icon : QString(); }
QString ShareFileViewerModel::errorTitle() const { return error_ ? describeViewerError(error_).title : QString(); }
QString ShareFileViewerModel::errorHint() const { return error_ ? describeViewerError(error_).hint : QString(); }

// deps_.timers must be set by the time a load starts, as it is dereferenced here.
std::shared_ptr<HttpClient> ShareFileViewerModel::plainClient() {
  // Default settings, no interceptor: none of the NAS client's steps, no credentials.
  return clients_.create(HttpClientOptions{}, *deps_.timers);
}

// Rethrows to find the type: an HttpFailure is turned into an ApiException, anything else is kept
// as it is.
void ShareFileViewerModel::fail(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    error_ = std::make_exception_ptr(ApiException::fromDioError(failure));
  } catch (...) {
    error_ = std::current_exception();
  }
  loading_ = false;
  emit changed();
}

QCoro::Task<void> ShareFileViewerModel::loadText() {
  const int run = ++run_;
  loading_ = true;
  emit changed();
  try {
    auto fetching = fetchShareText(plainClient(), contentUrl_);
    QString text = co_await scope_(std::move(fetching));
    // If a retry or reload began during the wait, run 1 finds run_ at 2 and its text is dropped.
    if (run != run_) co_return;
    text_ = std::move(text);
    hasText_ = true;
    loading_ = false;
    emit changed();
  } catch (...) {
    // Comes before fail(), so that a programming error is not shown to the user as a failed load.
    rethrowIfProgrammingError(QStringLiteral("share-viewer"));
    if (run == run_) fail(std::current_exception());
  }
}

QCoro::Task<void> ShareFileViewerModel::openPdf() {
  const int run = ++run_;
  emit changed();
  try {
    const QString folder = deps_.pdfFolder();
    auto downloading = downloadSharePdf(plainClient(), contentUrl_, folder);
    const QString path = co_await scope_(std::move(downloading));
    if (run != run_) co_return;
    // Thrown inside the try block, so a missing renderer ends in the viewer's error like a failed
    // download.
    if (!deps_.pdf) throw SharePdfFileError(QStringLiteral("No PDF renderer"));
    document_ = std::make_unique<PdfDocumentController>(*deps_.pdf);
    // Connected before open(), so no state change during opening is missed.
    connect(document_.get(), &PdfDocumentController::stateChanged, this, &ShareFileViewerModel::documentChanged);
    PdfDocumentController* controller = document_.get();
    PdfPasswordPrompt prompt = [] { return noPassword(); };
    auto opening = controller->open(path, std::move(prompt));
    co_await scope_(std::move(opening));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("share-viewer"));
    if (run == run_) fail(std::current_exception());
  }
}

void ShareFileViewerModel::documentChanged() {
  // The page model is made once, when the document is ready; with pages_ set, later state changes
  // only pass the signal on.
  if (document_ && document_->state() == PdfDocState::ready && !pages_ && document_->document() && deps_.timers) {
    pages_ = std::make_unique<PdfPagesModel>(document_->document(), *deps_.timers, PdfPageSlot::AfterFrame());
    pages_->start();
  }
  emit changed();
}

void ShareFileViewerModel::disposeDocument() {
  // The pages were built on the controller's document, so they go before it is disposed.
  pages_.reset();
  if (document_) {
    document_->dispose();
    document_.reset();
  }
}

}  // namespace lk
