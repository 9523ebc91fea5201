#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/unsupported_operation.h"

namespace lk {

// The signed-in cloud user; a change of any field is a new value.
struct FirebaseAuthUser {
  std::optional<QString> email;
  std::optional<QString> phoneNumber;  // international form, leading plus sign
  std::optional<QString> displayName;
  std::optional<QString> photoUrl;
  std::optional<QString> uid;
  bool operator==(const FirebaseAuthUser&) const = default;
};

// The result of an interactive sign-in.
struct FirebaseAuthCredential {
  std::optional<FirebaseAuthUser> user;
};

// The one view of the user's cloud identity. userChanged is the broadcast stream of
// user changes: it fires after every sign-in, profile update and sign-out; a change
// nobody listens to is lost.
class FirebaseAuthService : public QObject {
  Q_OBJECT
public:
  static constexpr char kBrowserSignInUnsupported[] = "Browser sign-in is only available on desktop";
  static constexpr char kPhoneReauthUnsupported[] = "Phone re-confirmation is not available here";

  using QObject::QObject;
  ~FirebaseAuthService() override = default;

  // None: nobody is signed in.
  virtual QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() = 0;
  // A token valid for bearer use at the NAS and the cloud service; may refresh first.
  virtual QCoro::Task<std::optional<QString>> getIdToken() = 0;
  virtual QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString email, QString password) = 0;
  virtual QCoro::Task<FirebaseAuthCredential> signInWithGoogle() = 0;
  virtual QCoro::Task<FirebaseAuthCredential> signInWithBrowser();
  virtual QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString customToken) = 0;
  // uid: empty text when there is no user.
  virtual QCoro::Task<void> reauthenticateWithBrowserPhone(QString uid);
  // Whether the page the browser sign-in opens answers now (true where none is opened).
  virtual QCoro::Task<bool> signInPageReachable();
  virtual QCoro::Task<void> updateProfile(QString displayName, QString email) = 0;
  virtual QCoro::Task<void> signOut() = 0;
  // True when interactive sign-in runs in the system browser.
  virtual bool signsInThroughBrowser() const = 0;
  // The inert substitute of a test run.
  virtual bool isTestSubstitute() const { return false; }

signals:
  void userChanged(const std::optional<lk::FirebaseAuthUser>& user);
  // The browser handed a sign-in back (before it is accepted): the window comes forward.
  void handedBack();
};

// Whether the test substitute is asked for (a test run).
bool mockFirebaseRequested();

}  // namespace lk
