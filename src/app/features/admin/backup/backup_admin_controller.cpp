/*
 * Reads the active NAS's backup configuration, runs and staged restore into one state, and sends
 * the admin's changes to that NAS. Loads and writes are coroutines tied to scope_; they collect
 * what they read in a BackupAdminChanges, which update() merges into state_ and announces when
 * something differs. The state carries the id of the NAS it was read from, so screenOpened() can
 * tell whether it still fits the active one. For a read still under way it goes by loadsRunning_
 * and loadingNasId_ instead.
 */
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
  // The id is recorded for a failure too, so reopening the screen on the same NAS shows the error
  // and does not load again.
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
        // Lowered before load() is called: from here on screenOpened() judges by the running load,
        // which a QCoro::Task has already counted by the time the call returns.
        firstLoadPosted_ = false;
        scope_.start(load());
      },
      Qt::QueuedConnection);
}

BackupAdminController::~BackupAdminController() = default;

void BackupAdminController::update(const BackupAdminChanges& changes) {
  BackupAdminState next = state_.copyWith(changes);
  // Equal states emit nothing, so clearing an error that is not there stays silent, and a repeated
  // error is announced again only because the write cleared it in between.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

// A missing repository becomes an ApiException, so load() and write() handle "not connected" by
// the same path as a refusal from the NAS.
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
  // Taken before the first suspension: the active NAS can change while the reads are out, and the
  // comparison after them needs the id they started with.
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
      // Once the owner is gone, loadsRunning_ and state_ may no longer be touched, so this leaves
      // past all the code below.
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
      // The first failure in reading order wins, not the first to arrive: if the runs and the
      // staged restore both fail, the runs' error is shown.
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
    // Replaces all of `done`: when the configuration was read but the runs failed, the new
    // configuration is dropped too and the state keeps its old parts together.
    done = failedLoad(e.message(), nasId);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // Failures without a text from the NAS end here, such as a reply whose member has the wrong
    // JSON type.
    done = failedLoad(text(kLoadFailed), nasId);
  }
  --loadsRunning_;
  // A read of a NAS that is no longer the active one is not shown under the new one.
  // What the state holds then is no finished read of any NAS (it stays loading): the
  // next opening reads again, whichever NAS is active by then.
  if (nasId != activeNasId()) {
    // With another load still running the state is left to that one. Example: reads of nas-a and
    // nas-b overlap and nas-b is active; nas-a ends with the count at 1 and changes nothing, then
    // nas-b stores its result.
    if (loadsRunning_ == 0 && !state_.nasId.isEmpty()) {
      state_.nasId.clear();
      emit stateChanged();
    }
    co_return;
  }
  update(done);
}

template <typename Send>
QCoro::Task<std::optional<ApiException>> BackupAdminController::write(Send send, Reread reread, ErrorFirst errorFirst) {
  // Changes that name no error clear the one held, so an empty set is enough here.
  if (errorFirst == ErrorFirst::clear) update(BackupAdminChanges{});
  std::optional<ApiException> refusal;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto sent = send(*repo);
    co_await scope_(std::move(sent));
    // Only the re-read is stored: what the write answered is not used.
    BackupAdminChanges next;
    if (reread == Reread::config) {
      auto config = co_await scope_(repo->getBackupConfig());
      next.config = std::move(config);
    } else {
      auto staged = co_await scope_(repo->getStagedRestore());
      next.stagedRestore = std::move(staged);
    }
    // As `next` names no error, a successful write also removes an error that ErrorFirst::keep had
    // left standing.
    update(next);
  } catch (const ApiException& e) {
    // A refused re-read lands here as well as a refused send, so no refusal means that both went
    // through.
    refusal = e;
  }
  co_return refusal;
}

void BackupAdminController::fail(const QString& error) {
  BackupAdminChanges next;
  next.error = error;
  update(next);
}

QCoro::Task<bool> BackupAdminController::setDumpPassphrase(QString passphrase) {
  // The lambda refers to the parameter, which lives in this coroutine's frame until write() has
  // ended; that is why the passphrase is taken by value.
  auto send = [&passphrase](SettingsRepository& repo) { return repo.setDumpPassphrase(passphrase); };
  auto task = write(send, Reread::config, ErrorFirst::clear);
  auto refusal = co_await scope_(std::move(task));
  if (!refusal) co_return true;
  fail(refusal->code() == kPermissionDenied ? text(kPassphraseDenied) : refusal->message());
  co_return false;
}

QCoro::Task<std::optional<QString>> BackupAdminController::setBackupPaths(QString driveId, QStringList paths) {
  auto send = [&driveId, &paths](SettingsRepository& repo) { return repo.setBackupPaths(driveId, paths); };
  // The refusal is returned for display under the drive, so an error already in the state, perhaps
  // from another write, is not cleared beforehand.
  auto task = write(send, Reread::config, ErrorFirst::keep);
  auto refusal = co_await scope_(std::move(task));
  if (!refusal) co_return std::nullopt;
  co_return refusal->code() == kPermissionDenied ? text(kPathsDenied) : refusal->message();
}

QCoro::Task<bool> BackupAdminController::saveS3Config(QString accessKey, QString bucket, QString endpoint,
                                                      QString region, QString secretKey, bool useSsl) {
  auto send = [&](SettingsRepository& repo) {
    return repo.setBackupConfig(accessKey, bucket, endpoint, region, secretKey, useSsl);
  };
  auto task = write(send, Reread::config, ErrorFirst::clear);
  auto refusal = co_await scope_(std::move(task));
  if (!refusal) co_return true;
  fail(refusal->message());
  co_return false;
}

QCoro::Task<void> BackupAdminController::clearS3Config() {
  auto send = [](SettingsRepository& repo) { return repo.clearBackupConfig(); };
  auto task = write(send, Reread::config, ErrorFirst::clear);
  auto refusal = co_await scope_(std::move(task));
  if (refusal) fail(refusal->message());
}

QCoro::Task<void> BackupAdminController::cancelStagedRestore() {
  auto send = [](SettingsRepository& repo) { return repo.cancelStagedRestore(); };
  // Only the staged restore is read again; configuration and runs stay as the last load left them.
  auto task = write(send, Reread::stagedRestore, ErrorFirst::clear);
  auto refusal = co_await scope_(std::move(task));
  if (refusal) fail(refusal->message());
}

void BackupAdminController::screenOpened() {
  if (firstLoadPosted_) return;  // it reads the NAS active when it runs
  const QString active = activeNasId();
  // While a load runs, state_.nasId still names an earlier read, so the load's own NAS decides.
  // Example: the state is from nas-a, nas-b is active and already being read, so nothing is
  // started.
  if (loadsRunning_ > 0 ? loadingNasId_ == active : state_.nasId == active) return;
  // Nothing of another NAS may show under this one, not even for a frame.
  BackupAdminState fresh;
  // The old id stays until load() replaces it together with the new contents.
  fresh.nasId = state_.nasId;
  state_ = fresh;
  emit stateChanged();
  scope_.start(load());
}

}  // namespace lk
