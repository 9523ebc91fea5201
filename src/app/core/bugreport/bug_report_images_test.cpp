#include "core/bugreport/bug_report_images.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<std::optional<QString>> answer(std::optional<QString> path) { co_return path; }

ImagePathPickFn picking(std::optional<QString> path, int* asked = nullptr) {
  return [path, asked] {
    if (asked) ++*asked;
    return answer(path);
  };
}

class PickBugReportImage : public ::testing::Test {
protected:
  // A file of bytes no encoder would keep as they are.
  QString write(const QString& relative, const QByteArray& bytes) {
    const QString path = dir_.file(relative);
    test::writeFile(path, bytes);
    return path;
  }
  test::TempDir dir_;
  const QByteArray bytes_ = QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xd8 not re-encoded", 25);
};

TEST_F(PickBugReportImage, MimeFromTheNamesLastExtensionAndBytesUnchanged) {
  struct Case {
    const char* file;
    const char* mime;
    const char* name;
  };
  const Case cases[] = {
      {"IMG_1.JPG", "image/jpeg", "IMG_1.JPG"},
      {"scan.png", "image/png", "scan.png"},
      {"photo.heic", "image/heic", "photo.heic"},
      {"diagram", "image/jpeg", "diagram"},
      {"shots.v2/diagram", "image/jpeg", "diagram"},
      {"backup.tar.GIF", "image/gif", "backup.tar.GIF"},
      // The name is masked like any text of a report (no name given: the number must be
      // gone); the type still comes from the file's own name.
      {"call 0791234567.png", "image/png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = write(QString::fromUtf8(c.file), bytes_);
    const std::optional<Attachment> picked = test::runTask(pickBugReportImage(picking(path)));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->kind, AttachmentKind::image);
    EXPECT_EQ(picked->mime, QString::fromUtf8(c.mime));
    if (c.name) {
      EXPECT_EQ(picked->name, QString::fromUtf8(c.name));
    } else {
      EXPECT_FALSE(picked->name.contains(QStringLiteral("0791234567"))) << picked->name.toStdString();
      EXPECT_TRUE(picked->name.contains(QStringLiteral("[REDACTED_PHONE]"))) << picked->name.toStdString();
    }
    EXPECT_EQ(picked->bytes, bytes_);
  }
}

TEST_F(PickBugReportImage, CancelledPickerGivesNone) {
  int asked = 0;
  EXPECT_EQ(test::runTask(pickBugReportImage(picking(std::nullopt, &asked))), std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::runTask(pickBugReportImage(picking(QString()))), std::nullopt);
  EXPECT_EQ(test::runTask(pickBugReportImage({})), std::nullopt);
}

TEST_F(PickBugReportImage, ReadFailuresReachTheCaller) {
  EXPECT_THROW(test::runTask(pickBugReportImage(picking(dir_.file(QStringLiteral("gone.png"))))),
               BugReportImageReadError);
  // A folder picked by a confused chooser cannot be read as a file either.
  QDir(dir_.path()).mkpath(QStringLiteral("folder.png"));
  EXPECT_THROW(test::runTask(pickBugReportImage(picking(dir_.file(QStringLiteral("folder.png"))))),
               BugReportImageReadError);
}

TEST_F(PickBugReportImage, AFilePastTheBoundIsRefusedByItsMaskedName) {
  const QString path = write(QStringLiteral("huge 0791234567.png"), QByteArray(101, 'x'));
  try {
    test::runTask(pickBugReportImage(picking(path), 100));
    FAIL() << "expected BugReportImageTooLarge";
  } catch (const BugReportImageTooLarge& e) {
    EXPECT_TRUE(e.name().startsWith(QStringLiteral("huge [REDACTED_PHONE]"))) << e.name().toStdString();
    EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("0791234567")));
  }
  // Exactly at the bound is still attached.
  const QString fits = write(QStringLiteral("fits.png"), QByteArray(100, 'y'));
  const std::optional<Attachment> picked = test::runTask(pickBugReportImage(picking(fits), 100));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->bytes.size(), 100);
}

TEST_F(PickBugReportImage, ASmallPictureHoldsNoMoreMemoryThanItsBytes) {
  // Under the default bound: the attachment lives as long as the report and up to
  // four are picked, so it must not keep a buffer sized for the bound.
  const QString path = write(QStringLiteral("small.png"), QByteArray(3000, 'z'));
  const std::optional<Attachment> picked = test::runTask(pickBugReportImage(picking(path)));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->bytes, QByteArray(3000, 'z'));
  EXPECT_LT(picked->bytes.capacity(), 1024 * 1024);
}

}  // namespace
}  // namespace lk
