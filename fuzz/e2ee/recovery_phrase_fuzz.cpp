// A typed recovery phrase: any text through keyFromMnemonic, and its words through the
// BIP-39 decoder of every length. A key read writes back as a phrase that reads the
// same key; entropy decoded encodes and decodes to itself.
#include <cstdlib>

#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/recovery_phrase.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  try {
    const QByteArray key = lk::keyFromMnemonic(text);
    if (key.size() != 32) std::abort();
    if (lk::keyFromMnemonic(lk::mnemonicFromKey(key)) != key) std::abort();
  } catch (const lk::E2eeFormatException&) {
  }
  try {
    const QByteArray entropy = lk::bip39Decode(text.split(u' '));
    if (lk::bip39Decode(lk::bip39Encode(entropy).split(u' ')) != entropy) std::abort();
  } catch (const lk::Bip39FormatException&) {
  }
  return 0;
}
