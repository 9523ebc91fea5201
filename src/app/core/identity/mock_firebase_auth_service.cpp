/*
 * Answers identity calls from fixed sample data held in memory. The sign-in methods differ only in
 * the sample user they build; become() then stores it, announces it and wraps it in the
 * credential. updateProfile and signOut work on the same stored user and emit the same signal, so
 * a listener can follow the current user without asking.
 */
#include "core/identity/mock_firebase_auth_service.h"

namespace lk {

namespace {
FirebaseAuthUser sample(std::optional<QString> email, std::optional<QString> phone, const char* uid) {
  FirebaseAuthUser user;
  user.email = std::move(email);
  user.phoneNumber = std::move(phone);
  user.displayName = QString::fromLatin1(MockFirebaseAuthService::kSampleName);
  user.uid = QString::fromLatin1(uid);
  return user;
}
}  // namespace

// user_ is set before the signal goes out, so a directly connected slot that calls currentUser()
// sees the new user. The argument is moved from only on the last line, after it was copied.
FirebaseAuthCredential MockFirebaseAuthService::become(FirebaseAuthUser user) {
  user_ = user;
  emit userChanged(user_);
  return FirebaseAuthCredential{std::move(user)};
}

QCoro::Task<std::optional<FirebaseAuthUser>> MockFirebaseAuthService::getCurrentUser() {
  co_return std::optional<FirebaseAuthUser>(user_);
}

QCoro::Task<std::optional<QString>> MockFirebaseAuthService::getIdToken() {
  // Independent of user_: the token is given even when nobody is signed in.
  co_return QString::fromLatin1(kSampleIdToken);
}

QCoro::Task<FirebaseAuthCredential> MockFirebaseAuthService::signInWithEmailAndPassword(QString email, QString) {
  co_return become(sample(std::move(email), std::nullopt, "mock-email-uid"));
}

QCoro::Task<FirebaseAuthCredential> MockFirebaseAuthService::signInWithGoogle() {
  co_return become(sample(QString::fromLatin1(kSampleEmail), std::nullopt, "mock-google-uid"));
}

QCoro::Task<FirebaseAuthCredential> MockFirebaseAuthService::signInWithBrowser() {
  co_return become(sample(QString::fromLatin1(kSampleEmail), QString::fromLatin1(kSamplePhone), "mock-browser-uid"));
}

QCoro::Task<FirebaseAuthCredential> MockFirebaseAuthService::signInWithCustomToken(QString) {
  co_return become(sample(std::nullopt, QString::fromLatin1(kSamplePhone), "mock-phone-uid"));
}

QCoro::Task<void> MockFirebaseAuthService::updateProfile(QString displayName, QString email) {
  // With nobody signed in, nothing changes and no signal is emitted.
  if (!user_) co_return;
  FirebaseAuthUser next = *user_;
  next.displayName = std::move(displayName);
  next.email = std::move(email);
  user_ = next;
  emit userChanged(user_);
}

QCoro::Task<void> MockFirebaseAuthService::signOut() {
  user_.reset();
  emit userChanged(std::nullopt);
  co_return;
}

}  // namespace lk
