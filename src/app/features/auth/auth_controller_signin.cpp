// The interactive sign-ins and the account steps a screen starts.

#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_repository.h"
#include "features/auth/signin/sign_in_errors.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("auth");

// Missing, empty and whitespace-only text are all blank, so a display name of two spaces leads to
// profile completion just as a missing one does.
bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

constexpr char kNoIdentity[] = "No cloud identity is available";
constexpr char kNoTotpToken[] = "completeTotpLogin called with no pending totp_token";

}  // namespace

// The interactive sign-ins share one order: obtain a credential, run ensureIdentity for its user,
// then let finishInteractiveSignIn write the state. A failure in an earlier step reaches the
// caller before this function has written any state.
QCoro::Task<void> AuthController::signInWithEmail(QString email, QString password) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) throw SignInError(QString::fromLatin1(kNoIdentity));
  const FirebaseAuthCredential credential = co_await scope_(identity->signInWithEmailAndPassword(email, password));
  co_await scope_(ensureIdentity(credential));
  // The typed address is only a fallback: finishInteractiveSignIn prefers the one the credential's
  // user carries.
  const std::optional<QString> givenEmail = email;
  co_await scope_(finishInteractiveSignIn(credential, givenEmail, {}, {}));
}

QCoro::Task<void> AuthController::signInWithGoogle() {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) throw SignInError(QString::fromLatin1(kNoIdentity));
  const FirebaseAuthCredential credential = co_await scope_(identity->signInWithGoogle());
  co_await scope_(ensureIdentity(credential));
  co_await scope_(finishInteractiveSignIn(credential, {}, {}, {}));
}

QCoro::Task<void> AuthController::signInWithBrowser() {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) throw SignInError(QString::fromLatin1(kNoIdentity));
  const FirebaseAuthCredential credential = co_await scope_(identity->signInWithBrowser());
  co_await scope_(ensureIdentity(credential));
  const std::optional<QString> phone = credential.user ? credential.user->phoneNumber : std::nullopt;
  // Set in both cases, so a browser sign-in without a phone number reports an explicit false,
  // while the other sign-ins pass no value at all.
  const std::optional<bool> phoneVerified = !blank(phone);
  co_await scope_(finishInteractiveSignIn(credential, {}, phone, phoneVerified));
}

QCoro::Task<void> AuthController::ensureIdentity(FirebaseAuthCredential credential) {
  if (!deps_.account.ensureIdentity) co_return;
  // A credential without a user still runs the step, with an empty uid.
  std::optional<QString> uid = credential.user ? credential.user->uid : std::nullopt;
  co_await scope_(deps_.account.ensureIdentity(std::move(uid)));
}

// Writes the contact details first and the status last. A named user may be taken over by
// adoptRegisteredDevice, and firebaseOnly is the result when that declines. A nameless one skips
// adoption and goes straight to needsProfile.
QCoro::Task<void> AuthController::finishInteractiveSignIn(FirebaseAuthCredential credential,
                                                          std::optional<QString> email, std::optional<QString> phone,
                                                          std::optional<bool> phoneVerified) {
  const std::optional<FirebaseAuthUser>& user = credential.user;
  // A credential without a user counts as nameless too.
  const bool nameless = !user || blank(user->displayName);
  AuthState::Changes changes;
  changes.phone = phone;
  changes.phoneVerified = phoneVerified;
  changes.email = user && user->email ? user->email : email;
  update(changes);
  // Not a run of its own: the new user's token starts one, which then decides.
  const int g = generation_;
  if (!nameless) {
    const bool adopted = co_await scope_(adoptRegisteredDevice(g));
    // A true answer leaves the status alone here, and the account card is not refreshed from this
    // path either.
    if (adopted) co_return;
  }
  // The await above gives a sign-out or a newer run time to move generation_. If g was 4 and a
  // sign-out made it 5, writing a status now would undo the sign-out, so the rest is dropped.
  if (!isCurrentAutoLogin(g)) co_return;
  update({.status = nameless ? AuthStatus::needsProfile : AuthStatus::firebaseOnly});
  if (deps_.account.refreshAccountCard) deps_.account.refreshAccountCard();
}

// Answers true when the payload moved the sign-in on, by tokens or by a TOTP gate, and false when
// the caller still has something to tell the user. An ok status that lacks a token throws instead
// of answering false.
QCoro::Task<bool> AuthController::applySSOCompletion(OIDCCompletionPayload payload) {
  if (payload.status == OIDCCompletionStatus::ok) {
    // Both tokens are checked before anything is stored, so half an answer never replaces the
    // active pair.
    if (!payload.accessToken) throw SignInError(QStringLiteral("The sign-in answer has no access_token"));
    if (!payload.refreshToken) throw SignInError(QStringLiteral("The sign-in answer has no refresh_token"));
    TokenPair pair;
    pair.accessToken = *payload.accessToken;
    pair.refreshToken = *payload.refreshToken;
    pair.registryKey = payload.registryKey;
    co_await scope_(completeSSOLogin(std::move(pair)));
    co_return true;
  }
  if (payload.status == OIDCCompletionStatus::totpRequired ||
      payload.status == OIDCCompletionStatus::totpSetupRequired) {
    if (!payload.totpToken) throw SignInError(QStringLiteral("The sign-in answer has no totp_token"));
    // The flag picks the gate: true for setting TOTP up, false for entering a code.
    enterTotpGate(payload.status == OIDCCompletionStatus::totpSetupRequired, *payload.totpToken);
    co_return true;
  }
  // Pending or error: the caller shows the message.
  co_return false;
}

// The tokens are stored before applyFoundRecognize runs. If saving throws, neither the recognition
// nor the card refresh happens.
QCoro::Task<void> AuthController::completeSSOLogin(TokenPair pair) {
  if (deps_.account.saveActiveTokens)
    co_await scope_(deps_.account.saveActiveTokens(pair.accessToken, pair.refreshToken));
  co_await scope_(applyFoundRecognize(std::nullopt, pair.registryKey));
  if (deps_.account.refreshAccountCard) deps_.account.refreshAccountCard();
}

// A missing identity is no error here, it only means there is no current user. A missing OTP
// client is one, and throws.
QCoro::Task<void> AuthController::sendOtp(QString phone) {
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  std::optional<FirebaseAuthUser> user;
  if (identity) user = co_await scope_(identity->getCurrentUser());
  PhoneOtpClient* otp = deps_.account.phoneOtp ? deps_.account.phoneOtp() : nullptr;
  if (!otp) throw PhoneOtpException(QStringLiteral("OTP_UNAVAILABLE"));
  // With a user already signed in to the cloud the code links the phone to that account; without
  // one it signs in.
  const OtpPurpose purpose = user ? OtpPurpose::link : OtpPurpose::signIn;
  OtpRequest request = co_await scope_(otp->requestCode(purpose, phone));
  // Reached only when the request succeeded, so a failed request leaves an earlier pending one and
  // the phone in the state as they were.
  pendingOtp_ = std::move(request);
  update({.phone = phone});
}

std::optional<QString> AuthController::otpMaskedPhone() const {
  if (!pendingOtp_) return std::nullopt;
  return maskedPhone(pendingOtp_->last2);
}

// Works in two stages. Until the code is confirmed and the identity read again, a failure answers
// false. After that the code counts as accepted: a failed recognition only leads to the fallback,
// and the answer is still true. True therefore does not promise a NAS session.
QCoro::Task<bool> AuthController::verifyOtp(QString code) {
  if (!pendingOtp_) co_return false;
  // Cleared first, so a failure that brings no text of its own does not show the previous
  // attempt's.
  lastOtpError_.reset();
  std::optional<QString> idToken;
  try {
    PhoneOtpClient* otp = deps_.account.phoneOtp ? deps_.account.phoneOtp() : nullptr;
    if (!otp) throw PhoneOtpException(QStringLiteral("OTP_UNAVAILABLE"));
    // The pending request is not reset here, so after a refused code another can be tried against
    // the same request.
    co_await scope_(otp->confirmCode(*pendingOtp_, code));
    std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
    if (!identity) throw SignInError(QString::fromLatin1(kNoIdentity));
    // Read after the confirmation, so that the uid, the id token and the phone number are those of
    // the identity as it stands now.
    const std::optional<FirebaseAuthUser> user = co_await scope_(identity->getCurrentUser());
    const std::optional<QString> uid = user ? user->uid : std::nullopt;
    if (deps_.account.ensureIdentity) co_await scope_(deps_.account.ensureIdentity(uid));
    idToken = co_await scope_(identity->getIdToken());
    AuthState::Changes changes;
    changes.phoneVerified = true;
    if (user && user->phoneNumber) changes.phone = user->phoneNumber;
    update(changes);
  } catch (const PhoneOtpException& e) {
    lastOtpError_ = e.text();
    co_return false;
  } catch (...) {
    // The desktop refuses the custom token a verified code yields: false, no text.
    rethrowIfProgrammingError(kComponent);
    co_return false;
  }
  bool failed = false;
  try {
    // A missing id token does not stop the recognition, which is then tried with an empty string.
    const QString token = idToken.value_or(QString());
    co_await scope_(recognizeAfterOtp(token));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // C++ allows no co_await inside a catch handler, so the failure is only noted here and the
    // fallback is awaited below.
    failed = true;
  }
  if (failed) co_await scope_(fallbackToCachedSessionOrFirebaseOnly(std::nullopt));
  if (deps_.account.refreshAccountCard) deps_.account.refreshAccountCard();
  co_return true;
}

// Ends in one of three ways: a known user is applied, a TOTP gate opens, or the NAS does not know
// the user and another registered device or the cloud-only state follows. Exceptions go to
// verifyOtp, which turns them into its fallback unless they are programming errors.
QCoro::Task<void> AuthController::recognizeAfterOtp(QString idToken) {
  std::shared_ptr<AuthRepository> repository = deps_.account.authRepository ? deps_.account.authRepository() : nullptr;
  if (!repository) throw SessionStateError(QStringLiteral("No NAS to recognise the user at"));
  const RecognizeResult result = co_await scope_(repository->recognize(idToken));
  if (result.status == RecognizeResultStatus::found) {
    const std::optional<QString> registryKey = result.tokens ? result.tokens->registryKey : std::nullopt;
    co_await scope_(applyFoundRecognize(std::nullopt, registryKey));
    co_return;
  }
  if (result.status == RecognizeResultStatus::totpRequired ||
      result.status == RecognizeResultStatus::totpSetupRequired) {
    enterTotpGate(result.status == RecognizeResultStatus::totpSetupRequired, result.totpToken.value_or(QString()));
    co_return;
  }
  // Not known there: a NAS that provably is the stored one forgot the user.
  const std::optional<QString> deviceId = deps_.account.activeDeviceId ? deps_.account.activeDeviceId() : std::nullopt;
  bool fromProfileNas = false;
  // Without an active device id there is nothing to compare with, so nothing is forgotten and the
  // cloud-only state follows directly.
  if (deviceId) fromProfileNas = co_await scope_(rejectionCameFromProfileNas(*deviceId));
  if (fromProfileNas) {
    if (deps_.account.forgetPurgeGeneration) deps_.account.forgetPurgeGeneration(*deviceId);
    if (deps_.account.removeCardNas) {
      try {
        co_await scope_(deps_.account.removeCardNas(*deviceId));
      } catch (...) {
        // A card entry that could not be removed must not keep the user from another registered
        // device.
        rethrowIfProgrammingError(kComponent);
      }
    }
    const bool adopted = co_await scope_(adoptRegisteredDevice(std::nullopt));
    if (adopted) co_return;
  }
  co_await scope_(setFirebaseOnlyStatus(std::nullopt));
}

// The cloud profile comes first and its failure ends the call. The card write may fail quietly,
// but a failed NAS write propagates before the state changes.
QCoro::Task<void> AuthController::completeProfile(QString email, QString firstName, QString lastName) {
  const QString displayName = firstName + QLatin1Char(' ') + lastName;
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) throw SignInError(QString::fromLatin1(kNoIdentity));
  const std::optional<FirebaseAuthUser> user = co_await scope_(identity->getCurrentUser());
  const std::optional<QString> uid = user ? user->uid : std::nullopt;
  if (deps_.account.ensureIdentity) co_await scope_(deps_.account.ensureIdentity(uid));
  co_await scope_(identity->updateProfile(displayName, email));
  if (deps_.account.writeCardProfile) {
    try {
      const QString phone = state_.phone.value_or(QString());
      co_await scope_(deps_.account.writeCardProfile(displayName, email, phone));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  std::optional<QString> access;
  if (deps_.account.activeAccessToken) access = co_await scope_(deps_.account.activeAccessToken());
  // A stored access token stands for a NAS session: it decides both whether the NAS gets the
  // profile and whether the user ends fully authenticated without any adoption.
  const bool session = access.has_value();
  if (session && deps_.account.updateNasProfile) co_await scope_(deps_.account.updateNasProfile(email, displayName));
  update({.email = email, .firstName = firstName, .lastName = lastName});
  if (session) {
    update({.status = AuthStatus::fullyAuthenticated});
    co_return;
  }
  const bool adopted = co_await scope_(adoptRegisteredDevice(std::nullopt));
  if (!adopted) update({.status = AuthStatus::firebaseOnly});
}

QCoro::Task<void> AuthController::completeTotpLogin(QString code) {
  // Copied, because the state can change during the awaits below.
  const std::optional<QString> totpToken = state_.totpToken;
  if (!totpToken) throw SessionStateError(QString::fromLatin1(kNoTotpToken));
  std::shared_ptr<AuthRepository> repository = deps_.account.authRepository ? deps_.account.authRepository() : nullptr;
  if (!repository) throw SessionStateError(QStringLiteral("No NAS to verify the code at"));
  const TokenPair pair = co_await scope_(repository->verifyTotp(code, *totpToken));
  // Cleared only after verifyTotp returned. If it throws, the token stays in the state and the
  // user can enter another code.
  update({.clearTotpToken = true});
  const std::optional<QString> deviceId = deps_.account.activeDeviceId ? deps_.account.activeDeviceId() : std::nullopt;
  // Needs the active device's id; without one the step is left out and the login still completes.
  if (deviceId && deps_.account.withdrawRevocation)
    co_await scope_(deps_.account.withdrawRevocation(*deviceId, pair.registryKey));
  co_await scope_(applyFoundRecognize(std::nullopt, std::nullopt));
  if (deps_.account.refreshAccountCard) deps_.account.refreshAccountCard();
}

}  // namespace lk
