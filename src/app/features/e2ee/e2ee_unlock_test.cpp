// The unlock dialog's and the phone recovery panel's models over the fake NAS and
// cloud: every text they promise, the locking after the panel went, and a full
// phone recovery from a second client.

#include <gtest/gtest.h>

#include <QVariantMap>

#include "core/api/api_exception.h"
#include "core/api/cloud_api_client.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_phone_recovery_panel.h"
#include "features/e2ee/e2ee_session_test_fixture.h"
#include "features/e2ee/e2ee_unlock_dialog.h"
#include "features/e2ee/e2ee_unlock_prompt.h"
#include "features/e2ee/recovery_phrase.h"

namespace lk::e2ee_test {
namespace {

// Both texts are written out in full here, so a change of wording in the code under test shows up
// as a failure.
constexpr const char* kWrong = "That passphrase is incorrect. Try again, or use your recovery phrase.";
constexpr const char* kMismatch =
    "This recovery phrase does not match any of your existing encrypted folders. Saving a new passphrase now could "
    "permanently destroy your encrypted files. Double-check the phrase, or skip for now.";
// Faults on the fake cloud are set by this route pattern, with {id} left as it stands, not by one
// device's path.
constexpr const char* kCloudHalfRoute = "/v1/e2ee-recovery/{id}";

// The cloud identity of the panel: the browser's phone confirmation answers for this
// account or for another one.
class PanelIdentity final : public FirebaseAuthService {
public:
  std::optional<FirebaseAuthUser> user;
  std::optional<QString> token;
  bool browser = true;
  // Makes the confirmation fail even when the uid asked for is the right one.
  bool otherAccount = false;
  int reauths = 0;

  // std::optional(user) copies the member with its own type; deduction from an optional does not
  // nest a second one.
  QCoro::Task<std::optional<FirebaseAuthUser>> getCurrentUser() override { co_return std::optional(user); }
  QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::optional(token); }
  QCoro::Task<FirebaseAuthCredential> signInWithEmailAndPassword(QString, QString) override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithGoogle() override { co_return {}; }
  QCoro::Task<FirebaseAuthCredential> signInWithCustomToken(QString) override { co_return {}; }
  // Succeeds only for the uid of the current user. With no user at all it throws the same
  // exception as for another account.
  QCoro::Task<void> reauthenticateWithBrowserPhone(QString uid) override {
    ++reauths;
    if (otherAccount || !user || uid != user->uid) throw PhoneReauthException();
    co_return;
  }
  QCoro::Task<void> updateProfile(QString, QString) override { co_return; }
  QCoro::Task<void> signOut() override { co_return; }
  // Decides the panel's mode: true gives "browser", false gives "code" with texted codes.
  bool signsInThroughBrowser() const override { return browser; }
};

// Texted codes: "123456" confirms.
class PanelOtp final : public PhoneOtpClient {
public:
  // Counts the requests that reach this client, so a test can show that the panel stopped one
  // before it was made.
  int sent = 0;
  QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString>) override {
    ++sent;
    OtpRequest request{.requestId = QStringLiteral("r1"), .last2 = QStringLiteral("23"), .purpose = purpose};
    co_return request;
  }
  // The comparison is exact and trims nothing, so a padded code gets through only if the panel
  // strips it first.
  QCoro::Task<void> confirmCode(OtpRequest, QString code) override {
    if (code != QLatin1String("123456")) throw PhoneOtpException(QStringLiteral("OTP_INVALID"));
    co_return;
  }
};

// The models report through signals, which the helpers below collect in results_, options_ and
// completions_. Those members are shared by all the models a test makes, so a test that waits for
// a second answer has to clear the first one.
class E2eeUnlockTest : public E2eeFixture {
public:
  // The lambdas capture the fixture, and the connections end with the model. Tests keep the model
  // in a local, so it goes before the fixture does.
  std::unique_ptr<E2eeUnlockDialogModel> dialog(E2eeClient& client) {
    auto model = std::make_unique<E2eeUnlockDialogModel>(client.module().unlockDeps());
    QObject::connect(model.get(), &E2eeUnlockDialogModel::finished, [this](const QString& r) { results_ << r; });
    QObject::connect(model.get(), &E2eeUnlockDialogModel::forgotOptionsReady,
                     [this](const QVariantList& o) { options_ = o; });
    return model;
  }
  // Relies on a model being busy by the time its call returns. A call refused at once never gets
  // busy, and its result can be read without waiting.
  bool settled(const E2eeUnlockDialogModel& m) {
    return test::waitUntil([&] { return !m.busy(); });
  }

  // A NAS with encryption set up by client A, phone recovery on, and A locked.
  E2eePendingSetup setUpWithPhone() {
    E2eePendingSetup pending = run(a_->session().prepareSetup(QStringLiteral("correct horse")));
    EXPECT_EQ(run(a_->session().commitSetup(pending, true)), std::nullopt);
    // Locking comes after the commit, so the key has to be recovered again. The returned setup
    // still holds it for tests to compare with.
    a_->session().lock();
    return pending;
  }
  // An encrypted top-level folder whose key is wrapped under `master`.
  void encryptedFolder(const QByteArray& master) {
    // Two layers: the name is sealed under the folder's own random key, and only that key is
    // wrapped under the master key. A wrong master key therefore fails at the wrapped folder key.
    const QByteArray folderKey = generateRandomKey();
    const std::string wrapped = e2ee_base64::encode(wrapKey(folderKey, master)).toStdString();
    const std::string sealed = sealName(QStringLiteral("Vault"), folderKey).toStdString();
    fk::putEntry(nas_, {.id = "vault",
                        .name = sealed,
                        .parentId = fk::kDefaultRootId,
                        .isDir = true,
                        .storageKind = "e2ee",
                        .e2eeMeta = fk::e2eeMetaText("wrapped_folder_key", wrapped, sealed)});
  }
  // Passes every check of a phrase's form, since it is made from a real random key, but that key
  // opens nothing on this NAS.
  static QString phraseOfAnotherKey() { return mnemonicFromKey(generateRandomKey()); }
  // The lock is held while change runs, so change must not call nasEscrowId() or withNas() again,
  // which take the same lock.
  void withNas(const std::function<void(fk::E2eeNasState&)>& change) {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    change(st);
  }
  // The client's own dependencies stay in place except for the identity, the texted codes and the
  // human check, so a recovery works on the client's real session. A null phone makes an account
  // without a number.
  std::unique_ptr<E2eePhoneRecoveryPanelModel> panel(E2eeClient& client, const char* phone = "+15555550123") {
    E2eePhoneRecoveryDeps deps = client.module().phoneRecoveryDeps();
    deps.identity = [this]() -> std::shared_ptr<FirebaseAuthService> { return identity_; };
    deps.phoneOtp = [this]() -> PhoneOtpClient* { return &otp_; };
    // Read once per panel: a test sets humanCheck_ before it calls panel().
    deps.humanCheckRequired = humanCheck_;
    // User and token are set anew for each panel, which undoes what an earlier case did to them. A
    // test that wants them different must change them after this call.
    identity_->user = test::cloudUser(uid_.c_str(), "Ada", phone);
    identity_->token = QString::fromStdString(cloud_.issueIdToken(uid_));
    auto model = std::make_unique<E2eePhoneRecoveryPanelModel>(std::move(deps));
    QObject::connect(model.get(), &E2eePhoneRecoveryPanelModel::completed, [this] { ++completions_; });
    test::drainEvents();  // the user is read as the panel starts
    return model;
  }
  bool settled(const E2eePhoneRecoveryPanelModel& m) {
    return test::waitUntil([&] { return !m.busy(); });
  }
  // The id as the base64 text the NAS stores, or nullopt when it holds no recovery record.
  std::optional<std::string> nasEscrowId() {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    if (!st.recovery) return std::nullopt;
    return (*st.recovery)["escrow_id"].get<std::string>();
  }
  // One id for each stored half, so comparing with a list of one also shows that no second half
  // was left behind.
  std::vector<std::string> cloudEscrowIds() {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    std::vector<std::string> ids;
    for (const auto& [device, entry] : st.recoveryHalves)
      ids.push_back(entry.at("half").at("escrow_id").get<std::string>());
    return ids;
  }

  QStringList results_;
  QVariantList options_;
  // Every panel gets this same object, so a change made here also reaches a panel that is already
  // open.
  std::shared_ptr<PanelIdentity> identity_ = std::make_shared<PanelIdentity>();
  PanelOtp otp_;
  bool humanCheck_ = false;
  int completions_ = 0;
};

// The text goes by the kind of failure. Only the format error shows its own message; "slow" and
// "boom" must not appear, as the first is mapped by its code and the second falls through to the
// general text.
TEST(E2eeFriendlyErrorTest, MapsEachFailureByItsTable) {
  struct Case {
    std::exception_ptr error;
    QString text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(E2eeWrongPassphraseException()), QString::fromUtf8(kWrong)},
      {std::make_exception_ptr(E2eeNotSetUpException()), QStringLiteral("Encryption has not been set up yet.")},
      {std::make_exception_ptr(E2eeLockedException()),
       QStringLiteral("Your encrypted files are locked. Enter your passphrase to continue.")},
      {std::make_exception_ptr(E2eeRecoveryMismatchException()), QString::fromUtf8(kMismatch)},
      {std::make_exception_ptr(E2eeFormatException(QStringLiteral("Word 3 isn't a recovery word."))),
       QStringLiteral("Word 3 isn't a recovery word.")},
      {std::make_exception_ptr(ApiException(QStringLiteral("RATE_LIMIT_E2EE_RECOVERY"), QStringLiteral("slow"))),
       QStringLiteral("Too many recovery attempts. Please wait a while and try again.")},
      {std::make_exception_ptr(std::runtime_error("boom")),
       QStringLiteral("Something went wrong. Check your connection and try again.")},
  };
  for (const Case& c : cases) EXPECT_EQ(e2eeFriendlyError(c.error), c.text) << c.text.toStdString();
}

// A missing status stands for a check that failed, and must not read as "not turned on". The phone
// stays listed in all three cases, only disabled, while the phrase is offered whatever the status.
TEST(E2eeForgotOptionsTest, ThePhoneIsOfferedOnlyWhileRecoveryIsOn) {
  struct Case {
    std::optional<RecoveryStatus> status;
    bool enabled;
    const char* subtitle;
  };
  const Case cases[] = {
      {RecoveryStatus{.enabled = true}, true, "Confirm a code sent to your phone number."},
      {RecoveryStatus{.enabled = false}, false, "Not turned on for this NAS"},
      {std::nullopt, false, "Could not check right now"},
  };
  for (const Case& c : cases) {
    const QVariantList options = e2eeForgotOptions(c.status);
    ASSERT_EQ(options.size(), 2);
    const QVariantMap phrase = options[0].toMap();
    const QVariantMap phone = options[1].toMap();
    EXPECT_EQ(phrase["title"].toString(), QStringLiteral("Use my recovery phrase"));
    EXPECT_EQ(phrase["subtitle"].toString(), QStringLiteral("Type the 24 words you saved when you set this up."));
    EXPECT_TRUE(phrase["enabled"].toBool());
    EXPECT_EQ(phone["title"].toString(), QStringLiteral("Use my phone"));
    EXPECT_EQ(phone["enabled"].toBool(), c.enabled) << c.subtitle;
    EXPECT_EQ(phone["subtitle"].toString(), QString::fromUtf8(c.subtitle));
  }
}

// The 15-byte and 17-byte ids agree with the real one over their common part, so a comparison that
// skipped the length would accept them.
TEST(E2eeEscrowIdTest, ComparesLengthThenEveryByte) {
  const QByteArray id(16, 'a');
  EXPECT_TRUE(sameEscrowId(id, id));
  EXPECT_FALSE(sameEscrowId(id, id.left(15)));
  EXPECT_FALSE(sameEscrowId(id, id + 'a'));
  QByteArray last = id;
  // Only the last of the 16 bytes differs, which catches a loop that ends too early.
  last[15] = 'b';
  EXPECT_FALSE(sameEscrowId(id, last));
  EXPECT_FALSE(sameEscrowId(id, QByteArray()));
}

TEST_F(E2eeUnlockTest, PassphraseUnlockAndItsFailures) {
  // No key record: the not-set-up text and flag, on both unlock panels.
  auto first = dialog(*a_);
  first->unlockWithPassphrase(QStringLiteral("whatever1"));
  ASSERT_TRUE(settled(*first));
  EXPECT_EQ(first->error(), QString::fromUtf8(E2eeUnlockDialogModel::kNotSetUp));
  EXPECT_TRUE(first->notSetUp());
  first->forgotPassphrase();
  // The options arrive by signal after the recovery status has been read, so the choice has to
  // wait for them.
  ASSERT_TRUE(test::waitUntil([&] { return !options_.isEmpty(); }));
  first->chooseForgot(QStringLiteral("recoveryPhrase"));
  EXPECT_EQ(first->mode(), QStringLiteral("recoveryPhrase"));
  EXPECT_TRUE(first->error().isEmpty()) << "a choice clears the error";
  // The phrase is well formed, so the failure comes from the missing key record and not from the
  // check of its words.
  first->unlockWithRecoveryPhrase(phraseOfAnotherKey());
  ASSERT_TRUE(settled(*first));
  EXPECT_EQ(first->error(), QString::fromUtf8(E2eeUnlockDialogModel::kNotSetUp));
  EXPECT_TRUE(first->notSetUp());

  setUp();
  // Setting up leaves the session unlocked; without this lock a wrong passphrase would not be
  // tried against a closed session.
  a_->session().lock();
  auto d = dialog(*a_);
  d->unlockWithPassphrase(QStringLiteral("wrong horse"));
  // Checked before any event runs: busy must be set inside the call itself, or settled() would
  // return at once with the old state.
  EXPECT_TRUE(d->busy());
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(d->error(), QString::fromUtf8(kWrong));
  EXPECT_FALSE(d->notSetUp());
  EXPECT_EQ(d->mode(), QStringLiteral("passphrase"));
  d->edited();
  EXPECT_TRUE(d->error().isEmpty()) << "typing clears the error";
  d->unlockWithPassphrase(QStringLiteral("correct horse"));
  // Success is awaited through the finished signal, as that is what closes the dialog for its
  // caller.
  ASSERT_TRUE(test::waitUntil([&] { return !results_.isEmpty(); }));
  EXPECT_EQ(results_, QStringList{QStringLiteral("unlocked")});
  EXPECT_TRUE(a_->session().unlocked());
}

// Takes the first words of a phrase and can capitalise the first letter. Asking for 23 of 24
// breaks the count; all 24 with a capital keep the count right but make word 1 unknown, because
// the lookup is case-sensitive. Capitalising needs at least one non-empty word.
static QString phraseOf(const QString& phrase, int words, bool capitalise) {
  QStringList list = phrase.split(u' ').mid(0, words);
  if (capitalise) list[0][0] = list[0][0].toUpper();
  return list.join(u' ');
}

TEST_F(E2eeUnlockTest, RecoveryPhraseRefusalsAndTheOffer) {
  const E2eePendingSetup pending = setUp();
  a_->session().lock();
  struct Case {
    QString phrase;
    QString error;
  };
  const Case cases[] = {
      {phraseOf(pending.recoveryPhrase, 23, false), QStringLiteral("Recovery phrase must be exactly 24 words, got 23")},
      {phraseOf(pending.recoveryPhrase, 24, true), QStringLiteral("Word 1 isn't a recovery word. Check its spelling.")},
  };
  auto d = dialog(*a_);
  d->forgotPassphrase();
  ASSERT_TRUE(test::waitUntil([&] { return !options_.isEmpty(); }));
  d->chooseForgot(QStringLiteral("recoveryPhrase"));
  // One dialog serves both cases: a refused phrase leaves it on the same page, ready for the next
  // try.
  for (const Case& c : cases) {
    d->unlockWithRecoveryPhrase(c.phrase);
    ASSERT_TRUE(settled(*d));
    EXPECT_EQ(d->error(), c.error);
    EXPECT_EQ(d->mode(), QStringLiteral("recoveryPhrase"));
  }
  d->usePassphraseInstead();
  EXPECT_EQ(d->mode(), QStringLiteral("passphrase"));
  EXPECT_TRUE(d->error().isEmpty());

  // A well-formed phrase of another key: the offer; a short passphrase never reaches
  // the session; saving meets the check, which locks and sends the dialog back.
  encryptedFolder(pending.masterKey);
  // The folder just added is wrapped under the real master key, which gives the later check
  // something that the other phrase's key fails to open.
  d->chooseForgot(QStringLiteral("recoveryPhrase"));
  d->unlockWithRecoveryPhrase(phraseOfAnotherKey());
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(d->mode(), QStringLiteral("offerNewPassphrase"));
  // At this point the session holds the wrong key. A phrase carries its key in itself, so the
  // mismatch comes out only when a new passphrase is about to be saved.
  EXPECT_TRUE(a_->session().unlocked());
  // The count is taken before the short passphrase, so that an unchanged count proves it was
  // turned down before any key derivation.
  const int derivations = a_->derivations();
  d->saveNewPassphrase(QStringLiteral("1234567"));
  EXPECT_EQ(d->error(), QString::fromUtf8(E2eeUnlockDialogModel::kTooShort));
  EXPECT_FALSE(d->busy());
  EXPECT_EQ(a_->derivations(), derivations) << "no session call";
  d->saveNewPassphrase(QStringLiteral("new passphrase"));
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(d->error(), QString::fromUtf8(kMismatch));
  EXPECT_EQ(d->mode(), QStringLiteral("recoveryPhrase"));
  EXPECT_FALSE(a_->session().unlocked());
  // The mismatch sends the dialog back to the phrase page without finishing it, so the caller has
  // no result yet.
  EXPECT_TRUE(results_.isEmpty());

  // The right phrase, skipped: unlocked with its key, and the next change checks it.
  d->unlockWithRecoveryPhrase(pending.recoveryPhrase);
  ASSERT_TRUE(settled(*d));
  d->skipNewPassphrase();
  // Read without waiting: skipping finishes the dialog within the call.
  EXPECT_EQ(results_, QStringList{QStringLiteral("unlocked")});
  EXPECT_TRUE(a_->session().unlocked());
  EXPECT_TRUE(a_->session().unlockedWithPhrase());
  EXPECT_EQ(a_->session().requireMasterKey(), pending.masterKey);
}

TEST_F(E2eeUnlockTest, ForgotReadsTheRecoveryStatusFirst) {
  setUp();
  a_->session().lock();
  auto d = dialog(*a_);
  // The phone is the second option. value(1) gives an empty map when the list is empty, so a
  // missing answer fails the checks instead of reading out of range.
  const auto phoneOf = [&] { return options_.value(1).toMap(); };
  d->forgotPassphrase();
  ASSERT_TRUE(test::waitUntil([&] { return !options_.isEmpty(); }));
  EXPECT_FALSE(phoneOf()["enabled"].toBool());
  EXPECT_EQ(phoneOf()["subtitle"].toString(), QStringLiteral("Not turned on for this NAS"));

  // Without clearing, the next wait would be satisfied by the previous answer.
  options_.clear();
  // The fault serves one request only, so the later reads in this test are answered normally
  // again.
  nas_.server().setFault("GET", fk::kE2eeRecoveryRoute, fk::Fault{.status = 500, .body = "{}", .times = 1});
  d->forgotPassphrase();
  ASSERT_TRUE(test::waitUntil([&] { return !options_.isEmpty(); }));
  EXPECT_FALSE(phoneOf()["enabled"].toBool());
  EXPECT_EQ(phoneOf()["subtitle"].toString(), QStringLiteral("Could not check right now"));

  // A result after the dialog went is dropped with it.
  options_.clear();
  nas_.server().setFault("GET", fk::kE2eeRecoveryRoute, fk::Fault{.hold = true, .times = 1});
  // Taken before the held request: the total of two more at the end is that request plus the one
  // from the second dialog.
  const size_t asked = nas_.server().requestCount("GET", fk::kE2eeRecoveryRoute);
  d->forgotPassphrase();
  // The dialog may go only once its request is known to be held at the NAS; otherwise there might
  // be no late answer to drop.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("GET", fk::kE2eeRecoveryRoute) == 1; }));
  d.reset();
  nas_.server().release("GET", fk::kE2eeRecoveryRoute);
  auto again = dialog(*a_);
  again->forgotPassphrase();
  ASSERT_TRUE(test::waitUntil([&] { return !options_.isEmpty(); }));
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kE2eeRecoveryRoute), asked + 2);
  EXPECT_EQ(options_.size(), 2) << "one answer: the live dialog's";
}

TEST_F(E2eeUnlockTest, PromptAnswersAtOnceWhileUnlockedAndReadsTheSessionAfter) {
  setUp();
  E2eeUnlockPrompt& prompt = a_->module().unlockPrompt();
  // Answered from the session alone, with no dialog and no host needed.
  EXPECT_TRUE(run(prompt.ensureUnlocked()));
  a_->session().lock();
  // Without a window nothing is shown: still locked.
  EXPECT_FALSE(run(prompt.ensureUnlocked()));
}

TEST_F(E2eeUnlockTest, PanelWithTheBrowserConfirmsAndRecovers) {
  const E2eePendingSetup pending = setUpWithPhone();
  // Kept for the end of the test, where a recovery must have replaced it.
  const std::optional<std::string> oldEscrow = nasEscrowId();
  ASSERT_TRUE(oldEscrow);
  // The second client has never seen the passphrase or the key, so the NAS's and the cloud's
  // halves are its only way in.
  b_ = makeClient({});
  auto p = panel(*b_);
  EXPECT_EQ(p->mode(), QStringLiteral("browser"));
  EXPECT_EQ(p->phase(), QStringLiteral("phone"));

  // The confirmation now throws, and the panel must stay where it can be tried again: the next
  // attempt uses this same panel.
  identity_->otherAccount = true;
  p->continueInBrowser();
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), QString::fromUtf8(PhoneReauthException::kText));
  EXPECT_EQ(p->phase(), QStringLiteral("phone"));

  // Recovered, then the panel goes unsaved: locked once the turn ends.
  identity_->otherAccount = false;
  p->continueInBrowser();
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), QString());
  ASSERT_EQ(p->phase(), QStringLiteral("newPassphrase"));
  EXPECT_TRUE(p->recoveryReEnabled());
  EXPECT_TRUE(b_->session().unlocked());
  // The session is looked at twice, before and after the events run. Locking straight from the
  // panel's destruction would fail the first check, and not locking at all the second.
  p.reset();
  EXPECT_TRUE(b_->session().unlocked()) << "locked in a task of its own";
  test::drainEvents();
  EXPECT_FALSE(b_->session().unlocked()) << "left without a new passphrase";

  // The escrow made by that recovery serves the next one.
  p = panel(*b_);
  p->continueInBrowser();
  ASSERT_TRUE(settled(*p));
  ASSERT_EQ(p->phase(), QStringLiteral("newPassphrase"));
  p->saveNewPassphrase(QStringLiteral("short"));
  // Refused within the call, so there is nothing to wait for, and the recovered key stays ready
  // for a longer passphrase.
  EXPECT_EQ(p->error(), QString::fromUtf8(E2eeUnlockDialogModel::kTooShort));
  EXPECT_EQ(p->phase(), QStringLiteral("newPassphrase"));
  p->saveNewPassphrase(QStringLiteral("brand new passphrase"));
  ASSERT_TRUE(settled(*p));
  // The count covers both panels of this test; the first one, closed without saving, must not have
  // added to it.
  EXPECT_EQ(completions_, 1);

  // A fresh client opens with the new passphrase; both sides hold one new escrow id.
  auto fresh = makeClient({});
  run(fresh->session().unlock(QStringLiteral("brand new passphrase")));
  // Recovery and the new passphrase change how the master key is wrapped, not the key itself, so
  // folders wrapped under it can still be opened.
  EXPECT_EQ(fresh->session().requireMasterKey(), pending.masterKey);
  const std::optional<std::string> newEscrow = nasEscrowId();
  ASSERT_TRUE(newEscrow);
  EXPECT_NE(*newEscrow, *oldEscrow);
  // Equality with a list of one shows both that the cloud's id matches the NAS's and that the
  // halves of earlier escrows are gone.
  EXPECT_EQ(cloudEscrowIds(), std::vector<std::string>{*newEscrow});
}

// The key is in while recovery is turned on again; the panel goes meanwhile: once the
// session's step ends nobody takes the key, and the session locks.
TEST_F(E2eeUnlockTest, ARecoveryEndingAfterThePanelWentLeavesTheSessionLocked) {
  setUpWithPhone();
  b_ = makeClient({});
  auto p = panel(*b_);
  // This PUT stores the new escrow on the NAS. Holding it stops the recovery between the unlock
  // and its end, which is the moment the test needs.
  nas_.server().setFault("PUT", fk::kE2eeRecoveryRoute, fk::Fault{.hold = true, .times = 1});
  p->continueInBrowser();
  // Once the request is held, the key is known to be in; closing the panel earlier would test a
  // different case.
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("PUT", fk::kE2eeRecoveryRoute) == 1; }));
  EXPECT_EQ(p->phase(), QStringLiteral("working"));
  EXPECT_TRUE(b_->session().unlocked());
  p.reset();
  EXPECT_EQ(nas_.server().release("PUT", fk::kE2eeRecoveryRoute), 1);
  // The release only lets the session's step go on, so the lock comes some time later and has to
  // be waited for.
  EXPECT_TRUE(test::waitUntil([&] { return !b_->session().unlocked(); }));
  // Whatever is still queued runs now, and none of it may unlock the session again.
  test::drainEvents();
  EXPECT_FALSE(b_->session().unlocked());
}

TEST_F(E2eeUnlockTest, PanelFailuresShowTheirTexts) {
  setUpWithPhone();
  b_ = makeClient({});
  const std::string deviceHalf = std::string("/v1/e2ee-recovery/") + nas_.deviceId();
  // Each case breaks one thing between the phone's confirmation and the key, then expects its
  // text, the phone page and a locked session.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString text;
  };
  const QString turnOn = QString::fromUtf8(E2eePhoneRecoveryPanelModel::kTurnOnAgain);
  const Case cases[] = {
      {"no cloud half", [&] { cloud_.server().setFault("GET", kCloudHalfRoute, fk::Fault{.status = 404, .times = 1}); },
       turnOn},
      {"cloud unreachable", [&] { cloud_.server().setFault("GET", kCloudHalfRoute, fk::Fault{.drop = true}); },
       QString::fromUtf8(E2eePhoneRecoveryPanelModel::kNoInternet)},
      {"phone re-auth required",
       [&] {
         fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
         std::lock_guard lock(st.mutex);
         st.phoneReauthRequired.insert(uid_);
       },
       QString::fromUtf8(E2eePhoneRecoveryPanelModel::kReauthExpired)},
      {"stale re-auth", [&] { withNas([](fk::E2eeNasState& st) { st.reauthStale = 1; }); },
       QStringLiteral("Your phone confirmation expired. Please confirm your phone again.")},
      {"rate limited", [&] { withNas([](fk::E2eeNasState& st) { st.rateLimited = 1; }); },
       QStringLiteral("Too many recovery attempts. Please wait a while and try again.")},
      {"no ID token", [&] { identity_->token = std::nullopt; },
       QString::fromUtf8(E2eePhoneRecoveryPanelModel::kCouldNotConfirm)},
      {"another escrow id",
       [&] {
         // Sixteen bytes, the length of a real id, so the two sides differ in value and not in
         // length. Nothing in the loop puts the old id back, so this case has to stay last.
         withNas([](fk::E2eeNasState& st) { (*st.recovery)["escrow_id"] = fk::standardBase64(std::string(16, 'x')); });
       },
       turnOn},
  };
  for (const Case& c : cases) {
    auto p = panel(*b_);
    // Arranged after the panel is made, because panel() sets a valid token again and would undo
    // the case without one.
    c.arrange();
    p->continueInBrowser();
    ASSERT_TRUE(settled(*p)) << c.what;
    EXPECT_EQ(p->error(), c.text) << c.what;
    EXPECT_EQ(p->phase(), QStringLiteral("phone")) << c.what;
    EXPECT_FALSE(b_->session().unlocked()) << c.what;
    // Faults and the re-auth demand would otherwise carry over and give the next case the wrong
    // text.
    cloud_.server().clearFaults();
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    st.phoneReauthRequired.clear();
  }
}

TEST_F(E2eeUnlockTest, HalvesThatDoNotUnwrapAskToTurnRecoveryOnAgain) {
  setUpWithPhone();
  // The half has the right length of 32 bytes and the ids on both sides still agree. The
  // derivation therefore goes through, and the wrong key is noticed only when the wrapped master
  // key fails to authenticate.
  withNas([](fk::E2eeNasState& st) { (*st.recovery)["rk_nas"] = fk::standardBase64(std::string(32, 'z')); });
  b_ = makeClient({});
  auto p = panel(*b_);
  p->continueInBrowser();
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), QString::fromUtf8(E2eePhoneRecoveryPanelModel::kTurnOnAgain));
  EXPECT_EQ(p->phase(), QStringLiteral("phone"));
}

TEST_F(E2eeUnlockTest, ReEnableFailingShowsTheExtraLineAndSavingStillWorks) {
  setUpWithPhone();
  b_ = makeClient({});
  auto p = panel(*b_);
  // The new escrow's cloud half cannot be written.
  cloud_.server().setFault("PUT", kCloudHalfRoute, fk::Fault{.status = 500, .body = "{}"});
  p->continueInBrowser();
  ASSERT_TRUE(settled(*p));
  ASSERT_EQ(p->phase(), QStringLiteral("newPassphrase"));
  // The failed renewal is told by this flag alone. The key has been recovered by then, so the
  // panel goes on to the new passphrase and the session stays unlocked.
  EXPECT_FALSE(p->recoveryReEnabled());
  EXPECT_TRUE(b_->session().unlocked());
  p->saveNewPassphrase(QStringLiteral("brand new passphrase"));
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), QString());
  EXPECT_EQ(completions_, 1);
  auto fresh = makeClient({});
  // Saving did not depend on the escrow: a client that starts from nothing opens with the new
  // passphrase.
  run(fresh->session().unlock(QStringLiteral("brand new passphrase")));
  EXPECT_TRUE(fresh->session().unlocked());
}

TEST_F(E2eeUnlockTest, TheCodePathMasksTheNumberAndGatesTheHumanCheck) {
  setUpWithPhone();
  b_ = makeClient({});
  // Both settings come before panel(), which hands them to the model as it is made.
  identity_->browser = false;
  humanCheck_ = true;
  auto p = panel(*b_);
  EXPECT_EQ(p->mode(), QStringLiteral("code"));
  EXPECT_EQ(p->shownPhone(), QStringLiteral("\u2022\u2022\u2022\u2022 \u2022\u2022\u2022 \u202223"));
  EXPECT_FALSE(p->sendEnabled()) << "a check is required and no token is held";
  // Called although the button would be disabled: the model itself has to refuse, and the count
  // shows that no request went out.
  p->sendCode();
  EXPECT_EQ(otp_.sent, 0);
  p->humanCheckPassed(QStringLiteral("tok"));
  EXPECT_TRUE(p->sendEnabled());
  p->humanCheckExpired();
  EXPECT_FALSE(p->sendEnabled());
  // The expired token is gone, so a new one is needed before sending.
  p->humanCheckPassed(QStringLiteral("tok"));
  p->sendCode();
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->phase(), QStringLiteral("code"));
  EXPECT_FALSE(p->sendEnabled()) << "the token was used up";

  // A wrong code does not use up the request; the same one is confirmed further down without
  // sending again.
  p->submitCode(QStringLiteral("111111"));
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), PhoneOtpException::textFor(QStringLiteral("OTP_INVALID"), std::nullopt));
  EXPECT_EQ(p->phase(), QStringLiteral("code"));
  // A failure while working goes back to the code phase: a code request is pending.
  cloud_.server().setFault("GET", kCloudHalfRoute, fk::Fault{.status = 404, .times = 1});
  // The spaces must be stripped before the code is compared. That this attempt gets as far as the
  // missing cloud half shows that the code was accepted.
  p->submitCode(QStringLiteral(" 123456 "));
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->error(), QString::fromUtf8(E2eePhoneRecoveryPanelModel::kTurnOnAgain));
  EXPECT_EQ(p->phase(), QStringLiteral("code"));
  // The 404 was good for one request, so the same code now carries the recovery through.
  p->submitCode(QStringLiteral("123456"));
  ASSERT_TRUE(settled(*p));
  EXPECT_EQ(p->phase(), QStringLiteral("newPassphrase"));

  // Without a required check "Send code" is enabled at once; no phone: its text.
  humanCheck_ = false;
  auto q = panel(*b_);
  EXPECT_TRUE(q->sendEnabled());
  auto r = panel(*b_, nullptr);
  EXPECT_EQ(r->shownPhone(), QStringLiteral("\u2026"));
  r->sendCode();
  // Known without asking the client for a code, so the text is there as soon as the call returns.
  EXPECT_EQ(r->error(), QString::fromUtf8(E2eePhoneRecoveryPanelModel::kNoPhone));
}

}  // namespace
}  // namespace lk::e2ee_test
