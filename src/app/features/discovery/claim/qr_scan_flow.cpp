/*
 * Runs one QR scan from preparing the scanner to handing over a claim payload, and keeps the state
 * and message shown meanwhile. A scan is a coroutine with its own run number; starting another
 * raises the number, and the older run stops at its next check. Unrecognised text or a scanner
 * refusal leaves the flow open for another try, while a payload, a scan without text or close()
 * ends it through finish(). Once closed, the flow starts no new scan.
 */
#include "features/discovery/claim/qr_scan_flow.h"

#include <QMetaObject>
#include <QVariantMap>

#include <utility>

#include "features/discovery/claim/qr_scanner.h"

namespace lk {

namespace {

constexpr char kCannotScan[] = "This phone cannot scan the code. Type the code shown on your NAS instead.";

// A null pointer value reaches QML as null, whereas an empty QVariant would arrive as undefined.
QVariant optionalText(const std::optional<QString>& text) {
  return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

}  // namespace

// Codes not listed here get the general "could not start" text at the end, so an unfamiliar code
// still yields a message.
ScanFailure ScanFailure::of(const QString& code) {
  if (code == QLatin1String("denied"))
    return {QStringLiteral("Camera access is off. Larkspen uses the camera only to read the code on your NAS."), true,
            true};
  if (code == QLatin1String("no_camera") || code == QLatin1String("no_play_services"))
    return {QString::fromUtf8(kCannotScan), false, false};
  if (code == QLatin1String("play_services_outdated"))
    return {QStringLiteral("Google Play services on this phone needs an update before it can scan. Update it and try "
                           "again, or type the code shown on your NAS instead."),
            true, false};
  if (code == QLatin1String("module_unavailable"))
    return {QStringLiteral("The scanner could not be downloaded. Check your internet connection and try again, or "
                           "type the code shown on your NAS instead."),
            true, false};
  return {QStringLiteral("The scanner could not start. Try again, or type the code shown on your NAS instead."), true,
          false};
}

// The first match wins: a failure hides an invalid code, and both hide the progress. The camera
// hint appears when none of the three is set.
QString QrScanState::message() const {
  if (failure) return failure->message;
  if (invalid) return QStringLiteral("That is not a Larkspen code.");
  if (progress) return QStringLiteral("Getting the scanner ready (%1%)").arg(*progress);
  return QStringLiteral("Point the camera at the code on your NAS");
}

QrScanFlow::QrScanFlow(QrScanFlowDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

QrScanFlow::~QrScanFlow() = default;

void QrScanFlow::scan() {
  if (closed_) return;
  scope_.start(run(++runs_));
}

QCoro::Task<void> QrScanFlow::run(int run) {
  QrScanState cleared = state_;
  cleared.invalid = false;
  cleared.failure.reset();
  setState(std::move(cleared));
  // The coroutine holds its own share of the scanner, which keeps it alive across the waits below.
  std::shared_ptr<QrScanner> scanner = deps_.scanner ? deps_.scanner() : nullptr;
  if (!scanner) co_return;
  TaskScope::Life life = scope_.life();
  std::function<void(int)> progress = [this, life, run](int percent) {
    // The scanner may report after this flow is gone, so life is tested before any member is read.
    // A late percentage from an older run is dropped too.
    if (!life || closed_ || run != runs_) return;
    QrScanState next = state_;
    next.progress = percent;
    setState(std::move(next));
  };
  QCoro::Task<void> preparing = scanner->prepare(std::move(progress));
  co_await scope_(std::move(preparing));
  // The flow can be closed or a newer scan started during the wait, so this is checked again after
  // each one before the state is touched.
  if (closed_ || run != runs_) co_return;
  QrScanState ready = state_;
  ready.progress.reset();
  setState(std::move(ready));
  std::optional<QString> text;
  try {
    QCoro::Task<std::optional<QString>> scanning = scanner->scan();
    text = co_await scope_(std::move(scanning));
  } catch (const QrScanError& error) {
    // No handler at all is no refusal of the platform: it goes on as uncaught.
    if (error.notImplemented()) throw;
    if (closed_ || run != runs_) co_return;
    QrScanState failed = state_;
    failed.progress.reset();
    failed.failure = ScanFailure::of(error.code());
    setState(std::move(failed));
    co_return;
  }
  if (closed_ || run != runs_) co_return;
  // A scan that ends without text closes the flow with no result, just as close() does.
  if (!text) {
    finish(std::nullopt);
    co_return;
  }
  const std::optional<QString> code = claimCodeFromQr(*text);
  if (!code) {
    QrScanState invalid = state_;
    invalid.invalid = true;
    setState(std::move(invalid));
    co_return;
  }
  std::optional<QrClaimPayload> payload = parseQrClaimPayload(*text);
  // Six digits or a link give a code but no payload. For "123456" the result holds that code, with
  // device id, address and port left none.
  if (!payload) {
    payload = QrClaimPayload();
    payload->claimCode = *code;
  }
  finish(std::move(payload));
}

void QrScanFlow::openSettings() {
  std::shared_ptr<QrScanner> scanner = deps_.scanner ? deps_.scanner() : nullptr;
  // Camera access comes back by hand: no new scan starts by itself.
  if (scanner) scope_.start(scanner->openSettings());
}

void QrScanFlow::close() { finish(std::nullopt); }

// The first call decides the result. closed_ and result_ are set before the signal, so a listener
// can already read resultForQml(), and a close() from within it does nothing.
void QrScanFlow::finish(std::optional<QrClaimPayload> payload) {
  if (closed_) return;
  closed_ = true;
  result_ = std::move(payload);
  emit closed();
  // On the next turn: the pop deletes the screen, and this flow with it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (deps_.closeRoute) deps_.closeRoute();
      },
      Qt::QueuedConnection);
}

QVariant QrScanFlow::resultForQml() const {
  if (!result_) return QVariant::fromValue(nullptr);
  QVariantMap map;
  map.insert(QStringLiteral("claimCode"), result_->claimCode);
  map.insert(QStringLiteral("deviceId"), optionalText(result_->deviceId));
  map.insert(QStringLiteral("ip"), optionalText(result_->ip));
  map.insert(QStringLiteral("port"), result_->port ? QVariant(*result_->port) : QVariant::fromValue(nullptr));
  return map;
}

void QrScanFlow::setState(QrScanState next) {
  // An equal state sends no signal, so repeated reports of the same percentage cause no updates.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

}  // namespace lk
