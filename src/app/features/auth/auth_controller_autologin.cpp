// Auto-login and NAS recognition: the steps that find out on their own how far the
// user is signed in, and the ones the interactive sign-ins share with them.

#include <QDateTime>
#include <QStringList>

#include "core/account/account_card_store.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/identity/firebase_token.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/utils/detached.h"
#include "core/utils/pending.h"
#include "core/utils/timer_source.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_repository.h"
#include "features/settings/settings_repository.h"
#include "features/auth/signin_hints.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("auth");
constexpr qint64 kTokenRefreshLimitMs = 6000;
constexpr qint64 kCardReadLimitMs = 2000;

bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// An empty token with timedOut false means the refresh ended without one; with timedOut true it
// has not answered yet. runAutoLogin treats the two differently.
struct RefreshOutcome {
  QString token;
  bool timedOut = false;
};

// Runs detached from the waiting coroutine, so an ordinary failure has to end in out->set as well,
// or the waiter would hang when there is no timer. The shared pointer keeps out alive for an
// answer that comes after the limit.
QCoro::Task<void> deliverRefresh(FirebaseTokenNotifier* notifier, std::shared_ptr<Pending<RefreshOutcome>> out) {
  RefreshOutcome outcome;
  try {
    outcome.token = co_await notifier->refreshToken();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  out->set(outcome);
}

// The token refresh within the limit; a failure is an empty token.
QCoro::Task<RefreshOutcome> refreshWithin(FirebaseTokenNotifier* notifier, TimerSource* timers) {
  auto out = Pending<RefreshOutcome>::create();
  TimerSource::TimerId limit = 0;
  // Timer and refresh both report to the same out, and whichever comes first wakes the wait below.
  // Without a TimerSource the wait has no limit.
  if (timers) limit = timers->schedule(kTokenRefreshLimitMs, [out] { out->set(RefreshOutcome{QString(), true}); });
  runDetached(deliverRefresh(notifier, out));
  RefreshOutcome outcome = co_await *out;
  if (timers) timers->cancel(limit);
  co_return outcome;
}

// The counterpart of deliverRefresh for the card: a failed read delivers no card, so cardWithin
// resumes in either case.
QCoro::Task<void> deliverCard(std::shared_ptr<AccountCardStore> store,
                              std::shared_ptr<Pending<std::optional<AccountCard>>> out) {
  std::optional<AccountCard> card;
  try {
    card = co_await store->read(true);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  out->set(std::move(card));
}

// The cached card within the limit; a time-out or a failure is no card.
QCoro::Task<std::optional<AccountCard>> cardWithin(std::shared_ptr<AccountCardStore> store, TimerSource* timers) {
  auto out = Pending<std::optional<AccountCard>>::create();
  TimerSource::TimerId limit = 0;
  if (timers) limit = timers->schedule(kCardReadLimitMs, [out] { out->set(std::nullopt); });
  runDetached(deliverCard(std::move(store), out));
  std::optional<AccountCard> card = co_await *out;
  if (timers) timers->cancel(limit);
  co_return card;
}

// The cloud user; none without a cloud identity.
QCoro::Task<std::optional<FirebaseAuthUser>> currentUserOf(std::shared_ptr<FirebaseAuthService> identity) {
  if (!identity) co_return std::nullopt;
  std::optional<FirebaseAuthUser> user = co_await identity->getCurrentUser();
  co_return user;
}

// First word and the rest: split at single spaces, empty pieces kept.
std::pair<QString, QString> splitName(const QString& name) {
  // "Anna Maria Berg" gives "Anna" and "Maria Berg"; "Anna" gives an empty rest. An empty name
  // splits into one empty piece, so removeFirst still has an element to remove.
  QStringList parts = name.split(QLatin1Char(' '));
  const QString first = parts.value(0);
  parts.removeFirst();
  return {first, parts.join(QLatin1Char(' '))};
}

// Built outside the coroutines: GCC 12 destroys the temporaries of a designated
// initializer with text fields twice inside a coroutine.
AuthState::Changes namedChanges(AuthStatus status, const QString& email, const QString& name) {
  AuthState::Changes changes;
  changes.status = status;
  changes.email = email;
  const auto [first, last] = splitName(name);
  changes.firstName = first;
  changes.lastName = last;
  return changes;
}

AuthState::Changes emailChanges(AuthStatus status, const QString& email) {
  AuthState::Changes changes;
  changes.status = status;
  changes.email = email;
  return changes;
}

}  // namespace

// Narrows the case step by step: no cloud user ends unauthenticated, a token with an active
// address goes to autoRecognize, and a token without an address goes to autoRecognizeOffline.
// Without a token a refresh is tried first. The generation is checked again after the waits,
// because a newer run may have started during them.
QCoro::Task<void> AuthController::runAutoLogin(int generation) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  const std::optional<FirebaseAuthUser> user = co_await scope_(currentUserOf(identity));
  if (stale(generation)) co_return;
  if (!user) {
    update({.status = AuthStatus::unauthenticated});
    co_return;
  }
  if (deps_.account.ensureIdentity) {
    co_await scope_(deps_.account.ensureIdentity(user->uid));
    if (stale(generation)) co_return;
  }
  // Only the phone fields are set, so the status stays what it was while recognition is still
  // open. A phone already in the state wins over the cloud user's, and phoneVerified never falls
  // back to false here.
  AuthState::Changes changes;
  changes.phoneVerified = state_.phoneVerified || !blank(user->phoneNumber);
  if (!state_.phone && user->phoneNumber) changes.phone = user->phoneNumber;
  update(changes);

  const QString token = deps_.token ? deps_.token->token() : QString();
  if (!token.isEmpty()) {
    const QString active = deps_.activeUrl ? deps_.activeUrl() : QString();
    if (active.isEmpty()) {
      co_await scope_(autoRecognizeOffline(generation));
      co_return;
    }
    std::optional<QString> fresh;
    if (deps_.autoLogin.freshIdToken) {
      fresh = co_await scope_(deps_.autoLogin.freshIdToken());
    }
    if (stale(generation)) co_return;
    // The notifier's token is the substitute when freshIdToken is not set or returns none.
    const QString idToken = fresh.value_or(token);
    co_await scope_(autoRecognize(idToken, generation));
    co_return;
  }
  RefreshOutcome refreshed;
  if (deps_.token) {
    refreshed = co_await scope_(refreshWithin(deps_.token, deps_.autoLogin.timers));
  }
  if (stale(generation)) co_return;
  // The new token starts a run of its own.
  if (!refreshed.token.isEmpty()) co_return;
  // Online, the token may still come: its arrival starts the next run.
  const bool online = deps_.autoLogin.deviceOnline ? deps_.autoLogin.deviceOnline() : true;
  // Leaves the status untouched while waiting for the late token. A refresh that ended without a
  // token, or one that timed out with the device offline, goes on to the cached session instead.
  // Without a deviceOnline function the device counts as online.
  if (refreshed.timedOut && online) co_return;
  co_await scope_(autoRecognizeOffline(generation));
}

QCoro::Task<void> AuthController::autoRecognizeOffline(int generation) {
  // The fallback can end in firebaseOnly or needsProfile, so a state that is already
  // fullyAuthenticated must not enter it.
  if (stale(generation) || state_.status == AuthStatus::fullyAuthenticated) co_return;
  co_await scope_(fallbackToCachedSessionOrFirebaseOnly(generation));
}

// Asks the NAS about the user and turns the answer into a state: found goes to
// applyFoundRecognize, a TOTP answer opens the gate, and notFound is examined further before
// anything is given up. recognized_ keeps later runs from asking again once an answer has settled
// the matter.
QCoro::Task<void> AuthController::autoRecognize(QString idToken, std::optional<int> generation) {
  if (stale(generation) || recognized_) co_return;
  // Taken before the request so that a claim which starts and ends during it is noticed. With
  // epoch 4 here, endClaim makes it 5; claimsInFlight_ may be 0 again, yet the comparison below
  // still differs.
  const int epoch = claimEpoch_;
  bool failed = false;
  try {
    std::shared_ptr<AuthRepository> repository =
        deps_.account.authRepository ? deps_.account.authRepository() : nullptr;
    if (!repository) throw SessionStateError(QStringLiteral("No NAS to recognise the user at"));
    const RecognizeResult result = co_await scope_(repository->recognize(idToken));
    if (stale(generation)) co_return;
    // Set only once an answer is in: a request that throws leaves it false, so a later run can ask
    // again.
    recognized_ = true;
    if (result.status == RecognizeResultStatus::found) {
      const std::optional<QString> registryKey = result.tokens ? result.tokens->registryKey : std::nullopt;
      co_await scope_(applyFoundRecognize(generation, registryKey));
      co_return;
    }
    if (result.status != RecognizeResultStatus::notFound) {
      enterTotpGate(result.status == RecognizeResultStatus::totpSetupRequired, result.totpToken.value_or(QString()));
      co_return;
    }
    // A claim or join under way decides the state.
    if (claimsInFlight_ > 0 || claimEpoch_ != epoch) {
      // Reopened so that the recognition after the claim or join is not turned away by the check
      // at the top. The status is left as it is.
      recognized_ = false;
      co_return;
    }
    const std::optional<ConnectionProfile> profile =
        deps_.autoLogin.connectionProfile ? deps_.autoLogin.connectionProfile() : std::nullopt;
    // Another NAS may be answering at the current address, and its notFound says nothing about the
    // stored one. The entry is dropped only when the probe confirms the stored device id.
    bool fromProfileNas = false;
    if (profile) {
      fromProfileNas = co_await scope_(rejectionCameFromProfileNas(profile->deviceId));
    }
    if (fromProfileNas) {
      // The stored NAS itself no longer knows the user.
      if (deps_.account.forgetPurgeGeneration) deps_.account.forgetPurgeGeneration(profile->deviceId);
      std::shared_ptr<AccountCardStore> store = deps_.autoLogin.cardStore ? deps_.autoLogin.cardStore() : nullptr;
      if (store) {
        // An ordinary failure to remove the card entry is swallowed, so that the search for
        // another registered NAS still takes place.
        try {
          co_await scope_(store->removeNas(profile->deviceId));
        } catch (...) {
          rethrowIfProgrammingError(kComponent);
        }
      }
      const bool adopted = co_await scope_(adoptRegisteredDevice(generation));
      if (adopted) co_return;
      co_await scope_(setFirebaseOnlyStatus(generation));
      co_return;
    }
    // The rejection could not be tied to the stored NAS, so nothing is removed, a later run may
    // ask again, and a cached session still counts.
    recognized_ = false;
    co_await scope_(fallbackToCachedSessionOrFirebaseOnly(generation));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failed = true;
  }
  // Reached after an ordinary failure, such as a missing repository or a failed request. The
  // fallback waits, which a catch block does not permit, hence the flag.
  if (!failed || stale(generation)) co_return;
  co_await scope_(fallbackToCachedSessionOrFirebaseOnly(generation));
}

QCoro::Task<bool> AuthController::rejectionCameFromProfileNas(QString deviceId) {
  const QString base = deps_.autoLogin.connectionBaseUrl ? deps_.autoLogin.connectionBaseUrl() : QString();
  // Without an address or a probe nothing can be proved, and the answer is false. Every doubtful
  // case ends that way, which keeps the stored NAS in place.
  if (base.isEmpty() || !deps_.autoLogin.probeDeviceId) co_return false;
  std::optional<QString> reported;
  try {
    reported = co_await scope_(deps_.autoLogin.probeDeviceId(base, deviceId));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return reported&&* reported == deviceId;
}

QCoro::Task<void> AuthController::applyFoundRecognize(std::optional<int> generation,
                                                      std::optional<QString> registryKey) {
  // Comes before the first stale check, so the session is locked even if this run is overtaken
  // right afterwards.
  if (deps_.account.lockEncryption) deps_.account.lockEncryption();
  bool failed = false;
  try {
    std::shared_ptr<SettingsRepository> settings = deps_.autoLogin.settings ? deps_.autoLogin.settings() : nullptr;
    if (!settings) throw SessionStateError(QStringLiteral("No NAS settings to read the profile from"));
    const UserProfile profile = co_await scope_(settings->getProfile());
    if (stale(generation)) co_return;
    std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
    const std::optional<FirebaseAuthUser> user = co_await scope_(currentUserOf(identity));
    if (stale(generation)) co_return;
    if (deps_.account.ensureIdentity) {
      const std::optional<QString> uid = user ? user->uid : std::nullopt;
      co_await scope_(deps_.account.ensureIdentity(uid));
      if (stale(generation)) co_return;
    }
    // The key in the profile takes precedence, with an empty one counting as missing: "" in the
    // profile and "k1" from recognition give "k1", while "k2" in the profile gives "k2".
    const std::optional<QString> key =
        profile.registryKey && !profile.registryKey->isEmpty() ? profile.registryKey : registryKey;
    co_await scope_(syncCardWithConnectedNas(settings, profile, key));
    if (stale(generation)) co_return;

    if (!profile.displayName.isEmpty()) {
      update(namedChanges(AuthStatus::fullyAuthenticated, profile.email, profile.displayName));
      co_return;
    }
    // Reached only when the NAS profile has no name. The cloud name then stands in and is written
    // to the NAS; if that write fails, the state still takes the cloud name.
    const QString cloudName = user ? user->displayName.value_or(QString()) : QString();
    if (cloudName.isEmpty()) {
      update(emailChanges(AuthStatus::needsProfile, profile.email));
      co_return;
    }
    try {
      co_await scope_(settings->updateProfile(cloudName, profile.email));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
    if (stale(generation)) co_return;
    update(namedChanges(AuthStatus::fullyAuthenticated, profile.email, cloudName));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failed = true;
  }
  // The NAS tokens are stored already.
  if (failed && !stale(generation)) update({.status = AuthStatus::fullyAuthenticated});
}

// Aligns the account card and the NAS profile in one direction per call: a card profile with a
// name is pushed to the NAS, and a missing card profile is filled from the NAS. It takes no
// generation, so its writes go on even if the run turns stale; applyFoundRecognize checks that
// afterwards. A failure of hydrateReturningLogin is not caught here and reaches the caller.
QCoro::Task<void> AuthController::syncCardWithConnectedNas(std::shared_ptr<SettingsRepository> settings,
                                                           UserProfile profile, std::optional<QString> registryKey) {
  const std::optional<ConnectionProfile> connected =
      deps_.autoLogin.connectionProfile ? deps_.autoLogin.connectionProfile() : std::nullopt;
  if (connected && deps_.autoLogin.hydrateReturningLogin)
    co_await scope_(deps_.autoLogin.hydrateReturningLogin(*connected, profile.role, registryKey));

  std::shared_ptr<AccountCardStore> store = deps_.autoLogin.cardStore ? deps_.autoLogin.cardStore() : nullptr;
  std::optional<AccountCard> card;
  if (store) {
    try {
      card = co_await scope_(store->read(true));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  const std::optional<CardProfile> cardProfile = card ? card->profile : std::nullopt;
  if (cardProfile) {
    // A card with a name wins; one with a blank name changes nothing.
    if (cardProfile->displayName.trimmed().isEmpty()) co_return;
    // The avatar counts only when the card has one. With equal name and email, a card without an
    // avatar and a NAS with one are treated as equal, and nothing is written.
    const bool differs = cardProfile->displayName != profile.displayName || cardProfile->email != profile.email ||
                         (cardProfile->avatarUrl && *cardProfile->avatarUrl != profile.avatarUrl.value_or(QString()));
    if (!differs) co_return;
    try {
      co_await scope_(settings->updateProfile(cardProfile->displayName, cardProfile->email, cardProfile->avatarUrl));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
    co_return;
  }
  if (!store || profile.displayName.isEmpty()) co_return;
  // No card profile yet: the NAS's seeds it.
  CardProfile seeded;
  seeded.displayName = profile.displayName;
  seeded.email = profile.email;
  seeded.phone = state_.phone.value_or(QString());
  if (profile.avatarUrl && !profile.avatarUrl->isEmpty()) seeded.avatarUrl = *profile.avatarUrl;
  // The injected clock is used when there is one; either way the time is stored as UTC.
  seeded.updatedAt = deps_.autoLogin.timers ? deps_.autoLogin.timers->now().toUTC() : QDateTime::currentDateTimeUtc();
  try {
    co_await scope_(store->writeProfile(seeded));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

// Picks the NAS in three stages: the first registered profile that matches the hint, then the
// first that answers a probe, then the last known one. With A and B registered and a hint matching
// B, B is taken without probing. Without a last known device the method gives up at once, even if
// profiles are registered.
QCoro::Task<bool> AuthController::adoptRegisteredDevice(std::optional<int> generation) {
  std::shared_ptr<DeviceRegistry> registry = deps_.autoLogin.registry ? deps_.autoLogin.registry() : nullptr;
  if (!registry) co_return false;
  const std::optional<ConnectionProfile> lastKnown = co_await scope_(registry->lastKnown());
  if (stale(generation) || !lastKnown) co_return false;
  QList<ConnectionProfile> registered;
  if (deps_.autoLogin.registeredProfiles) {
    registered = co_await scope_(deps_.autoLogin.registeredProfiles());
  }
  if (stale(generation)) co_return false;

  std::optional<ConnectionProfile> chosen;
  const std::optional<QString> hint = deps_.autoLogin.takeNasHint ? deps_.autoLogin.takeNasHint() : std::nullopt;
  if (hint) {
    for (const ConnectionProfile& profile : registered) {
      if (!profileMatchesHost(profile, *hint)) continue;
      chosen = profile;
      break;
    }
  }
  // Probing serves to choose between several profiles; with a single one the last known device is
  // used directly.
  if (!chosen && registered.size() > 1 && deps_.autoLogin.probeIdentity) {
    // Every address of one NAS before the next one.
    for (const ConnectionProfile& profile : registered) {
      bool answered = false;
      for (const QString& url : candidateUrlsFor(profile.lan)) {
        try {
          answered = co_await scope_(deps_.autoLogin.probeIdentity(url, profile.deviceId));
        } catch (...) {
          // An address that fails counts as no answer, and the loop moves on to the next one.
          rethrowIfProgrammingError(kComponent);
          answered = false;
        }
        if (answered) break;
      }
      if (stale(generation)) co_return false;
      if (answered) {
        chosen = profile;
        break;
      }
    }
  }
  if (!chosen) chosen = lastKnown;
  // The connection is configured before the state reports fullyAuthenticated, so listeners of
  // stateChanged find it in place. If configure throws, the status is not changed here.
  if (deps_.autoLogin.configure) co_await scope_(deps_.autoLogin.configure(*chosen));
  // False can therefore also mean that the run went stale after configuring. Callers that carry on
  // pass the generation along, and setFirebaseOnlyStatus checks it before changing the state.
  if (stale(generation)) co_return false;
  update({.status = AuthStatus::fullyAuthenticated});
  if (deps_.account.refreshAccountCard) deps_.account.refreshAccountCard();
  co_return true;
}

QCoro::Task<void> AuthController::setFirebaseOnlyStatus(std::optional<int> generation) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  const std::optional<FirebaseAuthUser> user = co_await scope_(currentUserOf(identity));
  if (stale(generation)) co_return;
  QString cardName;
  std::shared_ptr<AccountCardStore> store = deps_.autoLogin.cardStore ? deps_.autoLogin.cardStore() : nullptr;
  if (store) {
    // The read is limited to kCardReadLimitMs, so a slow card cannot hold up the status. A
    // time-out leaves cardName empty, and the cloud name decides alone.
    const std::optional<AccountCard> card = co_await scope_(cardWithin(store, deps_.autoLogin.timers));
    if (stale(generation)) co_return;
    if (card && card->profile) cardName = card->profile->displayName;
  }
  // A name of spaces only does not count in either source: cloud name "  " and card name "Anna"
  // give firebaseOnly, while "  " and no card give needsProfile.
  const bool named = (user && !blank(user->displayName)) || !cardName.trimmed().isEmpty();
  update({.status = named ? AuthStatus::firebaseOnly : AuthStatus::needsProfile});
}

// Goes from the most complete state to the least and stops at the first that holds. Called with no
// generation, stale is false throughout and the steps run to the end.
QCoro::Task<void> AuthController::fallbackToCachedSessionOrFirebaseOnly(std::optional<int> generation) {
  const bool cached = co_await scope_(hasCachedNasSession(generation));
  if (stale(generation)) co_return;
  if (cached) {
    update({.status = AuthStatus::fullyAuthenticated});
    co_return;
  }
  const bool adopted = co_await scope_(adoptRegisteredDevice(generation));
  if (adopted || stale(generation)) co_return;
  co_await scope_(setFirebaseOnlyStatus(generation));
}

QCoro::Task<bool> AuthController::hasCachedNasSession(std::optional<int> generation) {
  std::optional<QString> access;
  if (deps_.account.activeAccessToken) {
    access = co_await scope_(deps_.account.activeAccessToken());
  }
  if (stale(generation)) co_return false;
  const bool hasProfile = deps_.autoLogin.connectionProfile && deps_.autoLogin.connectionProfile().has_value();
  // Both halves are needed: an access token without a connection profile gives false, which sends
  // the fallback on to adoption.
  co_return access.has_value() && hasProfile;
}

QCoro::Task<void> AuthController::syncFromNasSession() {
  const QString token = deps_.token ? deps_.token->token() : QString();
  if (token.isEmpty()) co_return;
  if (deps_.account.lockEncryption) deps_.account.lockEncryption();
  // Without this reset autoRecognize would return at once after an earlier answer. An empty cloud
  // token returns above, before anything has been locked or reset.
  recognized_ = false;
  if (deps_.account.invalidateSettings) deps_.account.invalidateSettings();
  // Passing no generation keeps a newly started auto-login run from cutting this recognition
  // short.
  co_await scope_(autoRecognize(token, std::nullopt));
}

}  // namespace lk
