/*
 * Compresses bytes with zlib in a single call and packs a report's logs into a gzip member trimmed
 * towards a size cap. gzipLogs encodes the lines once, then loops: it joins the kept lines,
 * compresses them, compares the size with the cap and, if that is too big, moves a start index
 * forward.
 */
#include "packages/larkspen_bugreport/gzip_logs.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace lk {

QByteArray deflateBytes(const QByteArray& bytes, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate: deflateInit2 failed");
  // Asked after deflateInit2, so the bound counts the header and trailer that windowBits selects.
  const uLong bound = deflateBound(&stream, static_cast<uLong>(bytes.size()));
  // The bound is no smaller than the input, so this check also keeps the avail_in and avail_out
  // casts below in range.
  if (bound > static_cast<uLong>(std::numeric_limits<int>::max())) {
    deflateEnd(&stream);
    throw std::runtime_error("deflate: input too large");
  }
  QByteArray out(static_cast<qsizetype>(bound), Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // With room for the whole bound, one Z_FINISH call can end the stream. total_out is read before
  // deflateEnd releases the state.
  const int status = deflate(&stream, Z_FINISH);
  const qsizetype written = static_cast<qsizetype>(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate: did not finish");
  out.truncate(written);
  return out;
}

// Window bits 15 + 16: a gzip header and trailer around the deflate stream.
QByteArray gzipBytes(const QByteArray& bytes) { return deflateBytes(bytes, 15 + 16); }

namespace {

// Each line is encoded once; every try joins the lines still kept.
void appendLines(QByteArray& out, const QList<QByteArray>& lines, qsizetype from) {
  out.append('[');
  for (qsizetype i = from; i < lines.size(); ++i) {
    if (i > from) out.append(',');
    out.append(lines[i]);
  }
  out.append(']');
}

QList<QByteArray> encodedLines(const QList<LogEntry>& entries) {
  QList<QByteArray> out;
  out.reserve(entries.size());
  for (const LogEntry& entry : entries) out.append(entry.toJson().toUtf8());
  return out;
}

// 25 lines lose (25 + 9) / 10 = 3, and the 22 left lose 3 more. A single line loses 1, so each
// round shrinks a non-empty list and the loop in gzipLogs ends.
qsizetype tenthRoundedUp(qsizetype n) { return (n + 9) / 10; }

}  // namespace

QByteArray gzipLogs(const BugReport& report, qint64 cap) {
  const QList<QByteArray> current = encodedLines(report.currentLogs());
  const QList<QByteArray> previous = encodedLines(report.previousSessionLogs());
  qsizetype currentFrom = 0;
  qsizetype previousFrom = 0;
  for (;;) {
    QByteArray json = QByteArrayLiteral("{\"current\":");
    appendLines(json, current, currentFrom);
    json.append(",\"previous_session\":");
    appendLines(json, previous, previousFrom);
    json.append('}');
    QByteArray gz = gzipBytes(json);
    const qsizetype previousLeft = previous.size() - previousFrom;
    const qsizetype currentLeft = current.size() - currentFrom;
    if (gz.size() <= cap || (previousLeft == 0 && currentLeft == 0)) return gz;
    if (previousLeft > 0) {
      previousFrom += tenthRoundedUp(previousLeft);
    } else {
      currentFrom += tenthRoundedUp(currentLeft);
    }
  }
}

}  // namespace lk
