/*
 * Computes SHA-256 through one OpenSSL digest context that each Sha256 object owns. The
 * constructor starts the context, addData() feeds it, and result() finishes it and starts it
 * again; the static helpers run that same cycle on a local object.
 */
#include "core/utils/sha256.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace lk {

namespace {

// Starting a context that is already in use drops what it was fed, which is all that reset()
// needs.
void begin(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 did not start");
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  begin(context_.get());
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::addData(QByteArrayView bytes) {
  if (bytes.isEmpty()) return;
  if (EVP_DigestUpdate(context_.get(), bytes.data(), static_cast<size_t>(bytes.size())) != 1)
    throw std::runtime_error("SHA-256 refused the bytes");
}

QByteArray Sha256::result() {
  // Sized for the largest digest OpenSSL has, then cut to the length it reports.
  QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
    throw std::runtime_error("SHA-256 did not finish");
  digest.truncate(static_cast<qsizetype>(length));
  // A finished context takes no more data until it is started again.
  begin(context_.get());
  return digest;
}

QByteArray Sha256::hexResult() { return result().toHex(); }

void Sha256::reset() { begin(context_.get()); }

QByteArray Sha256::hash(QByteArrayView bytes) {
  Sha256 sha;
  sha.addData(bytes);
  return sha.result();
}

QByteArray Sha256::hashHex(QByteArrayView bytes) { return hash(bytes).toHex(); }

std::optional<QByteArray> Sha256::hashHexOfFile(int fd) {
  // One buffer per thread: a fresh megabyte per file costs more than hashing a small one.
  thread_local QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
  Sha256 sha;
  for (;;) {
    // Reading begins at the descriptor's current offset, and a short read is simply a smaller
    // block.
    const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so it is tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    // Only the first got bytes are new; the rest of the buffer may hold an earlier block.
    sha.addData(QByteArrayView(buffer.constData(), got));
  }
  return sha.hexResult();
}

}  // namespace lk
