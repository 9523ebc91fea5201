/*
 * Checks the escrow from three sides: the derivation against a second HKDF built from plain HMAC
 * calls, the round trip of a master key, and the refusal of inputs with a wrong length. The
 * reference shares no derivation code with the one under test, so a mistake in order, salt or
 * label cannot cancel itself out.
 */
#include "features/e2ee/recovery_escrow.h"

#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"

namespace lk {
namespace {

QByteArray filled(int size, char byte) { return QByteArray(size, byte); }

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
  unsigned char out[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), out, &length);
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

// RFC 5869 written out for one 32-byte block: extract with the salt, expand with
// info || 0x01.
QByteArray referenceHkdf(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info) {
  // In the extract step the salt is the HMAC key and the secret is the data; swapping them would
  // give another result.
  const QByteArray prk = hmacSha256(salt, ikm);
  // One block is enough because SHA-256 gives 32 bytes, the length of the key. A longer output
  // would need further blocks chained to this one.
  return hmacSha256(prk, info + QByteArray(1, '\x01'));
}

TEST(RecoveryEscrow, BothLabelsAreTheirPinnedAsciiBytes) {
  // Every client sharing a NAS's records and escrows must use exactly these bytes.
  EXPECT_EQ(QByteArray(kE2eeVerifierInfo), QByteArrayLiteral("larkspen-e2ee-verifier-v1"));
  EXPECT_EQ(QByteArray(kE2eeVerifierInfo).size(), 25);
  EXPECT_EQ(QByteArray(kE2eeRecoveryInfo), QByteArrayLiteral("larkspen-e2ee-phone-recovery-v1"));
  EXPECT_EQ(QByteArray(kE2eeRecoveryInfo).size(), 31);
  // Printable ASCII without spaces: 0x20 and 0x7f are themselves excluded.
  for (const char c : QByteArray(kE2eeRecoveryInfo)) EXPECT_TRUE(c > 0x20 && c < 0x7f);
}

TEST(RecoveryEscrow, TheKeyIsHkdfOverTheCloudHalfThenTheNasHalfSaltedWithTheEscrowId) {
  // Each input has a fill byte of its own, so a swapped or repeated part changes the result.
  const QByteArray cloud = filled(32, '\x11');
  const QByteArray nas = filled(32, '\x22');
  const QByteArray id = filled(16, '\x33');
  const QByteArray key = deriveRecoveryKey(cloud, nas, id);
  EXPECT_EQ(key, referenceHkdf(cloud + nas, id, QByteArray(kE2eeRecoveryInfo)));
  EXPECT_NE(key, deriveRecoveryKey(nas, cloud, id)) << "the order of the halves matters";
  EXPECT_NE(key, deriveRecoveryKey(cloud, nas, filled(16, '\x34')));
}

TEST(RecoveryEscrow, AnEscrowGivesTheMasterKeyBackOnlyWithItsOwnParts) {
  const QByteArray master = generateRandomKey();
  const RecoveryEscrow escrow = createEscrow(master);
  EXPECT_EQ(escrow.escrowId.size(), 16);
  EXPECT_EQ(escrow.rkNas.size(), 32);
  EXPECT_EQ(escrow.rkCloud.size(), 32);
  // The 32-byte key plus 29 bytes that the wrapping adds.
  EXPECT_EQ(escrow.wrappedMasterKey.size(), 61);
  EXPECT_EQ(unwrapEscrow(escrow.rkCloud, escrow.rkNas, escrow.escrowId, escrow.wrappedMasterKey), master);
  EXPECT_EQ(QByteArray::fromBase64(escrow.rkCloudBase64().toLatin1()), escrow.rkCloud);
  EXPECT_EQ(QByteArray::fromBase64(escrow.wrappedMasterKeyBase64().toLatin1()), escrow.wrappedMasterKey);

  EXPECT_THROW(unwrapEscrow(escrow.rkNas, escrow.rkCloud, escrow.escrowId, escrow.wrappedMasterKey),
               AesGcmAuthenticationError)
      << "swapped halves";
  // The same master key again, so differences between the two escrows come from their random
  // values alone.
  const RecoveryEscrow other = createEscrow(master);
  EXPECT_NE(other.escrowId, escrow.escrowId);
  EXPECT_NE(other.rkCloud, escrow.rkCloud);
  // The id is the salt, so a foreign one leads to another key, and the blob fails to authenticate
  // instead of giving wrong bytes.
  EXPECT_THROW(unwrapEscrow(escrow.rkCloud, escrow.rkNas, other.escrowId, escrow.wrappedMasterKey),
               AesGcmAuthenticationError)
      << "another escrow's id";
  EXPECT_THROW(unwrapEscrow(other.rkCloud, escrow.rkNas, escrow.escrowId, escrow.wrappedMasterKey),
               AesGcmAuthenticationError)
      << "another escrow's cloud half";
}

TEST(RecoveryEscrow, InputsOfTheWrongLengthAreArgumentErrorsNamingThem) {
  struct Case {
    int cloud, nas, id;
    const char* name;
    const char* message;
    qint64 value;
  };
  // In the last case all three lengths are wrong and rkCloud is named, which pins the order of the
  // checks.
  const Case cases[] = {
      {31, 32, 16, "rkCloud", "must be 32 bytes", 31},
      {32, 33, 16, "rkNas", "must be 32 bytes", 33},
      {32, 32, 0, "escrowId", "must be 16 bytes", 0},
      {0, 0, 0, "rkCloud", "must be 32 bytes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      deriveRecoveryKey(filled(c.cloud, 'c'), filled(c.nas, 'n'), filled(c.id, 'i'));
      // Reached only when the call accepted the bad lengths; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << "nothing thrown";
    } catch (const E2eeArgumentError& error) {
      EXPECT_EQ(error.name(), QLatin1String(c.name));
      EXPECT_EQ(error.message(), QLatin1String(c.message));
      EXPECT_EQ(error.invalidValue(), c.value);
    }
  }
  // unwrapEscrow checks before it decrypts anything.
  EXPECT_THROW(unwrapEscrow(filled(31, 'c'), filled(32, 'n'), filled(16, 'i'), filled(61, 'w')), E2eeArgumentError);
}

}  // namespace
}  // namespace lk
