#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace lk {

// Reads an open device to its end, at most maxBytes: none when it holds more. In
// pieces: one read(maxBytes + 1) sets the whole bound aside at once and keeps it in
// the result however few bytes came. A read error ends the reading early; callers
// that care look at the device's error afterwards.
std::optional<QByteArray> readAtMost(QIODevice& device, qint64 maxBytes);

}  // namespace lk
