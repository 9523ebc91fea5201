// The licence page: texts read from the system's copyright files, a plain line where
// one is missing or too long, and the notices registered at start after the libraries.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "features/settings/screen/open_source_licences.h"

namespace lk {
namespace {

class OpenSourceLicencesTest : public ::testing::Test {
protected:
  void write(const QString& package, const QByteArray& bytes) {
    ASSERT_TRUE(QDir(root.path()).mkpath(package));
    QFile file(root.path() + "/" + package + "/copyright");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  OpenSourceLicencesModel::Deps deps(std::function<void(std::vector<LicenseEntry>&)> notices = {}) {
    OpenSourceLicencesModel::Deps d;
    d.docRoot = root.path();
    d.libraries = {{"Present", "libpresent1"}, {"Missing", "libmissing1"}, {"Huge", "libhuge1"}};
    d.notices = std::move(notices);
    return d;
  }
  QTemporaryDir root;
};

TEST_F(OpenSourceLicencesTest, EachLibraryShowsItsCopyrightFileOrALineSayingWhyNot) {
  write("libpresent1", "Files: *\nLicense: MIT — ünïcode kept\n");
  write("libhuge1", QByteArray((1 << 20) + 1, 'x'));
  OpenSourceLicencesModel model(deps());
  const QVariantList entries = model.entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].toMap()["title"].toString(), "Present");
  EXPECT_EQ(entries[0].toMap()["subtitle"].toString(), "libpresent1");
  EXPECT_EQ(model.textOf(0), QString::fromUtf8("Files: *\nLicense: MIT — ünïcode kept\n"));
  EXPECT_EQ(model.textOf(1), "No licence text was found at " + root.path() + "/libmissing1/copyright.");
  EXPECT_EQ(model.textOf(2), "The licence text at " + root.path() + "/libhuge1/copyright is too long to show here.");
  EXPECT_EQ(model.textOf(3), QString());
  EXPECT_EQ(model.textOf(-1), QString());
}

TEST_F(OpenSourceLicencesTest, TheRegisteredNoticesFollowTheLibrariesUpToOneThatCannotBeRead) {
  OpenSourceLicencesModel model(deps([](std::vector<LicenseEntry>& out) {
    out.push_back({{"cloudflared"}, "Apache text"});
    out.push_back({{"FFmpeg", "libav"}, "LGPL text"});
  }));
  const QVariantList entries = model.entries();
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries[4].toMap()["title"].toString(), "FFmpeg, libav");
  EXPECT_EQ(model.textOf(3), "Apache text");
  EXPECT_EQ(model.textOf(4), "LGPL text");

  // The registry ends at an asset it cannot read: what came before it stays.
  OpenSourceLicencesModel failed(deps([](std::vector<LicenseEntry>& out) {
    out.push_back({{"cloudflared"}, "Apache text"});
    throw std::runtime_error("cannot read assets/licenses/ffmpeg_SOURCE_OFFER.txt");
  }));
  ASSERT_EQ(failed.entries().size(), 4);
  EXPECT_EQ(failed.textOf(3), "Apache text");
}

// A package renamed or misspelt in the table would show "No licence text" on every
// machine; the build's own packages are installed here.
TEST(LinkedLibraries, EveryPackageNamedHasACopyrightFileOnThisSystem) {
  for (const LinkedLibrary& library : linkedLibraries()) {
    SCOPED_TRACE(library.package.toStdString());
    EXPECT_TRUE(QFileInfo::exists("/usr/share/doc/" + library.package + "/copyright"));
  }
}

}  // namespace
}  // namespace lk
