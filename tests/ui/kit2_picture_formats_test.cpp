#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include "support/test_pictures.h"
#include "ui/kit2_picture_fixture.h"

namespace lk::test {
namespace {

namespace fk = lk::fakes;

enum Status { Ready = 1, Error = 3 };

// Pictures as people take them: turned by their EXIF orientation, or HEIC and AVIF,
// from the NAS and from a file of this computer, all through the kit's picture.
class PictureFormatsTest : public KitPictureTest {
protected:
  // Shows the picture (a NAS path or a local file) contained in a 200 x 200 box.
  QQuickItem* show(const QString& property, const QString& source) {
    const QByteArray body =
        "Item { AuthImage { objectName: \"pic\"; width: 200; height: 200; fit: AuthImageView.Contain; " +
        property.toUtf8() + ": \"" + source.toUtf8() + "\" } }";
    EXPECT_TRUE(h_.loadKit(body, 200, 200)) << h_.lastError().toStdString();
    QQuickItem* pic = itemNamed(h_, QStringLiteral("pic"));
    EXPECT_TRUE(pic);
    return pic;
  }
  bool settle(QQuickItem* pic, int status) {
    return waitUntil([&] { return pic->property("status").toInt() == status; }, 10000);
  }
  QString localFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(PictureFormatsTest, PicturesShowUprightInTheirColours) {
  const QImage stored = quarterPicture(64, 32);
  const QImage turned = stored.transformed(QTransform().rotate(90));  // what orientation 6 asks
  QString error;
  const QByteArray heic = heifEncoded(stored, QStringLiteral("heic"), &error);
  ASSERT_FALSE(heic.isEmpty()) << error.toStdString();
  const QByteArray avif = heifEncoded(stored, QStringLiteral("avif"), &error);
  ASSERT_FALSE(avif.isEmpty()) << error.toStdString();
  const QByteArray jpeg = jpegWithOrientation(stored, 6);
  fk::putFile(nas_, "turned", {jpeg.toStdString(), "image/jpeg"});
  fk::putFile(nas_, "heic", {heic.toStdString(), "image/heic"});
  fk::putFile(nas_, "avif", {avif.toStdString(), "image/avif"});

  const struct {
    const char* name;
    QString property;
    QString source;
    QImage upright;
  } cases[] = {
      {"NAS JPEG, orientation 6", "path", "/api/v1/files/turned/content", turned},
      {"NAS HEIC", "path", "/api/v1/files/heic/content", stored},
      {"NAS AVIF", "path", "/api/v1/files/avif/content", stored},
      {"local JPEG, orientation 6", "localFile", localFile("turned.jpg", jpeg), turned},
      {"local HEIC without its suffix", "localFile", localFile("photo.bin", heic), stored},
      {"local AVIF", "localFile", localFile("photo.avif", avif), stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem* pic = show(c.property, c.source);
    ASSERT_TRUE(settle(pic, Ready));
    const QSize decoded = itemNamed(h_, QStringLiteral("authImageView"))->property("decodedSize").toSize();
    EXPECT_EQ(decoded.width() * c.upright.height(), decoded.height() * c.upright.width());  // upright's shape
    h_.frame();
    const QImage shot = h_.window()->grabWindow();
    // The picture contained in the box, centred.
    const QSizeF drawn = QSizeF(c.upright.size()).scaled(200, 200, Qt::KeepAspectRatio);
    const QImage area =
        shot.copy(QRect(QPoint(int((200 - drawn.width()) / 2), int((200 - drawn.height()) / 2)), drawn.toSize()));
    for (bool right : {false, true}) {
      for (bool bottom : {false, true}) {
        EXPECT_TRUE(near(quarterOf(area, right, bottom), quarterOf(c.upright, right, bottom)))
            << "right " << right << " bottom " << bottom;
      }
    }
  }
}

TEST_F(PictureFormatsTest, ALocalFileThatIsNoPictureShowsTheErrorBox) {
  const QString cases[] = {localFile("noise.heic", QByteArray("\0\0\0\x18"
                                                              "ftypheic",
                                                              12) +
                                                       QByteArray(500, 'x')),
                           localFile("empty.jpg", {}), dir_.filePath(QStringLiteral("missing.jpg"))};
  for (const QString& path : cases) {
    SCOPED_TRACE(path.toStdString());
    QQuickItem* pic = show(QStringLiteral("localFile"), path);
    ASSERT_TRUE(settle(pic, Error));
    QQuickItem* glyph = itemNamed(h_, QStringLiteral("fileTypeGlyph"));
    ASSERT_TRUE(glyph);
    EXPECT_TRUE(glyph->isVisible());
  }
}

// A camera photo (here a 12-megapixel HEIC) is read and decoded off the UI thread: the
// page asks, shows the skeleton and draws on; the picture lands later at the box's
// size. A source changed meanwhile wins: the older decode, ending later, is dropped.
TEST_F(PictureFormatsTest, ALargePictureDecodesOffTheUiThreadAndTheLatestSourceWins) {
  QImage photo(4000, 3000, QImage::Format_RGB32);
  photo.fill(kTopLeft);
  QString error;
  const QByteArray heic = heifEncoded(photo, QStringLiteral("heic"), &error);
  ASSERT_FALSE(heic.isEmpty()) << error.toStdString();
  const QString large = localFile(QStringLiteral("large.heic"), heic);
  const QString small = localFile(QStringLiteral("small.png"), pictureBytes(100, 50));
  for (const char* property : {"localFile", "path"}) {
    SCOPED_TRACE(property);
    const bool nas = QByteArray(property) == "path";
    const QString source = nas ? QStringLiteral("/api/v1/files/large/content") : large;
    if (nas) cache_.put(source, heic);
    QQuickItem* pic = show(QString::fromLatin1(property), source);
    ASSERT_TRUE(pic);
    h_.frame();
    EXPECT_EQ(pic->property("status").toInt(), 2) << "loading while a worker decodes";
    ASSERT_TRUE(settle(pic, Ready));
    QQuickItem* view = findItem(pic, QStringLiteral("authImageView"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->property("decodedSize").toSize(), QSize(200, 150));
    h_.frame();
    EXPECT_TRUE(near(h_.window()->grabWindow().pixelColor(100, 100), kTopLeft));

    // The large one again, then at once the small one: the small one stays.
    pic->setProperty(property, QString());
    h_.frame();
    pic->setProperty(property, source);
    h_.frame();
    pic->setProperty("localFile", small);
    pic->setProperty("path", QString());
    ASSERT_TRUE(settle(pic, Ready));
    for (int i = 0; i < 20; ++i) {
      drainEvents();
      h_.frame();
      QThread::msleep(50);
    }
    EXPECT_EQ(view->property("decodedSize").toSize(), QSize(100, 50));
    pic->setProperty("localFile", QString());
  }
}

}  // namespace
}  // namespace lk::test
