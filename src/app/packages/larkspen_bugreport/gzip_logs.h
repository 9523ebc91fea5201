#pragma once

#include <QByteArray>

#include "core/bugreport/bug_report.h"

namespace lk {

// zlib's deflate at level 6, memory level 8, the default strategy; windowBits as zlib
// takes them (15 + 16: a gzip member, -15: raw DEFLATE). Throws std::runtime_error.
QByteArray deflateBytes(const QByteArray& bytes, int windowBits);

// gzip member (RFC 1952): zlib at level 6, a 15-bit window, memory level 8, the
// default strategy.
QByteArray gzipBytes(const QByteArray& bytes);

// The report's logs as compact JSON {"current": [...], "previous_session": [...]},
// gzipped. Over cap, the oldest tenth (rounded up) of the previous run's lines goes,
// again and again while that list has lines, then of the current run's; with both
// empty the result stands even above cap.
QByteArray gzipLogs(const BugReport& report, qint64 cap);

}  // namespace lk
