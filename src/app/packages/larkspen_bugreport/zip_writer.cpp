/*
 * Builds a ZIP archive in memory. Adding a file checks its limits, takes the CRC of the plain
 * content and compresses it at once; the archive itself is laid out only in toBytes(), which
 * changes nothing in the writer and can be called again after more files. Sizes and CRC are known
 * by then, so the local headers hold them and no data descriptors are needed.
 */
#include "packages/larkspen_bugreport/zip_writer.h"

#include <zlib.h>

#include <limits>

#include "packages/larkspen_bugreport/gzip_logs.h"

namespace lk {

namespace {

constexpr qint64 kMaxEntries = 65535;
constexpr qint64 kMaxField = std::numeric_limits<quint32>::max();

// ZIP numbers are little-endian: 0x0800 goes out as 00 08. Higher bits are cut off without a word,
// so callers check the range first.
void u16(QByteArray& out, quint64 value) {
  out.append(static_cast<char>(value & 0xff));
  out.append(static_cast<char>((value >> 8) & 0xff));
}

void u32(QByteArray& out, quint64 value) {
  u16(out, value & 0xffff);
  u16(out, (value >> 16) & 0xffff);
}

}  // namespace

ZipWriter::ZipWriter(QDateTime createdAt) : createdAt_(createdAt.toLocalTime()) {}

quint16 ZipWriter::dosTime(const QDateTime& local) {
  const QTime t = local.time();
  // 13:45:30 gives 26624 + 1440 + 15 = 28079. Seconds count in twos, so an odd second is lost.
  return static_cast<quint16>(t.hour() * 2048 + t.minute() * 32 + t.second() / 2);
}

quint16 ZipWriter::dosDate(const QDateTime& local) {
  const QDate d = local.date();
  const int years = d.year() < 1980 ? 0 : d.year() - 1980;
  // 2026-03-01 gives 46 × 512 + 3 × 32 + 1 = 23649.
  return static_cast<quint16>((years * 512 + d.month() * 32 + d.day()) & 0xffff);
}

void ZipWriter::addFile(const QString& name, const QByteArray& content) {
  if (entries_.size() >= kMaxEntries) throw ZipTooLarge("zip: more than 65535 entries");
  Entry entry;
  entry.name = name.toUtf8();
  if (entry.name.size() > 0xffff) throw ZipTooLarge("zip: a name is too long");
  entry.size = content.size();
  // The second limit, 1,073,741,823 bytes, is the one that decides. It also keeps the cast to uInt
  // below from cutting the size.
  if (entry.size > kMaxField || entry.size > std::numeric_limits<int>::max() / 2)
    throw ZipTooLarge("zip: an entry is too large");
  entry.crc = static_cast<quint32>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.constData()),
                                         static_cast<uInt>(content.size())));
  // Raw DEFLATE, no zlib wrapper.
  entry.compressed = deflateBytes(content, -15);
  entries_.append(std::move(entry));
}

// From "version needed to extract" to "extra field length": the same in the local
// header and in the central directory.
void ZipWriter::appendSharedFields(QByteArray& out, const Entry& entry, quint16 time, quint16 date) {
  u16(out, 20);
  u16(out, 0x0800);
  u16(out, 8);
  u16(out, time);
  u16(out, date);
  u32(out, entry.crc);
  u32(out, static_cast<quint64>(entry.compressed.size()));
  u32(out, static_cast<quint64>(entry.size));
  u16(out, static_cast<quint64>(entry.name.size()));
  u16(out, 0);
}

QByteArray ZipWriter::toBytes() const {
  const quint16 time = dosTime(createdAt_);
  const quint16 date = dosDate(createdAt_);
  QByteArray out;
  QList<qint64> offsets;
  for (const Entry& entry : entries_) {
    // Taken before the header is written, as the directory must point at the header's first byte.
    offsets.append(out.size());
    if (out.size() > kMaxField) throw ZipTooLarge("zip: past 4 GiB");
    u32(out, 0x04034B50);
    appendSharedFields(out, entry, time, date);
    out.append(entry.name);
    out.append(entry.compressed);
  }
  const qint64 directoryStart = out.size();
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    u32(out, 0x02014B50);
    u16(out, 20);  // version made by
    appendSharedFields(out, entry, time, date);
    u16(out, 0);
    u16(out, 0);
    u16(out, 0);
    u32(out, 0);
    u32(out, static_cast<quint64>(offsets[i]));
    out.append(entry.name);
  }
  const qint64 directorySize = out.size() - directoryStart;
  if (directoryStart > kMaxField || directorySize > kMaxField) throw ZipTooLarge("zip: past 4 GiB");
  u32(out, 0x06054B50);
  u16(out, 0);
  u16(out, 0);
  // Written twice: entries on this disk and entries in all, equal for an archive in one piece.
  u16(out, static_cast<quint64>(entries_.size()));
  u16(out, static_cast<quint64>(entries_.size()));
  u32(out, static_cast<quint64>(directorySize));
  u32(out, static_cast<quint64>(directoryStart));
  u16(out, 0);
  return out;
}

}  // namespace lk
