// A sealed stream from outside: arbitrary bytes unsealed whole and in the chunk sizes
// the first byte picks. Both must give the same plaintext or the same failure, the
// unsealer never holds more than two segments and a chunk, and the bytes sealed
// unseal to themselves.
#include <cstdlib>
#include <optional>

#include "e2ee/fuzz_key.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/sealed_stream.h"
#include "support/fuzz_support.h"

namespace {

struct Outcome {
  QByteArray plain;
  QString failure;  // the format message, or "tag" for a failed authentication
  bool operator==(const Outcome&) const = default;
};

Outcome unsealChunked(const QByteArray& sealed, qsizetype chunk) {
  Outcome out;
  try {
    lk::StreamUnsealer unsealer(lk::fuzz::e2eeFuzzKey());
    qsizetype at = 0;
    for (;;) {
      QByteArray piece;
      const lk::sealed_stream::Step step = unsealer.poll(piece);
      if (step == lk::sealed_stream::Step::Done) break;
      if (step == lk::sealed_stream::Step::Output) {
        if (piece.size() > lk::sealed_stream::kSegmentPlaintext) std::abort();
        out.plain.append(piece);
        continue;
      }
      if (at >= sealed.size()) {
        unsealer.endInput();
        continue;
      }
      unsealer.append(sealed.mid(at, chunk));
      at += chunk;
    }
  } catch (const lk::E2eeFormatException& e) {
    out.failure = e.message();
  } catch (const lk::AesGcmAuthenticationError&) {
    out.failure = QStringLiteral("tag");
  }
  return out;
}

Outcome unsealWhole(const QByteArray& sealed) {
  Outcome out;
  try {
    out.plain = lk::unsealBytes(sealed, lk::fuzz::e2eeFuzzKey());
  } catch (const lk::E2eeFormatException& e) {
    out.failure = e.message();
  } catch (const lk::AesGcmAuthenticationError&) {
    out.failure = QStringLiteral("tag");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray input = QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const qsizetype chunk = 1 + data[0] % 13;
  const Outcome whole = unsealWhole(input);
  Outcome chunked = unsealChunked(input, chunk);
  // A failure found in a later segment leaves the plaintext of those before it.
  if (whole.failure != chunked.failure) std::abort();
  if (whole.failure.isEmpty() && whole.plain != chunked.plain) std::abort();
  if (!whole.failure.isEmpty() && !whole.plain.isEmpty()) std::abort();  // whole files come whole or not at all
  const QByteArray sealed = lk::sealBytes(input, lk::fuzz::e2eeFuzzKey());
  if (sealed.size() != 9 + 20 * (input.size() / lk::sealed_stream::kSegmentPlaintext + 1) + input.size()) std::abort();
  if (lk::unsealBytes(sealed, lk::fuzz::e2eeFuzzKey()) != input) std::abort();
  return 0;
}
