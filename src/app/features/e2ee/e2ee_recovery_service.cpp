/*
 * Creates and removes the two halves of a recovery escrow, one on the NAS and one in the cloud.
 * Both directions start at the NAS half, so an old half there is never left beside a newly written
 * cloud half. Enabling then replaces the cloud half and writes the NAS half last. The cloud calls
 * need the device id, which is looked up afresh for each operation. Internal failures are
 * collected in flags and leave as a single enable or disable exception.
 */
#include "features/e2ee/e2ee_recovery_service.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/cloud_api_client.h"
#include "core/api/token_store.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/recovery_escrow.h"

namespace lk {

namespace {

const QString& component() {
  static const QString name = QStringLiteral("e2ee-recovery");
  return name;
}

// Takes the pointers by value so that the coroutine frame keeps both objects alive across its
// suspensions.
QCoro::Task<std::optional<QString>> deviceIdOf(std::shared_ptr<FirebaseAuthService> identity,
                                               std::shared_ptr<NasTokenStore> tokens) {
  if (!identity || !tokens) co_return std::nullopt;
  const std::optional<FirebaseAuthUser> user = co_await identity->getCurrentUser();
  if (!user) co_return std::nullopt;
  std::optional<QString> id = co_await tokens->activeDeviceId();
  if (!id || id->isEmpty()) co_return std::nullopt;
  co_return id;
}

// Clears the escrow's secrets when the enable ends, however it ends.
struct WipedEscrow {
  RecoveryEscrow escrow;
  ~WipedEscrow() {
    // OPENSSL_cleanse is used because a plain memset just before destruction may be optimised
    // away.
    for (QByteArray* bytes : {&escrow.rkNas, &escrow.rkCloud})
      OPENSSL_cleanse(bytes->data(), static_cast<size_t>(bytes->size()));
  }
};

// Steps 3 and 4 clear what an earlier enable left: on a first enable there is
// nothing, and a missing half is no failure there.
QCoro::Task<void> clearNasHalf(std::shared_ptr<E2eeRepository> repository) {
  try {
    co_await repository->deleteRecovery();
  } catch (const ApiException& error) {
    // Other codes go on to the caller, where they count as a failed step.
    if (error.code() != QLatin1String("NOT_FOUND_E2EE_RECOVERY")) throw;
  }
}

QCoro::Task<void> deleteHalf(std::shared_ptr<CloudApiClient> cloud, RecoveryNasDeviceId nasDeviceId) {
  if (!cloud || !nasDeviceId) throw E2eeRecoveryDisableException();
  // Awaited outside the try below: a failure of the lookup itself reaches the caller unchanged,
  // while a missing id becomes a disable failure.
  const std::optional<QString> deviceId = co_await nasDeviceId();
  if (!deviceId) throw E2eeRecoveryDisableException();
  const QString id = *deviceId;
  bool refused = false;
  try {
    co_await cloud->deleteRecoveryHalf(id);
  } catch (const CloudApiException&) {
    refused = true;
  }
  if (refused) throw E2eeRecoveryDisableException();
}

}  // namespace

RecoveryNasDeviceId recoveryNasDeviceId(std::function<std::shared_ptr<FirebaseAuthService>()> identity,
                                        std::function<std::shared_ptr<NasTokenStore>()> tokens) {
  return [identity = std::move(identity), tokens = std::move(tokens)] {
    // The lambda is no coroutine: it calls the getters first and hands over their results, so the
    // running task does not depend on the lambda's captures.
    return deviceIdOf(identity ? identity() : nullptr, tokens ? tokens() : nullptr);
  };
}

E2eeRecoveryService::E2eeRecoveryService(std::shared_ptr<E2eeRepository> repository,
                                         std::shared_ptr<CloudApiClient> cloud, RecoveryNasDeviceId nasDeviceId,
                                         Clock clock)
    : repository_(std::move(repository)),
      cloud_(std::move(cloud)),
      nasDeviceId_(std::move(nasDeviceId)),
      clock_(std::move(clock)) {}

QCoro::Task<void> E2eeRecoveryService::enablePhoneRecovery(QByteArray masterKey) {
  // Members are read only before the first co_await; after it, this may already be gone.
  std::shared_ptr<E2eeRepository> repository = repository_;
  std::shared_ptr<CloudApiClient> cloud = cloud_;
  RecoveryNasDeviceId nasDeviceId = nasDeviceId_;
  const QDateTime now = (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC();

  // 1. The NAS the escrow belongs to; none: nothing is touched.
  std::optional<QString> deviceId;
  try {
    if (nasDeviceId && repository && cloud) {
      std::optional<QString> found = co_await nasDeviceId();
      deviceId = std::move(found);
    }
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
  // Missing dependencies, a failed lookup and an absent id all end here, before any half is
  // written or deleted.
  if (!deviceId) throw E2eeRecoveryEnableException();
  const QString id = *deviceId;

  // 2 to 5: a failure there deletes the cloud half once more.
  WipedEscrow made;
  // A flag is needed because C++ allows no co_await inside a catch handler, and the clean-up
  // delete has to be awaited.
  bool cloudStepFailed = false;
  try {
    made.escrow = createEscrow(masterKey);
    co_await clearNasHalf(repository);
    co_await cloud->deleteRecoveryHalf(id, true);
    RecoveryHalf half;
    half.escrowId = made.escrow.escrowIdBase64();
    half.rkCloud = made.escrow.rkCloudBase64();
    half.createdAt = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch(), Qt::UTC);
    co_await cloud->putRecoveryHalf(id, std::move(half));
  } catch (...) {
    rethrowIfProgrammingError(component());
    cloudStepFailed = true;
  }
  if (cloudStepFailed) {
    try {
      // A put that reported a failure may still have been stored, hence this delete. Its own
      // failure changes nothing, as the enable has failed already.
      co_await cloud->deleteRecoveryHalf(id);
    } catch (...) {
      rethrowIfProgrammingError(component());
    }
    throw E2eeRecoveryEnableException();
  }

  // 6. The NAS half; a failure leaves the new cloud half where it is.
  bool nasStepFailed = false;
  try {
    QString escrowId = made.escrow.escrowIdBase64();
    QString rkNas = made.escrow.rkNasBase64();
    QString wrapped = made.escrow.wrappedMasterKeyBase64();
    co_await repository->putRecovery(std::move(escrowId), std::move(rkNas), std::move(wrapped));
  } catch (...) {
    rethrowIfProgrammingError(component());
    nasStepFailed = true;
  }
  if (nasStepFailed) throw E2eeRecoveryEnableException();
}

QCoro::Task<void> E2eeRecoveryService::disablePhoneRecovery() {
  std::shared_ptr<E2eeRepository> repository = repository_;
  std::shared_ptr<CloudApiClient> cloud = cloud_;
  RecoveryNasDeviceId nasDeviceId = nasDeviceId_;
  if (!repository) throw E2eeRecoveryDisableException();
  bool nasFailed = false;
  try {
    // Called directly, not through clearNasHalf, so NOT_FOUND_E2EE_RECOVERY counts as a failure
    // here.
    co_await repository->deleteRecovery();
  } catch (...) {
    rethrowIfProgrammingError(component());
    nasFailed = true;
  }
  if (nasFailed) throw E2eeRecoveryDisableException();
  // The NAS half is gone: recovery is off whatever the cloud answers.
  try {
    // A missing cloud client or device id also throws in deleteHalf and is ignored like a refused
    // delete.
    co_await deleteHalf(std::move(cloud), std::move(nasDeviceId));
  } catch (...) {
    rethrowIfProgrammingError(component());
  }
}

// Copies both members into the coroutine's own parameters, so the task does not need the service
// afterwards.
QCoro::Task<void> E2eeRecoveryService::deleteCloudHalf() { return deleteHalf(cloud_, nasDeviceId_); }

}  // namespace lk
