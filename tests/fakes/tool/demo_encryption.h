#pragma once

// The demo NAS's encryption for `make run` (fake-nas --demo-passphrase): a key record
// that the passphrase unlocks, made as a client makes one (Argon2id key-encryption key,
// AES-256-GCM wrapped master key, HKDF verifier), and one encrypted folder in the root
// with an encrypted subfolder, their names sealed under their folder keys. With
// --demo-phone-recovery, phone recovery is on for that NAS too.

#include <optional>
#include <string>

namespace lk::fakes {

class FakeCloud;
class FakeNas;

inline constexpr char kDemoVaultName[] = "Private vault";
inline constexpr char kDemoVaultChildName[] = "Tax papers";

// Why the passphrase cannot be a demo one (the record's derivation takes it as its
// UTF-8 bytes: printable ASCII only, 8 to 128 characters), none when it can.
std::optional<std::string> demoPassphraseProblem(const std::string& passphrase);
// Installs the encryption routes and seeds the record and folders; throws
// std::invalid_argument for a passphrase with a problem. Returns the record's master key.
std::string seedDemoEncryption(FakeNas& nas, const std::string& passphrase);
// Phone recovery on, as a client turning it on leaves it: one escrow of the master key,
// the NAS half on the NAS and the cloud's half kept for `uid` under the NAS's device id.
void seedDemoPhoneRecovery(FakeNas& nas, FakeCloud& cloud, const std::string& uid, const std::string& masterKey);

}  // namespace lk::fakes
