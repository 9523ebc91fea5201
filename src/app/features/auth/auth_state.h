#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace lk {

// How far the user has signed in. No behaviour depends on the order.
enum class AuthStatus {
  loading,
  unauthenticated,
  firebaseOnly,
  needsProfile,
  totpRequired,
  totpSetupRequired,
  fullyAuthenticated,
};

inline QString authStatusName(AuthStatus status) {
  switch (status) {
    case AuthStatus::loading:
      return QStringLiteral("loading");
    case AuthStatus::unauthenticated:
      return QStringLiteral("unauthenticated");
    case AuthStatus::firebaseOnly:
      return QStringLiteral("firebaseOnly");
    case AuthStatus::needsProfile:
      return QStringLiteral("needsProfile");
    case AuthStatus::totpRequired:
      return QStringLiteral("totpRequired");
    case AuthStatus::totpSetupRequired:
      return QStringLiteral("totpSetupRequired");
    case AuthStatus::fullyAuthenticated:
      return QStringLiteral("fullyAuthenticated");
  }
  return QStringLiteral("loading");
}

// The sign-in record; every change is a new value. QML reads the status as its
// index and as its name, and the optional texts as empty text when absent.
struct AuthState {
  Q_GADGET
  Q_PROPERTY(int status READ statusIndex)
  Q_PROPERTY(QString statusName READ statusText)
  Q_PROPERTY(bool phoneVerified MEMBER phoneVerified)
  Q_PROPERTY(QString phone READ phoneText)
  Q_PROPERTY(QString email READ emailText)
  Q_PROPERTY(QString firstName READ firstNameText)
  Q_PROPERTY(QString lastName READ lastNameText)
  Q_PROPERTY(QString totpToken READ totpTokenText)
  Q_PROPERTY(QString ssoMessage READ ssoMessageText)
  Q_PROPERTY(bool ssoAwaitingOtp MEMBER ssoAwaitingOtp)

public:
  AuthStatus status = AuthStatus::loading;
  bool phoneVerified = false;
  std::optional<QString> phone;
  std::optional<QString> email;
  std::optional<QString> firstName;
  std::optional<QString> lastName;
  std::optional<QString> totpToken;
  std::optional<QString> ssoMessage;
  bool ssoAwaitingOtp = false;

  // A given field replaces the present one, an absent one keeps it. The clear
  // flags win over a given value.
  struct Changes {
    std::optional<AuthStatus> status;
    std::optional<bool> phoneVerified;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> totpToken;
    std::optional<QString> ssoMessage;
    std::optional<bool> ssoAwaitingOtp;
    bool clearTotpToken = false;
    bool clearSsoMessage = false;  // also sets ssoAwaitingOtp false
  };

  AuthState copyWith(const Changes& changes) const {
    AuthState next = *this;
    if (changes.status) next.status = *changes.status;
    if (changes.phoneVerified) next.phoneVerified = *changes.phoneVerified;
    if (changes.phone) next.phone = changes.phone;
    if (changes.email) next.email = changes.email;
    if (changes.firstName) next.firstName = changes.firstName;
    if (changes.lastName) next.lastName = changes.lastName;
    if (changes.totpToken) next.totpToken = changes.totpToken;
    if (changes.ssoMessage) next.ssoMessage = changes.ssoMessage;
    if (changes.ssoAwaitingOtp) next.ssoAwaitingOtp = *changes.ssoAwaitingOtp;
    if (changes.clearTotpToken) next.totpToken.reset();
    if (changes.clearSsoMessage) {
      next.ssoMessage.reset();
      next.ssoAwaitingOtp = false;
    }
    return next;
  }

  // Start-up: loading, nothing known.
  static AuthState initial() { return AuthState{}; }
  // After sign-out: unauthenticated, nothing known.
  static AuthState signedOut() {
    AuthState state;
    state.status = AuthStatus::unauthenticated;
    return state;
  }

  int statusIndex() const { return static_cast<int>(status); }
  QString statusText() const { return authStatusName(status); }
  QString phoneText() const { return phone.value_or(QString()); }
  QString emailText() const { return email.value_or(QString()); }
  QString firstNameText() const { return firstName.value_or(QString()); }
  QString lastNameText() const { return lastName.value_or(QString()); }
  QString totpTokenText() const { return totpToken.value_or(QString()); }
  QString ssoMessageText() const { return ssoMessage.value_or(QString()); }

  bool operator==(const AuthState&) const = default;
};

}  // namespace lk
