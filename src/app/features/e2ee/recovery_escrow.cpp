/*
 * Makes and opens phone-recovery escrows. Both directions go through deriveRecoveryKey, so they
 * agree on the order of the halves, the salt and the label; a change there makes stored escrows
 * unreadable. The derived key is not kept in the escrow and is wiped when its scope ends.
 */
#include "features/e2ee/recovery_escrow.h"

#include <openssl/crypto.h>

#include "core/utils/secure_random.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"

namespace lk {

namespace {

void checkLength(QByteArrayView bytes, int expected, const char* name) {
  if (bytes.size() != expected)
    throw E2eeArgumentError(QString::fromLatin1(name), QStringLiteral("must be %1 bytes").arg(expected), bytes.size());
}

// Clears a derived key when it goes, however the scope ends.
struct Wiped {
  // Mutable so that a const Wiped can still be cleared. It should be the only owner of its bytes:
  // data() detaches a shared array, and the wipe would then hit a copy.
  mutable QByteArray bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size())); }
};

}  // namespace

QString RecoveryEscrow::escrowIdBase64() const { return e2ee_base64::encode(escrowId); }
QString RecoveryEscrow::rkNasBase64() const { return e2ee_base64::encode(rkNas); }
QString RecoveryEscrow::rkCloudBase64() const { return e2ee_base64::encode(rkCloud); }
QString RecoveryEscrow::wrappedMasterKeyBase64() const { return e2ee_base64::encode(wrappedMasterKey); }

RecoveryEscrow createEscrow(QByteArrayView masterKey) {
  RecoveryEscrow escrow;
  escrow.escrowId = secureRandomBytes(kEscrowIdBytes);
  escrow.rkNas = secureRandomBytes(kEscrowHalfBytes);
  escrow.rkCloud = secureRandomBytes(kEscrowHalfBytes);
  const Wiped recoveryKey{deriveRecoveryKey(escrow.rkCloud, escrow.rkNas, escrow.escrowId)};
  escrow.wrappedMasterKey = wrapKey(masterKey, recoveryKey.bytes);
  return escrow;
}

QByteArray deriveRecoveryKey(QByteArrayView rkCloud, QByteArrayView rkNas, QByteArrayView escrowId) {
  checkLength(rkCloud, kEscrowHalfBytes, "rkCloud");
  checkLength(rkNas, kEscrowHalfBytes, "rkNas");
  checkLength(escrowId, kEscrowIdBytes, "escrowId");
  Wiped material;
  // Reserving all 64 bytes first keeps the appends from reallocating, which would leave the cloud
  // half behind in freed memory, out of reach of the wipe.
  material.bytes.reserve(2 * kEscrowHalfBytes);
  material.bytes.append(rkCloud);
  material.bytes.append(rkNas);
  // The label goes in without its terminating zero byte.
  return hkdfSha256(material.bytes, escrowId, QByteArrayView(kE2eeRecoveryInfo, sizeof(kE2eeRecoveryInfo) - 1),
                    kE2eeKeyBytes);
}

QByteArray unwrapEscrow(QByteArrayView rkCloud, QByteArrayView rkNas, QByteArrayView escrowId,
                        QByteArrayView wrappedMasterKey) {
  const Wiped recoveryKey{deriveRecoveryKey(rkCloud, rkNas, escrowId)};
  return unwrapKey(wrappedMasterKey, recoveryKey.bytes);
}

}  // namespace lk
