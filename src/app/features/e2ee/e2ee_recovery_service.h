#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

class CloudApiClient;
class E2eeRepository;
class FirebaseAuthService;
class NasTokenStore;

// The device id of the NAS that phone recovery belongs to, or none.
using RecoveryNasDeviceId = std::function<QCoro::Task<std::optional<QString>>()>;

// The active NAS's device id, only while a cloud user is signed in and the id is not
// empty (e2eeRecoveryNasDeviceIdProvider). The arguments are asked at each call; a
// null one gives none.
RecoveryNasDeviceId recoveryNasDeviceId(std::function<std::shared_ptr<FirebaseAuthService>()> identity,
                                        std::function<std::shared_ptr<NasTokenStore>()> tokens);

// Turns phone recovery on and off: writes and deletes the NAS's half (with the master
// key wrapped under the recovery key) and the cloud's half of a new escrow, kept by
// the cloud under the NAS's device id. Nothing here is ever logged. The calls copy
// what they use when they start, so the service may go while they run.
class E2eeRecoveryService {
public:
  using Clock = std::function<QDateTime()>;

  // clock: "now" for the cloud half's created_at (the computer's clock when empty).
  E2eeRecoveryService(std::shared_ptr<E2eeRepository> repository, std::shared_ptr<CloudApiClient> cloud,
                      RecoveryNasDeviceId nasDeviceId, Clock clock = {});

  // A new escrow of the master key on both sides; the old NAS half is gone once it
  // starts writing. Every failure is E2eeRecoveryEnableException.
  QCoro::Task<void> enablePhoneRecovery(QByteArray masterKey);
  // The NAS half (a failure: E2eeRecoveryDisableException), then the cloud half
  // (its failure ignored).
  QCoro::Task<void> disablePhoneRecovery();
  // No device id or a cloud failure of any kind: E2eeRecoveryDisableException;
  // other failures pass.
  QCoro::Task<void> deleteCloudHalf();

private:
  std::shared_ptr<E2eeRepository> repository_;
  std::shared_ptr<CloudApiClient> cloud_;
  RecoveryNasDeviceId nasDeviceId_;
  Clock clock_;
};

}  // namespace lk
