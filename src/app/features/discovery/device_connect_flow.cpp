/*
 * Runs the connect screen: claiming or joining with a code, claiming the NAS on this computer, and
 * asking for and confirming live access. Each public action checks its guards and starts a
 * coroutine in scope_. The coroutine sets a busy flag, waits for the discovery controller, then
 * clears the flag and stores the error text, and on success it moves on. State changes go through
 * setState, which tells the screen. After a wait the coroutines copy state_ again, because other
 * actions may have changed it meanwhile.
 */
#include "features/discovery/device_connect_flow.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "core/network/nas_device.h"
#include "core/utils/detached.h"
#include "features/auth/signin/form_validators.h"
#include "features/discovery/discovery_controller.h"

namespace lk {

namespace {

constexpr char kLocalHost[] = "127.0.0.1";
constexpr char kAdminUnreachable[] = "Could not reach the admin. Try again.";

}  // namespace

// An absent kind stands for a connect that returned false without throwing. The code appears only
// in the serverRefused text, for example "The NAS refused the request (RATE_LIMITED_CLAIM). Please
// try again."
QString claimFailureMessage(std::optional<ClaimFailure> kind, const std::optional<QString>& code) {
  if (!kind) return QStringLiteral("Could not connect to the NAS. Please try again.");
  switch (*kind) {
    case ClaimFailure::badCode:
      return QStringLiteral(
          "That claim code was not accepted. Check the PIN shown on your NAS \u2014 it changes if the device is "
          "reset.");
    case ClaimFailure::alreadyClaimed:
      return QStringLiteral("This NAS has already been claimed. Ask its admin for an invite code instead.");
    case ClaimFailure::phoneNotVerified:
      return QStringLiteral("Verify your phone number before claiming a NAS.");
    case ClaimFailure::inviteExpired:
      return QStringLiteral("That invite code has expired or has already been used.");
    case ClaimFailure::notMember:
      return QStringLiteral("You are not a member of this NAS yet. Request access below.");
    case ClaimFailure::signInOrNetwork:
      return QStringLiteral(
          "Could not finish signing in or reach the NAS. Check that this device has a working internet connection, "
          "then try again.");
    case ClaimFailure::serverRefused: {
      QString text = QStringLiteral("The NAS refused the request");
      if (code) text += QStringLiteral(" (") + *code + QLatin1Char(')');
      return text + QStringLiteral(". Please try again.");
    }
  }
  return QStringLiteral("Could not connect to the NAS. Please try again.");
}

// Live access wins over a stored local claim code, so the order of the tests matters.
QString DeviceConnectState::panel() const {
  if (liveAccessMode) return QStringLiteral("live");
  if (localClaimCode.isEmpty()) return QStringLiteral("code");
  return QStringLiteral("local");
}

DeviceConnectFlow::DeviceConnectFlow(DiscoveryScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The QObject:: is required, since this class's own connect hides the inherited one. Passing
  // this as context ends the connection with the flow. The signal follows each state change of the
  // controller, even when the selection stayed the same.
  if (deps_.discovery)
    QObject::connect(deps_.discovery, &DiscoveryController::stateChanged, this, [this] { emit deviceChanged(); });
  const std::optional<NasDevice> device = selected();
  // Only the unclaimed NAS on this computer can be claimed without a typed code.
  if (device && !device->claimed && device->ip == QLatin1String(kLocalHost) && deps_.fetchLocalClaimInfo)
    scope_.start(prefillLocalClaimCode());
}

// scope_ is declared last and so destroyed first, while deps_ and state_ still exist.
DeviceConnectFlow::~DeviceConnectFlow() = default;

std::optional<NasDevice> DeviceConnectFlow::selected() const {
  if (!deps_.discovery) return std::nullopt;
  return deps_.discovery->state().selected;
}

QVariant DeviceConnectFlow::device() const {
  const std::optional<NasDevice> device = selected();
  // A variant holding nullptr reaches QML as null, whereas an empty QVariant would arrive as
  // undefined.
  if (!device) return QVariant::fromValue(nullptr);
  QVariantMap map;
  map.insert(QStringLiteral("id"), device->id);
  map.insert(QStringLiteral("name"), device->name);
  map.insert(QStringLiteral("ip"), device->ip);
  map.insert(QStringLiteral("claimed"), device->claimed);
  map.insert(QStringLiteral("platform"),
             device->platform == NasPlatform::pi ? QStringLiteral("pi") : QStringLiteral("desktop"));
  return map;
}

// An empty text means that the code is accepted.
QString DeviceConnectFlow::validate(const QString& code) const { return validateOtp(code).value_or(QString()); }

QCoro::Task<void> DeviceConnectFlow::prefillLocalClaimCode() {
  const std::optional<LocalClaimInfo> info = co_await scope_(deps_.fetchLocalClaimInfo());
  // Without an answer the screen simply stays on the code panel; no error is shown for this
  // lookup.
  if (!info || localCodeSet_) co_return;
  const QString code = info->claimCode.value_or(QString());
  if (!info->isUnclaimed() || code.isEmpty()) co_return;
  // Set only once a usable code is there, and never reset, so a code the user has dismissed is not
  // filled in again.
  localCodeSet_ = true;
  DeviceConnectState next = state_;
  next.localClaimCode = code;
  setState(std::move(next));
}

void DeviceConnectFlow::connect(const QString& code) {
  // Ignores a second tap while a claim is running. localClaim tests the same flag, so the two
  // cannot overlap.
  if (state_.connecting) return;
  if (const auto message = validateOtp(code)) {
    DeviceConnectState next = state_;
    next.codeError = *message;
    setState(std::move(next));
    return;
  }
  // Validation sees the raw input, but the trimmed code is what gets sent.
  scope_.start(runConnect(trimForm(code)));
}

// The code is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first wait.
QCoro::Task<void> DeviceConnectFlow::runConnect(QString code) {
  DeviceConnectState busy = state_;
  busy.codeError.clear();
  busy.connecting = true;
  setState(std::move(busy));
  std::optional<QString> error;
  std::exception_ptr unexpected;
  bool done = false;
  try {
    done = co_await scope_(deps_.discovery->connect(code));
    if (!done) error = claimFailureMessage(std::nullopt);
  } catch (const OwnerGone&) {
    // Must come before the catch-all: the flow is gone, so the code below may no longer touch
    // state_.
    throw;
  } catch (const ClaimFailureException& failure) {
    error = claimFailureMessage(failure.failure(), failure.code());
  } catch (...) {
    unexpected = std::current_exception();
  }
  // Copied after the wait, not reused from before it, so that changes made meanwhile, such as
  // those of a live-access request, are not overwritten.
  DeviceConnectState next = state_;
  next.connecting = false;
  if (error) next.codeError = *error;
  // Stored before the rethrow below; otherwise connecting would stay true and block further
  // attempts.
  setState(std::move(next));
  // Anything else is a fault for the uncaught-error handler.
  if (unexpected) std::rethrow_exception(unexpected);
  if (done && deps_.go) deps_.go(QStringLiteral("/"));
}

void DeviceConnectFlow::localClaim() {
  // Without a prefilled code there is nothing to claim with, and the call does nothing.
  if (state_.localClaimCode.isEmpty() || state_.connecting) return;
  scope_.start(runLocalClaim());
}

QCoro::Task<void> DeviceConnectFlow::runLocalClaim() {
  const QString code = state_.localClaimCode;
  DeviceConnectState busy = state_;
  busy.codeError.clear();
  busy.connecting = true;
  setState(std::move(busy));
  std::optional<QString> error;
  bool backToCode = false;
  std::exception_ptr unexpected;
  bool done = false;
  try {
    done = co_await scope_(deps_.discovery->connect(code));
    if (!done) {
      // Clearing the local code makes panel() return "code", where the user can type the PIN that
      // the error text asks for.
      backToCode = true;
      error = QStringLiteral("Could not claim automatically. Enter the claim PIN shown on the device screen.");
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (const ClaimFailureException& failure) {
    // Only a rejected code is dropped. After other failures, such as a lost network, the local
    // panel stays and the same code can be tried again.
    backToCode = failure.failure() == ClaimFailure::badCode;
    error = claimFailureMessage(failure.failure(), failure.code());
  } catch (...) {
    unexpected = std::current_exception();
  }
  DeviceConnectState next = state_;
  next.connecting = false;
  if (backToCode) next.localClaimCode.clear();
  if (error) next.codeError = *error;
  setState(std::move(next));
  if (unexpected) std::rethrow_exception(unexpected);
  if (done && deps_.go) deps_.go(QStringLiteral("/"));
}

void DeviceConnectFlow::requestAccess() {
  if (state_.requesting) return;
  scope_.start(runRequestAccess());
}

QCoro::Task<void> DeviceConnectFlow::runRequestAccess() {
  // Remembered before the wait, so that the error lands in the field of the panel from which the
  // request was made.
  const bool live = state_.liveAccessMode;
  DeviceConnectState busy = state_;
  (live ? busy.liveAccessError : busy.codeError).clear();
  busy.requesting = true;
  setState(std::move(busy));
  bool failed = false;
  try {
    co_await scope_(deps_.discovery->requestLiveAccess());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Every failure of the request reads the same to the user.
    rethrowIfProgrammingError(QStringLiteral("discovery"));
    failed = true;
  }
  DeviceConnectState next = state_;
  next.requesting = false;
  if (failed) {
    (live ? next.liveAccessError : next.codeError) = QString::fromLatin1(kAdminUnreachable);
  } else {
    // Opens the live panel after a first request; a repeated one is already there. The reset
    // signal goes out before the state change, so the code field is emptied before the panel is
    // announced.
    next.liveAccessMode = true;
    next.liveAccessError.clear();
    emit liveAccessCodeReset();
  }
  setState(std::move(next));
}

void DeviceConnectFlow::confirmAccess(const QString& code) {
  // Uses its own flag, so confirming is not held up by a running claim or request.
  if (state_.confirming) return;
  if (const auto message = validateOtp(code)) {
    DeviceConnectState next = state_;
    next.liveAccessError = *message;
    setState(std::move(next));
    return;
  }
  scope_.start(runConfirmAccess(trimForm(code)));
}

QCoro::Task<void> DeviceConnectFlow::runConfirmAccess(QString code) {
  DeviceConnectState busy = state_;
  busy.liveAccessError.clear();
  busy.confirming = true;
  setState(std::move(busy));
  std::optional<QString> error;
  std::exception_ptr unexpected;
  try {
    co_await scope_(deps_.discovery->confirmLiveAccess(code));
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& failure) {
    // Only AUTH_BAD_CODE blames the code itself; other answers of the NAS get the general text.
    error = failure.code() == QLatin1String("AUTH_BAD_CODE")
                ? QStringLiteral("That code is wrong or has expired \u2014 ask the admin to approve you again.")
                : QStringLiteral("Something went wrong. Try again.");
  } catch (const HttpFailure&) {
    // An HttpFailure is reported as the admin being out of reach, with the same text as a failed
    // request for access.
    error = QString::fromLatin1(kAdminUnreachable);
  } catch (...) {
    unexpected = std::current_exception();
  }
  DeviceConnectState next = state_;
  next.confirming = false;
  if (error) next.liveAccessError = *error;
  setState(std::move(next));
  if (unexpected) std::rethrow_exception(unexpected);
  // Unexpected failures were rethrown above, so having no error here means that access was
  // confirmed.
  if (!error && deps_.go) deps_.go(QStringLiteral("/"));
}

void DeviceConnectFlow::cancel() {
  if (!deps_.go) return;
  // A missing status function counts as not fully signed in and leads to "/discovery".
  const bool full = deps_.isFullyAuthenticated && deps_.isFullyAuthenticated();
  deps_.go(full ? QStringLiteral("/") : QStringLiteral("/discovery"));
}

void DeviceConnectFlow::clearCodeError() {
  if (state_.codeError.isEmpty()) return;
  DeviceConnectState next = state_;
  next.codeError.clear();
  setState(std::move(next));
}

void DeviceConnectFlow::clearLiveAccessError() {
  if (state_.liveAccessError.isEmpty()) return;
  DeviceConnectState next = state_;
  next.liveAccessError.clear();
  setState(std::move(next));
}

void DeviceConnectFlow::enterCodeInstead() {
  // Refused during a claim, so the local panel does not vanish while its request is still running.
  if (state_.connecting || state_.localClaimCode.isEmpty()) return;
  DeviceConnectState next = state_;
  next.localClaimCode.clear();
  setState(std::move(next));
}

void DeviceConnectFlow::setState(DeviceConnectState next) {
  // Equal states send no signal, which spares the screen needless updates. The new state is stored
  // before the signal, so listeners that read state() see it.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

}  // namespace lk
