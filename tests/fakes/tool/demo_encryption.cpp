/*
 * Seeds a fake NAS with encryption data made by real cryptography, so a client that derives the
 * same keys can open it. The passphrase and a random salt give a key-encryption key, that key
 * wraps a random master key, and the master key wraps a random key for each folder.
 * seedDemoEncryption returns the master key, which seedDemoPhoneRecovery takes to wrap it a second
 * time, under a key made from two random halves. One half goes into the NAS state and the other
 * into the cloud state, each under its own mutex. Keys, salts and nonces are new on each call,
 * while ids and dates are fixed.
 */
#include "fakes/tool/demo_encryption.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "fakes/cloud_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"

namespace lk::fakes {

namespace {

// The parameters a client writes with a new record.
constexpr uint32_t kMemoryKiB = 65536;
constexpr uint32_t kIterations = 3;
constexpr uint32_t kParallelism = 4;
// The info texts keep HKDF results for different purposes apart. A client has to use the same
// bytes, since any change gives a different key or verifier.
constexpr char kVerifierInfo[] = "larkspen-e2ee-verifier-v1";
constexpr char kRecoveryInfo[] = "larkspen-e2ee-phone-recovery-v1";
constexpr size_t kEscrowIdBytes = 16;
constexpr size_t kEscrowHalfBytes = 32;
// When the demo's phone recovery was turned on, in both sides' forms.
constexpr char kDemoRecoveryCreatedAt[] = "2026-01-05T09:31:00Z";
// The same instant as the text form above: 1767605460 seconds since the epoch, times 1000. Change
// the two together.
constexpr int64_t kDemoRecoveryCreatedAtMs = 1767605460000;

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // Throwing here keeps the zero bytes that out starts with from being used as a key, salt or
  // nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

// 0x01, a fresh 12-byte nonce, AES-256-GCM of the bytes, the 16-byte tag.
std::string wrap(const std::string& plain, const std::string& key) {
  // GCM must not see the same nonce twice under one key, and keys are reused here: the vault key
  // seals two names and the master key wraps two folder keys.
  const std::string nonce = randomBytes(12);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string sealed(plain.size(), '\0');
  std::string tag(16, '\0');
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The steps depend on their order: the cipher is chosen first, then the nonce length, then key
  // and nonce, and the tag exists only after the final call. OpenSSL reads 32 bytes from key
  // without knowing its size, so the caller must pass a key of that length.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                     reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  if (!ok) throw std::runtime_error("AES-GCM failed");
  // GCM does not pad, so a 32-byte key comes out as 1 + 12 + 32 + 16 = 61 bytes.
  return std::string(1, '\x01') + nonce + sealed + tag;
}

// HKDF-SHA256 to 32 bytes; an empty salt is left out (the zero salt of RFC 5869).
std::string hkdf(const std::string& inputKey, const std::string& salt, const std::string& info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  if (!kdf) throw std::runtime_error("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  // OSSL_PARAM stores pointers to writable memory, not copies. These locals provide that memory
  // and must stay alive and unchanged until the derive call returns.
  std::string digest = "SHA256";
  std::string key = inputKey;
  std::string saltBytes = salt;
  std::string infoBytes = info;
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoBytes.data(), infoBytes.size())};
  if (!saltBytes.empty())
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltBytes.data(), saltBytes.size()));
  params.push_back(OSSL_PARAM_construct_end());
  std::string out(32, '\0');
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params.data()) != 1)
    throw std::runtime_error("HKDF failed");
  return out;
}

// HKDF cannot be run backwards, so the record can hold this value to confirm a derived key without
// holding the key itself.
std::string verifierOf(const std::string& kek) { return hkdf(kek, {}, kVerifierInfo); }

// A sealed name: the wrapped UTF-8 in base64url with its "=" padding kept.
std::string sealName(const std::string& name, const std::string& folderKey) {
  std::string text = standardBase64(wrap(name, folderKey));
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

}  // namespace

std::optional<std::string> demoPassphraseProblem(const std::string& passphrase) {
  // size() counts bytes, which equals characters once the loop below has ruled out everything but
  // ASCII. Where char is signed, the bytes of a multi-byte character are negative and fail the
  // first test there; where it is unsigned, they fail the second.
  if (passphrase.size() < 8 || passphrase.size() > 128) return "the demo passphrase takes 8 to 128 characters";
  for (const char c : passphrase)
    if (c < 0x20 || c > 0x7e) return "the demo passphrase takes printable ASCII only";
  return std::nullopt;
}

std::string seedDemoEncryption(FakeNas& nas, const std::string& passphrase) {
  // Checked before anything is installed, so a refused passphrase leaves the NAS as it was.
  if (auto problem = demoPassphraseProblem(passphrase)) throw std::invalid_argument(*problem);
  installE2eeRoutes(nas);
  const std::string salt = randomBytes(16);
  std::string kek(32, '\0');
  // Argon2 takes its memory in KiB, so 65536 is 64 MiB. The same three constants go into the
  // record below, because a client must repeat the derivation with them and the same salt to reach
  // this key.
  const int status = argon2id_hash_raw(kIterations, kMemoryKiB, kParallelism, passphrase.data(), passphrase.size(),
                                       salt.data(), salt.size(), kek.data(), kek.size());
  if (status != ARGON2_OK) throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(status));
  const std::string master = randomBytes(32);
  nlohmann::ordered_json record;
  record["kdf_salt"] = standardBase64(salt);
  record["kdf_params"] = {
      {"algorithm", "argon2id"}, {"memory", kMemoryKiB}, {"iterations", kIterations}, {"parallelism", kParallelism}};
  record["wrapped_master_key"] = standardBase64(wrap(master, kek));
  record["verifier"] = standardBase64(verifierOf(kek));
  record["created_at"] = "2026-01-05T09:30:00Z";
  {
    // The record is complete by now, so the lock covers only the assignment and not the slow
    // derivation.
    E2eeNasState& st = e2eeNasState(nas);
    std::lock_guard lock(st.mutex);
    st.keys = record;
  }
  // A folder at the top: its name sealed under its own key; one inside it: its name
  // sealed under the parent's key, as mkdir inside an encrypted folder keeps it.
  const std::string vaultKey = randomBytes(32);
  FakeEntry vault;
  vault.id = "demo-vault";
  vault.name = sealName(kDemoVaultName, vaultKey);
  vault.parentId = kDefaultRootId;
  vault.isDir = true;
  vault.storageKind = "e2ee";
  // This closes the chain a client follows: passphrase, key-encryption key, master key, vault key,
  // and with that the folder's name.
  vault.e2eeMeta = e2eeMetaText("wrapped_folder_key", standardBase64(wrap(vaultKey, master)), vault.name);
  putEntry(nas, vault);
  FakeEntry child;
  child.id = "demo-vault-tax";
  child.name = sealName(kDemoVaultChildName, vaultKey);
  child.parentId = vault.id;
  child.isDir = true;
  child.storageKind = "e2ee";
  // The subfolder's own key is kept only in wrapped form, since nothing here is sealed under it.
  child.e2eeMeta = e2eeMetaText("wrapped_folder_key", standardBase64(wrap(randomBytes(32), master)), child.name);
  putEntry(nas, child);
  return master;
}

void seedDemoPhoneRecovery(FakeNas& nas, FakeCloud& cloud, const std::string& uid, const std::string& masterKey) {
  if (masterKey.size() != 32) throw std::invalid_argument("the master key takes 32 bytes");
  installE2eeRoutes(nas);
  const std::string escrowId = randomBytes(kEscrowIdBytes);
  const std::string rkNas = randomBytes(kEscrowHalfBytes);
  const std::string rkCloud = randomBytes(kEscrowHalfBytes);
  // The recovery key: HKDF of the cloud half then the NAS half, salted with the escrow id.
  const std::string recoveryKey = hkdf(rkCloud + rkNas, escrowId, kRecoveryInfo);
  // The NAS gets its own half and the wrapped master key but not the cloud half, so its record
  // alone cannot rebuild the recovery key.
  nlohmann::ordered_json nasHalf;
  nasHalf["escrow_id"] = standardBase64(escrowId);
  nasHalf["rk_nas"] = standardBase64(rkNas);
  nasHalf["wrapped_master_key"] = standardBase64(wrap(masterKey, recoveryKey));
  nasHalf["created_at"] = kDemoRecoveryCreatedAt;
  nasHalf["last_used_at"] = nullptr;
  {
    E2eeNasState& st = e2eeNasState(nas);
    std::lock_guard lock(st.mutex);
    st.recovery = nasHalf;
  }
  // The escrow id is the same on both sides: it ties the halves together and is also the salt of
  // the recovery key. The time is a number of milliseconds here, but text in the NAS half.
  const nlohmann::json cloudHalf = {{"escrow_id", standardBase64(escrowId)},
                                    {"rk_cloud", standardBase64(rkCloud)},
                                    {"created_at", kDemoRecoveryCreatedAtMs}};
  CloudRoutesState& st = cloudRoutes(cloud);
  std::lock_guard lock(st.mutex);
  // Each call draws new halves, so a second call for the same NAS has to replace both records, as
  // it does; an old half with a new one would derive the wrong key.
  st.recoveryHalves[nas.deviceId()] = {{"uid", uid}, {"half", cloudHalf}};
}

}  // namespace lk::fakes
