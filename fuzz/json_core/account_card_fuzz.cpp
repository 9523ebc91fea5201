// The account card as the cloud and the local cache hold it: a card that reads has
// unique device ids and reads back the same from its own cache form.
#include <QSet>

#include <cstdlib>

#include "core/account/account_card.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  AccountCard card;
  try {
    card = AccountCard::fromDocJson(lk::fuzz::bytesOf(data, size));
  } catch (const JsonFormatError&) {
    return 0;
  }
  QSet<QString> ids;
  for (const CardNasEntry& entry : card.nases) {
    if (ids.contains(entry.deviceId)) std::abort();
    ids.insert(entry.deviceId);
    (void)entry.candidateUrls();
    (void)entry.primaryAddress();
  }
  (void)card.toDocJson().toText();
  try {
    if (AccountCard::fromCacheJson(card.toCacheJson().toText()) != card) std::abort();
  } catch (const JsonFormatError&) {
    std::abort();  // what the card wrote, it reads
  }
  return 0;
}
