#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "core/channels/phone_pdf_api.h"
#include "core/utils/task_scope.h"

namespace lk {

// What a screen shows for a document, in this order.
namespace PdfDocStateNs {
Q_NAMESPACE
enum class PdfDocState { opening, ready, askingPassword, encryptedUnsupported, notAPdf, closed };
Q_ENUM_NS(PdfDocState)
}  // namespace PdfDocStateNs
using PdfDocStateNs::PdfDocState;

// Asks the user for a password; none when the user declines.
using PdfPasswordPrompt = std::function<QCoro::Task<std::optional<QString>>()>;

// A streamed document that reports its first successful render once (the block cache
// then knows the first page is in).
class FirstPageDocument final : public PhonePdfDocument {
public:
  FirstPageDocument(std::shared_ptr<PhonePdfDocument> inner, std::function<void()> onFirstPage)
      : inner_(std::move(inner)), onFirstPage_(std::move(onFirstPage)) {}

  int pageCount() const override { return inner_->pageCount(); }
  QCoro::Task<QSizeF> pageSize(int index) override;
  QCoro::Task<QByteArray> render(int index, int width, int height) override;
  QCoro::Task<void> close() override;

private:
  std::shared_ptr<PhonePdfDocument> inner_;
  std::function<void()> onFirstPage_;
  TaskScope scope_;
};

// Holds one PDF document while a screen shows it: opens it (asking for a password as
// often as the document refuses the one given), turns the renderer's refusals into
// states, and closes it when the screen goes. stateChanged fires on every announced
// state, never after dispose.
class PdfDocumentController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int state READ stateValue NOTIFY stateChanged)

public:
  explicit PdfDocumentController(PhonePdfApi& pdf, QObject* parent = nullptr) : QObject(parent), pdf_(pdf) {}
  ~PdfDocumentController() override;

  PdfDocState state() const { return state_; }
  int stateValue() const { return static_cast<int>(state_); }
  // Set from ready on until dispose.
  std::shared_ptr<PhonePdfDocument> document() const { return document_; }
  bool disposed() const { return disposed_; }

  // Completes at an outcome. Failures that are no state (the renderer missing, channel
  // or format errors) reach the caller, the state unchanged.
  QCoro::Task<void> open(QString path, PdfPasswordPrompt askPassword);
  // As open, for a document served block by block by reader.
  QCoro::Task<void> openStream(std::function<void()> onFirstPage, PdfStreamReader reader, qint64 size);
  // Closes the document in the background; nothing is announced any more.
  void dispose();

signals:
  void stateChanged();

private:
  void announce(PdfDocState state);
  QCoro::Task<void> closeLate(std::shared_ptr<PhonePdfDocument> document);

  PhonePdfApi& pdf_;
  PdfDocState state_ = PdfDocState::opening;
  std::shared_ptr<PhonePdfDocument> document_;
  bool disposed_ = false;
  TaskScope scope_;
};

}  // namespace lk
