/*
 * Computes a SHA-256 fingerprint of a certificate's public key and compares it with a configured
 * pin. verifyPin passes the first certificate to spkiFingerprintRaw and turns a parse failure into
 * its own error, so an unreadable certificate rejects the peer.
 */
#include "p2p/pin.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

namespace lkp {

Result<std::string> spkiFingerprintRaw(const Bytes& der) {
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t key = nullptr;
  // Both handles start null, so this one exit can serve the steps up to the export and release
  // just what exists by then.
  auto fail = [&](int rc) {
    if (key) gnutls_pubkey_deinit(key);
    if (crt) gnutls_x509_crt_deinit(crt);
    return Error(std::string("parse certificate: ") + gnutls_strerror(rc));
  };
  int rc = gnutls_x509_crt_init(&crt);
  if (rc < 0) return fail(rc);
  const gnutls_datum_t in{const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
  if ((rc = gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_DER)) < 0) return fail(rc);
  if ((rc = gnutls_pubkey_init(&key)) < 0) return fail(rc);
  if ((rc = gnutls_pubkey_import_x509(key, crt, 0)) < 0) return fail(rc);
  gnutls_datum_t spki{};
  if ((rc = gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &spki)) < 0) return fail(rc);
  uint8_t digest[32];
  rc = gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, digest);
  // The buffer and both handles are released before rc is checked, so a failed hash must not go
  // through fail, which would free the handles twice.
  gnutls_free(spki.data);
  gnutls_pubkey_deinit(key);
  gnutls_x509_crt_deinit(crt);
  if (rc < 0) return Error(std::string("parse certificate: ") + gnutls_strerror(rc));
  return "sha256/" + base64Std(digest, sizeof digest);
}

Status verifyPin(const std::string& pin, const std::vector<Bytes>& rawCerts) {
  if (rawCerts.empty()) return Error("p2p: pin verification failed: peer presented no certificate");
  auto got = spkiFingerprintRaw(rawCerts.front());
  if (!got) return Error("p2p: pin verification failed: " + got.error().text);
  if (*got != pin) return Error("p2p: certificate pin mismatch");
  return {};
}

}  // namespace lkp
