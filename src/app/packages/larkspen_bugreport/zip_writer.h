#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

namespace lk {

// A ZIP the minimal writer cannot make without ZIP64 (more than 65,535 entries, or
// sizes and offsets past 4 GiB).
class ZipTooLarge : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A minimal ZIP writer: every entry deflated (raw DEFLATE, level 6), names in UTF-8
// (flag 0x0800), version 20, no extra fields, no ZIP64. Every entry carries the
// writer's creation time in local time.
class ZipWriter {
public:
  // createdAt: its local time is what every entry carries.
  explicit ZipWriter(QDateTime createdAt = QDateTime::currentDateTime());

  void addFile(const QString& name, const QByteArray& content);
  // The whole file: local headers with data, the central directory, its end record.
  // Throws ZipTooLarge.
  QByteArray toBytes() const;

  // hour × 2048 + minute × 32 + second ÷ 2.
  static quint16 dosTime(const QDateTime& local);
  // (year − 1980, 0 before 1980) × 512 + month × 32 + day, low 16 bits.
  static quint16 dosDate(const QDateTime& local);

private:
  struct Entry {
    QByteArray name;
    QByteArray compressed;
    quint32 crc = 0;
    qint64 size = 0;
  };
  static void appendSharedFields(QByteArray& out, const Entry& entry, quint16 time, quint16 date);

  QDateTime createdAt_;
  QList<Entry> entries_;
};

}  // namespace lk
