// The shared text preview's decoding of whatever bytes a server sends: it never fails,
// every byte becomes at most one character, valid UTF-8 comes back as it was, and a
// text cut anywhere decodes to the whole text's start (up to the cut character).
#include <QStringDecoder>

#include <cstdlib>

#include "features/sharing/file_viewer/share_text_fetch.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  const QString text = lk::decodeShareText(bytes);
  if (text.size() > bytes.size()) std::abort();
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString checked = strict.decode(bytes);
  if (!strict.hasError() && text != checked) std::abort();
  if (!strict.hasError() && text.toUtf8() != bytes) std::abort();
  const qsizetype cut = bytes.size() / 2;
  const QString head = lk::decodeShareText(bytes.left(cut));
  // The cut's head agrees with the whole text except for its last (possibly cut) character.
  const qsizetype stable = head.isEmpty() ? 0 : head.size() - 1;
  if (text.left(stable) != head.left(stable)) std::abort();
  return 0;
}
