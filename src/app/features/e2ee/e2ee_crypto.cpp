/*
 * Turns a passphrase into a key-encryption key and wraps other keys and names under 32-byte keys.
 * deriveKek() checks the parameters before it spends any work on Argon2id, and makeVerifier() runs
 * a derived key through HKDF to get the value verifierMatches() compares. wrapKey() and
 * unwrapKey() handle the one blob layout, which sealName() and unsealName() reuse with a text
 * encoding around it. Malformed blobs and refused parameters throw E2eeFormatException, while a
 * library failure in Argon2id or HKDF throws std::runtime_error.
 */
#include "features/e2ee/e2ee_crypto.h"

#include <QStringDecoder>

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

#include "core/utils/secure_random.h"
#include "features/e2ee/aes_gcm.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace {

constexpr qint64 kMaxMemoryKiB = 1048576;
constexpr qint64 kMaxIterations = 64;
constexpr qint64 kMaxParallelism = 64;
constexpr qsizetype kMinSaltBytes = 8;

[[noreturn]] void unsupportedParameters() {
  throw E2eeFormatException(QStringLiteral("unsupported key derivation parameters"));
}

// A wrapped-key blob's bytes after the version check.
QByteArrayView stripVersion(QByteArrayView blob) {
  // Has to come first, since blob[0] of an empty view is out of range.
  if (blob.isEmpty()) throw E2eeFormatException(QStringLiteral("empty sealed blob"));
  if (static_cast<unsigned char>(blob[0]) != kE2eeBlobVersion)
    throw E2eeFormatException(QStringLiteral("unsupported format version"));
  // The result points into the caller's bytes and is valid only as long as they are.
  return blob.sliced(1);
}

struct FreeKdf {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

}  // namespace

QByteArray generateRandomKey() { return secureRandomBytes(kE2eeKeyBytes); }

QByteArray generateSalt() { return secureRandomBytes(kE2eeSaltBytes); }

Argon2idInstance kekArgon2id(const KdfParams& params) {
  // Parallelism is bounded before 8 * parallelism is computed below, which keeps that product at
  // 512 or less. With 4 lanes the least memory is 32 KiB. After these checks the casts to quint32
  // lose nothing.
  if (params.parallelism < 1 || params.parallelism > kMaxParallelism) unsupportedParameters();
  if (params.iterations < 1 || params.iterations > kMaxIterations) unsupportedParameters();
  if (params.memory < 8 * params.parallelism || params.memory > kMaxMemoryKiB) unsupportedParameters();
  return {static_cast<quint32>(params.memory), static_cast<quint32>(params.iterations),
          static_cast<quint32>(params.parallelism), kE2eeKeyBytes};
}

QByteArray deriveKek(const QString& passphrase, QByteArrayView salt, const KdfParams& params) {
  const Argon2idInstance instance = kekArgon2id(params);
  if (salt.size() < kMinSaltBytes) unsupportedParameters();
  // NFKD gives the same bytes however the passphrase was typed: é as one code point and e with a
  // combining accent derive the same key.
  QByteArray password = passphrase.normalized(QString::NormalizationForm_KD).toUtf8();
  QByteArray kek(static_cast<qsizetype>(instance.tagBytes), Qt::Uninitialized);
  const int status = argon2id_hash_raw(instance.iterations, instance.memoryKiB, instance.parallelism,
                                       password.constData(), static_cast<size_t>(password.size()), salt.data(),
                                       static_cast<size_t>(salt.size()), kek.data(), instance.tagBytes);
  // Wiped before the status is looked at, so that the failure path clears this UTF-8 copy too.
  OPENSSL_cleanse(password.data(), static_cast<size_t>(password.size()));
  if (status != ARGON2_OK) throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(status));
  return kek;
}

// The arguments are taken by value because references could dangle once the coroutine suspends.
QCoro::Task<QByteArray> deriveKekOffThread(QString passphrase, QByteArray salt, KdfParams params) {
  // The worker gets copies of its own; the caller's buffers are not touched there.
  QByteArray saltCopy(salt.constData(), salt.size());
  auto derive = offThread([passphrase, saltCopy, params] { return deriveKek(passphrase, saltCopy, params); });
  QByteArray kek = co_await std::move(derive);
  co_return kek;
}

QByteArray wrapKey(QByteArrayView key, QByteArrayView wrappingKey) {
  aes_gcm::requireKey(wrappingKey);
  // GCM breaks down when a nonce repeats under one key, so each call draws a new one. Wrapping the
  // same bytes twice therefore gives different blobs.
  const QByteArray nonce = secureRandomBytes(aes_gcm::kNonceBytes);
  QByteArray blob;
  blob.reserve(key.size() + kE2eeBlobOverhead);
  blob.append(static_cast<char>(kE2eeBlobVersion));
  blob.append(nonce);
  blob.append(aes_gcm::seal(wrappingKey, nonce, key));
  return blob;
}

QByteArray unwrapKey(QByteArrayView blob, QByteArrayView wrappingKey) {
  const QByteArrayView body = stripVersion(blob);
  // The least that fits is 28 bytes, 12 of nonce and 16 of tag around an empty plaintext. Without
  // this check the slicing below could run past the end.
  if (body.size() < aes_gcm::kNonceBytes + aes_gcm::kTagBytes)
    throw E2eeFormatException(QStringLiteral("wrapped blob shorter than nonce+tag"));
  return aes_gcm::open(wrappingKey, body.first(aes_gcm::kNonceBytes), body.sliced(aes_gcm::kNonceBytes));
}

QString sealName(const QString& name, QByteArrayView folderKey) {
  return e2ee_base64::encodeUrl(wrapKey(name.toUtf8(), folderKey));
}

QString unsealName(const QString& sealed, QByteArrayView folderKey) {
  const std::optional<QByteArray> blob = e2ee_base64::decodeUrl(sealed);
  if (!blob) throw E2eeFormatException(QStringLiteral("sealed name is not valid base64url"));
  const QByteArray plain = unwrapKey(*blob, folderKey);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() is lazy and does its work on conversion to QString, so hasError() means something
  // only after this line. Stateless makes a sequence cut off at the end an error.
  QString name = decoder.decode(plain);
  if (decoder.hasError()) throw E2eeFormatException(QStringLiteral("sealed name is not valid UTF-8"));
  return name;
}

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, int length) {
  if (length < 1) throw std::invalid_argument("hkdfSha256: the length must be positive");
  std::unique_ptr<EVP_KDF, FreeKdf> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) throw std::runtime_error("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, FreeKdf> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) throw std::runtime_error("HKDF is not available");
  char digest[] = "SHA256";
  // OpenSSL takes its parameters through non-const pointers; it does not write them.
  auto* key = const_cast<char*>(inputKey.data());
  auto* saltBytes = const_cast<char*>(salt.data());
  auto* infoBytes = const_cast<char*>(info.data());
  OSSL_PARAM params[5];
  // Salt and info are optional, so n counts the entries in use. With both present the end marker
  // takes the fifth and last slot.
  int n = 0;
  // A size of 0 makes OpenSSL measure the string itself.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, static_cast<size_t>(inputKey.size()));
  // An absent salt is HashLen zero bytes, which keys HMAC exactly like an empty one.
  if (!salt.isEmpty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes, static_cast<size_t>(salt.size()));
  if (!info.isEmpty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoBytes, static_cast<size_t>(info.size()));
  params[n] = OSSL_PARAM_construct_end();
  QByteArray out(length, Qt::Uninitialized);
  // HKDF with SHA-256 yields at most 255 × 32 = 8160 bytes, so a longer request fails here.
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(length),
                     params) != 1) {
    // Empties this thread's OpenSSL error queue, so that a later call does not pick up this
    // failure.
    ERR_clear_error();
    throw std::runtime_error("HKDF failed");
  }
  return out;
}

QByteArray makeVerifier(QByteArrayView kek) {
  aes_gcm::requireKey(kek);
  // The - 1 leaves out the literal's terminating zero, which is not part of the shared label.
  return hkdfSha256(kek, {}, QByteArrayView(kE2eeVerifierInfo, sizeof(kE2eeVerifierInfo) - 1), 32);
}

bool verifierMatches(QByteArrayView computed, QByteArrayView stored) {
  // constantTimeEquals compares the lengths first, then every byte.
  return constantTimeEquals(computed, stored);
}

}  // namespace lk
