// The discovery controller's claim, join and live access.

#include <utility>

#include "core/bugreport/programming_error.h"
#include "features/auth/auth_repository.h"
#include "features/discovery/claim_failure.h"
#include "features/discovery/discovery_controller.h"
#include "features/discovery/discovery_log.h"

namespace lk {
namespace {

// The sign-in controller's claim bracket, closed however the frame ends (an
// exception, the controller going mid-await): no co_await can run in a catch block.
// Holds its own copy of the close, which checks the graph's life itself.
class ClaimBracket {
public:
  ClaimBracket(const std::function<void()>& open, std::function<void()> close) : close_(std::move(close)) {
    if (open) open();
  }
  ~ClaimBracket() {
    if (close_) close_();
  }
  ClaimBracket(const ClaimBracket&) = delete;
  ClaimBracket& operator=(const ClaimBracket&) = delete;

private:
  std::function<void()> close_;
};

// A key the card or the NAS holds; an empty one counts as none.
bool sameRegistryKey(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a && b && !a->isEmpty() && *a == *b;
}

bool sharesLanAddress(const CardNasEntry& entry, const ConnectionProfile& profile) {
  for (const QString& ip : entry.lan.ips) {
    if (profile.lan.ips.contains(ip)) return true;
  }
  return false;
}

}  // namespace

QCoro::Task<bool> DiscoveryController::connect(QString code) {
  if (!state_.selected) co_return false;
  const NasDevice device = *state_.selected;
  const ConnectionProfile profile = profileFor(device);
  const ClaimBracket bracket(deps_.beginClaim, deps_.endClaim);
  // Its failure is not a claim failure: it goes up as it is.
  co_await scope_(deps_.configure(profile));
  std::optional<TokenPair> claimed;
  std::optional<AuthGateResult> joined;
  std::exception_ptr failure;
  try {
    const QString idToken = co_await scope_(deps_.refreshIdToken());
    std::shared_ptr<AuthRepository> auth = deps_.authRepository ? deps_.authRepository() : nullptr;
    if (!auth) throw SessionStateError(QStringLiteral("No sign-in endpoints for the selected NAS"));
    if (!device.claimed) {
      TokenPair pair = co_await scope_(auth->claim(code, idToken));
      claimed = std::move(pair);
    } else {
      AuthGateResult gate = co_await scope_(auth->join(idToken, code));
      joined = std::move(gate);
    }
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
    failure = std::current_exception();
  }
  if (failure) abandonClaim(failure);
  if (joined) {
    const bool done = co_await completeAuth(std::move(*joined), profile);
    co_return done;
  }
  const bool done = co_await settleClaimedDevice(profile, std::move(*claimed));
  co_return done;
}

void DiscoveryController::abandonClaim(const std::exception_ptr& failure) {
  qCDebug(lcDiscovery).noquote()
      << QStringLiteral("connect: claim/join failed: %1").arg(describeDiscoveryFailure(failure));
  // Not awaited: it clears the token store's active NAS too. The controller runs this
  // only while it is alive (a gone one ends its coroutines at the await).
  scope_.start(deps_.configure(std::nullopt));
  throw ClaimFailureException::from(failure);
}

QCoro::Task<bool> DiscoveryController::settleClaimedDevice(ConnectionProfile profile, TokenPair tokens) {
  try {
    co_await scope_(deps_.persistProfile(profile));
    co_await scope_(deps_.remember(profile));
    co_await scope_(deps_.withdrawRevocation(profile.deviceId, tokens.registryKey));
    co_await scope_(retireStaleEntry(profile, tokens.registryKey));
    co_await scope_(deps_.hydrateNasIdentity(profile));
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
    qCDebug(lcDiscovery).noquote() << QStringLiteral("post-claim setup failed; the device is claimed regardless: %1")
                                          .arg(describeDiscoveryFailure(std::current_exception()));
  }
  setState(state_.copyWith({.connected = true, .justClaimed = true}));
  try {
    co_await scope_(deps_.syncFromNasSession());
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
    qCDebug(lcDiscovery).noquote() << QStringLiteral(
                                          "post-claim session sync failed; the device is claimed regardless: %1")
                                          .arg(describeDiscoveryFailure(std::current_exception()));
  }
  co_return true;
}

QCoro::Task<void> DiscoveryController::retireStaleEntry(ConnectionProfile profile, std::optional<QString> registryKey) {
  std::optional<AccountCard> card;
  try {
    card = co_await scope_(deps_.readCard(false));
  } catch (...) {
    rethrowIfProgrammingError(kDiscoveryComponent);
    co_return;
  }
  if (!card) co_return;
  // Over a copy: each removal changes the card.
  const QList<CardNasEntry> entries = card->nases;
  for (const CardNasEntry& entry : entries) {
    if (entry.deviceId == profile.deviceId) continue;
    // The same registry key, or (a NAS reset and claimed anew under another id) the
    // same name on a shared LAN address, whatever key the old entry holds.
    const bool stale = sameRegistryKey(entry.registryKey, registryKey) ||
                       (entry.name == profile.deviceName && sharesLanAddress(entry, profile));
    if (!stale) continue;
    try {
      co_await scope_(deps_.removeNas(entry.deviceId));
    } catch (...) {
      rethrowIfProgrammingError(kDiscoveryComponent);
    }
  }
}

QCoro::Task<bool> DiscoveryController::completeAuth(AuthGateResult gate, ConnectionProfile profile) {
  co_await scope_(deps_.persistProfile(profile));
  co_await scope_(deps_.remember(profile));
  markConnected();
  if (gate.outcome() != AuthGateOutcome::authenticated) {
    const bool setup = gate.outcome() == AuthGateOutcome::totpSetupRequired;
    deps_.enterTotpGate(setup, gate.totpToken().value_or(QString()));
    co_return true;
  }
  co_await scope_(deps_.hydrateNasIdentity(profile));
  const std::optional<QString> registryKey = gate.tokens() ? gate.tokens()->registryKey : std::nullopt;
  co_await scope_(deps_.withdrawRevocation(profile.deviceId, registryKey));
  co_await scope_(deps_.syncFromNasSession());
  // The dashboard selects this NAS on its next load, which the invalidation starts.
  if (deps_.setPendingFocus) deps_.setPendingFocus(profile.deviceId);
  if (deps_.invalidateDashboard) deps_.invalidateDashboard();
  co_return true;
}

QCoro::Task<void> DiscoveryController::requestLiveAccess() {
  if (!state_.selected) co_return;
  const ConnectionProfile profile = profileFor(*state_.selected);
  co_await scope_(deps_.configure(profile));
  const QString idToken = co_await scope_(deps_.refreshIdToken());
  std::shared_ptr<AuthRepository> auth = deps_.authRepository ? deps_.authRepository() : nullptr;
  if (!auth) throw SessionStateError(QStringLiteral("No sign-in endpoints for the selected NAS"));
  // The request id is not used: the admin reads out a code, nothing is polled.
  co_await scope_(auth->requestAccess(idToken));
  setState(state_.copyWith({.pendingAccessRequest = true}));
}

QCoro::Task<void> DiscoveryController::confirmLiveAccess(QString code) {
  if (!state_.selected) co_return;
  // The manager still holds the request's profile: it is not configured again.
  const ConnectionProfile profile = profileFor(*state_.selected);
  const QString idToken = co_await scope_(deps_.refreshIdToken());
  std::shared_ptr<AuthRepository> auth = deps_.authRepository ? deps_.authRepository() : nullptr;
  if (!auth) throw SessionStateError(QStringLiteral("No sign-in endpoints for the selected NAS"));
  AuthGateResult gate = co_await scope_(auth->confirmAccess(idToken, code));
  co_await completeAuth(std::move(gate), profile);
}

}  // namespace lk
