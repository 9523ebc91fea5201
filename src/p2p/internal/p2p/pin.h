#pragma once

#include <string>
#include <vector>

#include "network/encoding.h"
#include "network/error.h"

namespace lkp {

// "sha256/" + padded standard base64 of the SHA-256 of the certificate's DER
// SubjectPublicKeyInfo (51 characters); "parse certificate: ..." when the bytes are
// not a certificate.
Result<std::string> spkiFingerprintRaw(const Bytes& der);

// The handshake's only certificate check: the leaf's pin must equal the
// configured pin exactly. Names, dates and the rest of the chain are not looked at.
Status verifyPin(const std::string& pin, const std::vector<Bytes>& rawCerts);

}  // namespace lkp
