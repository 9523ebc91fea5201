#include "features/admin/backup/backup_admin_controller.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("backup-admin");
const QString kPermissionDenied = QStringLiteral("PERMISSION_DENIED");

QString text(const char* literal) { return QString::fromUtf8(literal); }

// A failed load keeps what the state held.
BackupAdminChanges failedLoad(const QString& error, const QString& nasId) {
  BackupAdminChanges changes;
  changes.isLoading = false;
  changes.error = error;
  changes.nasId = nasId;
  return changes;
}

}  // namespace

BackupAdminController::BackupAdminController(BackupAdminDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The first load runs once the maker has finished with it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        firstLoadPosted_ = false;
        scope_.start(load());
      },
      Qt::QueuedConnection);
}

BackupAdminController::~BackupAdminController() = default;

void BackupAdminController::update(const BackupAdminChanges& changes) {
  BackupAdminState next = state_.copyWith(changes);
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

std::shared_ptr<SettingsRepository> BackupAdminController::repository() const {
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repo;
}

QString BackupAdminController::activeNasId() const { return deps_.activeNasId ? deps_.activeNasId() : QString(); }

void BackupAdminController::requestLoad() { scope_.start(load()); }

QCoro::Task<void> BackupAdminController::load() {
  const QString nasId = activeNasId();
  ++loadsRunning_;
  loadingNasId_ = nasId;
  BackupAdminChanges loading;
  loading.isLoading = true;
  update(loading);
  BackupAdminChanges done;
  done.isLoading = false;
  done.nasId = nasId;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    // The three reads go out together.
    auto configTask = repo->getBackupConfig();
    auto runsTask = repo->getBackupRuns();
    auto stagedTask = repo->getStagedRestore();
    // All three end before any failure is looked at, so none is left running.
    std::exception_ptr failure;
    try {
      auto config = co_await scope_(std::move(configTask));
      done.config = std::move(config);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      auto runs = co_await scope_(std::move(runsTask));
      done.runs = std::move(runs);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    try {
      auto staged = co_await scope_(std::move(stagedTask));
      done.stagedRestore = std::move(staged);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    done = failedLoad(e.message(), nasId);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    done = failedLoad(text(kLoadFailed), nasId);
  }
  --loadsRunning_;
  // A read of a NAS that is no longer the active one is not shown under the new one.
  if (nasId != activeNasId()) co_return;
  update(done);
}

QCoro::Task<bool> BackupAdminController::setDumpPassphrase(QString passphrase) {
  update(BackupAdminChanges{});
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->setDumpPassphrase(std::move(passphrase)));
    auto config = co_await scope_(repo->getBackupConfig());
    BackupAdminChanges next;
    next.config = std::move(config);
    update(next);
    co_return true;
  } catch (const ApiException& e) {
    BackupAdminChanges next;
    next.error = e.code() == kPermissionDenied ? text(kPassphraseDenied) : e.message();
    update(next);
  }
  co_return false;
}

QCoro::Task<std::optional<QString>> BackupAdminController::setBackupPaths(QString driveId, QStringList paths) {
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->setBackupPaths(std::move(driveId), std::move(paths)));
    auto config = co_await scope_(repo->getBackupConfig());
    BackupAdminChanges next;
    next.config = std::move(config);
    update(next);
  } catch (const ApiException& e) {
    co_return e.code() == kPermissionDenied ? text(kPathsDenied) : e.message();
  }
  co_return std::nullopt;
}

QCoro::Task<bool> BackupAdminController::saveS3Config(QString accessKey, QString bucket, QString endpoint,
                                                      QString region, QString secretKey, bool useSsl) {
  update(BackupAdminChanges{});
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto task = repo->setBackupConfig(std::move(accessKey), std::move(bucket), std::move(endpoint), std::move(region),
                                      std::move(secretKey), useSsl);
    co_await scope_(std::move(task));
    auto config = co_await scope_(repo->getBackupConfig());
    BackupAdminChanges next;
    next.config = std::move(config);
    update(next);
    co_return true;
  } catch (const ApiException& e) {
    BackupAdminChanges next;
    next.error = e.message();
    update(next);
  }
  co_return false;
}

QCoro::Task<void> BackupAdminController::clearS3Config() {
  update(BackupAdminChanges{});
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->clearBackupConfig());
    auto config = co_await scope_(repo->getBackupConfig());
    BackupAdminChanges next;
    next.config = std::move(config);
    update(next);
  } catch (const ApiException& e) {
    BackupAdminChanges next;
    next.error = e.message();
    update(next);
  }
}

QCoro::Task<void> BackupAdminController::cancelStagedRestore() {
  update(BackupAdminChanges{});
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->cancelStagedRestore());
    auto staged = co_await scope_(repo->getStagedRestore());
    BackupAdminChanges next;
    next.stagedRestore = std::move(staged);
    update(next);
  } catch (const ApiException& e) {
    BackupAdminChanges next;
    next.error = e.message();
    update(next);
  }
}

void BackupAdminController::screenOpened() {
  if (firstLoadPosted_) return;  // it reads the NAS active when it runs
  const QString active = activeNasId();
  if (loadsRunning_ > 0 ? loadingNasId_ == active : state_.nasId == active) return;
  // Nothing of another NAS may show under this one, not even for a frame.
  BackupAdminState fresh;
  fresh.nasId = state_.nasId;
  state_ = fresh;
  emit stateChanged();
  scope_.start(load());
}

}  // namespace lk
