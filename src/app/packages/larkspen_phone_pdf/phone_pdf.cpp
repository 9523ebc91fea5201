/*
 * Opens PDF documents in a native renderer over a method channel and wraps each in a
 * ChannelDocument, which sends the document's id with its later calls. Replies pass through guard,
 * which returns the value or throws the matching exception, and then through exact type checks.
 * For streamed documents calls also run the other way: openStream registers a reader under a
 * number, onNativeCall serves blocks by that number, and closing or destroying the document
 * removes the reader. The reader table and its counter are shared by the whole process without a
 * lock, so they must be used from one thread.
 */
#include "packages/larkspen_phone_pdf/phone_pdf.h"

#include <QVariantMap>

#include <limits>
#include <stdexcept>
#include <utility>
#include <unordered_map>

namespace lk {
namespace {

// Per process: the stream readers by number, and the next number to give.
std::unordered_map<qint64, PdfStreamReader>& readers() {
  static std::unordered_map<qint64, PdfStreamReader> map;
  return map;
}
// Counts up and is not reused, so a late readBlock for a closed stream cannot reach a newer
// stream's reader.
qint64 nextStream = 1;

// Integers only: the standard codec keeps whole numbers apart from reals.
bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

// Page sizes may arrive as whole numbers or reals, such as 595.5 by 842.
bool isNumber(const QVariant& v) {
  return isInteger(v) || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A channel result as a value, or the package's failure for it.
QVariant guard(const ChannelResult& r) {
  // A null success value is passed on as it is; checking the shape is the caller's part.
  if (r.isSuccess()) return r.value;
  if (r.isNotImplemented()) throw PhonePdfUnavailable();
  // Codes match exactly, case included: "io" becomes PdfUnreadable, while "IO" falls through to
  // PhonePdfChannelError with its code kept.
  if (r.code == QLatin1String("password-required")) throw PdfPasswordRequired();
  if (r.code == QLatin1String("encrypted-unsupported")) throw PdfEncryptedUnsupported();
  if (r.code == QLatin1String("not-a-pdf")) throw PdfNotAPdf();
  if (r.code == QLatin1String("io")) throw PdfUnreadable();
  if (r.code == QLatin1String("stream-unavailable")) throw PdfStreamUnavailable();
  throw PhonePdfChannelError(r.code, r.message);
}

QCoro::Task<ChannelResult> call(QPointer<MethodChannel> channel, QString method, QVariantMap arguments) {
  // The channel may have been destroyed since the document was opened. That reads as not
  // implemented, which guard turns into PhonePdfUnavailable.
  if (!channel) co_return ChannelResult::notImplemented();
  co_return co_await channel->invokeMethod(std::move(method), QVariant(std::move(arguments)));
}

QCoro::Task<ChannelResult> onNativeCall(QString method, QVariant arguments) {
  if (method != QLatin1String("readBlock")) co_return ChannelResult::notImplemented();
  const QVariantMap map = arguments.toMap();
  // A missing or unreadable number converts to 0 and text such as "5" to 5, so the lookup counts
  // only together with the integer check on the next line.
  const auto found = readers().find(map.value(QStringLiteral("stream")).toLongLong());
  if (!isInteger(map.value(QStringLiteral("stream"))) || found == readers().end())
    co_return ChannelResult::error(QStringLiteral("closed"));
  const QVariant offset = map.value(QStringLiteral("offset"));
  const QVariant length = map.value(QStringLiteral("length"));
  // Thrown, not answered with "closed", so that the native side can tell a malformed request from
  // a stream that has ended.
  if (!isInteger(offset) || !isInteger(length)) throw PhonePdfFormatError("readBlock needs integer offset and length");
  // A copy: the document may close (and its reader go) while this block is read.
  const PdfStreamReader reader = found->second;
  const QByteArray bytes = co_await reader(offset.toLongLong(), length.toLongLong());
  co_return ChannelResult::success(bytes);
}

// One document the renderer holds open under its id.
class ChannelDocument final : public PhonePdfDocument {
public:
  ChannelDocument(QPointer<MethodChannel> channel, qint64 id, int pageCount, std::function<void()> onClose)
      : channel_(std::move(channel)), id_(id), pageCount_(pageCount), onClose_(std::move(onClose)) {}
  // A stream's reader never outlives its document, closed or not.
  ~ChannelDocument() override { runOnClose(); }

  int pageCount() const override { return pageCount_; }

  QCoro::Task<QSizeF> pageSize(int index) override {
    const QVariantMap arguments{{QStringLiteral("id"), id_}, {QStringLiteral("index"), index}};
    const ChannelResult r = co_await scope_(call(channel_, QStringLiteral("pageSize"), arguments));
    // A reply that is no map becomes an empty one here and then fails the number check below.
    const QVariantMap size = guard(r).toMap();
    const QVariant w = size.value(QStringLiteral("width"));
    const QVariant h = size.value(QStringLiteral("height"));
    if (!isNumber(w) || !isNumber(h)) throw PhonePdfFormatError("pageSize reply without numeric width and height");
    co_return QSizeF(w.toDouble(), h.toDouble());
  }

  QCoro::Task<QByteArray> render(int index, int width, int height) override {
    const QVariantMap arguments{{QStringLiteral("id"), id_},
                                {QStringLiteral("index"), index},
                                {QStringLiteral("width"), width},
                                {QStringLiteral("height"), height}};
    const ChannelResult r = co_await scope_(call(channel_, QStringLiteral("render"), arguments));
    const QVariant pixels = guard(r);
    // Checked by type because toByteArray would quietly turn a text reply into bytes.
    if (pixels.typeId() != QMetaType::QByteArray) throw std::logic_error("render reply without bytes");
    co_return pixels.toByteArray();
  }

  QCoro::Task<void> close() override {
    if (closed_) co_return;
    // Set before the wait, so a second close during the first sends nothing and returns at once.
    closed_ = true;
    const QVariantMap arguments{{QStringLiteral("id"), id_}};
    // Holds the error back until the reader has been removed. The reader stays registered while
    // the close call is pending, so block requests arriving meanwhile are still served.
    std::exception_ptr failure;
    try {
      const ChannelResult r = co_await scope_(call(channel_, QStringLiteral("close"), arguments));
      guard(r);
    } catch (const OwnerGone&) {
      // Leaves without using any member again; removing the reader is then left to the destructor.
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    runOnClose();
    if (failure) std::rethrow_exception(failure);
  }

private:
  void runOnClose() {
    if (!onClose_) return;
    // Emptied before the call, so the destructor after a close, or a nested call, finds nothing
    // left to run.
    const auto onClose = std::exchange(onClose_, {});
    onClose();
  }

  QPointer<MethodChannel> channel_;
  qint64 id_;
  int pageCount_;
  bool closed_ = false;
  // Empty for a document opened by path, and once it has run.
  std::function<void()> onClose_;
  TaskScope scope_;
};

}  // namespace

int PhonePdf::registeredStreams() { return static_cast<int>(readers().size()); }

QCoro::Task<std::shared_ptr<PhonePdfDocument>> PhonePdf::openWith(QString method, QVariantMap arguments,
                                                                  std::function<void()> onClose) {
  const ChannelResult r = co_await scope_(call(channel_, std::move(method), std::move(arguments)));
  const QVariant reply = guard(r);
  const QVariantMap map = reply.toMap();
  const QVariant id = map.value(QStringLiteral("id"));
  const QVariant pages = map.value(QStringLiteral("pageCount"));
  // The range check comes before toInt: a pageCount of 3000000000 is an integer but does not fit
  // an int.
  if (reply.typeId() != QMetaType::QVariantMap || !isInteger(id) || !isInteger(pages) || pages.toLongLong() < 0 ||
      pages.toLongLong() > std::numeric_limits<int>::max())
    throw PhonePdfFormatError("open reply without integer id and pageCount");
  // From here on the document owns onClose. If anything above throws, onClose is dropped without
  // being run, and the caller must undo its own registration.
  co_return std::make_shared<ChannelDocument>(channel_, id.toLongLong(), pages.toInt(), std::move(onClose));
}

QCoro::Task<std::shared_ptr<PhonePdfDocument>> PhonePdf::open(QString path, std::optional<QString> password) {
  // The password key is sent even when there is none, with a null value.
  const QVariantMap arguments{{QStringLiteral("path"), path},
                              {QStringLiteral("password"), password ? QVariant(*password) : QVariant()}};
  co_return co_await openWith(QStringLiteral("open"), arguments, {});
}

QCoro::Task<std::shared_ptr<PhonePdfDocument>> PhonePdf::openStream(PdfStreamReader reader, qint64 size) {
  const qint64 stream = nextStream++;
  // Registered before the call goes out, since the renderer may ask for blocks before it answers
  // the open.
  readers().emplace(stream, std::move(reader));
  if (channel_) {
    // The handler captures nothing and works from the process-wide table, so setting it again for
    // each stream does no harm and it does not depend on this object. It stays after a close, when
    // late requests get "closed".
    channel_->setMethodCallHandler(
        [](const QString& method, const QVariant& arguments) { return onNativeCall(method, arguments); });
  }
  const QVariantMap arguments{
      {QStringLiteral("stream"), stream}, {QStringLiteral("size"), size}, {QStringLiteral("blockSize"), kBlockSize}};
  std::function<void()> onClose = [stream] { readers().erase(stream); };
  try {
    auto opening = openWith(QStringLiteral("openStream"), arguments, onClose);
    auto document = co_await std::move(opening);
    co_return document;
  } catch (const PhonePdfUnavailable&) {
    // No document exists to remove the reader, so it is done here, and the failure is renamed to
    // the one for streaming.
    readers().erase(stream);
    throw PdfStreamUnavailable();
  } catch (...) {
    readers().erase(stream);
    throw;
  }
}

QCoro::Task<bool> PhonePdf::streamSupported() {
  const ChannelResult r = co_await scope_(call(channel_, QStringLiteral("streamSupported"), {}));
  if (r.isNotImplemented()) co_return false;
  // Does not go through guard, so the code "io" stays a channel error here instead of becoming
  // PdfUnreadable.
  if (!r.isSuccess()) throw PhonePdfChannelError(r.code, r.message);
  if (r.value.isNull()) co_return false;
  if (r.value.typeId() != QMetaType::Bool) throw PhonePdfFormatError("streamSupported reply is no boolean");
  co_return r.value.toBool();
}

}  // namespace lk
