/*
 * Lets a test decide what the identity service answers and when. The fields are read after the
 * wait, so a test can change user, token or tokenFails while a call is held, and the released call
 * answers with the new values. Sign-ins return whatever user is set without changing it or
 * emitting userChanged; changeUser and signOut do both.
 */
#pragma once

#include <stdexcept>
#include <vector>

#include "core/identity/firebase_auth_service.h"
#include "core/utils/pending.h"

namespace lk::test {

// A cloud identity whose answers a test sets: the current user, and the token
// getIdToken gives (a value, a failure, or held until released).
class ScriptedAuthService final : public FirebaseAuthService {
public:
  std::optional<FirebaseAuthUser> user;
  std::optional<QString> token = QStringLiteral("token-1");
  bool tokenFails = false;
  bool holdToken = false;
  // The wait of the latest held getIdToken call; an earlier one is no longer reachable from here.
  std::shared_ptr<Pending<void>> held;
  // getCurrentUser waits for its own release when set; each call adds one.
  bool holdUser = false;
  std::vector<std::shared_ptr<Pending<void>>> heldUsers;
  int tokenCalls = 0;
  int userCalls = 0;

  void changeUser(std::optional<FirebaseAuthUser> next) {
    user = std::move(next);
    emit userChanged(user);
  }

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override {
    ++userCalls;
    if (holdUser) {
      auto wait = Pending<void>::create();
      // Listed before suspending, so the test can find and release each held call by itself;
      // heldUsers[0] is the earliest.
      heldUsers.push_back(wait);
      co_await *wait;
    }
    co_return std::optional<FirebaseAuthUser>(user);
  }
  QCoro::Task<std::optional<QString>> getIdToken() override {
    ++tokenCalls;
    if (holdToken) {
      held = Pending<void>::create();
      // This local copy keeps the call's own wait alive when a later call overwrites held.
      auto wait = held;
      co_await *wait;
    }
    if (tokenFails) throw std::runtime_error("token refresh failed");
    co_return std::optional<QString>(token);
  }
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString, QString) override {
    co_return FirebaseAuthCredential{user};
  }
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override { co_return FirebaseAuthCredential{user}; }
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString) override {
    co_return FirebaseAuthCredential{user};
  }
  QCoro::Task<void> updateProfile(QString, QString) override { co_return; }
  QCoro::Task<void> signOut() override {
    changeUser(std::nullopt);
    co_return;
  }
  bool signsInThroughBrowser() const override { return true; }
};

// A null name or phone leaves that field as a new FirebaseAuthUser has it.
inline FirebaseAuthUser cloudUser(const char* uid, const char* name = "Ada Lovelace", const char* phone = nullptr) {
  FirebaseAuthUser u;
  u.uid = QString::fromLatin1(uid);
  if (name) u.displayName = QString::fromLatin1(name);
  if (phone) u.phoneNumber = QString::fromLatin1(phone);
  return u;
}

}  // namespace lk::test
