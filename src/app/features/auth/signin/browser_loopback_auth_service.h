#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/identity/firebase_auth_service.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "core/utils/shell/web_services.h"

namespace lk {

class HttpClient;
class SecureStorage;

// The token endpoint's answer to a refresh.
struct IdTokenAnswer {
  std::optional<QString> idToken;
  // When the token is renewed: 5 minutes before `expires_in` (3600 when absent or
  // unreadable), at least 60 s.
  qint64 renewAfterSecs = 0;
  std::optional<QString> refreshToken;
};
// A lifetime beyond this is taken as this.
inline constexpr qint64 kMaxTokenSeconds = 366 * 24 * 3600;
// Throws JsonFormatError when the body is no JSON object or a member has another type.
IdTokenAnswer readIdTokenAnswer(const QByteArray& body);

// The desktop's cloud identity: the web login in the default browser hands the
// session back to a loopback callback; the session (refresh token, the web API key
// the login sends, the user) is kept in secure storage, the short-lived ID token is
// renewed at the identity provider's token endpoint when read, and the session is
// restored at start.
class BrowserLoopbackAuthService final : public FirebaseAuthService {
  Q_OBJECT
public:
  static constexpr char kRefreshTokenKey[] = "fb_refresh_token";
  static constexpr char kApiKeyKey[] = "fb_api_key";
  static constexpr char kUserKey[] = "fb_user";
  static constexpr qint64 kBrowserWaitMs = 600'000;
  // The first ID token, from the hand-off, is taken to live this long.
  static constexpr qint64 kFirstTokenSeconds = 3300;
  static constexpr char kTimedOut[] = "Browser sign-in timed out";
  static constexpr char kCustomTokenUnsupported[] = "Custom-token sign-in is not used on desktop";
  static constexpr char kUseBrowser[] = "Use signInWithBrowser on desktop";
  static constexpr char kPhoneReauthPurpose[] = "phone-reauth";

  struct Options {
    // The web login page; its origin is the only one the callback allows.
    QUrl webLoginBase;
    // Bases of the identity provider's token (/v1/token) and account
    // (/v1/accounts:update) endpoints.
    QUrl tokenBase;
    QUrl accountBase;
    UrlOpener openUrl;
    qint64 browserWaitMs = kBrowserWaitMs;
    // Ask the web login page first, and open the browser only when it answers (the
    // application does; tests of other steps give pages that do not exist).
    bool checkPageFirst = false;
  };
  // How long the web login page has to answer that check.
  static constexpr qint64 kPageCheckMs = 5000;

  // The storage, the client and the timers must outlive the service.
  BrowserLoopbackAuthService(Options options, SecureStorage& storage, std::shared_ptr<HttpClient> http,
                             TimerSource& timers, QObject* parent = nullptr);
  ~BrowserLoopbackAuthService() override;

  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override;
  QCoro::Task<std::optional<QString>> getIdToken() override;
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString email, QString password) override;
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override;
  QCoro::Task<FirebaseAuthCredential> signInWithBrowser() override;
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString customToken) override;
  QCoro::Task<void> reauthenticateWithBrowserPhone(QString uid) override;
  QCoro::Task<void> updateProfile(QString displayName, QString email) override;
  QCoro::Task<void> signOut() override;
  bool signsInThroughBrowser() const override { return true; }
  // Any answer below 500 from the web login page in time (always, without the check).
  QCoro::Task<bool> signInPageReachable() override;

  // When the held ID token is renewed on its next read (tests).
  const QDateTime& idTokenExpiry() const { return expiry_; }

private:
  QCoro::Task<QJsonObject> browserHandoff(QString purpose);
  QCoro::Task<FirebaseAuthCredential> acceptSession(QJsonObject payload);
  QCoro::Task<void> persistUser(FirebaseAuthUser user);
  QCoro::Task<void> runRestore(std::shared_ptr<Pending<std::optional<FirebaseAuthUser>>> result);
  QCoro::Task<std::optional<FirebaseAuthUser>> restoreSession();
  QCoro::Task<void> pushProfile(QString displayName, QString email);

  Options options_;
  SecureStorage& storage_;
  std::shared_ptr<HttpClient> http_;
  TimerSource& timers_;
  std::optional<FirebaseAuthUser> user_;
  std::optional<QString> idToken_;
  QDateTime expiry_;
  std::shared_ptr<Pending<std::optional<FirebaseAuthUser>>> restore_;
  int signOutGeneration_ = 0;
  std::shared_ptr<Pending<QJsonObject>> handoff_;
  TaskScope scope_;
};

}  // namespace lk
