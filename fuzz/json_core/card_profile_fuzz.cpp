// The card's display profile and its Base64 picture. A profile reads back the same
// from what it writes; a picture text that decodes is Base64 throughout and gives
// the bytes its length promises.
#include <cstdlib>

#include "core/account/card_profile.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

namespace {

bool isBase64Letter(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

void checkAvatar(const std::optional<QString>& text) {
  const std::optional<QByteArray> decoded = lk::tryDecodeAvatar(text);
  if (!decoded) return;
  QString body = *text;
  int padding = 0;
  while (body.endsWith(u'=')) {
    body.chop(1);
    ++padding;
  }
  for (QChar c : body)
    if (!isBase64Letter(c)) std::abort();
  if (padding > 2 || body.size() % 4 == 1) std::abort();
  if (decoded->size() != body.size() * 3 / 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const QByteArray input = lk::fuzz::bytesOf(data, size);
  const auto json = json_read::parseObject(input);
  if (!json) {
    // Not an object: the bytes themselves as a picture text.
    checkAvatar(QString::fromUtf8(input));
    return 0;
  }
  const CardProfile profile = CardProfile::fromJson(*json);
  checkAvatar(profile.avatarB64);
  const auto written = json_read::parseObject(profile.toJson().toText());
  if (!written || CardProfile::fromJson(*written) != profile) std::abort();
  return 0;
}
