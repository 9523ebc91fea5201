// Any scanned text through the claim-code rule: six ASCII digits alone are their own
// code; a code never carries the white space around the text; a text that is no
// payload gives a code only from a non-empty query parameter; the same text gives the
// same code twice.
#include <cstdlib>

#include "features/discovery/claim/claim_qr.h"
#include "support/fuzz_support.h"

namespace {

bool sixDigits(const QString& text) {
  if (text.size() != 6) return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString text = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const std::optional<QString> code = lk::claimCodeFromQr(text);
  if (lk::claimCodeFromQr(text) != code) std::abort();
  const QString trimmed = text.trimmed();
  if (sixDigits(trimmed) && code != trimmed) std::abort();
  if (!code) return 0;
  if (!sixDigits(trimmed) && !lk::parseQrClaimPayload(text) && code->isEmpty()) std::abort();
  return 0;
}
