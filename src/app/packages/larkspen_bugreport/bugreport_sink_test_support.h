/*
 * Builds sample reports, attachments and noise for the sink tests, and gives them helpers to
 * unpack gzip data, run a program and write a file. Times and noise depend on the arguments alone,
 * so a test can call a builder again to get the expected bytes instead of keeping a copy.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <zlib.h>

#include <functional>
#include <string>

#include "core/bugreport/bug_report.h"

namespace lk::test {

// minute must lie in 0 to 59, the range QTime accepts; reportTime(2) is 09:02:05 UTC.
inline QDateTime reportTime(int minute = 0) { return QDateTime(QDate(2025, 3, 1), QTime(9, minute, 5), Qt::UTC); }

// A report with the signals the sinks read; change the fields before building.
inline BugReport::Fields reportFields() {
  BugReport::Fields f;
  f.id = QStringLiteral("0f8e2a4c-1b3d-4e5f-9a7b-c6d5e4f3a2b1");
  f.createdAt = reportTime();
  f.text = QStringLiteral("Upload hangs at 40%");
  f.signalValues = TextMap{{QStringLiteral("app.version"), QStringLiteral("1.0.6")},
                           {QStringLiteral("app.build"), QStringLiteral("106")},
                           {QStringLiteral("app.platform"), QStringLiteral("linux")},
                           {QStringLiteral("route.current"), QStringLiteral("/files")}};
  f.breadcrumbs = {
      Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("nav"), QStringLiteral("push /files"), reportTime(1))};
  f.currentLogs = {
      LogEntry(QStringLiteral("files"), QStringLiteral("warn"), QStringLiteral("slow upload"), reportTime(2))};
  f.previousSessionLogs = {
      LogEntry(QStringLiteral("zone"), QStringLiteral("error"), QStringLiteral("boom"), reportTime(3))};
  return f;
}

inline Attachment attachment(AttachmentKind kind, QString name, QByteArray bytes,
                             QString mime = QStringLiteral("image/png")) {
  return Attachment{kind, std::move(mime), std::move(name), std::move(bytes)};
}

// Bytes that do not compress (a fixed stream, so runs repeat).
inline QByteArray noiseBytes(qsizetype size, quint32 seed = 7) {
  // The buffer may start uninitialized because the loop writes each byte before the return.
  QByteArray out(size, Qt::Uninitialized);
  quint32 x = seed;
  for (qsizetype i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, since the low bits of a generator that wraps at 2^32 repeat after short
    // periods.
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// Lower-case words that compress poorly and that masking leaves alone.
inline QString noiseWords(qsizetype words, quint32 seed) {
  QString out;
  quint32 x = seed;
  for (qsizetype w = 0; w < words; ++w) {
    if (w) out += u' ';
    x = x * 1664525u + 1013904223u;
    // x >> 28 is 0 to 15 and % 5 makes it 0 to 4, so words have 3 to 7 letters: 9 gives 4, hence 7
    // letters.
    const int length = 3 + static_cast<int>((x >> 28) % 5);
    for (int i = 0; i < length; ++i) {
      x = x * 1664525u + 1013904223u;
      out += QChar(u'a' + static_cast<char16_t>((x >> 24) % 26));
    }
  }
  return out;
}

// gunzip (one member); empty when the data does not inflate.
inline QByteArray gunzip(const QByteArray& gz) {
  z_stream stream{};
  // 15 is the largest window and + 16 makes zlib expect a gzip header and trailer, so raw deflate
  // or zlib data fails.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  QByteArray out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
  stream.avail_in = static_cast<uInt>(gz.size());
  int status = Z_OK;
  // Goes round while output is still coming. Cut-off input ends it too: with nothing left to read
  // or write, inflate returns Z_BUF_ERROR.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
  }
  inflateEnd(&stream);
  // Output gathered before an error is dropped, so half a result can't pass for a whole one.
  return status == Z_STREAM_END ? out : QByteArray();
}

// exitCode stays -1 when the program did not start, ran out of time or crashed.
struct ProcessResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Runs a program to its end (real time, bounded).
inline ProcessResult runProcess(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted(10000)) return {};
  if (!input.isEmpty()) process.write(input);
  // Gives the child end of input; a program that reads stdin to its end would otherwise wait until
  // the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000)) {
    process.kill();
    // Waits for the killed child to go, so the QProcess is not destroyed while it still runs.
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
          process.readAllStandardError()};
}

// Replaces earlier content. The directory must exist, as QFile creates none.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

}  // namespace lk::test
