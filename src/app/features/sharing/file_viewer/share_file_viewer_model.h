#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/owned_http_clients.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/pdf/pdf_pages_model.h"

namespace lk {

class HttpClient;
class PdfDocumentController;
class PhonePdfApi;

// What a shared file's inline viewer takes.
struct ShareFileViewerDeps {
  std::shared_ptr<TimerSource> timers;
  // The renderer of "pdf" (on this desktop its channel goes unanswered).
  std::shared_ptr<PhonePdfApi> pdf;
  // Where PDF copies go (none: sharePdfFolder()).
  std::function<QString()> pdfFolder;
};

// The text and PDF pages of a shared file's inline viewer: they load the content
// address through plain clients of their own (no credentials), and show the text, the
// document's pages, a spinner or the viewers' error with "Try again". Results after
// the viewer went are dropped.
class ShareFileViewerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)
  // "loading", "error", "text" or "pages".
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
  Q_PROPERTY(QString errorHint READ errorHint NOTIFY changed)
  Q_PROPERTY(lk::PdfPagesModel* pages READ pages NOTIFY changed)

public:
  // kind: "text" or "pdf"; others start nothing.
  ShareFileViewerModel(QString kind, QString contentUrl, ShareFileViewerDeps deps, QObject* parent = nullptr);
  ~ShareFileViewerModel() override;

  Q_INVOKABLE void start();
  Q_INVOKABLE void retry();
  // A new address of the same file (a new share pass): loads again from it.
  Q_INVOKABLE void reload(const QString& contentUrl);

  QString kind() const { return kind_; }
  QString body() const;
  QString text() const { return text_; }
  QString errorIcon() const;
  QString errorTitle() const;
  QString errorHint() const;
  PdfPagesModel* pages() const { return pages_.get(); }
  std::exception_ptr error() const { return error_; }
  PdfDocumentController* document() const { return document_.get(); }

signals:
  void changed();

private:
  QCoro::Task<void> loadText();
  QCoro::Task<void> openPdf();
  void fail(std::exception_ptr error);
  void documentChanged();
  void disposeDocument();
  std::shared_ptr<HttpClient> plainClient();

  QString kind_;
  QString contentUrl_;
  ShareFileViewerDeps deps_;
  bool loading_ = false;
  bool hasText_ = false;
  QString text_;
  std::exception_ptr error_;
  std::unique_ptr<PdfDocumentController> document_;
  std::unique_ptr<PdfPagesModel> pages_;
  int run_ = 0;
  OwnedHttpClients clients_;
  TaskScope scope_;
};

}  // namespace lk
