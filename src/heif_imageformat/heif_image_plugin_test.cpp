#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "support/test_pictures.h"

namespace lk::test {
namespace {

// Decoded at its own size, or scaled to the given one.
QImage decode(const QByteArray& bytes, const QByteArray& format = {}, const QSize& scaled = {}) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(true);
  if (scaled.isValid()) reader.setScaledSize(scaled);
  return reader.read();
}

class HeifPluginTest : public ::testing::TestWithParam<const char*> {};

// Found by its name and by its bytes alone (a file with a wrong or no suffix), upright
// and in its colours, with its size known before decoding.
TEST_P(HeifPluginTest, DecodesWhatTheEncoderMade) {
  QString error;
  const QByteArray encoded = heifEncoded(quarterPicture(64, 48), QString::fromLatin1(GetParam()), &error);
  ASSERT_FALSE(encoded.isEmpty()) << error.toStdString();
  for (const QByteArray& format : {QByteArray(GetParam()), QByteArray()}) {
    SCOPED_TRACE(format.toStdString());
    QByteArray copy = encoded;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    EXPECT_EQ(reader.size(), QSize(64, 48));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(64, 48));
    EXPECT_TRUE(near(quarterOf(image, false, false), kTopLeft));
    EXPECT_TRUE(near(quarterOf(image, true, false), kTopRight));
    EXPECT_TRUE(near(quarterOf(image, false, true), kBottomLeft));
    EXPECT_TRUE(near(quarterOf(image, true, true), kBottomRight));
  }
}

// Broken containers fail as a decode failure, never a crash.
TEST_P(HeifPluginTest, ABrokenFileFailsToDecode) {
  const QByteArray encoded = heifEncoded(quarterPicture(64, 48), QString::fromLatin1(GetParam()));
  ASSERT_FALSE(encoded.isEmpty());
  QByteArray scrambled = encoded;
  for (qsizetype i = 40; i < scrambled.size(); i += 7) scrambled[i] = char(scrambled[i] ^ 0x5a);
  const QByteArray cases[] = {encoded.left(encoded.size() / 2), encoded.left(16), scrambled};
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_TRUE(decode(bytes, GetParam()).isNull());
    EXPECT_TRUE(decode(bytes).isNull());
  }
}

bool showsTheQuarters(const QImage& image) {
  return near(quarterOf(image, false, false), kTopLeft) && near(quarterOf(image, true, false), kTopRight) &&
         near(quarterOf(image, false, true), kBottomLeft) && near(quarterOf(image, true, true), kBottomRight);
}

// Qt's allocation limit holds for the picture handed back: at full size a picture over
// it is refused, scaled below it the same picture decodes at the size asked for.
TEST_P(HeifPluginTest, TheAllocationLimitHoldsForTheSizeAskedFor) {
  const QByteArray encoded = heifEncoded(quarterPicture(1024, 512), QString::fromLatin1(GetParam()));
  ASSERT_FALSE(encoded.isEmpty());
  const int before = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(1);  // MB; the picture takes 2 as RGBA
  const QImage refused = decode(encoded, GetParam());
  const QImage scaled = decode(encoded, GetParam(), QSize(512, 256));
  QImageReader::setAllocationLimit(before);
  EXPECT_TRUE(refused.isNull());
  EXPECT_EQ(scaled.size(), QSize(512, 256));
  EXPECT_TRUE(showsTheQuarters(scaled));
  EXPECT_EQ(decode(encoded, GetParam()).size(), QSize(1024, 512));
}

// A 48-megapixel camera photo (192 MB as RGBA, over Qt's default limit of 128) shows at
// the viewer's size, as the same photo as a JPEG does.
TEST_P(HeifPluginTest, A48MegapixelPhotoDecodesAtTheViewersSize) {
  QImage photo(8000, 6000, QImage::Format_RGB32);
  {
    QPainter painter(&photo);
    painter.fillRect(0, 0, 4000, 3000, kTopLeft);
    painter.fillRect(4000, 0, 4000, 3000, kTopRight);
    painter.fillRect(0, 3000, 4000, 3000, kBottomLeft);
    painter.fillRect(4000, 3000, 4000, 3000, kBottomRight);
  }
  QString error;
  const QByteArray encoded = heifEncoded(photo, QString::fromLatin1(GetParam()), &error);
  ASSERT_FALSE(encoded.isEmpty()) << error.toStdString();
  ASSERT_LE(QImageReader::allocationLimit(), 128);
  const QImage shown = decode(encoded, GetParam(), QSize(1280, 960));
  EXPECT_EQ(shown.size(), QSize(1280, 960));
  EXPECT_TRUE(showsTheQuarters(shown));
}

INSTANTIATE_TEST_SUITE_P(Formats, HeifPluginTest, ::testing::Values("heic", "avif"));

TEST(HeifPlugin, ClaimsOnlyHeifContainers) {
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  EXPECT_TRUE(formats.contains("heic") && formats.contains("heif") && formats.contains("avif"));
  // A JPEG and an MP4 (a file type box of a video brand) are not ours.
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  quarterPicture(8, 8).save(&out, "JPG");
  QBuffer picture(&jpeg);
  picture.open(QIODevice::ReadOnly);
  EXPECT_EQ(QImageReader::imageFormat(&picture), QByteArray("jpeg"));
  QByteArray mp4(
      "\0\0\0\x18"
      "ftypisom\0\0\0\0isommp41",
      24);
  QBuffer video(&mp4);
  video.open(QIODevice::ReadOnly);
  EXPECT_TRUE(QImageReader(&video).read().isNull());
}

}  // namespace
}  // namespace lk::test
