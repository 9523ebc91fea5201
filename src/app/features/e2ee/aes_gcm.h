#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace lk::aes_gcm {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Throws E2eeFormatException "key must be 32 bytes" unless the key is 32 bytes long.
void requireKey(QByteArrayView key);

// AES-256-GCM through OpenSSL: the ciphertext followed by the 16-byte tag, after
// `headroom` bytes left for the caller to fill (a length field, without another copy).
// Stateless, safe on any thread. A key that is not 32 bytes is refused before OpenSSL
// sees it.
QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associated = {},
                qsizetype headroom = 0);

// The plaintext of ciphertext || tag; AesGcmAuthenticationError when the tag does not
// verify.
QByteArray open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                QByteArrayView associated = {});

}  // namespace lk::aes_gcm
