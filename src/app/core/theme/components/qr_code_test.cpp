/*
 * Checks the encoder's symbol sizes, the layout arithmetic, the pixels of the drawing and, where
 * zbarimg is installed, that a separate reader gets the same bytes back. The first three tests
 * work in memory alone. The last one writes a PNG per text into a temporary directory and runs the
 * reader on it, so it is the one that covers encoding, layout and painting together.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/theme/components/qr_code.h"

namespace lk {
namespace {

// What zbarimg reads from the drawing, byte for byte (no charset conversion).
QByteArray decodedByZbar(const QImage& image, const QTemporaryDir& dir, const QString& name) {
  const QString path = dir.filePath(name + QStringLiteral(".png"));
  // Failures come back as marker texts, so the caller's comparison fails and prints the marker in
  // place of the decoded bytes.
  if (!image.save(path)) return "<not saved>";
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("--nodbus"),
                                         QStringLiteral("-Sbinary"), path});
  if (!zbar.waitForFinished(20000)) return "<zbarimg hung>";
  QByteArray out = zbar.readAllStandardOutput();
  // At most one newline is dropped; a payload ending in several would keep the rest.
  if (out.endsWith('\n')) out.chop(1);
  return out;
}

TEST(QrCodeTest, ByteModeSymbolSizes) {
  // Byte mode at level M: version 1 (21 modules) holds 14 bytes; numeric mode would
  // put "123456789012345" in version 1 too, byte mode needs version 2.
  EXPECT_EQ(QrSymbol::encode(QStringLiteral("abcdefghijklmn")).modules, 21);
  // One byte more than version 1 holds, so the side grows by 4 modules.
  EXPECT_EQ(QrSymbol::encode(QStringLiteral("abcdefghijklmno")).modules, 25);
  const QrSymbol digits = QrSymbol::encode(QStringLiteral("123456789012345"));
  EXPECT_EQ(digits.modules, 25);
  EXPECT_EQ(digits.version, 2);
  // 14 bytes of UTF-8 (seven two-byte letters) are 14 bytes too.
  EXPECT_EQ(QrSymbol::encode(QString::fromUtf8("ééééééé")).modules, 21);
  EXPECT_EQ(QrSymbol::encode(QString()).modules, 0);
  EXPECT_EQ(QrSymbol::encode(QString(3000, QLatin1Char('x'))).modules, 0);  // beyond version 40 at M
}

TEST(QrCodeTest, WholePixelModulesCentredWithAWhiteMargin) {
  // 168 usable pixels / 21 modules = 8 with nothing left over, so the margin is exactly the
  // minimum of 16.
  const QrLayout one = QrLayout::of(200, 21);
  EXPECT_EQ(one.modulePixels, 8);
  EXPECT_EQ(one.symbol, QRect(16, 16, 168, 168));
  const QrLayout two = QrLayout::of(200, 25);
  // 168 / 25 rounds down to 6; the extent is 150 and the 50 spare pixels split into 25 on each
  // side.
  EXPECT_EQ(two.modulePixels, 6);
  EXPECT_EQ(two.symbol, QRect(25, 25, 150, 150));
  // A longer text: a larger version with smaller modules, still centred with >= 16 px.
  const QrSymbol longer = QrSymbol::encode(QString(120, QLatin1Char('k')));
  const QrLayout l = QrLayout::of(200, longer.modules);
  EXPECT_GT(longer.modules, 25);
  EXPECT_LT(l.modulePixels, 6);
  EXPECT_GE(l.symbol.left(), 16);
  // QRect::right() is the index of the last column inside, left + width - 1, hence the further - 1
  // to count the white columns beyond it.
  EXPECT_GE(200 - l.symbol.right() - 1, 16);
  // An odd remainder cannot be halved in whole pixels, so the two margins may differ by one.
  EXPECT_LE(std::abs(l.symbol.left() - (200 - l.symbol.right() - 1)), 1);
  EXPECT_TRUE(QrLayout::of(40, 177).symbol.isEmpty());
}

TEST(QrCodeTest, DrawingHasNoGreys) {
  const QrSymbol symbol = QrSymbol::encode(QStringLiteral("otpauth://totp/x"));
  const QImage image = renderQr(symbol, 200);
  const QRect drawn = QrLayout::of(200, symbol.modules).symbol;
  // The mask drops the alpha byte, so only red, green and blue are compared; a smoothed edge would
  // add a third colour.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y) & 0xFFFFFF);
  EXPECT_EQ(colours.size(), 2);
  EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(image.pixel(drawn.topLeft()) & 0xFFFFFF, 0u);  // the finder pattern's corner
  EXPECT_EQ(image.pixel(drawn.left() - 1, drawn.top()) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(QrCodeTest, ZbarReadsBackTheExactBytes) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    GTEST_SKIP() << "zbarimg missing (scripts/install-deps installs zbar-tools)";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // ASCII, digits alone and multi-byte UTF-8 must all pass through unchanged, since the encoder
  // works on bytes.
  const QString texts[] = {
      QStringLiteral("otpauth://totp/Larkspen:ada@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Larkspen"),
      QStringLiteral("123456789012345"),
      QString::fromUtf8("Grüße aus Köln — 東京 ✓"),
      QString::fromUtf8("{\"claim\":\"ÅB-42\",\"name\":\"Café NAS\"}"),
  };
  int i = 0;
  for (const QString& text : texts) {
    const QImage image = renderQr(QrSymbol::encode(text), 200);
    // The counter names the PNG, so each text gets a file of its own.
    EXPECT_EQ(decodedByZbar(image, dir, QString::number(i++)), text.toUtf8()) << text.toStdString();
  }
}

}  // namespace
}  // namespace lk
