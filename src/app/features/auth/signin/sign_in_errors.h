#pragma once

#include <QString>

#include "core/http/recoverable_error.h"

namespace lk {

// The browser could not be opened, or another failure of a sign-in hand-off.
class SignInError : public RecoverableError {
public:
  using RecoverableError::RecoverableError;
};

// Nobody completed the hand-off in time.
class SignInTimeout : public RecoverableError {
public:
  using RecoverableError::RecoverableError;
};

// The web login page does not answer: the browser is not sent to a page that cannot load.
class SignInPageUnreachable : public SignInError {
public:
  static constexpr char kText[] = "Can't reach the Larkspen sign-in service. Check your connection and try again.";
  SignInPageUnreachable() : SignInError(QString::fromUtf8(kText)) {}
};

// A newer browser hand-off replaced this one.
class BrowserSignInRestarted : public RecoverableError {
public:
  BrowserSignInRestarted() : RecoverableError(QStringLiteral("The browser sign-in was started again")) {}
};

// The phone re-confirmation came back for another account (or for no expected one).
class PhoneReauthException : public RecoverableError {
public:
  static constexpr char kText[] =
      "That phone belongs to a different Larkspen account. Use the phone number on this account.";
  PhoneReauthException() : RecoverableError(QString::fromUtf8(kText)) {}
};

inline constexpr char kBrowserOpenFailed[] = "Could not open the browser for sign-in";

}  // namespace lk
