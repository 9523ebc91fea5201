/*
 * Opens a PDF through the phone's PDF API, turns the outcomes a screen can show into states and
 * closes the document on dispose. Both open paths wait on the API and then look at disposed_,
 * because dispose may run during the wait; a document that arrives too late is closed instead of
 * stored. A streamed document is wrapped so that its first good render triggers a callback.
 */
#include "features/pdf/pdf_document_controller.h"

#include "core/utils/detached.h"

namespace lk {
namespace {

// Holds the document until its close has finished, whoever else lets go of it.
QCoro::Task<void> closeKeeping(std::shared_ptr<PhonePdfDocument> document) {
  auto closing = document->close();
  co_await std::move(closing);
}

}  // namespace

QCoro::Task<QSizeF> FirstPageDocument::pageSize(int index) { co_return co_await scope_(inner_->pageSize(index)); }

QCoro::Task<QByteArray> FirstPageDocument::render(int index, int width, int height) {
  const QByteArray pixels = co_await scope_(inner_->render(index, width, height));
  if (onFirstPage_) {
    // Emptied before the call, so a render finishing meanwhile can't run it twice. A failed render
    // throws above and leaves it in place for the next one.
    const auto callback = std::exchange(onFirstPage_, {});
    callback();
  }
  co_return pixels;
}

QCoro::Task<void> FirstPageDocument::close() { co_await scope_(inner_->close()); }

PdfDocumentController::~PdfDocumentController() {
  if (!disposed_) dispose();
}

void PdfDocumentController::announce(PdfDocState state) {
  state_ = state;
  if (!disposed_) emit stateChanged();
}

QCoro::Task<void> PdfDocumentController::closeLate(std::shared_ptr<PhonePdfDocument> document) {
  co_await scope_(closeKeeping(std::move(document)));
}

QCoro::Task<void> PdfDocumentController::open(QString path, PdfPasswordPrompt askPassword) {
  std::optional<QString> password;
  while (!disposed_) {
    try {
      auto opening = pdf_.open(path, password);
      auto document = co_await scope_(std::move(opening));
      if (disposed_) {
        co_await closeLate(std::move(document));
        co_return;
      }
      // Set before announcing, so a slot reacting to ready already finds the document.
      document_ = std::move(document);
      announce(PdfDocState::ready);
      co_return;
    } catch (const PdfPasswordRequired&) {
      // Leaves the handler to ask below, since co_await is not allowed inside a catch block.
      if (disposed_) co_return;
    } catch (const PdfEncryptedUnsupported&) {
      announce(PdfDocState::encryptedUnsupported);
      co_return;
    } catch (const PdfNotAPdf&) {
      announce(PdfDocState::notAPdf);
      co_return;
    } catch (const PdfUnreadable&) {
      announce(PdfDocState::notAPdf);
      co_return;
    }
    // The password was refused (or none given yet): ask, with no limit on attempts.
    announce(PdfDocState::askingPassword);
    auto asking = askPassword();
    const std::optional<QString> answer = co_await scope_(std::move(asking));
    if (disposed_) co_return;
    if (!answer) {
      announce(PdfDocState::closed);
      co_return;
    }
    password = answer;
  }
}

// There is no prompt here: a required password, like other refusals except unsupported encryption,
// goes to the caller as an exception.
QCoro::Task<void> PdfDocumentController::openStream(std::function<void()> onFirstPage, PdfStreamReader reader,
                                                    qint64 size) {
  try {
    auto opening = pdf_.openStream(std::move(reader), size);
    auto document = co_await scope_(std::move(opening));
    if (disposed_) {
      co_await closeLate(std::move(document));
      co_return;
    }
    document_ = std::make_shared<FirstPageDocument>(std::move(document), std::move(onFirstPage));
    announce(PdfDocState::ready);
  } catch (const PdfEncryptedUnsupported&) {
    announce(PdfDocState::encryptedUnsupported);
  }
}

void PdfDocumentController::dispose() {
  // Set first, so that an open still waiting sees it when it resumes.
  disposed_ = true;
  // The close outlives this controller; its failure is only logged.
  if (auto document = std::exchange(document_, {})) runDetached(closeKeeping(std::move(document)));
  disconnect(this, &PdfDocumentController::stateChanged, nullptr, nullptr);
}

}  // namespace lk
