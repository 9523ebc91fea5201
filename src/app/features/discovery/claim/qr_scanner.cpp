/*
 * Turns the replies of a platform method channel into scanned text or exceptions. Scanning and
 * opening the settings both await one reply and pass it through the same check before going on, so
 * a refusal or an absent handler surfaces as QrScanError from the awaited task.
 */
#include "features/discovery/claim/qr_scanner.h"

#include "core/channels/method_channel.h"

namespace lk {

namespace {

void throwUnlessSuccess(const ChannelResult& result, const QString& method) {
  if (result.isSuccess()) return;
  if (result.isNotImplemented())
    throw QrScanError(QString(),
                      QStringLiteral("No handler for %1 on %2").arg(method, QLatin1String(ChannelQrScanner::kChannel)),
                      true);
  throw QrScanError(result.code, result.message, false);
}

}  // namespace

QrScanError::QrScanError(QString code, const QString& message, bool notImplemented)
    : std::runtime_error(message.toStdString()), code_(std::move(code)), notImplemented_(notImplemented) {}

ChannelQrScanner::ChannelQrScanner(QObject* messenger)
    : channel_(std::make_unique<MethodChannel>(QString::fromLatin1(kChannel), ChannelMessenger::app, messenger)) {}

// Defined here, where MethodChannel is complete, because the unique_ptr must be able to delete it.
ChannelQrScanner::~ChannelQrScanner() = default;

// Finishes without waiting and never calls progress, so no percentage appears for this scanner.
QCoro::Task<void> ChannelQrScanner::prepare(std::function<void(int)> progress) {
  Q_UNUSED(progress);
  co_return;
}

QCoro::Task<std::optional<QString>> ChannelQrScanner::scan() {
  const QString method = QStringLiteral("scanQr");
  const ChannelResult result = co_await channel_->invokeMethod(method);
  throwUnlessSuccess(result, method);
  // A success without a value means the user left the camera view; it must be told apart before
  // the type check, which would throw.
  if (!result.value.isValid() || result.value.isNull()) co_return std::nullopt;
  // Not a refusal with a code: like any other failure, not the screen's to show.
  if (result.value.typeId() != QMetaType::QString) throw std::runtime_error("scanQr answered a value that is not text");
  co_return result.value.toString();
}

QCoro::Task<void> ChannelQrScanner::openSettings() {
  const QString method = QStringLiteral("openAppSettings");
  const ChannelResult result = co_await channel_->invokeMethod(method);
  throwUnlessSuccess(result, method);
}

}  // namespace lk
