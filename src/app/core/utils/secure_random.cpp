/*
 * Puts OpenSSL's random generator and constant-time comparison behind Qt byte types. Tokens are
 * built on secureRandomBytes(), so its exceptions pass through secureRandomToken() as well.
 */
#include "core/utils/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace lk {

QByteArray secureRandomBytes(int count) {
  if (count < 0) throw std::invalid_argument("secureRandomBytes: negative count");
  QByteArray bytes(count, '\0');
  // RAND_bytes reports success only as 1; both 0 and -1 mean failure.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
    throw std::runtime_error("the secure random source failed");
  return bytes;
}

QString secureRandomToken(int count) {
  return QString::fromLatin1(
      secureRandomBytes(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
  if (a.size() != b.size()) return false;
  if (a.isEmpty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace lk
