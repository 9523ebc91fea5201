#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

#include "features/e2ee/e2ee_models.h"

namespace lk {

constexpr int kE2eeKeyBytes = 32;
constexpr int kE2eeSaltBytes = 16;
constexpr int kE2eeBlobVersion = 0x01;
// version + nonce + tag around the ciphertext of a wrapped-key blob
constexpr int kE2eeBlobOverhead = 1 + 12 + 16;

// The HKDF info of the passphrase verifier. Every client that shares a NAS's key
// record must use these 25 bytes.
inline constexpr char kE2eeVerifierInfo[] = "larkspen-e2ee-verifier-v1";
static_assert(sizeof(kE2eeVerifierInfo) - 1 == 25);
// The HKDF info of the phone-recovery key. Every client that shares a NAS's recovery
// escrow must use these 31 bytes.
inline constexpr char kE2eeRecoveryInfo[] = "larkspen-e2ee-phone-recovery-v1";
static_assert(sizeof(kE2eeRecoveryInfo) - 1 == 31);

// A fresh 32-byte key and a fresh 16-byte salt from the secure random source.
QByteArray generateRandomKey();
QByteArray generateSalt();

// The Argon2id instance of a parameter set, checked: E2eeFormatException "unsupported
// key derivation parameters" for memory outside 8 × parallelism to 1,048,576 KiB,
// iterations or parallelism outside 1 to 64 (the NAS's values are not trusted to be
// sane: 2^32 KiB or 10^9 passes never end, 0 fails inside libargon2).
struct Argon2idInstance {
  quint32 memoryKiB = 0;
  quint32 iterations = 0;
  quint32 parallelism = 0;
  quint32 tagBytes = kE2eeKeyBytes;
};
Argon2idInstance kekArgon2id(const KdfParams& params);

// The key-encryption key: Argon2id (0x13) over the UTF-8 of the NFKD passphrase. Slow
// by design: callers on the UI thread use deriveKekOffThread. Salts under 8 bytes are
// refused like bad parameters, before anything is derived.
QByteArray deriveKek(const QString& passphrase, QByteArrayView salt, const KdfParams& params);
QCoro::Task<QByteArray> deriveKekOffThread(QString passphrase, QByteArray salt, KdfParams params);

// 0x01, a fresh 12-byte nonce, AES-256-GCM of the bytes (no associated data), tag.
QByteArray wrapKey(QByteArrayView key, QByteArrayView wrappingKey);
// The bytes a blob carries, of whatever length. E2eeFormatException for a malformed
// blob, AesGcmAuthenticationError for a wrong key or changed bytes.
QByteArray unwrapKey(QByteArrayView blob, QByteArrayView wrappingKey);

// A name as the NAS stores it: its UTF-8 wrapped under the folder key, in padded
// base64url. unsealName refuses text that is not exactly that, and plaintext that is
// not UTF-8, with E2eeFormatException.
QString sealName(const QString& name, QByteArrayView folderKey);
QString unsealName(const QString& sealed, QByteArrayView folderKey);

// RFC 5869 with HMAC-SHA-256 (OpenSSL's HKDF).
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length);
// 32 bytes that prove a KEK without revealing it.
QByteArray makeVerifier(QByteArrayView kek);
// Whether a computed verifier equals the stored one, in constant time.
bool verifierMatches(QByteArrayView computed, QByteArrayView stored);

}  // namespace lk
