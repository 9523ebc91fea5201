#pragma once

#include <array>
#include <string_view>

namespace lk::bip39 {

constexpr int kWordCount = 2048;

// The BIP-39 English list in its published order, generated at build time from the
// list python3-mnemonic ships and checked against the published SHA-256.
extern const std::array<std::string_view, kWordCount> kEnglishWords;

}  // namespace lk::bip39
