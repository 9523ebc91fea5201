#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/channels/phone_pdf_api.h"
#include "core/files/file_entry.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/open/cache/open_cache_service.h"
#include "features/pdf/cache/pdf_block_cache.h"
#include "features/pdf/pdf_document_controller.h"
#include "features/pdf/pdf_pages_model.h"

namespace lk {

// What the PDF viewer screen reads and calls besides its route's file id.
struct PdfViewerDeps {
  // Fixed when the screen starts.
  bool opensInInstalledApp = true;
  bool showsInBrowser = false;
  bool browserFramesPdf = true;
  // The viewer entry of the route's id (scope, NAS or local registry).
  std::function<QCoro::Task<FileEntry>(QString id)> entry;
  // The scope's NAS for a file (none: the active one) and its local path, if any.
  std::function<std::optional<QString>(QString id)> nasIdFor;
  std::function<std::optional<QString>(QString id)> localPathFor;
  // Hands the file to the installed application and leaves the screen.
  std::function<QCoro::Task<void>(FileEntry entry)> openOnComputerAndLeave;
  // A hand-off link of the file (web builds).
  std::function<QCoro::Task<QString>(QString id, std::optional<QString> nasId)> handoff;
  // None while not offline; offline the kept copy's path or NotAvailableOfflineException.
  std::function<QCoro::Task<std::optional<QString>>(QString id, QString name)> offlinePath;
  std::function<QCoro::Task<PdfOpenMode>(FileEntry entry, std::function<QCoro::Task<bool>()> hasKeptCopy,
                                         std::function<QCoro::Task<bool>()> canStream)>
      pdfOpenMode;
  std::function<QCoro::Task<bool>(FileEntry entry)> keptCopy;
  std::function<QCoro::Task<std::shared_ptr<PdfBlockCache>>(FileEntry entry, std::optional<QString> nasId)>
      openBlockCache;
  std::function<QCoro::Task<QString>(FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                                     OpenCacheService::ProgressListener listener)>
      fetch;
  std::shared_ptr<PhonePdfApi> pdf;
  // The password prompt over the screen; none when closed without one. None here: the
  // page's dialog (passwordRequested, then answerPassword or declinePassword).
  std::function<QCoro::Task<std::optional<QString>>()> askPassword;
  // Pops the viewer (when there is a route to go back to).
  std::function<void()> leave;
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> saveToDevice;
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId)> openWith;
  std::function<void(QString url)> openInNewTab;
  std::shared_ptr<TimerSource> timers;
};

// The PDF viewer screen's state: decides once how the file is shown (handed to the
// installed application, a hand-off link, or the pages of the in-app pipeline from a
// local path, an offline copy, a streamed or a downloaded copy) and runs that. After
// every wait it checks that the screen is still shown before it records anything.
class PdfViewerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // The body row: error, tooLarge, notPdf, newTab, webView, pages, encrypted,
  // spinner, downloading.
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(bool newTabButton READ newTabButton NOTIFY changed)
  Q_PROPERTY(QString handoffUrl READ handoffUrl NOTIFY changed)
  Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString downloadingText READ downloadingText NOTIFY changed)
  Q_PROPERTY(QString tooLargeMessage READ tooLargeMessage NOTIFY changed)
  Q_PROPERTY(QString notPdfMessage READ notPdfMessage NOTIFY changed)
  // Notices carry no actions for a file that lies on this computer.
  Q_PROPERTY(bool noticeActions READ noticeActions NOTIFY changed)
  Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
  Q_PROPERTY(QString errorHint READ errorHint NOTIFY changed)
  Q_PROPERTY(lk::PdfPagesModel* pages READ pages NOTIFY changed)
  // The password dialog is up (the page shows it on passwordRequested).
  Q_PROPERTY(bool askingPassword READ askingPassword NOTIFY changed)

public:
  PdfViewerModel(QString id, PdfViewerDeps deps, QObject* parent = nullptr);
  ~PdfViewerModel() override;

  // After the first frame.
  Q_INVOKABLE void start();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void cancelDownload();
  Q_INVOKABLE void saveToDevice();
  Q_INVOKABLE void openInAnotherApp();
  Q_INVOKABLE void openInNewTab();
  // The screen goes: the download's wait ends, the document and the stream close.
  Q_INVOKABLE void leaving();
  // The dialog's answers: "Unlock" (the text, which may be empty) or any other close.
  Q_INVOKABLE void answerPassword(const QString& password);
  Q_INVOKABLE void declinePassword();

  QString title() const;
  QString body() const;
  bool newTabButton() const { return handoffUrl_ && !newTabOnly_; }
  QString handoffUrl() const { return handoffUrl_.value_or(QString()); }
  bool hasProgress() const { return progress_.has_value(); }
  double progress() const { return progress_.value_or(0); }
  QString downloadingText() const;
  QString tooLargeMessage() const;
  QString notPdfMessage() const;
  bool noticeActions() const { return !hasLocalPath(); }
  QString errorIcon() const;
  QString errorTitle() const;
  QString errorHint() const;
  PdfPagesModel* pages() const { return pages_.get(); }
  bool askingPassword() const { return passwordAnswer_ && !passwordAnswer_->done(); }

  bool delegating() const { return delegating_; }
  bool shown() const { return shown_; }
  PdfDocumentController* document() const { return document_.get(); }
  PdfBlockCache* stream() const { return stream_.get(); }
  std::exception_ptr error() const { return error_; }

signals:
  void changed();
  void passwordRequested();

private:
  QCoro::Task<void> prepare();
  QCoro::Task<void> prepareSteps();
  QCoro::Task<QString> download(FileEntry entry);
  QCoro::Task<void> openLocal(QString path);
  QCoro::Task<bool> openStreamed(FileEntry entry);
  QCoro::Task<std::optional<QString>> askPassword();
  void closeStream();
  void disposeDocument();
  void adoptDocument(std::unique_ptr<PdfDocumentController> document);
  void documentChanged();
  bool hasLocalPath() const;
  void fail(std::exception_ptr error);

  QString id_;
  PdfViewerDeps deps_;
  bool delegating_ = false;
  bool inBrowser_ = false;
  bool shown_ = true;
  std::optional<FileEntry> entry_;
  std::optional<QString> nasId_;
  std::unique_ptr<PdfDocumentController> document_;
  std::unique_ptr<PdfPagesModel> pages_;
  std::shared_ptr<PdfBlockCache> stream_;
  QMetaObject::Connection streamFailure_;
  std::optional<OpenCacheCancel> cancel_;
  std::optional<QString> handoffUrl_;
  bool downloading_ = false;
  std::optional<double> progress_;
  std::optional<qint64> tooLargeLimit_;
  bool notAPdf_ = false;
  bool newTabOnly_ = false;
  std::exception_ptr error_;
  std::shared_ptr<Pending<std::optional<QString>>> passwordAnswer_;
  TaskScope scope_;
};

}  // namespace lk
