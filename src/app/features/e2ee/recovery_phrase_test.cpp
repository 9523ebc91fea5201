/*
 * Checks the BIP-39 functions against fixed vectors and against answers from a Python script, then
 * the errors and the handling of typed phrases. The tests call encoder and decoder separately with
 * known pairs, so a mistake mirrored in both would still show. Random input comes from generators
 * with fixed seeds, which makes a failure repeatable.
 */
#include "features/e2ee/recovery_phrase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "features/e2ee/bip39_wordlist.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_test_tools.h"

namespace lk {
namespace {

using e2ee_test::hex;

// Splits at every single space and keeps empty parts, which fits the encoder's output but not
// typed text.
QStringList split(const QString& phrase) { return phrase.split(u' '); }

// The last word comes on top of the repeated ones: 11 times plus one makes a 12-word phrase.
QString repeat(const char* word, int times, const char* last) {
  QStringList words;
  for (int i = 0; i < times; ++i) words.append(QString::fromLatin1(word));
  words.append(QString::fromLatin1(last));
  return words.join(u' ');
}

// Each byte keeps the low 8 bits of one draw, so the order of calls on a generator decides the
// data.
QByteArray randomBytes(std::mt19937& random, qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The vectors cover 16, 24 and 32 bytes. In the runs of one repeated word the last word differs
// because it also carries the checksum bits.
TEST(Bip39, PublishedVectors) {
  const struct {
    const char* entropy;
    QString words;
  } vectors[] = {
      {"00000000000000000000000000000000", repeat("abandon", 11, "about")},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow")},
      {"80808080808080808080808080808080",
       QStringLiteral("letter advice cage absurd amount doctor acoustic avoid letter advice cage above")},
      {"ffffffffffffffffffffffffffffffff", repeat("zoo", 11, "wrong")},
      {"9e885d952ad362caeb4efe34a8e91bd2",
       QStringLiteral("ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic")},
      {"000000000000000000000000000000000000000000000000", repeat("abandon", 17, "agent")},
      {"ffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 17, "when")},
      {"6610b25967cdcca9d59875f5cb50b0ea75433311869e930b",
       QStringLiteral("gravity machine north sort system female filter attitude volume fold club stay feature office "
                      "ecology stable narrow fog")},
      {"0000000000000000000000000000000000000000000000000000000000000000", repeat("abandon", 23, "art")},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 23, "vote")},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       QStringLiteral("hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
                      "gospel tennis maple dilemma loan word shrug inflict delay length")},
  };
  for (const auto& v : vectors) {
    const QByteArray entropy = hex(v.entropy);
    EXPECT_EQ(bip39Encode(entropy), v.words) << v.entropy;
    EXPECT_EQ(bip39Decode(split(v.words)), entropy) << v.entropy;
  }
  // Pins both ends of the list, since a word's position is its 11-bit value.
  EXPECT_EQ(bip39::kEnglishWords[0], "abandon");
  EXPECT_EQ(bip39::kEnglishWords[2047], "zoo");
}

// Five sizes with eight entropies each make 40 requests, and all go to the script in a single run
// as one JSON array.
TEST(Bip39, AgreesWithPythonMnemonicOnEveryLength) {
  std::mt19937 random(1339);
  QList<QByteArray> entropies;
  QJsonArray requests;
  for (const qsizetype size : {16, 20, 24, 28, 32}) {
    for (int i = 0; i < 8; ++i) {
      entropies.append(randomBytes(random, size));
      requests.append(QJsonObject{{"op", "mnemonic"}, {"entropy", QString::fromLatin1(entropies.last().toHex())}});
    }
  }
  const auto out = e2ee_test::runTool(e2ee_test::python(), {e2ee_test::script("e2ee_reference.py")},
                                      QJsonDocument(requests).toJson());
  ASSERT_TRUE(out);
  const QJsonArray answers = QJsonDocument::fromJson(*out).array();
  // The answers are matched to the entropies by position, so the counts must agree before the
  // loop.
  ASSERT_EQ(answers.size(), entropies.size());
  for (qsizetype i = 0; i < entropies.size(); ++i) {
    const QString reference = answers[i].toObject().value("words").toString();
    EXPECT_EQ(bip39Encode(entropies[i]), reference) << entropies[i].toHex().toStdString();
    // Decodes the script's phrase rather than our own, so the decoder is tested independently of
    // the encoder.
    EXPECT_EQ(bip39Decode(split(reference)), entropies[i]);
  }
}

TEST(Bip39, DecoderErrorsAndLookUp) {
  EXPECT_EQ(bip39_detail::checksumBits(16), 4);
  EXPECT_EQ(bip39_detail::checksumBits(32), 8);
  EXPECT_EQ(bip39_detail::indexOf(QStringLiteral("abandon")), 0);
  EXPECT_EQ(bip39_detail::indexOf(QStringLiteral("zoo")), 2047);
  EXPECT_EQ(bip39_detail::indexOf(QStringLiteral("\uff5a\uff4f\uff4f")), 2047);  // full-width letters, NFKD
  // Near misses of a list word: another case, one letter short, one too many, far too long, empty,
  // and a trailing NUL that only the length comparison can tell apart.
  for (const QString& word : {QStringLiteral("Abandon"), QStringLiteral("abando"), QStringLiteral("abandonx"),
                              QStringLiteral("abandonabandon"), QString(), QStringLiteral("abandon\u0000")})
    EXPECT_THROW(bip39_detail::indexOf(word), Bip39FormatException) << word.toStdString();
  // Every word here is in the list, so the count alone is refused. 0 is a multiple of 3 and falls
  // to the lower limit, as 25 falls to the upper one.
  for (const int count : {11, 13, 25, 0}) {
    try {
      bip39Decode(QStringList(count, QStringLiteral("abandon")));
      ADD_FAILURE() << count;
    } catch (const Bip39FormatException& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Expected 12, 15, 18, 21 or 24 words, got ") + QString::number(count));
      EXPECT_FALSE(e.position());
    }
  }
  // 15 bytes is below the minimum, while 18 lies in the range but is not a multiple of 4.
  EXPECT_THROW(bip39Encode(QByteArray(15, 'e')), std::invalid_argument);
  EXPECT_THROW(bip39Encode(QByteArray(18, 'e')), std::invalid_argument);
  EXPECT_THROW(mnemonicFromKey(QByteArray(31, 'k')), std::invalid_argument);
}

// Follows one key through its phrase, then alters that phrase in one way at a time and expects the
// exact text the user would see.
TEST(RecoveryPhrase, KeyRoundTripAndTypedText) {
  std::mt19937 random(7);
  const QByteArray key = randomBytes(random, 32);
  const QString phrase = mnemonicFromKey(key);
  const QStringList words = split(phrase);
  ASSERT_EQ(words.size(), 24);
  EXPECT_EQ(keyFromMnemonic(phrase), key);
  // Mixes tabs, repeated spaces and line breaks, also at both ends, where no empty word may
  // appear.
  QString typed = QStringLiteral("  \t") + words.mid(0, 12).join(QStringLiteral("  \t ")) + QStringLiteral("\n\r\n") +
                  words.mid(12).join(QStringLiteral("\n")) + QStringLiteral(" \n");
  EXPECT_EQ(keyFromMnemonic(typed), key);

  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(words.mid(0, 23).join(u' ')); }),
            QStringLiteral("Recovery phrase must be exactly 24 words, got 23"));
  // White space alone gives no words at all, so the count in the message is 0.
  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(QStringLiteral("   ")); }),
            QStringLiteral("Recovery phrase must be exactly 24 words, got 0"));
  QStringList capital = words;
  // Case is not folded in the look-up, so a single capital makes the word unknown.
  capital[0][0] = capital[0][0].toUpper();
  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(capital.join(u' ')); }),
            QStringLiteral("Word 1 isn't a recovery word. Check its spelling."));
  QStringList unknown = words;
  // Words 3 and 7 are both wrong, and the message must name the first.
  unknown[2] = QStringLiteral("notaword");
  unknown[6] = QStringLiteral("xyzzy");
  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(unknown.join(u' ')); }),
            QStringLiteral("Word 3 isn't a recovery word. Check its spelling."));
  // The lowest checksum bit of the last word flipped: the same entropy, a wrong sum.
  QStringList wrongSum = words;
  // Word 24 holds 3 entropy bits and 8 checksum bits. Flipping bit 0 swaps an even index with the
  // odd one after it, so the result is still a list word.
  const int last = bip39_detail::indexOf(words[23]) ^ 1;
  wrongSum[23] = QString::fromLatin1(bip39::kEnglishWords[static_cast<size_t>(last)].data());
  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(wrongSum.join(u' ')); }),
            QStringLiteral("Invalid recovery phrase: Checksum does not match"));

  // A valid phrase of 12 words decodes to 16 bytes but is refused as a recovery phrase, which
  // shows that the length rule sits in keyFromMnemonic.
  const QString twelve = repeat("abandon", 11, "about");
  EXPECT_EQ(bip39Decode(split(twelve)).size(), 16);
  EXPECT_EQ(e2ee_test::formatMessage([&] { keyFromMnemonic(twelve); }),
            QStringLiteral("Recovery phrase must be exactly 24 words, got 12"));
}

}  // namespace
}  // namespace lk
