#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/local_claim_info.h"
#include "core/utils/task_scope.h"
#include "features/discovery/claim_failure.h"

namespace lk {

class DiscoveryController;
struct NasDevice;

// The connect screen's text for a failed claim or join; none: connect gave false.
QString claimFailureMessage(std::optional<ClaimFailure> kind, const std::optional<QString>& code = std::nullopt);

// What the connect and discovery screens take from the graph.
struct DiscoveryScreenDeps {
  DiscoveryController* discovery = nullptr;
  std::function<QCoro::Task<std::optional<LocalClaimInfo>>()> fetchLocalClaimInfo;
  // The sign-in status, read at each use.
  std::function<bool()> isFullyAuthenticated;
  std::function<bool()> isFirebaseOnly;
  std::function<void(QString location)> go;
  std::function<void(QString location)> push;
};

struct DeviceConnectState {
  Q_GADGET
  Q_PROPERTY(QString codeError MEMBER codeError)
  Q_PROPERTY(bool connecting MEMBER connecting)
  Q_PROPERTY(QString localClaimCode MEMBER localClaimCode)
  Q_PROPERTY(bool liveAccessMode MEMBER liveAccessMode)
  Q_PROPERTY(QString liveAccessError MEMBER liveAccessError)
  Q_PROPERTY(bool requesting MEMBER requesting)
  Q_PROPERTY(bool confirming MEMBER confirming)
  // "live", "code" or "local": the one panel shown.
  Q_PROPERTY(QString panel READ panel)

public:
  QString codeError;
  bool connecting = false;
  QString localClaimCode;  // empty: none (the code panel)
  bool liveAccessMode = false;
  QString liveAccessError;
  bool requesting = false;
  bool confirming = false;

  QString panel() const;
  bool operator==(const DeviceConnectState&) const = default;
};

// The connect screen's flow: the device comes from the discovery controller's
// selection; a claim or join with a typed code, the claim of this computer's NAS
// without one, and live access granted by the NAS's admin. It lives as long as the
// screen, so every step after a wait ends when the screen has gone.
class DeviceConnectFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::DeviceConnectState state READ state NOTIFY stateChanged)
  // Null without a selection; else name, ip, claimed, platform ("pi" or "desktop").
  Q_PROPERTY(QVariant device READ device NOTIFY deviceChanged)

public:
  explicit DeviceConnectFlow(DiscoveryScreenDeps deps, QObject* parent = nullptr);
  ~DeviceConnectFlow() override;

  const DeviceConnectState& state() const { return state_; }
  QVariant device() const;

  // "Enter the 6-digit code" for anything but six ASCII digits (after trimming).
  Q_INVOKABLE QString validate(const QString& code) const;
  Q_INVOKABLE void connect(const QString& code);
  Q_INVOKABLE void localClaim();
  Q_INVOKABLE void requestAccess();
  Q_INVOKABLE void confirmAccess(const QString& code);
  // Every way back: "/" when fully signed in, else "/discovery". Aborts nothing.
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void clearCodeError();
  Q_INVOKABLE void clearLiveAccessError();
  // "Enter a claim code instead": back to the code panel.
  Q_INVOKABLE void enterCodeInstead();

signals:
  void stateChanged();
  void deviceChanged();
  // A live-access request went through: the code field starts empty.
  void liveAccessCodeReset();

private:
  QCoro::Task<void> prefillLocalClaimCode();
  QCoro::Task<void> runConnect(QString code);
  QCoro::Task<void> runLocalClaim();
  QCoro::Task<void> runRequestAccess();
  QCoro::Task<void> runConfirmAccess(QString code);
  std::optional<NasDevice> selected() const;
  void setState(DeviceConnectState next);

  DiscoveryScreenDeps deps_;
  DeviceConnectState state_;
  bool localCodeSet_ = false;  // the local claim code is set at most once
  TaskScope scope_;
};

}  // namespace lk
