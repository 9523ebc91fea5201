#pragma once

// Pictures the picture tests make themselves: a picture of four coloured quarters
// (so a turn or a mirror shows), a JPEG that carries an EXIF orientation, and HEIC and
// AVIF files encoded by libheif's own encoder program (heif-enc).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>

namespace lk::test {

inline const QColor kTopLeft = QColor(220, 30, 30);
inline const QColor kTopRight = QColor(30, 200, 30);
inline const QColor kBottomLeft = QColor(30, 30, 220);
inline const QColor kBottomRight = QColor(240, 240, 240);

// Four quarters in the colours above.
inline QImage quarterPicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      image.setPixelColor(x, y, bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft));
    }
  }
  return image;
}

// Whether two colours are alike within a lossy encoder's error.
inline bool near(const QColor& a, const QColor& b, int tolerance = 48) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour a quarter of a decoded picture shows, sampled at its middle.
inline QColor quarterOf(const QImage& image, bool right, bool bottom) {
  const int x = right ? image.width() * 3 / 4 : image.width() / 4;
  const int y = bottom ? image.height() * 3 / 4 : image.height() / 4;
  return image.pixelColor(x, y);
}

// A JPEG of the picture with an EXIF block whose orientation is the given one
// (6: the stored picture must be turned 90 degrees clockwise to stand upright).
inline QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  // APP1: "Exif\0\0", a little-endian TIFF header, one IFD with the orientation.
  QByteArray tiff("II*\0", 4);
  auto u16 = [&tiff](quint16 v) {
    const quint16 le = qToLittleEndian(v);
    tiff.append(reinterpret_cast<const char*>(&le), 2);
  };
  auto u32 = [&tiff](quint32 v) {
    const quint32 le = qToLittleEndian(v);
    tiff.append(reinterpret_cast<const char*>(&le), 4);
  };
  u32(8);       // the IFD's offset
  u16(1);       // one entry
  u16(0x0112);  // Orientation
  u16(3);       // SHORT
  u32(1);       // one value
  u16(orientation);
  u16(0);  // padding of the value field
  u32(0);  // no next IFD
  QByteArray app1("\xFF\xE1", 2);
  const quint16 length = qToBigEndian(quint16(2 + 6 + tiff.size()));
  app1.append(reinterpret_cast<const char*>(&length), 2);
  app1.append(QByteArray("Exif\0\0", 6));
  app1.append(tiff);
  return jpeg.left(2) + app1 + jpeg.mid(2);  // right after the start marker
}

// The picture encoded by heif-enc as "heic" or "avif"; empty (with the reason in
// error) when the encoder fails.
inline QByteArray heifEncoded(const QImage& image, const QString& suffix, QString* error = nullptr) {
  QTemporaryDir dir;
  const QString in = dir.filePath(QStringLiteral("in.png"));
  const QString out = dir.filePath(QStringLiteral("out.") + suffix);
  if (!image.save(in, "PNG")) return {};
  QProcess encoder;
  encoder.setProcessChannelMode(QProcess::MergedChannels);
  encoder.start(QStringLiteral("heif-enc"),
                {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"), out, in});
  if (!encoder.waitForFinished(120000) || encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0) {
    if (error) *error = QString::fromLocal8Bit(encoder.readAll()) + encoder.errorString();
    return {};
  }
  QFile file(out);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace lk::test
