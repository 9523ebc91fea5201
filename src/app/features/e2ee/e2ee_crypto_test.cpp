/*
 * Checks the key derivation, the verifier, the blob and sealed-name formats and the JSON of the
 * key record. Derived values are compared with independent sources: the argon2 command, a Python
 * script and the RFC 5869 vectors, so a mistake cannot hide by being made on both sides. The
 * format tests build good blobs with wrapKey() or sealName(), damage one thing at a time and
 * expect the exact message or exception type. The tools run as external programs, and a run that
 * gives no output fails the tests that need it.
 */
#include "features/e2ee/e2ee_crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/json/json_read.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_test_tools.h"
#include "support/test_support.h"

namespace lk {
namespace {

using e2ee_test::hex;

// Plain ASCII, because referenceKek() passes the salt to the command as an argument; its 16 bytes
// are above the minimum of 8.
const QByteArray kSalt = QByteArrayLiteral("saltsaltsalt0123");

KdfParams params(qint64 memory, qint64 iterations, qint64 parallelism) {
  KdfParams p;
  p.memory = memory;
  p.iterations = iterations;
  p.parallelism = parallelism;
  return p;
}

// Debian's argon2 command: the raw 32-byte tag of the password on stdin.
QByteArray referenceKek(const QByteArray& passwordUtf8, const QByteArray& salt, int log2Memory, int iterations,
                        int lanes) {
  // The command takes memory as a power of two in KiB, so 16 stands for 65536 KiB and 5 for 32
  // KiB. It prints the tag as hex with a line end, which is trimmed before decoding.
  const auto out = e2ee_test::runTool(
      QStringLiteral("argon2"),
      {QString::fromLatin1(salt), QStringLiteral("-id"), QStringLiteral("-m"), QString::number(log2Memory),
       QStringLiteral("-t"), QString::number(iterations), QStringLiteral("-p"), QString::number(lanes),
       QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")},
      passwordUtf8);
  // A failed run gives an empty array, which can never equal a 32-byte key.
  return out ? QByteArray::fromHex(out->trimmed()) : QByteArray();
}

TEST(DeriveKek, EqualsTheArgon2CommandAtTheDefaults) {
  // 2^16 = 65536 KiB, 3 passes and 4 lanes have to be what KdfParams::defaults() holds, or the
  // comparison below fails.
  const QByteArray reference = referenceKek("correct horse battery staple", kSalt, 16, 3, 4);
  // Stops here when the command did not run, so that the failure is not mistaken for a wrong
  // derivation.
  ASSERT_EQ(reference.size(), 32);
  EXPECT_EQ(deriveKek(QStringLiteral("correct horse battery staple"), kSalt, KdfParams::defaults()), reference);
  // The smallest memory the lanes allow, on a worker thread.
  const QByteArray small = referenceKek("pw", kSalt, 5, 1, 4);
  // 32 KiB is exactly 8 × 4 lanes, the lower bound that kekArgon2id() still accepts, and equals
  // the 2^5 given to the command.
  auto derived = deriveKekOffThread(QStringLiteral("pw"), kSalt, params(32, 1, 4));
  EXPECT_EQ(test::runTask(std::move(derived)), small);
}

TEST(DeriveKek, HashesTheNfkdFormOfThePassphrase) {
  const KdfParams p = params(64, 1, 1);
  // The command gets the decomposed UTF-8: the derivation must match it for both forms.
  const QByteArray decomposed = referenceKek("cafe\xcc\x81", kSalt, 6, 1, 1);
  // U+00E9 decomposes to e and U+0301, the bytes the command was given; the next line passes that
  // form directly.
  EXPECT_EQ(deriveKek(QStringLiteral("caf\u00e9"), kSalt, p), decomposed);
  EXPECT_EQ(deriveKek(QStringLiteral("cafe\u0301"), kSalt, p), decomposed);
  // Fullwidth letters turn into plain ones only under a compatibility decomposition, so this pair
  // would differ under NFD.
  EXPECT_EQ(deriveKek(QStringLiteral("\uff50\uff41\uff53\uff53"), kSalt, p),
            deriveKek(QStringLiteral("pass"), kSalt, p));
}

// The derivation is Argon2id whatever the record names: another algorithm, a null or a missing
// field leaves the key unchanged.
TEST(DeriveKek, IgnoresTheStoredAlgorithm) {
  const QByteArray expected = deriveKek(QStringLiteral("pw"), kSalt, params(64, 1, 2));
  for (const char* json : {R"({"algorithm":"argon2id","memory":64,"iterations":1,"parallelism":2})",
                           R"({"algorithm":"scrypt","memory":64,"iterations":1,"parallelism":2})",
                           R"({"algorithm":null,"memory":64,"iterations":1,"parallelism":2})",
                           R"({"memory":64,"iterations":1,"parallelism":2})"}) {
    const KdfParams read = KdfParams::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_EQ(deriveKek(QStringLiteral("pw"), kSalt, read), expected) << json;
  }
}

TEST(DeriveKek, RefusesParametersOutsideItsBoundsBeforeDeriving) {
  struct Case {
    qint64 memory, iterations, parallelism;
    QByteArray salt;
  };
  const QByteArray salt4 = QByteArrayLiteral("salt");
  // Several cases sit one step outside a bound: 1048577 KiB, 31 KiB for 4 lanes, 65 passes and 65
  // lanes. 2^32 KiB would become 0 if it were narrowed to 32 bits before the check. The 4-byte
  // salt is refused with the same message as the numbers.
  const Case cases[] = {
      {qint64(1) << 32, 3, 4, kSalt}, {65536, 0, 4, kSalt},  {65536, 3, 0, kSalt},  {65536, 3, 4, salt4},
      {1048577, 3, 4, kSalt},         {31, 3, 4, kSalt},     {65536, 65, 4, kSalt}, {65536, 3, 65, kSalt},
      {65536, 1000000000, 4, kSalt},  {-65536, 3, 4, kSalt}, {65536, -3, 4, kSalt},
  };
  for (const Case& c : cases) {
    try {
      deriveKek(QStringLiteral("pw"), c.salt, params(c.memory, c.iterations, c.parallelism));
      // Reached only if nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "derived with " << c.memory << "/" << c.iterations << "/" << c.parallelism;
    } catch (const E2eeFormatException& e) {
      EXPECT_EQ(e.message(), QStringLiteral("unsupported key derivation parameters"));
    }
  }
}

TEST(Hkdf, ReproducesRfc5869CasesOneAndThree) {
  const QByteArray ikm(22, '\x0b');
  // 42 bytes need two HMAC blocks of 32, with the second cut to 10, so the expansion past one
  // block is covered too.
  EXPECT_EQ(hkdfSha256(ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42),
            hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  // Salt and info are both empty here, which takes the path where hkdfSha256() leaves out their
  // parameters.
  EXPECT_EQ(hkdfSha256(ikm, {}, {}, 42),
            hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(Verifier, IsTheHkdfOfTheKekUnderTheSharedLabel) {
  const QByteArray kek = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Written out again instead of using kE2eeVerifierInfo, so that a change to the constant fails
  // the comparison with the reference.
  const QByteArray label = QByteArrayLiteral("larkspen-e2ee-verifier-v1");
  const QByteArray request =
      R"([{"op":"hkdf","key":")" + kek.toHex() + R"(","info":")" + label.toHex() + R"(","length":32}])";
  const auto out = e2ee_test::runTool(e2ee_test::python(), {e2ee_test::script("e2ee_reference.py")}, request);
  ASSERT_TRUE(out);
  const QByteArray reference = QByteArray::fromHex(
      QJsonDocument::fromJson(*out).array().at(0).toObject().value(QStringLiteral("okm")).toString().toLatin1());
  const QByteArray verifier = makeVerifier(kek);
  EXPECT_EQ(verifier, reference);
  EXPECT_TRUE(verifierMatches(verifier, reference));
  QByteArray changed = reference;
  // One flipped bit in the last byte shows that the comparison runs to the end; the 31-byte prefix
  // below differs in length alone.
  changed[31] = static_cast<char>(changed[31] ^ 1);
  EXPECT_FALSE(verifierMatches(verifier, changed));
  EXPECT_FALSE(verifierMatches(verifier, reference.first(31)));
  EXPECT_THROW(makeVerifier(kek.first(16)), E2eeFormatException);
}

TEST(WrappedBlob, ReadsTheFormatTable) {
  const QByteArray key = generateRandomKey();
  const QByteArray empty = wrapKey({}, key);
  // 29 = 1 version + 12 nonce + 0 ciphertext + 16 tag, the shortest valid blob.
  ASSERT_EQ(empty.size(), 29);
  EXPECT_EQ(unwrapKey(empty, key), QByteArray());
  const QString shortBlob = QStringLiteral("wrapped blob shorter than nonce+tag");
  // Cutting one byte leaves 27 after the version, one short of nonce and tag.
  EXPECT_EQ(e2ee_test::formatMessage([&] { unwrapKey(empty.first(28), key); }), shortBlob);
  EXPECT_EQ(e2ee_test::formatMessage([&] { unwrapKey(QByteArray(1, '\x01'), key); }), shortBlob);
  QByteArray version2 = wrapKey(key, key);
  // The rest of the blob stays valid, and the version message shows that this byte is checked
  // before the tag.
  version2[0] = '\x02';
  EXPECT_EQ(e2ee_test::formatMessage([&] { unwrapKey(version2, key); }), QStringLiteral("unsupported format version"));
  EXPECT_EQ(e2ee_test::formatMessage([&] { unwrapKey({}, key); }), QStringLiteral("empty sealed blob"));
  const QByteArray shortKey(16, 'k');
  EXPECT_EQ(e2ee_test::formatMessage([&] { wrapKey(key, shortKey); }), QStringLiteral("key must be 32 bytes"));
  EXPECT_EQ(e2ee_test::formatMessage([&] { unwrapKey(empty, shortKey); }), QStringLiteral("key must be 32 bytes"));
  EXPECT_EQ(e2ee_test::formatMessage([&] { sealName(QStringLiteral("a"), shortKey); }),
            QStringLiteral("key must be 32 bytes"));
}

TEST(WrappedBlob, FreshNoncesAndTheTagCheck) {
  const QByteArray kek = generateRandomKey();
  const QByteArray master = generateRandomKey();
  const QByteArray first = wrapKey(master, kek);
  const QByteArray second = wrapKey(master, kek);
  // 61 = 1 + 12 + 32 + 16 for a 32-byte master key.
  ASSERT_EQ(first.size(), 61);
  EXPECT_NE(first, second);
  EXPECT_EQ(unwrapKey(first, kek), master);
  EXPECT_EQ(unwrapKey(second, kek), master);
  EXPECT_THROW(unwrapKey(first, generateRandomKey()), AesGcmAuthenticationError);
  // A flipped bit in the nonce, the ciphertext or the tag.
  for (const qsizetype at : {1, 12, 13, 44, 45, 60}) {
    QByteArray changed = first;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_THROW(unwrapKey(changed, kek), AesGcmAuthenticationError) << at;
  }
}

TEST(SealedName, IsPaddedBase64UrlAndStrict) {
  const QByteArray folderKey = generateRandomKey();
  const QString empty = sealName(QString(), folderKey);
  // An empty name makes a 29-byte blob, which is nine groups of three and two bytes over: 40
  // characters, the last of them one padding sign.
  EXPECT_EQ(empty.size(), 40);
  EXPECT_TRUE(empty.endsWith(u'='));
  EXPECT_EQ(unsealName(empty, folderKey), QString());
  const QString name = QStringLiteral("Ünïcødé 📁 report (final).pdf");
  EXPECT_EQ(unsealName(sealName(name, folderKey), folderKey), name);

  // A sealed name with both URL-safe characters, to turn into the standard alphabet.
  QString sealed;
  // The fresh nonce changes the text on each pass, so the loop soon meets a name with both
  // characters.
  for (int i = 0; !(sealed.contains(u'-') && sealed.contains(u'_')); ++i)
    sealed = sealName(QStringLiteral("name %1").arg(i), folderKey);
  const QString base64 = QStringLiteral("not valid base64url");
  QString plus = sealed;
  plus.replace(u'-', u'+');
  QString slash = sealed;
  slash.replace(u'_', u'/');
  QString unpadded = empty;
  unpadded.remove(u'=');
  QString starred = empty;
  starred[3] = u'*';
  // Besides the four altered texts, the list has surplus padding, a leading space, padding alone,
  // a single character and padding in the middle.
  for (const QString& bad : {plus, slash, unpadded, starred, empty + u'=', QStringLiteral(" ") + empty,
                             QStringLiteral("===="), QStringLiteral("J"), QStringLiteral("AQ=A")})
    EXPECT_EQ(e2ee_test::formatMessage([&] { unsealName(bad, folderKey); }),
              QStringLiteral("sealed name is not valid base64url"))
        << bad.toStdString();
  // Neither 0xFF nor 0xFE can occur in UTF-8. The bytes are wrapped under the right key, so base64
  // and tag both pass and only the text check can fail.
  const QString notUtf8 = e2ee_base64::encodeUrl(wrapKey(QByteArray("\xff\xfe", 2), folderKey));
  EXPECT_EQ(e2ee_test::formatMessage([&] { unsealName(notUtf8, folderKey); }),
            QStringLiteral("sealed name is not valid UTF-8"));
  // Well-formed text under the wrong key is an authentication error, which callers can tell from a
  // format error.
  EXPECT_THROW(unsealName(empty, generateRandomKey()), AesGcmAuthenticationError);
}

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(WrappedKeysJson, WritesFourKeysAndReadsStrictly) {
  WrappedKeys keys;
  keys.kdfSalt = generateSalt();
  keys.wrappedMasterKey = wrapKey(generateRandomKey(), generateRandomKey());
  // Bytes of 0xfb encode to groups of +/v7 in standard base64, where the URL-safe alphabet would
  // have - and _ instead.
  keys.verifier = QByteArray(32, '\xfb');
  keys.createdAt = QDateTime::currentDateTimeUtc();
  const QJsonObject json = keys.toJson();
  // createdAt was set above but is not among the written keys, so reading back gives none. It is
  // copied over below to let the comparison cover the other fields.
  EXPECT_EQ(json.keys(), (QStringList{"kdf_params", "kdf_salt", "verifier", "wrapped_master_key"}));
  EXPECT_EQ(json.value("kdf_params").toObject(), object(R"({"algorithm":"argon2id","memory":65536,"iterations":3,)"
                                                        R"("parallelism":4})"));
  EXPECT_TRUE(json.value("verifier").toString().contains(u'/'));  // the standard alphabet
  WrappedKeys back = WrappedKeys::fromJson(json);
  EXPECT_FALSE(back.createdAt);
  back.createdAt = keys.createdAt;
  EXPECT_EQ(back, keys);

  const QByteArray base = R"("kdf_salt":"c2FsdHNhbHRzYWx0MDEyMw==","wrapped_master_key":"AQ==","verifier":"AAAA",)"
                          R"("kdf_params":{"memory":65536,"iterations":3,"parallelism":4})";
  // The extra text brings its own leading comma, so an empty one leaves the base object as it is.
  const auto read = [&](const QByteArray& extra) {
    return WrappedKeys::fromJson(QJsonDocument::fromJson("{" + base + extra + "}").object());
  };
  EXPECT_FALSE(read("").createdAt);
  EXPECT_FALSE(read(R"(,"created_at":null)").createdAt);
  // A number is treated like an absent or null value, whereas a string that is no date throws, as
  // the "yesterday" case shows.
  EXPECT_FALSE(read(R"(,"created_at":1700000000)").createdAt);
  EXPECT_EQ(read(R"(,"created_at":"2024-05-01T12:00:00Z")").createdAt,
            QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
  // 14:00 at +02:00 is 12:00 UTC, and the microseconds are cut to 123 milliseconds.
  EXPECT_EQ(read(R"(,"created_at":"2024-05-01T14:00:00.123456+02:00")").createdAt,
            QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 123), Qt::UTC));
  EXPECT_EQ(read("").kdfParams.algorithm, QStringLiteral("argon2id"));
  EXPECT_THROW(read(R"(,"created_at":"yesterday")"), JsonFormatError);

  // In order: no kdf_params, missing padding, a URL-safe character, a number for the salt, a
  // string for the parameters and no verifier.
  for (
      const char* bad : {
          R"({"kdf_salt":"c2FsdA==","wrapped_master_key":"AQ==","verifier":"AAAA"})",
          R"({"kdf_salt":"c2FsdA","wrapped_master_key":"AQ==","verifier":"AAAA","kdf_params":{"memory":1,"iterations":1,"parallelism":1}})",
          R"({"kdf_salt":"c2F-dA==","wrapped_master_key":"AQ==","verifier":"AAAA","kdf_params":{"memory":1,"iterations":1,"parallelism":1}})",
          R"({"kdf_salt":7,"wrapped_master_key":"AQ==","verifier":"AAAA","kdf_params":{"memory":1,"iterations":1,"parallelism":1}})",
          R"({"kdf_salt":"c2FsdA==","wrapped_master_key":"AQ==","verifier":"AAAA","kdf_params":"argon2id"})",
          R"({"kdf_salt":"c2FsdA==","wrapped_master_key":"AQ==","kdf_params":{"memory":1,"iterations":1,"parallelism":1}})",
      }) {
    EXPECT_THROW(WrappedKeys::fromJson(object(bad)), JsonFormatError) << bad;
  }
  // A missing, quoted, fractional or null number is refused. The algorithm may be null or absent,
  // as the derivation test shows, but not a number.
  for (const char* bad : {
           R"({"memory":65536,"iterations":3})",
           R"({"memory":"65536","iterations":3,"parallelism":4})",
           R"({"memory":65536.5,"iterations":3,"parallelism":4})",
           R"({"memory":65536,"iterations":null,"parallelism":4})",
           R"({"algorithm":1,"memory":65536,"iterations":3,"parallelism":4})",
       }) {
    EXPECT_THROW(KdfParams::fromJson(object(bad)), JsonFormatError) << bad;
  }
}

}  // namespace
}  // namespace lk
