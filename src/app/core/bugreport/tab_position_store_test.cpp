/*
 * Saves and loads the tab position through BugReportController in a temporary directory, and looks
 * at the file behind it for its exact text and permission bits. The fixture builds a controller on
 * that directory; a test can call make() again to move both the controller and the expected path
 * elsewhere.
 */
#include "core/bugreport/tab_position_store.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "core/bugreport/bug_report_controller.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

unsigned modeOf(const QString& path) {
  // Zeroed so that a failed lstat yields mode 0, which matches neither expected mode.
  struct stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 0777;
}

class TabPositionTest : public ::testing::Test {
protected:
  TabPositionTest() { make(dir.path()); }
  void make(const QString& supportDir) {
    BugReportController::Deps deps;
    deps.appSupportDir = [supportDir] { return supportDir; };
    controller = std::make_unique<BugReportController>(std::move(deps));
    file = supportDir + QStringLiteral("/bugreports/tab_position");
  }
  std::optional<double> load() { return test::runTask(controller->loadTabFraction()); }
  void save(double fraction) { test::runTask(controller->saveTabFraction(fraction)); }

  test::TempDir dir;
  std::unique_ptr<BugReportController> controller;
  QString file;
};

TEST_F(TabPositionTest, StoredTextReadsBackClampedOrAsNone) {
  struct Case {
    QByteArray stored;
    std::optional<double> loaded;
  };
  // The 200 ones would parse as a finite number and clamp to 1, so their none comes from the
  // 64-byte limit on the file.
  const Case cases[] = {
      {"0.25", 0.25},
      {"1.7", 1.0},
      {"-3", 0.0},
      {" 0.5\n", 0.5},
      {"1e-1", 0.1},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"Infinity", std::nullopt},
      {"-Infinity", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"abc", std::nullopt},
      {"0.5abc", std::nullopt},
      {"", std::nullopt},
      {"0x1p-1", std::nullopt},
      {QByteArray(200, '1'), std::nullopt},  // longer than the file can be
  };
  for (const Case& c : cases) {
    save(0.5);  // makes the folder
    test::writeFile(file, c.stored);
    EXPECT_EQ(load(), c.loaded) << c.stored.toStdString();
  }
  QFile::remove(file);
  EXPECT_EQ(load(), std::nullopt);
}

TEST_F(TabPositionTest, SavesTheShortestTextThatReadsBackPrivately) {
  struct Case {
    double saved;
    QByteArray text;
  };
  // 1.7 and -0.2 are clamped before they are stored. 1e-7 becomes "1e-07" because to_chars writes
  // at least two exponent digits.
  const Case cases[] = {{0.5, "0.5"}, {0.1, "0.1"},   {1.0 / 3.0, "0.3333333333333333"}, {1.7, "1"}, {-0.2, "0"},
                        {0.0, "0"},   {1e-7, "1e-07"}};
  for (const Case& c : cases) {
    save(c.saved);
    EXPECT_EQ(readAll(file), c.text) << c.saved;
    EXPECT_EQ(load(), std::clamp(c.saved, 0.0, 1.0)) << c.saved;
  }
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(dir.file(QStringLiteral("bugreports"))), 0700u);
}

TEST_F(TabPositionTest, NotANumberStoresNothingAndWriteFailuresAreSwallowed) {
  // The value that has to survive the two saves that follow.
  save(0.75);
  save(std::numeric_limits<double>::quiet_NaN());
  save(std::numeric_limits<double>::infinity());
  EXPECT_EQ(readAll(file), "0.75");

  // A regular file where a parent folder is needed: the "bugreports" folder can't be made beneath
  // it, so the save stores nothing and the load finds no file.
  const QString blocker = dir.file(QStringLiteral("plain"));
  test::writeFile(blocker, "x");
  make(blocker + QStringLiteral("/support"));
  EXPECT_NO_THROW(save(0.3));
  EXPECT_EQ(load(), std::nullopt);
}

}  // namespace
}  // namespace lk
