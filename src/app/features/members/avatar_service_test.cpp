/*
 * Builds pictures in memory, encodes them through AvatarService::encode and decodes the resulting
 * JPEG again to check its size and format. The expected numbers follow the encoder's two steps,
 * with flat pictures that pass the first and noise that fails it. The last test runs the whole
 * path from a chosen file path to the result, using files in a temporary directory and a pick
 * function that answers at once instead of a dialog.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "features/members/avatar_service.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A quality of -1 leaves the choice to the format's writer. A failed write marks the test as
// failed but still returns whatever bytes there are.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

// A single colour compresses to very little, so these pictures meet the byte limit at the first
// step and only their width matters.
QImage flat(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  return image;
}

// Grey noise: no JPEG makes it small.
QImage noise(int width, int height) {
  // The fixed seed gives the same pixels on every run, so which step the encoder ends at does not
  // vary. Rows are reached through scanLine because a row may be padded beyond its width.
  QImage image(width, height, QImage::Format_Grayscale8);
  QRandomGenerator random(7);
  for (int y = 0; y < height; ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < width; ++x) line[x] = uchar(random.bounded(256));
  }
  return image;
}

// A JPEG with an EXIF block whose orientation is 6 (turn 90° clockwise to show).
QByteArray withOrientation6(const QByteArray& jpeg) {
  // TIFF, little-endian: one IFD entry, Orientation (0x0112) SHORT 1 = 6.
  const QByteArray tiff = QByteArray::fromHex(
      "49492a0008000000"
      "0100"
      "120103000100000006000000"
      "00000000");
  // The explicit length of 6 keeps both zero bytes after "Exif"; without it the text would end at
  // the first one.
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written
  // high byte first as 00 22.
  const int length = payload.size() + 2;
  QByteArray app1 = QByteArray::fromHex("ffe1");
  app1.append(char(length >> 8));
  app1.append(char(length & 0xff));
  app1.append(payload);
  // The segment goes right after the two-byte start marker, ahead of everything else in the JPEG.
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

QSize sizeOf(const QByteArray& jpeg) { return QImage::fromData(jpeg, "JPEG").size(); }

// The encoding table: what each picture becomes.
TEST(AvatarEncode, EachPictureAsTheStepsSay) {
  struct Case {
    const char* name;
    QByteArray picture;
    bool usable;
    int width;  // of the JPEG
    int quality;
  };
  // Noise of 384 x 1000 is not scaled at first, misses the limit at quality 75 and fits as 256 x
  // 667 at quality 60. Noise of 1000 x 20000 is still 256 x 5120 at the second step, which is too
  // much.
  const Case cases[] = {
      {"300 px: not scaled", encoded(flat(300, 200), "PNG"), true, 300, 75},
      {"1000 px flat: 384 wide", encoded(flat(1000, 500), "PNG"), true, 384, 75},
      {"384 x 1000 noise: too large at 384, then 256 at 60", encoded(noise(384, 1000), "PNG"), true, 256, 60},
      {"1000 x 20000 noise: unusable", encoded(noise(1000, 20000), "PNG"), false, 0, 0},
      {"EXIF orientation 6: upright", withOrientation6(encoded(flat(600, 400), "JPEG", 90)), true, 384, 75},
      {"text", QByteArray("this is no picture at all\n"), false, 0, 0},
      {"empty", QByteArray(), false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<AvatarEncoding> out = AvatarService::encode(c.picture);
    ASSERT_EQ(out.has_value(), c.usable) << c.name;
    if (!out) continue;
    EXPECT_EQ(out->width, c.width) << c.name;
    EXPECT_EQ(out->quality, c.quality) << c.name;
    EXPECT_LE(out->jpeg.size(), AvatarService::kByteLimit) << c.name;
    EXPECT_EQ(sizeOf(out->jpeg).width(), c.width) << c.name;
    // QBuffer takes only a non-const pointer; the reader opens it for reading, so the bytes stay
    // unchanged.
    QBuffer buffer(const_cast<QByteArray*>(&out->jpeg));
    EXPECT_EQ(QImageReader(&buffer).format(), "jpeg") << c.name;
  }
  // Turned upright: the landscape original becomes a portrait.
  const QSize upright = sizeOf(AvatarService::encode(withOrientation6(encoded(flat(600, 400), "JPEG", 90)))->jpeg);
  EXPECT_GT(upright.height(), upright.width());
  // The stored 600 x 400 shows as 400 x 600, so the factor is 384 / 400 = 0.96 and the height 600
  // * 0.96 = 576.
  EXPECT_EQ(upright, QSize(384, 576));
}

// A 48-megapixel photo decodes (Qt's reader alone refuses more than 128 MB), and the
// process's decoding limit, which every later picture meets, stays where it was.
TEST(AvatarEncode, ALargePhotoDecodesAtTheSizeNeeded) {
  const int limit = QImageReader::allocationLimit();
  const std::optional<AvatarEncoding> out = AvatarService::encode(encoded(flat(8000, 6000), "JPEG", 80));
  ASSERT_TRUE(out);
  EXPECT_EQ(QSize(out->width, out->height), QSize(384, 288));
  EXPECT_LE(out->jpeg.size(), AvatarService::kByteLimit);
  EXPECT_EQ(QImageReader::allocationLimit(), limit);
}

// JPEG keeps no alpha: a transparent picture comes out white, not black.
TEST(AvatarEncode, TransparencyBecomesWhite) {
  QImage clear(100, 100, QImage::Format_ARGB32);
  clear.fill(0x00000000u);
  const std::optional<AvatarEncoding> out = AvatarService::encode(encoded(clear, "PNG"));
  ASSERT_TRUE(out);
  EXPECT_GT(qGray(QImage::fromData(out->jpeg, "JPEG").pixel(50, 50)), 240);
}

// The path is taken by value so that the coroutine owns it.
QCoro::Task<std::optional<QString>> picked(std::optional<QString> path) { co_return path; }

TEST(AvatarPick, CancelledUnusableOrTheJpeg) {
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("photo.png"));
  const QString text = dir.filePath(QStringLiteral("notes.png"));
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(encoded(flat(300, 300), "PNG"));
  }
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }
  const auto pickOf = [](std::optional<QString> path) {
    AvatarService service([path] { return picked(path); });
    return test::runTask(service.pickAndEncode());
  };
  EXPECT_EQ(pickOf(std::nullopt), AvatarPickResult::cancel());
  // The file is named like a PNG, but the content decides: it opens and reads, then fails to
  // decode. The missing file below fails earlier, at opening, with the same result.
  EXPECT_EQ(pickOf(text), AvatarPickResult::unusable());
  EXPECT_EQ(pickOf(dir.filePath(QStringLiteral("gone.png"))), AvatarPickResult::unusable());
  const AvatarPickResult ok = pickOf(photo);
  EXPECT_FALSE(ok.cancelled);
  ASSERT_TRUE(ok.bytes);
  EXPECT_EQ(sizeOf(*ok.bytes), QSize(300, 300));
}

}  // namespace
}  // namespace lk
