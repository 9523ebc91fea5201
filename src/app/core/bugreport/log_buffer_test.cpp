/*
 * Tests the log buffer over a real file store in a temporary folder: what its ring in memory
 * holds, what reaches current.jsonl, and what open() takes over from a file that is already there.
 * Each test makes its own buffer and runs open() to its end first; a test that records and then
 * reads the file runs flush() in between. Masking is checked in ring and file separately, since a
 * secret must be absent from both.
 */
#include "core/bugreport/log_buffer.h"

#include <QDir>
#include <QFile>

#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

using test::runTask;

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LogEntry entry(const QString& message) { return LogEntry(QStringLiteral("test"), QStringLiteral("info"), message); }

class LogBufferTest : public ::testing::Test {
protected:
  std::shared_ptr<LogBuffer> makeBuffer() {
    return std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.path()));
  }
  QString current() const { return dir.path() + QStringLiteral("/bugreports/logs/current.jsonl"); }

  test::TempDir dir;
};

// 501 records go into a ring of 500, so "1" is pushed out and "2" becomes the oldest.
TEST_F(LogBufferTest, RingKeepsTheLast500) {
  auto buffer = makeBuffer();
  runTask(buffer->open());
  for (int i = 1; i <= 501; ++i) buffer->record(entry(QString::number(i)));
  const QList<LogEntry> ring = buffer->snapshot();
  ASSERT_EQ(ring.size(), 500);
  EXPECT_EQ(ring.first().message(), QStringLiteral("2"));
  EXPECT_EQ(ring.last().message(), QStringLiteral("501"));
}

TEST_F(LogBufferTest, MaskedInRingAndFile) {
  auto buffer = makeBuffer();
  runTask(buffer->open());
  buffer->record(entry(QStringLiteral("sent Authorization: Bearer eyJsecret")));
  runTask(buffer->flush());
  EXPECT_EQ(buffer->snapshot().last().message(), QStringLiteral("sent Authorization: Bearer [REDACTED]"));
  const QByteArray file = readFile(current());
  EXPECT_TRUE(file.contains("Bearer [REDACTED]"));
  EXPECT_FALSE(file.contains("eyJsecret"));
}

// The file gets 804 lines, of which 801 are readable: 0 to 799 and the token line. The last 500 of
// those begin at 301, and previous[498] is 301 + 498 = 799. The bad lines after 700 and 750 lie
// inside that window, so counting them towards the 500 would move the first message past 301.
TEST_F(LogBufferTest, PreviousSessionIsTheLast500ReadableLinesMasked) {
  QByteArray old;
  for (int i = 0; i < 800; ++i) {
    old += LogEntry(QStringLiteral("old"), QStringLiteral("info"), QString::number(i)).toJson().toUtf8() + '\n';
    if (i == 100) old += "not json\n";
    if (i == 700) old += "[\"an\",\"array\"]\n";
    if (i == 750) old += "{\"level\":\"info\",\"component\":\"x\",\"ts\":\"2025-03-01T09:30:05.123Z\"}\r\n";
  }
  // Written by an older build, before its token was masked.
  old += R"({"ts":"2025-03-01T09:30:05.123Z","level":"warn","component":"auth","message":"Bearer abc123"})";
  old += "\n";
  QDir().mkpath(dir.path() + QStringLiteral("/bugreports/logs"));
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(old);
  file.close();

  auto buffer = makeBuffer();
  runTask(buffer->open());
  const QList<LogEntry> previous = buffer->previousSession();
  ASSERT_EQ(previous.size(), 500);
  EXPECT_EQ(previous.first().message(), QStringLiteral("301"));
  EXPECT_EQ(previous[498].message(), QStringLiteral("799"));
  EXPECT_EQ(previous.last().message(), QStringLiteral("Bearer [REDACTED]"));
  EXPECT_TRUE(buffer->snapshot().isEmpty());
  EXPECT_EQ(readFile(current()), QByteArray());
}

// The 400 records stay below the 500 the ring holds, so nothing is pushed out and the full lists
// can be compared. The order between threads is open; ring and file only have to agree on it.
TEST_F(LogBufferTest, RecordsFromOtherThreadsKeepRingAndFileInStep) {
  auto buffer = makeBuffer();
  runTask(buffer->open());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([buffer, t] {
      for (int i = 0; i < 100; ++i) buffer->record(entry(QStringLiteral("%1-%2").arg(t).arg(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  runTask(buffer->flush());
  QStringList fromRing;
  for (const LogEntry& e : buffer->snapshot()) fromRing << e.toJson();
  const QStringList fromFile = QString::fromUtf8(readFile(current())).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(fromRing, fromFile);
}

}  // namespace
}  // namespace lk
