#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/discovery/claim/claim_qr.h"

namespace lk {

class QrScanner;

// A refused scan as the screen shows it, chosen by the platform's error code.
struct ScanFailure {
  QString message;
  bool retry = false;
  bool settings = false;
  bool operator==(const ScanFailure&) const = default;
  static ScanFailure of(const QString& code);
};

// What the scan screen shows; the buttons follow from the failure and the flag.
struct QrScanState {
  Q_GADGET
  Q_PROPERTY(QString message READ message)
  Q_PROPERTY(int progress READ progressOrNone)
  Q_PROPERTY(bool invalid MEMBER invalid)
  Q_PROPERTY(bool settingsShown READ settingsShown)
  Q_PROPERTY(bool retryShown READ retryShown)
  Q_PROPERTY(bool retryPrimary READ retryPrimary)
  Q_PROPERTY(bool typeInsteadShown READ typeInsteadShown)
  Q_PROPERTY(bool typeInsteadPrimary READ typeInsteadPrimary)

public:
  std::optional<ScanFailure> failure;
  std::optional<int> progress;
  bool invalid = false;

  QString message() const;
  int progressOrNone() const { return progress.value_or(-1); }
  bool settingsShown() const { return failure && failure->settings; }
  bool retryShown() const { return invalid || (failure && failure->retry); }
  bool retryPrimary() const { return retryShown() && !settingsShown(); }
  bool typeInsteadShown() const { return invalid || failure.has_value(); }
  bool typeInsteadPrimary() const { return failure && !failure->retry; }
  bool operator==(const QrScanState&) const = default;
};

struct QrScanFlowDeps {
  // qrScannerProvider, read at each scan.
  std::function<std::shared_ptr<QrScanner>()> scanner;
  // Closes the screen's route (the result stays on the flow).
  std::function<void()> closeRoute;
};

// The scan screen's flow: prepare, scan, read the claim code; a usable scan closes
// the route with its payload (or one holding only the code), leaving the camera view
// closes it with no result. A missing scanner handler is not the screen's to handle.
class QrScanFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::QrScanState state READ state NOTIFY stateChanged)
  // Null until the route closed with a payload; then {claimCode, deviceId, ip, port}.
  Q_PROPERTY(QVariant result READ resultForQml NOTIFY closed)
  Q_PROPERTY(bool isClosed READ isClosed NOTIFY closed)

public:
  explicit QrScanFlow(QrScanFlowDeps deps, QObject* parent = nullptr);
  ~QrScanFlow() override;

  const QrScanState& state() const { return state_; }
  const std::optional<QrClaimPayload>& result() const { return result_; }
  bool isClosed() const { return closed_; }
  QVariant resultForQml() const;

  // Runs a scan from its start (the screen's first frame, "Try again").
  Q_INVOKABLE void scan();
  Q_INVOKABLE void openSettings();
  // "Type the code instead" and the back control: no result.
  Q_INVOKABLE void close();

signals:
  void stateChanged();
  void closed();

private:
  QCoro::Task<void> run(int run);
  void finish(std::optional<QrClaimPayload> payload);
  void setState(QrScanState next);

  QrScanFlowDeps deps_;
  QrScanState state_;
  std::optional<QrClaimPayload> result_;
  bool closed_ = false;
  int runs_ = 0;
  TaskScope scope_;
};

}  // namespace lk
