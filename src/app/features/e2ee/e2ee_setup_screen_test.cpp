// The set-up page's model against the fake NAS: the status check's outcomes, the
// passphrase rules, the word check, creation and its failures, and the caller's
// answer (returnsResult).

#include <gtest/gtest.h>

#include <optional>

#include "features/e2ee/e2ee_session_test_fixture.h"
#include "features/e2ee/e2ee_setup_screen.h"
#include "features/e2ee/recovery_phrase.h"

namespace lk::e2ee_test {
namespace {

// The helpers each take a model one stage further and leave it there, so a test can begin at the
// panel it is about. They share the fixture's client a_ and its fake NAS, so whatever one table
// row stores there is still present for the next row unless the test removes it.
class E2eeSetupScreenTest : public E2eeFixture {
protected:
  std::unique_ptr<E2eeSetupScreenModel> makeModel(std::function<void(bool)> answer = {}) {
    auto model = std::make_unique<E2eeSetupScreenModel>(a_->module().unlockDeps(), std::move(answer));
    return model;
  }
  // Waits until the model leaves the phases that wait for the NAS or the deriver.
  void settle(E2eeSetupScreenModel& model) {
    // Useful only after a call that has already put the model in a waiting phase, as the actions
    // do before they return; otherwise the wait ends at once on the old phase. ASSERT leaves this
    // helper only, so after a time-out the test goes on to its own checks.
    ASSERT_TRUE(test::waitUntil([&] {
      const QString p = model.phase();
      return p != u"loading" && p != u"deriving" && p != u"creating";
    })) << model.phase().toStdString();
  }
  // A model on the passphrase panel.
  std::unique_ptr<E2eeSetupScreenModel> choosing() {
    auto model = makeModel();
    model->checkStatus();
    settle(*model);
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_EQ(model->phase(), u"choosePassphrase");
    return model;
  }
  // A model on the confirmation panel with its phrase's words.
  std::unique_ptr<E2eeSetupScreenModel> confirming(QStringList& words) {
    auto model = choosing();
    model->continueWithPassphrase(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
    settle(*model);
    EXPECT_EQ(model->phase(), u"showMnemonic");
    // Copied before writtenDown(), since the model gives the words only while the phrase is shown;
    // read afterwards, the list would be empty.
    words = model->words();
    model->writtenDown();
    EXPECT_TRUE(model->words().isEmpty());
    return model;
  }
  // Field i gets the word at the i-th confirmed position: field 0 gets words[3], field 1
  // words[11], field 2 words[19]. The list must hold at least 20 words.
  void typeRightWords(E2eeSetupScreenModel& model, const QStringList& words) {
    for (int i = 0; i < 3; ++i)
      model.setConfirmWord(i, words[E2eeSetupScreenModel::kConfirmPositions[static_cast<std::size_t>(i)]]);
  }
};

TEST_F(E2eeSetupScreenTest, TheStatusCheckEndsOnThePanelOrItsErrorText) {
  struct Case {
    const char* name;
    bool keys;
    std::optional<fk::Fault> fault;
    const char* phase;
    const char* error;
  };
  const Case cases[] = {
      {"no keys", false, std::nullopt, "choosePassphrase", ""},
      {"keys", true, std::nullopt, "alreadySetUp", ""},
      {"NAS error", false, fk::Fault{.status = 403, .body = R"({"error_code":"PERMISSION_DENIED","message":"no"})"},
       "error", "You do not have permission to do that."},
      {"not an object", false, fk::Fault{.status = 200, .body = "[1]"}, "error", E2eeSetupScreenModel::kCheckFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keys) setUp();
    if (c.fault) nas_.server().setFault("GET", fk::kE2eeKeysRoute, *c.fault);
    auto model = makeModel();
    model->checkStatus();
    settle(*model);
    EXPECT_EQ(model->phase(), QString::fromLatin1(c.phase));
    EXPECT_EQ(model->error(), QString::fromUtf8(c.error));
    // Cleared before the retry, so that the second check meets a NAS that answers normally.
    nas_.server().clearFaults();
    // "Try again" after the fault has gone.
    if (c.fault) {
      model->checkStatus();
      settle(*model);
      // Both rows with a fault have no keys stored, so a check that gets through ends on the
      // passphrase panel.
      EXPECT_EQ(model->phase(), u"choosePassphrase");
      EXPECT_TRUE(model->error().isEmpty());
    }
    // Removes the record that the "keys" row stored; with it left in place, the retry in the "NAS
    // error" row would end on alreadySetUp. The mutex is taken only after the model has settled,
    // so no request is waited for while it is held.
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    st.keys.reset();
  }
}

TEST_F(E2eeSetupScreenTest, ContinueChecksTheLengthThenTheConfirmationAsTyped) {
  struct Case {
    const char* passphrase;
    const char* confirmation;
    const char* error;  // empty: moves on to the phrase
  };
  // The first row breaks both rules and expects the length text, which fixes the order of the
  // checks. Spaces count and are kept: "passwd  " passes with 6 letters and 2 spaces, "pass  "
  // fails with 6 in all, and "password  " differs from "password".
  const Case cases[] = {
      {"1234567", "different", "Use a passphrase of at least 8 characters."},
      {"1234567", "1234567", "Use a passphrase of at least 8 characters."},
      {"       ", "       ", "Use a passphrase of at least 8 characters."},
      {"12345678", "87654321", "Passphrases do not match."},
      {"password  ", "password", "Passphrases do not match."},
      {"Password", "password", "Passphrases do not match."},
      {"pass  ", "pass  ", "Use a passphrase of at least 8 characters."},
      {"passwd  ", "passwd  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase);
    auto model = choosing();
    // Holds the key derivation back so that the deriving phase can be observed below. Both
    // branches release it, so no row leaves it held for the next.
    a_->holdDerivations();
    model->continueWithPassphrase(QString::fromUtf8(c.passphrase), QString::fromUtf8(c.confirmation));
    if (*c.error) {
      a_->releaseDerivations();
      EXPECT_EQ(model->phase(), u"choosePassphrase");
      EXPECT_EQ(model->error(), QString::fromUtf8(c.error));
      continue;
    }
    EXPECT_EQ(model->phase(), u"deriving");
    EXPECT_TRUE(model->busy());
    a_->releaseDerivations();
    settle(*model);
    EXPECT_EQ(model->phase(), u"showMnemonic");
    EXPECT_EQ(model->words().size(), 24);
  }
  // A passphrase of 8 UTF-16 code units: four characters outside the BMP are enough.
  auto model = choosing();
  // Each four-byte sequence becomes two UTF-16 units, so 16 bytes give size() 8. A check that
  // counted characters would see 4 and refuse it.
  const QString astral = QString::fromUtf8("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91");
  ASSERT_EQ(astral.size(), 8);
  model->continueWithPassphrase(astral, astral);
  settle(*model);
  EXPECT_EQ(model->phase(), u"showMnemonic");
}

TEST_F(E2eeSetupScreenTest, TheWordCheckTrimsAndIgnoresCaseAndNeedsAllThree) {
  QStringList words;
  auto model = confirming(words);
  ASSERT_EQ(words.size(), 24);
  // Named by the positions the user sees, counted from 1, so w4 is words[3].
  const QString w4 = words[3], w12 = words[11], w20 = words[19];
  struct Case {
    const char* name;
    QString a, b, c;
    bool match;
  };
  // "second wrong" types a word of the phrase in the wrong field, so belonging to the phrase is
  // not enough. "inner space" shows that only the ends are trimmed.
  const Case cases[] = {
      {"as shown", w4, w12, w20, true},
      {"capitals and spaces", QStringLiteral("  ") + w4.toUpper() + QStringLiteral(" "), w12.toUpper(),
       QStringLiteral("\t") + w20, true},
      {"first wrong", w4 + QStringLiteral("x"), w12, w20, false},
      {"second wrong", w4, w20, w20, false},
      {"third empty", w4, w12, QString(), false},
      {"inner space", w4, w12, w20.left(1) + QStringLiteral(" ") + w20.mid(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row left the box ticked. With it cleared, canCreate() must be false even for
    // matching words; once it is set again, the words alone decide.
    model->setAcknowledged(false);
    model->setConfirmWord(0, c.a);
    model->setConfirmWord(1, c.b);
    model->setConfirmWord(2, c.c);
    EXPECT_EQ(model->wordsMatch(), c.match);
    EXPECT_FALSE(model->canCreate());
    model->setAcknowledged(true);
    EXPECT_EQ(model->canCreate(), c.match);
  }
  // The pure check: positions past the phrase never match.
  EXPECT_FALSE(e2eeConfirmWordsMatch(QStringLiteral("one two"), {3, 11, 19}, {w4, w12, w20}));
}

// One model goes through three attempts in a row. The later ones call create() again without
// retyping, so they also prove that a failure keeps the pending keys, the typed words and the
// tick.
TEST_F(E2eeSetupScreenTest, CreateStoresTheKeysAndFailuresKeepEverything) {
  QStringList words;
  auto model = confirming(words);
  typeRightWords(*model, words);
  model->setAcknowledged(true);
  model->setPhoneRecovery(true);

  // A NAS failure: its text, back on the confirmation with words and choices kept.
  nas_.server().setFault(
      "PUT", fk::kE2eeKeysRoute,
      fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"Disk full"})", .times = 1});
  model->create();
  EXPECT_EQ(model->phase(), u"creating");
  settle(*model);
  EXPECT_EQ(model->phase(), u"confirmAndAck");
  EXPECT_EQ(model->error(), u"Disk full");
  // True only if the words still match, the tick is kept and busy has gone back to false.
  EXPECT_TRUE(model->canCreate());
  EXPECT_TRUE(model->phoneRecovery());
  EXPECT_FALSE(storedKeys());

  // An answer that is no key record: the generic text.
  nas_.server().setFault("PUT", fk::kE2eeKeysRoute, fk::Fault{.status = 200, .body = "[1]", .times = 1});
  model->create();
  settle(*model);
  EXPECT_EQ(model->phase(), u"confirmAndAck");
  EXPECT_EQ(model->error(), QString::fromUtf8(E2eeSetupScreenModel::kSaveFailed));

  // The escrow refused: set-up still ends done, with the notice.
  nas_.server().setFault("PUT", fk::kE2eeRecoveryRoute,
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"x"})"});
  // Both faults on the keys route were limited to one use, so this time the keys are stored and
  // only the recovery request, made because phoneRecovery is on, is refused.
  model->create();
  settle(*model);
  EXPECT_EQ(model->phase(), u"done");
  EXPECT_TRUE(model->error().isEmpty());
  EXPECT_EQ(model->notice(),
            QStringLiteral("Phone recovery could not be turned on \u2014 you can retry from Settings."));
  ASSERT_TRUE(storedKeys());
  EXPECT_TRUE(a_->session().unlocked());
  // The words on screen are the stored master key's phrase.
  EXPECT_EQ(keyFromMnemonic(words.join(u' ')), a_->session().requireMasterKey());
}

TEST_F(E2eeSetupScreenTest, AKeyRecordMadeMeanwhileIsNeverReplaced) {
  QStringList words;
  auto model = confirming(words);
  typeRightWords(*model, words);
  model->setAcknowledged(true);
  // A second client stores its own keys after the first has shown its phrase but before it
  // creates, which is the gap the status check cannot cover.
  b_ = makeClient({});
  const E2eePendingSetup other = run(b_->session().prepareSetup(QStringLiteral("other horse")));
  run(b_->session().commitSetup(other, false));
  // Taken after the other client's commit, so the comparison at the end shows that its record
  // stayed as it was.
  const auto before = storedKeys();
  model->create();
  settle(*model);
  EXPECT_EQ(model->phase(), u"confirmAndAck");
  EXPECT_EQ(model->error(), u"Encryption was set up on this account from another device meanwhile.");
  EXPECT_EQ(storedKeys(), before);
}

TEST_F(E2eeSetupScreenTest, TheCallerHearsTrueOnlyFromDone) {
  struct Case {
    const char* name;
    bool completeSetUp;
    bool pressDone;
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"done pressed", true, true, true},
      {"closed on the done panel", true, false, false},
      {"closed before", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the model because the callback holds references to them and the model's
    // destructor may still call it.
    std::optional<bool> answered;
    int answers = 0;
    auto model = makeModel([&](bool result) {
      answered = result;
      ++answers;
    });
    EXPECT_TRUE(model->returnsResult());
    model->checkStatus();
    settle(*model);
    if (c.completeSetUp) {
      model->continueWithPassphrase(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
      settle(*model);
      const QStringList words = model->words();
      model->writtenDown();
      typeRightWords(*model, words);
      model->setAcknowledged(true);
      model->create();
      settle(*model);
      ASSERT_EQ(model->phase(), u"done");
    } else {
      model->finish();  // not done: no answer
      EXPECT_FALSE(answered);
    }
    if (c.pressDone) model->finish();
    // Destroying the model stands for closing the page. In the first row the answer was already
    // given by finish(), so a count of 1 also shows that the destructor does not answer again.
    model.reset();
    EXPECT_EQ(answered, c.answer);
    EXPECT_EQ(answers, 1);
    // Locks the session and removes both records, so the next row's status check finds an account
    // without encryption.
    a_->session().lock();
    fk::E2eeNasState& st = fk::e2eeNasState(nas_);
    std::lock_guard lock(st.mutex);
    st.keys.reset();
    st.recovery.reset();
  }
  EXPECT_FALSE(makeModel()->returnsResult());
}

}  // namespace
}  // namespace lk::e2ee_test
