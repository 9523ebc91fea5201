/*
 * Drives the encryption session end to end against fake servers: set-up, passphrase and phrase
 * unlocks, the auto-lock, passphrase changes and phone recovery. Client a_ usually sets encryption
 * up, and a second client b_ of the same account shows what a fresh one can do with the record the
 * NAS holds. Results are read both from the session and from the fake NAS, as its stored record
 * and its request counts. Time for the auto-lock comes from the fixture's virtual timers, so half
 * an hour passes at once.
 */
#include "features/e2ee/e2ee_session.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_session_test_fixture.h"
#include "features/e2ee/recovery_phrase.h"

namespace lk {
namespace {

using e2ee_test::E2eeFixture;
namespace fk = fakes;

constexpr const char* kWrongPassphrase = "That passphrase is incorrect. Try again, or use your recovery phrase.";
constexpr const char* kMismatch =
    "This recovery phrase does not match any of your existing encrypted folders. Saving a new passphrase now could "
    "permanently destroy your encrypted files. Double-check the phrase, or skip for now.";

class E2eeSessionTest : public E2eeFixture {
public:
  // An encrypted top folder whose key is wrapped under `master`, named to sort after
  // `before` plain folders (folders list first, by name): with 120 it is on page 3.
  void encryptedRootFolderAfter(int before, const QByteArray& master) {
    // Names are zero-padded to four digits so that they sort as numbers: before = 120 gives d-0000
    // to d-0119, all ahead of the zz- folder.
    for (int i = 0; i < before; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "d-%04d", i);
      fk::putEntry(nas_,
                   {.id = std::string("plain-") + name, .name = name, .parentId = fk::kDefaultRootId, .isDir = true});
    }
    // The folder key is random and wrapped under master, so a session holding another master key
    // cannot open it; that is what the check looks for.
    const QByteArray folderKey = generateRandomKey();
    const std::string wrapped = e2ee_base64::encode(wrapKey(folderKey, master)).toStdString();
    const std::string sealed = sealName(QStringLiteral("Vault"), folderKey).toStdString();
    fk::putEntry(nas_, {.id = "vault",
                        .name = "zz-" + sealed,
                        .parentId = fk::kDefaultRootId,
                        .isDir = true,
                        .storageKind = "e2ee",
                        .e2eeMeta = fk::e2eeMetaText("wrapped_folder_key", wrapped, sealed)});
  }
  // Well formed but unrelated to the account: a fresh random key gives a phrase that decodes
  // without error.
  static QString phraseOfAnotherKey() { return mnemonicFromKey(generateRandomKey()); }
};

TEST_F(E2eeSessionTest, SetUpOnOneClientUnlocksAFreshOneWithTheRealDerivation) {
  a_ = makeClient({.realDerivation = true});
  EXPECT_FALSE(a_->session().unlocked()) << "locked at start";
  const E2eePendingSetup pending = run(a_->session().prepareSetup(QStringLiteral("correct horse")));
  EXPECT_FALSE(storedKeys()) << "prepareSetup stores nothing";
  EXPECT_FALSE(a_->session().unlocked());
  EXPECT_EQ(pending.recoveryPhrase.split(u' ').size(), 24);
  EXPECT_EQ(keyFromMnemonic(pending.recoveryPhrase), pending.masterKey);
  EXPECT_EQ(run(a_->session().commitSetup(pending, false)), std::nullopt);
  EXPECT_TRUE(a_->session().unlocked());
  ASSERT_TRUE(storedKeys());
  // Argon2 counts memory in KiB, so 65536 is 64 MiB. The parameters travel with the record, which
  // is how client b_ below can repeat the derivation.
  EXPECT_EQ((*storedKeys())["kdf_params"],
            nlohmann::json({{"algorithm", "argon2id"}, {"memory", 65536}, {"iterations", 3}, {"parallelism", 4}}));
  EXPECT_EQ(nas_.server().requests().back().body.find(pending.masterKey.toBase64().toStdString()), std::string::npos)
      << "the master key never goes out in the clear";

  b_ = makeClient({.realDerivation = true});
  // The derivation runs on a worker: a timer of the event loop keeps firing meanwhile.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(5);
  QElapsedTimer clock;
  clock.start();
  run(b_->session().unlock(QStringLiteral("correct horse")));
  const qint64 took = clock.elapsed();
  ticker.stop();
  EXPECT_TRUE(b_->session().unlocked());
  EXPECT_EQ(b_->session().requireMasterKey(), pending.masterKey);
  // A free event loop ticks about every 5 ms, so 1000 ms would bring near 200 ticks where 20 are
  // asked for. A derivation blocking the loop would leave next to none; the tenfold margin absorbs
  // a slow machine.
  EXPECT_GE(ticks, took / 50) << "ticks " << ticks << " in " << took << " ms";
}

TEST_F(E2eeSessionTest, AWrongPassphraseChangesNothing) {
  const E2eePendingSetup pending = setUp();
  b_ = makeClient({});
  EXPECT_EQ(failure(b_->session().unlock(QStringLiteral("correct horse!"))), kWrongPassphrase);
  EXPECT_FALSE(b_->session().unlocked());
  // An unlocked session stays unlocked with its key.
  EXPECT_EQ(failure(a_->session().unlock(QStringLiteral("wrong"))), kWrongPassphrase);
  EXPECT_TRUE(a_->session().unlocked());
  EXPECT_EQ(a_->session().requireMasterKey(), pending.masterKey);
  // No record: not set up, whatever the passphrase.
  {
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    st.keys.reset();
  }
  // There is no record to check against now, so the missing set-up is reported for the passphrase
  // and for the phrase, though both were right a moment ago.
  EXPECT_EQ(failure(b_->session().unlock(QStringLiteral("correct horse"))), "Encryption has not been set up yet.");
  EXPECT_EQ(failure(b_->session().unlockWithMnemonic(pending.recoveryPhrase)), "Encryption has not been set up yet.");
}

TEST_F(E2eeSessionTest, TheAutoLockComesEighteenHundredSecondsAfterTheLatestUnlock) {
  setUp();
  E2eeSessionController& session = a_->session();
  timers_.advance(1000 * 1000);
  EXPECT_TRUE(session.unlocked());
  run(session.unlock(QStringLiteral("correct horse")));  // at 1000 s
  timers_.advance(800 * 1000 + 1);                       // 1800 s after the first
  EXPECT_TRUE(session.unlocked()) << "moved to 2800 s";
  for (int i = 0; i < 5; ++i) (void)session.requireMasterKey();  // use does not extend it
  // Counted from the second unlock, 800001 + 999998 = 1799999 ms have passed, one short of
  // kAutoLockMs; the next single millisecond locks.
  timers_.advance(1000 * 1000 - 2);
  EXPECT_TRUE(session.unlocked());
  timers_.advance(1);
  EXPECT_FALSE(session.unlocked());
  EXPECT_THROW((void)session.requireMasterKey(), E2eeLockedException);
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(E2eeSessionTest, DisposalCancelsTheAutoLock) {
  setUp();
  EXPECT_EQ(timers_.pendingCount(), 1);
  // timers_ outlives the client, so a timer left pending could still fire for a session that no
  // longer exists.
  a_.reset();
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(E2eeSessionTest, APhraseOfAnotherKeyUnlocksAndIsCheckedBeforeAPassphraseChange) {
  const E2eePendingSetup pending = setUp();
  a_->session().lock();
  const std::optional<nlohmann::ordered_json> before = storedKeys();

  // Nothing encrypted anywhere: the new passphrase is stored, the flag stays (a second
  // change checks again).
  run(a_->session().unlockWithMnemonic(phraseOfAnotherKey()));
  EXPECT_TRUE(a_->session().unlocked());
  EXPECT_TRUE(a_->session().unlockedWithPhrase());
  run(a_->session().changePassphrase(QStringLiteral("new passphrase")));
  EXPECT_NE(storedKeys(), before);
  EXPECT_TRUE(a_->session().unlockedWithPhrase());
  // One root request per checked change is how the test sees that the check ran.
  const int roots = nas_.server().requestCount("GET", fk::kFilesRootRoute);
  run(a_->session().changePassphrase(QStringLiteral("newer passphrase")));
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kFilesRootRoute), roots + 1);

  // An encrypted folder of the real master key on page 3: the other key is refused.
  encryptedRootFolderAfter(120, pending.masterKey);
  const std::optional<nlohmann::ordered_json> stored = storedKeys();
  EXPECT_EQ(failure(a_->session().changePassphrase(QStringLiteral("oops"))), kMismatch);
  EXPECT_FALSE(a_->session().unlocked()) << "the check locks the session";
  EXPECT_EQ(storedKeys(), stored);
  // The two earlier checks read one page each of a root without encrypted folders, and this one
  // reads three.
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kFilesRoute), 2 + 3) << "every page up to the folder";

  // A listing that fails passes on: nothing stored, the flag kept, the user can retry.
  run(a_->session().unlockWithMnemonic(pending.recoveryPhrase));
  // times = 1 fails a single listing, so the later attempt meets a working NAS.
  nas_.server().setFault("GET", fk::kFilesRoute,
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})", .times = 1});
  EXPECT_NE(failure(a_->session().changePassphrase(QStringLiteral("retry me"))), "ok");
  EXPECT_EQ(storedKeys(), stored);
  EXPECT_TRUE(a_->session().unlocked());
  EXPECT_TRUE(a_->session().unlockedWithPhrase());
  // The real key passes the check and stores the new passphrase.
  run(a_->session().changePassphrase(QStringLiteral("retry me")));
  EXPECT_NE(storedKeys(), stored);
  // A client that knows only the new passphrase gets the original key: a change rewraps the master
  // key and does not replace it.
  b_ = makeClient({});
  run(b_->session().unlock(QStringLiteral("retry me")));
  EXPECT_EQ(b_->session().requireMasterKey(), pending.masterKey);

  // After a passphrase unlock no check is made.
  const int listings = nas_.server().requestCount("GET", fk::kFilesRoute);
  run(b_->session().changePassphrase(QStringLiteral("plain change")));
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kFilesRoute), listings);
  // Four checked changes since the count was taken: the second store, the refused key, the failed
  // listing and the retry. The passphrase-unlocked b_ added none.
  EXPECT_EQ(nas_.server().requestCount("GET", fk::kFilesRootRoute), roots + 4);
}

TEST_F(E2eeSessionTest, ACommitWithPhoneRecoveryImpossibleStoresUnlocksAndWarns) {
  // Without a signed-in cloud user phone recovery cannot be turned on. That is returned as a
  // warning and not thrown, since the record is stored by then and the session is open.
  a_ = makeClient({.cloudUser = false});
  const E2eePendingSetup pending = run(a_->session().prepareSetup(QStringLiteral("correct horse")));
  EXPECT_EQ(
      run(a_->session().commitSetup(pending, true)),
      std::optional<QString>(QStringLiteral("Phone recovery could not be turned on — you can retry from Settings.")));
  EXPECT_TRUE(storedKeys());
  EXPECT_TRUE(a_->session().unlocked());
}

TEST_F(E2eeSessionTest, TwoPreparedSetupsDiffer) {
  // Key and salt are drawn anew per set-up, so the same passphrase must not lead to the same
  // record.
  const E2eePendingSetup one = run(a_->session().prepareSetup(QStringLiteral("same")));
  const E2eePendingSetup two = run(a_->session().prepareSetup(QStringLiteral("same")));
  EXPECT_NE(one.masterKey, two.masterKey);
  EXPECT_NE(one.keys.kdfSalt, two.keys.kdfSalt);
  EXPECT_NE(one.recoveryPhrase, two.recoveryPhrase);
  EXPECT_NE(one.keys.verifier, two.keys.verifier);
}

TEST_F(E2eeSessionTest, ALockDuringAHeldDerivationWins) {
  setUp();
  a_->session().lock();
  a_->holdDerivations();
  test::Started<void> unlocking(a_->session().unlock(QStringLiteral("correct horse")));
  // setUp made the first derivation, so a count of two means this unlock has reached the gate.
  // Locking earlier would not test a lock in mid-derivation.
  ASSERT_TRUE(test::waitUntil([&] { return a_->derivations() == 2; }));
  // The session holds no key at this point, yet the lock must still count, or the waiting unlock
  // would open it after a sign-out.
  a_->session().lock();  // a sign-out while the derivation runs
  a_->releaseDerivations();
  ASSERT_TRUE(test::waitUntil([&] { return unlocking.done(); }));
  EXPECT_TRUE(unlocking.failed());
  EXPECT_FALSE(a_->session().unlocked());
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(E2eeSessionTest, ARecordThatAppearedBeforeTheCommitIsNeverReplaced) {
  const E2eePendingSetup mine = run(a_->session().prepareSetup(QStringLiteral("mine")));
  b_ = makeClient({});
  const E2eePendingSetup theirs = run(b_->session().prepareSetup(QStringLiteral("theirs")));
  run(b_->session().commitSetup(theirs, false));
  const std::optional<nlohmann::ordered_json> stored = storedKeys();
  try {
    run(a_->session().commitSetup(mine, false));
    ADD_FAILURE() << "the commit went through";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("CONFLICT_E2EE_ALREADY_SET_UP"));
    EXPECT_EQ(e.message(), QStringLiteral("Encryption was set up on this account from another device meanwhile."));
  }
  EXPECT_EQ(storedKeys(), stored);
  // The single PUT is the one from b_: the commit of a_ stops before it sends its record.
  EXPECT_EQ(nas_.server().requestCount("PUT", fk::kE2eeKeysRoute), 1);
  EXPECT_FALSE(a_->session().unlocked());
}

TEST_F(E2eeSessionTest, PhoneRecoveryUnlocksAndTurnsItselfOnAgain) {
  const E2eePendingSetup pending = setUp();
  run(a_->module().e2eeRecoveryService()->enablePhoneRecovery(pending.masterKey));
  // A copy, because the recovery below replaces the NAS half and the last line compares the two
  // escrow ids.
  const nlohmann::ordered_json half = *fk::e2eeNasState(nas_).recovery;
  nlohmann::json cloudHalf;
  {
    fk::CloudRoutesState& st = fk::cloudRoutes(cloud_);
    std::lock_guard lock(st.mutex);
    cloudHalf = st.recoveryHalves.begin()->second.at("half")["rk_cloud"];
  }
  auto bytes = [](const nlohmann::json& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
  };
  b_ = makeClient({});
  // No passphrase is involved: the cloud's and the NAS's halves together open the wrapped master
  // key.
  const bool again = run(b_->session().recoverWithPhone(bytes(half["escrow_id"]), bytes(cloudHalf),
                                                        bytes(half["rk_nas"]), bytes(half["wrapped_master_key"])));
  EXPECT_TRUE(again);
  EXPECT_EQ(b_->session().requireMasterKey(), pending.masterKey);
  EXPECT_NE((*fk::e2eeNasState(nas_).recovery)["escrow_id"], half["escrow_id"]) << "a fresh escrow";
}

}  // namespace
}  // namespace lk
