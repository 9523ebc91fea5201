// A subtitle file as downloaded beside a video: the first byte picks the name (.vtt or
// .srt), the rest is the file. It gives captions or fails with SubtitleFormatError; no
// time is before the video's start, whatever digits the file holds, and CR LF reads as LF.
#include <cstdlib>

#include "features/player/subtitles.h"
#include "support/fuzz_support.h"

namespace {

struct Parsed {
  QList<lk::Caption> captions;
  bool failed = false;
};

Parsed parse(const QString& name, const QByteArray& bytes) {
  Parsed out;
  try {
    out.captions = lk::parseSubtitle(name, bytes);
    if (out.captions.isEmpty()) std::abort();
  } catch (const lk::SubtitleFormatError&) {
    out.failed = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString name = data[0] & 1 ? QStringLiteral("Film.en.VTT") : QStringLiteral("Film.srt");
  const QByteArray bytes = lk::fuzz::bytesOf(data + 1, size - 1);
  const Parsed parsed = parse(name, bytes);
  for (const lk::Caption& caption : parsed.captions) {
    if (caption.startUs < 0 || caption.endUs < 0) std::abort();
    lk::captionAt(parsed.captions, caption.startUs);
  }
  // CR LF, CR and LF end a line alike: the same file written with CR LF throughout
  // reads the same.
  QByteArray crlf = bytes;
  crlf.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
  const Parsed again = parse(name, crlf);
  if (again.failed != parsed.failed || again.captions != parsed.captions) std::abort();
  return 0;
}
