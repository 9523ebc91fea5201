// The certificate the NAS presents in the QUIC handshake, checked against the
// configured pin before anything else is trusted: spkiFingerprintRaw and
// verifyPin on arbitrary DER bytes. A fingerprint is "sha256/" and 44 base64
// characters, and the pin matches exactly when the fingerprint is the pin.
#include <cstdlib>
#include <string>
#include <vector>

#include "p2p/pin.h"

namespace {
// The pin of the seed certificate (cert-ec-p256), so the matching path runs.
const std::string kPin = "sha256/elj/y2rwKJC8ljzh4c+HfmTEfwytQ9aFcmAYvv5LSY0=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lkp::Bytes der(data, data + size);
  const auto fingerprint = lkp::spkiFingerprintRaw(der);
  if (fingerprint && (fingerprint->size() != 51 || fingerprint->rfind("sha256/", 0) != 0)) std::abort();
  const auto verdict = lkp::verifyPin(kPin, {der});
  if (verdict.ok() != (fingerprint && fingerprint.value() == kPin)) std::abort();
  return 0;
}
