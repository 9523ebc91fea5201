/*
 * Forwards the restore dialog's two calls to the active NAS's repository; the local shared_ptr
 * keeps that repository alive across the await even if the provider hands out another meanwhile,
 * and scope_ ends the wait with the controller.
 */
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

namespace lk {

QCoro::Task<BackupRestoreStaged> SettingsController::stageRestore(
    std::optional<QList<QPair<QString, QString>>> driveMapping, QString generation, QString otp, QString targetKind,
    QString targetPath) {
  std::shared_ptr<SettingsRepository> repo = repository();
  auto task = repo->stageRestore(std::move(driveMapping), std::move(generation), std::move(otp), std::move(targetKind),
                                 std::move(targetPath));
  BackupRestoreStaged staged = co_await scope_(std::move(task));
  co_return staged;
}

QCoro::Task<void> SettingsController::requestDeviceResetOtp() {
  std::shared_ptr<SettingsRepository> repo = repository();
  co_await scope_(repo->requestDeviceResetOtp());
}

}  // namespace lk
