#include "features/admin/sso/sso_admin_controller.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("sso-admin");

QString text(const char* literal) { return QString::fromUtf8(literal); }

// The NAS's message, or the operation's own text when the NAS never answered.
QString messageOf(const ApiException& e, const char* unanswered) {
  if (e.code() == QLatin1String(api_codes::kRuntimeNetwork) || e.code() == QLatin1String(api_codes::kNotConnected))
    return text(unanswered);
  return e.message();
}

}  // namespace

SsoAdminController::SsoAdminController(SsoAdminDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // The first load runs once the maker has finished with it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        firstLoadPosted_ = false;
        scope_.start(reload());
      },
      Qt::QueuedConnection);
  if (deps_.watchActiveNas) deps_.watchActiveNas(this, [this] { follow(false); });
  if (deps_.watchNasSession) deps_.watchNasSession(this, [this] { follow(screens_ > 0); });
}

SsoAdminController::~SsoAdminController() = default;

void SsoAdminController::update(const SsoAdminChanges& changes) {
  SsoAdminState next = state_.copyWith(changes);
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

std::shared_ptr<SettingsRepository> SsoAdminController::repository() const {
  std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
  if (!repo)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repo;
}

QString SsoAdminController::activeNasId() const { return deps_.activeNasId ? deps_.activeNasId() : QString(); }

QCoro::Task<void> SsoAdminController::reload() {
  const int run = ++run_;
  const QString nasId = activeNasId();
  loadRunning_ = true;
  loadingNasId_ = nasId;
  SsoAdminChanges loading;
  loading.isLoading = true;
  // Another NAS's configuration (and its test result) must not show under this one.
  if (nasId != state_.nasId) {
    loading.config = SsoConfig();
    loading.clearTestResult = true;
  }
  update(loading);
  SsoAdminChanges done;
  done.isLoading = false;
  done.nasId = nasId;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto config = co_await scope_(repo->getSsoConfig());
    done.config = std::move(config);
  } catch (const ApiException& e) {
    done.error = messageOf(e, kLoadFailed);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    done.error = text(kLoadFailed);
  }
  if (run != run_) co_return;
  loadRunning_ = false;
  if (done.error) done.config = SsoConfig();  // the form shows empty values
  update(done);
}

QCoro::Task<bool> SsoAdminController::save(SsoConfigDraft draft) {
  // The form holds what was read from this NAS: it never goes to another one.
  const QString nasId = state_.nasId;
  if (state_.isLoading || nasId != activeNasId()) co_return false;
  update(SsoAdminChanges{});  // clears the error, so a repeated failure shows again
  std::optional<QString> failure;
  SsoConfig stored;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto task = repo->setSsoConfig(draft.issuer, draft.clientId, draft.clientSecret, draft.displayName, draft.enabled,
                                   draft.groupsClaimName, draft.extraScopes, draft.mappings);
    auto reply = co_await scope_(std::move(task));
    stored = std::move(reply);
  } catch (const ApiException& e) {
    failure = messageOf(e, kSaveFailed);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = text(kSaveFailed);
  }
  // Meanwhile another NAS became active: its state takes nothing of this one's save.
  if (state_.nasId != nasId || activeNasId() != nasId) co_return !failure;
  SsoAdminChanges next;
  if (failure) {
    next.error = failure;
    update(next);
    co_return false;
  }
  next.config = std::move(stored);
  update(next);
  co_return true;
}

QCoro::Task<void> SsoAdminController::testConnection(QString clientId, QString issuer) {
  const QString nasId = state_.nasId;
  SsoAdminChanges cleared;
  cleared.clearTestResult = true;
  update(cleared);
  SsoAdminChanges result;
  result.testResult = true;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->testSsoConnection(std::move(clientId), std::move(issuer)));
  } catch (const ApiException& e) {
    result.testResult = false;
    result.testMessage = messageOf(e, kTestFailed);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    result.testResult = false;
    result.testMessage = text(kTestFailed);
  }
  if (state_.nasId != nasId || activeNasId() != nasId) co_return;  // another NAS's form now
  update(result);
}

void SsoAdminController::screenOpened() { follow(true); }

void SsoAdminController::follow(bool read) {
  if (firstLoadPosted_) return;  // it reads the NAS active when it runs
  const QString active = activeNasId();
  if (loadRunning_) {
    if (loadingNasId_ == active) return;
  } else if (state_.nasId == active) {
    // Back on the NAS it read (a switch that did not take): shown as it was.
    if (state_.isLoading) {
      SsoAdminChanges shown;
      shown.isLoading = false;
      update(shown);
    }
    return;
  }
  if (read) {
    scope_.start(reload());
    return;
  }
  // Until the new NAS can be read, nothing of the other one shows or goes out with a
  // save; a load of the other one is dropped.
  ++run_;
  loadRunning_ = false;
  SsoAdminChanges hidden;
  hidden.isLoading = true;
  hidden.clearTestResult = true;
  update(hidden);
}

}  // namespace lk
