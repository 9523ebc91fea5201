/*
 * Makes the certificates and keys for TLS servers in tests, along with small HMAC, base64url and
 * random helpers. One CA is made per process at first use, and each host gets a leaf signed by it,
 * which is kept and given again. A client that trusts testCaCertificatePem therefore accepts the
 * leaves of testLeafFor within the same run, but not those of another run. Failures while making
 * keys or certificates are thrown as runtime_error.
 */
#include "fakes/test_pki.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test PKI: ") + what); }

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The value uses OpenSSL's configuration syntax, as in "critical,CA:TRUE", and text that it cannot
// parse throws. X509_add_ext stores a copy, so the extension made here is freed.
void addExt(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer/issuerKey null: self-signed CA.
CertPtr makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, const std::string& san) {
  CertPtr cert(X509_new());
  X509* x = cert.get();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // A random serial keeps certificates of the same issuer apart; 63 bits keep it positive within
  // eight bytes.
  BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x));
  // Starts an hour back, so a client whose clock runs slightly behind still accepts it; it ends 30
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Larkspen Test"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // For the CA the issuer is its own name, so the subject has to be filled in first.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extensions below read from these certificates: "hash" needs the public key set above, and
  // the authority key id is taken from the issuer's subject key id, which is why the CA carries
  // one.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  if (!issuer) {
    addExt(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(x, &ctx, NID_subject_key_identifier, "hash");
  } else {
    addExt(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExt(x, &ctx, NID_key_usage, "critical,digitalSignature");
    addExt(x, &ctx, NID_ext_key_usage, "serverAuth");
    addExt(x, &ctx, NID_subject_key_identifier, "hash");
    addExt(x, &ctx, NID_authority_key_identifier, "keyid:always");
    addExt(x, &ctx, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers all fields and extensions; a change after it
  // would make the certificate invalid.
  if (X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) fail("signing");
  return cert;
}

// Runs a PEM writer against a memory BIO. The data pointer belongs to the BIO, so the text is
// copied out before the BIO is freed.
template <typename F>
std::string toPem(F&& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!write(bio.get())) fail("PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string certPem(X509* c) {
  return toPem([&](BIO* b) { return PEM_write_bio_X509(b, c) == 1; });
}

// No cipher is given, so the key is written unencrypted and loads without a passphrase.
std::string keyPem(EVP_PKEY* k) {
  return toPem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

// Members are initialised in the order of declaration, and each of the first three needs the one
// before it, so that order must stay. The mutex guards leaves only; the CA fields do not change
// after construction.
struct Pki {
  KeyPtr caKey;
  CertPtr caCert;
  std::string caPem;
  std::mutex mutex;
  std::map<std::string, TestLeaf> leaves;

  Pki()
      : caKey(newKey()),
        caCert(makeCert(caKey.get(), "Larkspen Test CA", nullptr, nullptr, {})),
        caPem(certPem(caCert.get())) {}
};

// Made at the first call, which C++ runs once even with several threads; if it throws, the next
// call tries again.
Pki& pki() {
  static Pki instance;
  return instance;
}

}  // namespace

std::string testCaCertificatePem() { return pki().caPem; }

TestLeaf testLeafFor(const std::string& host) {
  Pki& p = pki();
  // Held while the leaf is made, so two threads asking for one host get the same key and
  // certificate.
  std::lock_guard lock(p.mutex);
  auto it = p.leaves.find(host);
  if (it != p.leaves.end()) return it->second;
  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  // A host other than the three loopback names is added as an IP entry, so it must be an address;
  // a DNS name makes addExt throw, and nothing is kept for it.
  if (host != "127.0.0.1" && host != "::1" && host != "localhost") san += ",IP:" + host;
  KeyPtr key = newKey();
  CertPtr cert = makeCert(key.get(), host, p.caCert.get(), p.caKey.get(), san);
  // The leaf comes first and the CA after it, the order in which TLS servers load a chain.
  TestLeaf leaf{certPem(cert.get()) + p.caPem, keyPem(key.get())};
  p.leaves.emplace(host, leaf);
  return leaf;
}

// Gives the 32 raw bytes, not hex, so the string may contain zero bytes.
std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string base64UrlEncode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the zero that EVP_EncodeBlock
  // appends. Five bytes need 9, of which 8 are text; one '=' is then dropped, leaving 7.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

// Takes the URL alphabet and the plain one, without padding: '=' or a space gives an empty result,
// the same as empty input does.
std::string base64UrlDecode(std::string_view text) {
  std::string in(text);
  for (auto& c : in) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
      return {};
  }
  // One character left over holds only 6 bits, less than a byte, so no encoder produces such a
  // length.
  if (in.size() % 4 == 1) return {};
  size_t pad = (4 - in.size() % 4) % 4;
  in.append(pad, '=');
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes. Seven characters get one '=', decode to 6
  // bytes and are cut to 5.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The result is twice as long as the count asked for: 16 bytes give 32 digits.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) fail("random");
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace lk::fakes
