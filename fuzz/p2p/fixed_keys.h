#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdlib>

#include "p2p/sealed.h"

namespace lkp::fuzz {

// The app's box key pair where a target opens sealed answers: fixed (seed bytes
// 1..32), so the seeds, answers sealed to it, open on every run.
inline const KeyPair& appKeys() {
  static const KeyPair keys = [] {
    if (sodium_init() < 0) std::abort();
    KeyPair k{Bytes(crypto_box_PUBLICKEYBYTES), Bytes(crypto_box_SECRETKEYBYTES)};
    unsigned char seed[crypto_box_SEEDBYTES];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i + 1);
    if (crypto_box_seed_keypair(k.publicKey.data(), k.secretKey.data(), seed) != 0) std::abort();
    return k;
  }();
  return keys;
}

// The clock the sealed answers are checked against (the unit tests' "now").
inline constexpr int64_t kNow = 1700000000;

}  // namespace lkp::fuzz
