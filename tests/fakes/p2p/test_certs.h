#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lk::fakes::p2p {

// A private key in PEM (EC P-256).
struct TestKey {
  std::string pem;
  static TestKey generate();
};

struct CertOptions {
  std::string commonName = "larkspen-p2p";
  std::vector<std::string> dnsNames = {"larkspen-p2p"};
  std::vector<std::string> ipAddresses;
  // Validity relative to now, in seconds.
  long notBeforeOffset = -3600;
  long notAfterOffset = 30L * 24 * 3600;
  bool isCa = false;
};

struct TestCert {
  std::string certPem;
  std::string keyPem;
  std::vector<uint8_t> certDer;
  // "sha256/" + base64 of the SHA-256 of the DER SubjectPublicKeyInfo, computed
  // with OpenSSL independently of the library under test.
  std::string spkiPin;
};

// Self-signed when issuer is null, else signed by the issuer's key.
TestCert makeCert(const TestKey& key, const CertOptions& opts, const TestCert* issuer = nullptr);

}  // namespace lk::fakes::p2p
