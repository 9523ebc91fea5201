// A wrapped-key blob and a sealed name from the NAS: arbitrary bytes unwrapped, the
// same bytes read as a sealed name. Whatever they carry, a blob we wrap opens to its
// bytes and a name we seal opens to its text.
#include <cstdlib>

#include "e2ee/fuzz_key.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = lk::fuzz::bytesOf(data, size);
  const QByteArray key = lk::fuzz::e2eeFuzzKey();
  try {
    const QByteArray plain = lk::unwrapKey(input, key);
    if (plain.size() != input.size() - lk::kE2eeBlobOverhead) std::abort();
  } catch (const lk::E2eeFormatException&) {
  } catch (const lk::AesGcmAuthenticationError&) {
  }
  const QString text = QString::fromUtf8(input);
  try {
    const QString name = lk::unsealName(text, key);
    // Only padded base64url of a blob that opened gets here.
    if (text.size() % 4 != 0 || !lk::e2ee_base64::decodeUrl(text)) std::abort();
    (void)name;
  } catch (const lk::E2eeFormatException&) {
  } catch (const lk::AesGcmAuthenticationError&) {
  }
  if (lk::unwrapKey(lk::wrapKey(input, key), key) != input) std::abort();
  if (lk::unsealName(lk::sealName(text, key), key) != text) std::abort();
  return 0;
}
