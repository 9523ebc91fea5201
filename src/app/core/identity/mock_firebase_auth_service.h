#pragma once

#include "core/identity/firebase_auth_service.h"

namespace lk {

// The inert substitute of a test run: it touches no network and keeps nothing on
// disk. Each sign-in makes a fixed sample user current; the password and the custom
// token are not examined.
class MockFirebaseAuthService final : public FirebaseAuthService {
  Q_OBJECT
public:
  static constexpr char kSampleIdToken[] = "mock-firebase-id-token";
  static constexpr char kSampleEmail[] = "mock.user@example.com";
  static constexpr char kSamplePhone[] = "+15555550100";
  static constexpr char kSampleName[] = "Mock User";

  using FirebaseAuthService::FirebaseAuthService;

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override;
  QCoro::Task<std::optional<QString>> getIdToken() override;
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString email, QString password) override;
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override;
  QCoro::Task<FirebaseAuthCredential> signInWithBrowser() override;
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString customToken) override;
  QCoro::Task<void> updateProfile(QString displayName, QString email) override;
  QCoro::Task<void> signOut() override;
  bool signsInThroughBrowser() const override { return false; }
  bool isTestSubstitute() const override { return true; }

  const std::optional<FirebaseAuthUser>& currentUser() const { return user_; }

private:
  FirebaseAuthCredential become(FirebaseAuthUser user);

  std::optional<FirebaseAuthUser> user_;
};

}  // namespace lk
