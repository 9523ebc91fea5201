#include "core/utils/bounded_read.h"

#include <algorithm>

namespace lk {

namespace {
constexpr qint64 kPiece = 1024 * 1024;
}  // namespace

std::optional<QByteArray> readAtMost(QIODevice& device, qint64 maxBytes) {
  QByteArray bytes;
  // The size a file tells is a hint only: it may grow meanwhile, or tell nothing.
  if (!device.isSequential()) bytes.reserve(qsizetype(std::clamp<qint64>(device.size(), 0, maxBytes)));
  for (;;) {
    const QByteArray piece = device.read(std::min(kPiece, maxBytes + 1 - bytes.size()));
    if (piece.isEmpty()) break;
    bytes.append(piece);
    if (bytes.size() > maxBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace lk
