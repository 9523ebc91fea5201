/*
 * Checks the sign-in record's fixed start values, its copy-with-changes rule and the plain values
 * QML reads. The copy cases start from one fully filled record and compare whole records, so a
 * field that changes by mistake fails as surely as one that fails to change.
 */
#include "features/auth/auth_state.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

// Gives every field a value other than its default, so a copy that drops one cannot pass
// unnoticed.
AuthState filled() {
  AuthState s;
  s.status = AuthStatus::totpRequired;
  s.phoneVerified = true;
  s.phone = QStringLiteral("+15550001");
  s.email = QStringLiteral("a@b.c");
  s.firstName = QStringLiteral("Ada");
  s.lastName = QStringLiteral("Lovelace");
  s.totpToken = QStringLiteral("totp");
  s.ssoMessage = QStringLiteral("ask your admin");
  s.ssoAwaitingOtp = true;
  return s;
}

TEST(AuthState, FixedStatesHoldNothing) {
  const AuthState initial = AuthState::initial();
  EXPECT_EQ(initial.status, AuthStatus::loading);
  EXPECT_EQ(initial, AuthState{});
  AuthState expected;
  expected.status = AuthStatus::unauthenticated;
  EXPECT_EQ(AuthState::signedOut(), expected);
  EXPECT_FALSE(AuthState::signedOut().phoneVerified || AuthState::signedOut().ssoAwaitingOtp);
  // QML reads the status as this number, so inserting or reordering enumerators changes what it
  // sees.
  EXPECT_EQ(static_cast<int>(AuthStatus::fullyAuthenticated), 6);
}

TEST(AuthState, CopyWithReplacesGivenFieldsAndTheClearFlagsWin) {
  const AuthState base = filled();
  struct Case {
    const char* name;
    AuthState::Changes changes;
    // Edits a copy of the base record into the expected result, so each case names just the fields
    // that differ.
    std::function<void(AuthState&)> expect;
  };
  const std::vector<Case> cases = {
      {"nothing given keeps all", {}, [](AuthState&) {}},
      {"given fields replace",
       {.status = AuthStatus::fullyAuthenticated, .email = QString("x@y.z"), .lastName = QString("")},
       [](AuthState& s) {
         s.status = AuthStatus::fullyAuthenticated;
         s.email = QStringLiteral("x@y.z");
         // An empty text is still a given value: it replaces "Lovelace", where an absent optional
         // would keep it.
         s.lastName = QString("");
       }},
      {"clear token wins over a given token",
       {.totpToken = QString("new"), .clearTotpToken = true},
       [](AuthState& s) { s.totpToken.reset(); }},
      {"clear message also ends the awaited code",
       {.ssoMessage = QString("other"), .ssoAwaitingOtp = true, .clearSsoMessage = true},
       [](AuthState& s) {
         s.ssoMessage.reset();
         s.ssoAwaitingOtp = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthState expected = base;
    c.expect(expected);
    EXPECT_EQ(base.copyWith(c.changes), expected);
  }
}

TEST(AuthState, QmlSeesNamesAndEmptyTextForAbsentFields) {
  const AuthState s = filled();
  EXPECT_EQ(s.statusText(), QStringLiteral("totpRequired"));
  // Counting from loading as 0, totpRequired is 4.
  EXPECT_EQ(s.statusIndex(), 4);
  EXPECT_EQ(AuthState{}.emailText(), QString());
  EXPECT_EQ(s.emailText(), QStringLiteral("a@b.c"));
}

}  // namespace
}  // namespace lk
