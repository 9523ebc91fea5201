/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP calls. seal() and open() follow the
 * same course: start() checks the sizes and loads key and nonce, addAssociated() feeds the
 * associated data, transform() the text, and the final call completes the tag or checks it. That
 * order is fixed by GCM. A wrong tag gives AesGcmAuthenticationError; a failing OpenSSL call gives
 * runtime_error.
 */
#include "features/e2ee/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "features/e2ee/e2ee_exceptions.h"

namespace lk::aes_gcm {

namespace {

struct FreeContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, FreeContext>;

// OpenSSL counts in int: longer inputs go through in pieces.
constexpr qsizetype kPiece = 1 << 30;

const unsigned char* bytes(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }

// OpenSSL keeps its errors in a per-thread queue; it is emptied so that later OpenSSL calls on
// this thread do not find stale entries.
[[noreturn]] void cipherFailed() {
  ERR_clear_error();
  throw std::runtime_error("AES-GCM: the cipher failed");
}

Context start(QByteArrayView key, QByteArrayView nonce, bool encrypt) {
  requireKey(key);
  // OpenSSL gets a bare pointer and reads 12 bytes from it, so the length must be checked here.
  if (nonce.size() != kNonceBytes) throw std::invalid_argument("AES-GCM: the nonce must be 12 bytes");
  Context context(EVP_CIPHER_CTX_new());
  if (!context) cipherFailed();
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // 12 bytes is GCM's default IV length, so key and nonce go in with the cipher.
  if (init(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) cipherFailed();
  return context;
}

void addAssociated(EVP_CIPHER_CTX* context, QByteArrayView associated, bool encrypt) {
  const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  for (qsizetype at = 0; at < associated.size(); at += kPiece) {
    int ignored = 0;
    const int n = static_cast<int>(std::min(kPiece, associated.size() - at));
    // A null output buffer tells EVP that these bytes are associated data: authenticated, but not
    // encrypted.
    if (update(context, nullptr, &ignored, bytes(associated) + at, n) != 1) cipherFailed();
  }
}

// Runs the data through and gives the number of bytes written to out.
qsizetype transform(EVP_CIPHER_CTX* context, QByteArrayView in, unsigned char* out, bool encrypt) {
  const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  qsizetype written = 0;
  for (qsizetype at = 0; at < in.size(); at += kPiece) {
    int n = 0;
    const int length = static_cast<int>(std::min(kPiece, in.size() - at));
    if (update(context, out + written, &n, bytes(in) + at, length) != 1) cipherFailed();
    written += n;
  }
  return written;
}

}  // namespace

void requireKey(QByteArrayView key) {
  if (key.size() != kKeyBytes) throw E2eeFormatException(QStringLiteral("key must be 32 bytes"));
}

QByteArray seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associated,
                qsizetype headroom) {
  Context context = start(key, nonce, true);
  addAssociated(context.get(), associated, true);
  // With a headroom of 4 and 10 bytes of plaintext the array has 4 + 10 + 16 = 30 bytes,
  // ciphertext from 4 and tag from 14. The headroom stays uninitialized until the caller fills it.
  QByteArray out(headroom + plaintext.size() + kTagBytes, Qt::Uninitialized);
  auto* target = reinterpret_cast<unsigned char*>(out.data()) + headroom;
  qsizetype written = transform(context.get(), plaintext, target, true);
  int tail = 0;
  if (EVP_EncryptFinal_ex(context.get(), target + written, &tail) != 1) cipherFailed();
  written += tail;
  if (written != plaintext.size()) cipherFailed();
  // The tag exists only after the final call. The length check above ensures it lands right behind
  // the ciphertext and within the array.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, target + written) != 1) cipherFailed();
  return out;
}

QByteArray open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag, QByteArrayView associated) {
  Context context = start(key, nonce, false);
  // Input too short to hold a tag is reported like a wrong tag. Exactly 16 bytes is allowed and
  // means an empty plaintext.
  if (ciphertextAndTag.size() < kTagBytes) throw AesGcmAuthenticationError();
  const QByteArrayView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - kTagBytes);
  // Copied because the control call takes a non-const pointer.
  QByteArray tag = ciphertextAndTag.last(kTagBytes).toByteArray();
  addAssociated(context.get(), associated, false);
  QByteArray out(ciphertext.size(), Qt::Uninitialized);
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  qsizetype written = transform(context.get(), ciphertext, target, false);
  // The expected tag has to be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) cipherFailed();
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), target + written, &tail) != 1) {
    ERR_clear_error();
    // Nothing of an unverified plaintext leaves this function.
    OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
    throw AesGcmAuthenticationError();
  }
  written += tail;
  if (written != ciphertext.size()) cipherFailed();
  return out;
}

}  // namespace lk::aes_gcm
