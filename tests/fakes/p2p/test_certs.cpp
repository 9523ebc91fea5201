/*
 * Makes throwaway keys and X.509 certificates with OpenSSL for TLS tests. A generated key goes
 * into makeCert, which signs with that key or with an issuer's and returns the certificate as PEM
 * and DER along with its public key pin. Keys and certificates travel between calls as PEM text,
 * so OpenSSL objects stay inside the functions here and callers have nothing to free.
 */
#include "test_certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace lk::fakes::p2p {

namespace {
std::string bioString(BIO* bio) {
  char* data = nullptr;
  // The data pointer still belongs to the BIO, so the bytes are copied out before the caller frees
  // it.
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

EVP_PKEY* loadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k) throw std::runtime_error("test key does not load");
  return k;
}

X509* loadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!c) throw std::runtime_error("test cert does not load");
  return c;
}

// The context tells OpenSSL which certificate is the subject and which the issuer. A self-signed
// one passes the same object for both. The -1 appends the extension after those already there.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}
}  // namespace

TestKey TestKey::generate() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EC key generation failed");
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the PEM is unencrypted and loadKey needs no passphrase.
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  TestKey out{bioString(bio)};
  BIO_free(bio);
  EVP_PKEY_free(k);
  return out;
}

TestCert makeCert(const TestKey& key, const CertOptions& opts, const TestCert* issuer) {
  EVP_PKEY* pkey = loadKey(key.pem);
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), opts.notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(cert), opts.notAfterOffset);
  X509_set_pubkey(cert, pkey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(opts.commonName.c_str()),
                             -1, -1, 0);
  // Without an issuer both pointers are aliases of cert and pkey, which is why the cleanup below
  // frees them only when an issuer was given.
  X509* issuerCert = issuer ? loadCert(issuer->certPem) : cert;
  EVP_PKEY* signKey = issuer ? loadKey(issuer->keyPem) : pkey;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  std::string san;
  for (const auto& d : opts.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : opts.ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!san.empty()) addExt(cert, issuerCert, NID_subject_alt_name, san);
  addExt(cert, issuerCert, NID_basic_constraints, opts.isCa ? "critical,CA:TRUE" : "CA:FALSE");
  if (opts.isCa) addExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes after every field and extension is set, since the signature covers them all.
  X509_sign(cert, signKey, EVP_sha256());

  TestCert out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  out.certPem = bioString(bio);
  BIO_free(bio);
  out.keyPem = key.pem;
  unsigned char* der = nullptr;
  const int derLen = i2d_X509(cert, &der);
  out.certDer.assign(der, der + derLen);
  OPENSSL_free(der);
  unsigned char* spki = nullptr;
  // The pin covers only the public key, so certificates made from the same key share it.
  const int spkiLen = i2d_PUBKEY(X509_get0_pubkey(cert), &spki);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, static_cast<size_t>(spkiLen), digest);
  OPENSSL_free(spki);
  // 32 digest bytes encode to 44 characters plus a terminating zero, which fits in 64.
  unsigned char b64[64] = {0};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  out.spkiPin = "sha256/" + std::string(reinterpret_cast<char*>(b64));

  if (issuer) {
    X509_free(issuerCert);
    EVP_PKEY_free(signKey);
  }
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return out;
}

}  // namespace lk::fakes::p2p
