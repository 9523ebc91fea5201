/*
 * Checks the redirect rules as a table of state, path and expected target, followed by tests for
 * inputs that need more than one call or a special switch. The helpers signedIn(), plain() and
 * withRecovery() build the inputs, and globalRedirect() is called directly, so no router is
 * involved and each result is a single step, not the place where a chain of redirects would end.
 * The rows matter most where two rules apply to one path, because they pin down which rule comes
 * first.
 */
#include "app/router/redirects.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

// The phone counts as verified unless a case says otherwise, since an unverified phone would send
// most signed-in states to "/verify-phone" before their own rule is reached.
AuthState signedIn(AuthStatus status, bool phoneVerified = true) {
  AuthState state;
  state.status = status;
  state.phoneVerified = phoneVerified;
  return state;
}

// The NAS "nas-1" is active; the dashboard may show another one.
RedirectInputs withRecovery(AuthState auth, const char* selected = "") {
  RedirectInputs inputs;
  inputs.auth = std::move(auth);
  inputs.recovery = true;
  // The default "" means that the dashboard has no selection, and then the recovering NAS counts
  // as in view.
  inputs.selectedNasId = QString::fromLatin1(selected);
  inputs.profileDeviceId = QStringLiteral("nas-1");
  return inputs;
}

// Leaves recovery off and takeHandoffStep empty, so only the sign-in state and the path decide.
RedirectInputs plain(AuthState auth) {
  RedirectInputs inputs;
  inputs.auth = std::move(auth);
  inputs.profileDeviceId = QStringLiteral("nas-1");
  return inputs;
}

// The name serves both as the failure message and, with its punctuation replaced, as the name of
// the generated test.
struct RedirectCase {
  const char* name;
  RedirectInputs inputs;
  const char* path;
  const char* expected;  // nullptr: allowed
};

class GlobalRedirectTable : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(GlobalRedirectTable, SendsThePathWhereTheStateAllows) {
  const RedirectCase& c = GetParam();
  const std::optional<QString> target = globalRedirect(c.inputs, QString::fromLatin1(c.path));
  // A null expectation must not reach QString::fromLatin1, which would turn it into a null string
  // and not into the none that means "allowed".
  if (c.expected) {
    EXPECT_EQ(target, QString::fromLatin1(c.expected)) << c.name;
  } else {
    EXPECT_EQ(target, std::nullopt) << c.name << " went to " << target.value_or(QString()).toStdString();
  }
}

// States shared by the rows and the tests below. The two built by signedIn() have a verified
// phone, so they get past the phone check to the rule for their status.
const AuthState kLoading = AuthState::initial();
const AuthState kSignedOut = AuthState::signedOut();
const AuthState kFull = signedIn(AuthStatus::fullyAuthenticated);
const AuthState kCloudOnly = signedIn(AuthStatus::firebaseOnly);

// Several rows come in pairs that show the order of the rules. While loading, "/s/x" is let
// through by the sign-in step, but under recovery the same path goes to "/recovery", because that
// check runs first. Local files precede both and stay open in each state. "/backups/5" goes to
// "/login", "/discovery" or "/settings" depending on how far sign-in has come. At "/recovery"
// without a recovery even a signed-out user goes to "/" first, as that answer is given before the
// sign-in state is looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobalRedirectTable,
    ::testing::Values(
        RedirectCase{"loading files", plain(kLoading), "/files", "/splash"},
        RedirectCase{"loading splash", plain(kLoading), "/splash", nullptr},
        RedirectCase{"loading unknown", plain(kLoading), "/no-such-page", "/splash"},
        RedirectCase{"loading share link", plain(kLoading), "/s/x", nullptr},
        RedirectCase{"loading local viewer", plain(kLoading), "/media/viewer/local:ab12", nullptr},
        RedirectCase{"loading local open", plain(kLoading), "/open/local/t1", nullptr},
        RedirectCase{"loading upper-case local", plain(kLoading), "/media/viewer/local:AB12", "/splash"},
        RedirectCase{"loading local with a tail", plain(kLoading), "/media/pdf/local:ab12/x", "/splash"},
        RedirectCase{"signed out files", plain(kSignedOut), "/files", "/login"},
        RedirectCase{"signed out otp", plain(kSignedOut), "/otp", nullptr},
        RedirectCase{"signed out profile completion", plain(kSignedOut), "/profile-completion", nullptr},
        RedirectCase{"signed out backups", plain(kSignedOut), "/backups/5", "/login"},
        RedirectCase{"cloud-only unverified", plain(signedIn(AuthStatus::firebaseOnly, false)), "/", "/verify-phone"},
        RedirectCase{"signed in unverified", plain(signedIn(AuthStatus::fullyAuthenticated, false)), "/files",
                     "/verify-phone"},
        RedirectCase{"unverified otp", plain(signedIn(AuthStatus::needsProfile, false)), "/otp", nullptr},
        RedirectCase{"cloud-only home", plain(kCloudOnly), "/", "/discovery"},
        RedirectCase{"cloud-only deletion", plain(kCloudOnly), "/settings/profile/delete-account", nullptr},
        RedirectCase{"cloud-only set-up", plain(kCloudOnly), "/setup/pi", nullptr},
        RedirectCase{"cloud-only backups", plain(kCloudOnly), "/backups/5", "/discovery"},
        RedirectCase{"needs profile", plain(signedIn(AuthStatus::needsProfile)), "/", "/profile-completion"},
        RedirectCase{"totp required", plain(signedIn(AuthStatus::totpRequired)), "/totp-setup", "/totp-verify"},
        RedirectCase{"totp set-up", plain(signedIn(AuthStatus::totpSetupRequired)), "/totp-verify", "/totp-setup"},
        RedirectCase{"signed in login", plain(kFull), "/login", "/"},
        RedirectCase{"signed in splash", plain(kFull), "/splash", "/"},
        RedirectCase{"signed in totp verify", plain(kFull), "/totp-verify", "/"},
        RedirectCase{"signed in totp set-up", plain(kFull), "/totp-setup", nullptr},
        RedirectCase{"signed in backup page", plain(kFull), "/backups/5", "/settings"},
        RedirectCase{"signed in backups", plain(kFull), "/backups", "/settings"},
        RedirectCase{"signed in offline", plain(kFull), "/offline", "/settings"},
        RedirectCase{"signed in retention", plain(kFull), "/settings/offline-retention", nullptr},
        RedirectCase{"signed in sync pairs", plain(kFull), "/settings/sync/pairs", nullptr},
        RedirectCase{"recovery share link", withRecovery(kFull), "/s/x", "/recovery"},
        RedirectCase{"recovery while loading", withRecovery(kLoading), "/splash", "/recovery"},
        RedirectCase{"recovery local viewer", withRecovery(kFull), "/media/viewer/local:ab12", nullptr},
        RedirectCase{"recovery local open", withRecovery(kFull), "/open/local/t1", nullptr},
        RedirectCase{"recovery at recovery", withRecovery(kFull), "/recovery", nullptr},
        RedirectCase{"recovery, its NAS selected", withRecovery(kFull, "nas-1"), "/files", "/recovery"},
        RedirectCase{"recovery, another NAS selected", withRecovery(kFull, "nas-2"), "/files", nullptr},
        RedirectCase{"recovery elsewhere, at recovery", withRecovery(kFull, "nas-2"), "/recovery", nullptr},
        RedirectCase{"no recovery at recovery", plain(kFull), "/recovery", "/"},
        RedirectCase{"no recovery at recovery, signed out", plain(kSignedOut), "/recovery", "/"}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here and needs unique names.
      // "recovery, its NAS selected" becomes "recovery__its_NAS_selected", so two rows whose names
      // differ only in punctuation would clash.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(GlobalRedirect, AnAcknowledgedRecoveryOrNoProfileDecidesWhetherTheNasIsInView) {
  RedirectInputs acknowledged = withRecovery(kFull);
  // Acknowledging stops the forced move but the NAS still reports recovery, so "/files" is open
  // and "/recovery" may still be visited.
  acknowledged.acknowledged = true;
  EXPECT_EQ(globalRedirect(acknowledged, QStringLiteral("/files")), std::nullopt);
  EXPECT_EQ(globalRedirect(acknowledged, QStringLiteral("/recovery")), std::nullopt);

  // Without a profile the active NAS is in view whatever the dashboard shows.
  RedirectInputs noProfile = withRecovery(kFull, "nas-2");
  // With the profile "nas-1" the selection "nas-2" would hide the recovery; removing the profile
  // leaves nothing to compare the selection with.
  noProfile.profileDeviceId.reset();
  EXPECT_EQ(globalRedirect(noProfile, QStringLiteral("/files")), QStringLiteral("/recovery"));
}

TEST(GlobalRedirect, ALocalFileScreenHoldingTheStackBypassesEveryStep) {
  // Both the recovery and the signed-out state would redirect "/files", so none as the answer
  // shows that the flag is looked at before either of them.
  RedirectInputs inputs = withRecovery(kSignedOut);
  inputs.localFileHoldsStack = true;
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/files")), std::nullopt);
}

// The switch affects only paths that begin with "/backups": "/offline" shares the same condition
// but still goes to "/settings". It does not replace signing in either, since the sign-in step has
// answered before the switch is read.
TEST(GlobalRedirect, TheBackupSwitchOpensOnlyTheBackupLocationsAfterSignIn) {
  RedirectInputs open = plain(kFull);
  open.backupRoutesOpen = true;
  EXPECT_EQ(globalRedirect(open, QStringLiteral("/backups/new/destination")), std::nullopt);
  EXPECT_EQ(globalRedirect(open, QStringLiteral("/backups")), std::nullopt);
  EXPECT_EQ(globalRedirect(open, QStringLiteral("/offline")), QStringLiteral("/settings"));
  RedirectInputs signedOut = plain(kSignedOut);
  signedOut.backupRoutesOpen = true;
  EXPECT_EQ(globalRedirect(signedOut, QStringLiteral("/backups")), QStringLiteral("/login"));
}

// The counterpart of the table row "signed in sync pairs", which passes because desktopPlatform is
// true by default.
TEST(GlobalRedirect, SyncPagesOnlyOnADesktopPlatform) {
  RedirectInputs inputs = plain(kFull);
  inputs.desktopPlatform = false;
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/settings/sync")), QStringLiteral("/settings"));
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/settings/sync/pairs")), QStringLiteral("/settings"));
}

// Counts the calls as well as the targets, because asking for the step uses it up and a call at
// the wrong moment would lose it.
TEST(GlobalRedirect, APendingHandOffStepFiresOnceWhenFullySignedIn) {
  std::optional<QString> hint = QStringLiteral("deleteAccount");
  int taken = 0;
  RedirectInputs inputs = plain(kCloudOnly);
  inputs.takeHandoffStep = [&] {
    ++taken;
    // Returns the step and empties it in one go, as takeHandoffStep is required to do.
    return std::exchange(hint, std::nullopt);
  };
  // Not signed in to a NAS yet: the hint stays.
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/discovery")), std::nullopt);
  EXPECT_EQ(taken, 0);

  inputs.auth = kFull;
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/files")), QStringLiteral("/settings/profile/delete-account"));
  // The second call finds no step left and allows the page. If the step were still there, the page
  // would redirect to itself.
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/settings/profile/delete-account")), std::nullopt);

  hint = QStringLiteral("e2eeRecovery");
  EXPECT_EQ(globalRedirect(inputs, QStringLiteral("/")), QStringLiteral("/settings/encryption/phone-recovery"));
  // One call each for "/files", the deletion page and "/"; the run on "/discovery" made none.
  EXPECT_EQ(taken, 3);
}

}  // namespace
}  // namespace lk
