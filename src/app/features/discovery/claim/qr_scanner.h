#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace lk {

class MethodChannel;

// A scan the platform refused, with its error code ("denied", "no_camera", ...); an
// empty code and notImplemented(): nobody answers the scanner's channel.
class QrScanError : public std::runtime_error {
public:
  QrScanError(QString code, const QString& message, bool notImplemented);
  const QString& code() const { return code_; }
  bool notImplemented() const { return notImplemented_; }

private:
  QString code_;
  bool notImplemented_;
};

// A camera QR scanner of the platform.
class QrScanner {
public:
  virtual ~QrScanner() = default;
  // Readiness in percent, each value handed to `progress`; the task ends once the
  // scanner is ready (at once when it needs no preparation).
  virtual QCoro::Task<void> prepare(std::function<void(int percent)> progress) = 0;
  // The scanned text; none when the user left the camera view. Throws QrScanError for
  // a refusal; any other failure (a reply that is no text) as itself.
  virtual QCoro::Task<std::optional<QString>> scan() = 0;
  // Opens this application's page of the system settings (camera access).
  virtual QCoro::Task<void> openSettings() = 0;
};

// The scanner behind the method channel "larkspen/folder_access" (scanQr,
// openAppSettings), which only phone builds answer.
class ChannelQrScanner : public QrScanner {
public:
  static constexpr char kChannel[] = "larkspen/folder_access";

  explicit ChannelQrScanner(QObject* messenger);
  ~ChannelQrScanner() override;

  QCoro::Task<void> prepare(std::function<void(int percent)> progress) override;
  QCoro::Task<std::optional<QString>> scan() override;
  QCoro::Task<void> openSettings() override;

private:
  std::unique_ptr<MethodChannel> channel_;
};

}  // namespace lk
