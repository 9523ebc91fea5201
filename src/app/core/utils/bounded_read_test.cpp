/*
 * Exercises readAtMost on both sides of its bound, over contents shorter and longer than the 1 MiB
 * pieces it reads in. The checks cover the bytes returned, the refusal of anything larger, and the
 * memory the result holds on to.
 */
#include "core/utils/bounded_read.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace lk {
namespace {

TEST(ReadAtMost, TakesTheWholeFileUpToTheBoundAndNothingOverIt) {
  struct Case {
    qsizetype size;
    qint64 bound;
    bool fits;
  };
  // Size equal to the bound fits; one byte more does not. In the last case three full pieces leave
  // room for a read of 7 bytes, which brings the total to one over the bound.
  const Case cases[] = {{0, 10, true},
                        {3, 3, true},
                        {4, 3, false},
                        {3 * 1024 * 1024 + 7, 4 * 1024 * 1024, true},
                        {3 * 1024 * 1024 + 7, 3 * 1024 * 1024 + 6, false}};
  QTemporaryDir dir;
  for (const Case& c : cases) {
    QByteArray content(c.size, '\0');
    // The pattern runs through all 256 byte values before repeating, so bytes shifted by a few
    // places fail the comparison.
    for (qsizetype i = 0; i < c.size; ++i) content[i] = char(i * 31 + 7);
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
    out.close();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const std::optional<QByteArray> read = readAtMost(in, c.bound);
    EXPECT_EQ(read.has_value(), c.fits) << c.size << " in " << c.bound;
    if (read) {
      EXPECT_EQ(*read, content) << c.size;
    }
  }
}

TEST(ReadAtMost, ASmallFileHoldsNoBufferOfTheBoundsSize) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("small"));
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("abc");
  out.close();
  QFile in(path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const std::optional<QByteArray> read = readAtMost(in, 128 * 1024 * 1024);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, QByteArray("abc"));
  // The bound is 128 MiB, so a capacity under 1 MiB shows that the buffer follows the 3 bytes
  // read.
  EXPECT_LT(read->capacity(), 1024 * 1024);
}

TEST(ReadAtMost, ASequentialDeviceIsReadToItsEnd) {
  QByteArray content(2 * 1024 * 1024 + 1, 'x');
  QBuffer buffer(&content);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  // The bound is exactly the content's size: two full pieces, then a read of up to 2 bytes that
  // gets 1, then an empty read that ends the loop.
  const std::optional<QByteArray> read = readAtMost(buffer, content.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), content.size());
}

}  // namespace
}  // namespace lk
