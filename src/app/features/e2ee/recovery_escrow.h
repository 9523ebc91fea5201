#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lk {

constexpr int kEscrowIdBytes = 16;
constexpr int kEscrowHalfBytes = 32;

// One phone-recovery escrow: the master key wrapped under a key that exists only
// where the cloud's half meets the NAS's half. Made anew each time recovery is on.
struct RecoveryEscrow {
  QByteArray escrowId;          // 16 random bytes; salts the derivation
  QByteArray rkNas;             // 32 random bytes, kept by the NAS
  QByteArray rkCloud;           // 32 random bytes, kept by the cloud service
  QByteArray wrappedMasterKey;  // a 61-byte wrapped-key blob, kept by the NAS

  QString escrowIdBase64() const;
  QString rkNasBase64() const;
  QString rkCloudBase64() const;
  QString wrappedMasterKeyBase64() const;
};

// A new escrow of the master key, every value from the secure random source.
RecoveryEscrow createEscrow(QByteArrayView masterKey);
// HKDF-SHA-256 over the cloud half then the NAS half, salted with the escrow id.
// E2eeArgumentError (rkCloud, rkNas, escrowId) for an input of the wrong length.
QByteArray deriveRecoveryKey(QByteArrayView rkCloud, QByteArrayView rkNas, QByteArrayView escrowId);
// The master key; AesGcmAuthenticationError for a wrong half, id or blob.
QByteArray unwrapEscrow(QByteArrayView rkCloud, QByteArrayView rkNas, QByteArrayView escrowId,
                        QByteArrayView wrappedMasterKey);

}  // namespace lk
