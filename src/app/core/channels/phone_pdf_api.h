#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

// The renderer's refusals, each its own type; the family is PhonePdfError. what()
// is the type's name.
class PhonePdfError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
#define LK_PHONE_PDF_ERROR(Name)      \
  class Name : public PhonePdfError { \
  public:                             \
    Name() : PhonePdfError(#Name) {}  \
  };
// No native renderer answers the channel (always so on the desktop).
LK_PHONE_PDF_ERROR(PhonePdfUnavailable)
// The document needs a password, or another one than given.
LK_PHONE_PDF_ERROR(PdfPasswordRequired)
LK_PHONE_PDF_ERROR(PdfEncryptedUnsupported)
LK_PHONE_PDF_ERROR(PdfNotAPdf)
LK_PHONE_PDF_ERROR(PdfUnreadable)
LK_PHONE_PDF_ERROR(PdfStreamUnavailable)
#undef LK_PHONE_PDF_ERROR

// The renderer answered with an error code we do not know; passed on unchanged.
class PhonePdfChannelError : public std::runtime_error {
public:
  PhonePdfChannelError(QString code, const QString& message)
      : std::runtime_error(QStringLiteral("%1: %2").arg(code, message).toStdString()), code_(std::move(code)) {}
  const QString& code() const { return code_; }

private:
  QString code_;
};

// The renderer's reply lacks what the format needs (an id that is no integer...).
class PhonePdfFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Serves a streamed document's bytes: (offset, length) → the bytes there.
using PdfStreamReader = std::function<QCoro::Task<QByteArray>(qint64 offset, qint64 length)>;

// One open document. Every user goes through these four operations, so a wrapper of
// the same type can stand in for it.
class PhonePdfDocument {
public:
  virtual ~PhonePdfDocument() = default;
  virtual int pageCount() const = 0;
  virtual QCoro::Task<QSizeF> pageSize(int index) = 0;
  // Packed RGBA rows, width × height × 4 bytes, top row first.
  virtual QCoro::Task<QByteArray> render(int index, int width, int height) = 0;
  // Sends once; later calls return at once.
  virtual QCoro::Task<void> close() = 0;
};

// The phone builds' native PDF renderer.
class PhonePdfApi {
public:
  virtual ~PhonePdfApi() = default;
  // password: none on the first attempt.
  virtual QCoro::Task<std::shared_ptr<PhonePdfDocument>> open(QString path, std::optional<QString> password) = 0;
  virtual QCoro::Task<std::shared_ptr<PhonePdfDocument>> openStream(PdfStreamReader reader, qint64 size) = 0;
  virtual QCoro::Task<bool> streamSupported() = 0;
};

}  // namespace lk
