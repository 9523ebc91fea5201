/*
 * Drives the real save dialog in a test window and checks what ask answers. A test starts ask
 * without blocking on it, waits until the dialog exists, then invokes accept or reject on it and
 * waits for the task to finish. The last case needs no window, since ask returns before making a
 * dialog.
 */
#include "platform/share/quick_save_copy_dialog.h"

#include <QQuickWindow>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/qml_support.h"
#include "support/test_support.h"

namespace lk {
namespace {

class SaveCopyDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(harness.load("import QtQuick\nRectangle { color: \"white\" }", 900, 640))
        << harness.lastError().toStdString();
  }
  // The temporary folder takes the place of the user's documents folder, so the expected paths are
  // known. The lambdas capture the fixture, which outlives the dialog made in the test body.
  QuickSaveCopyDialog::Deps deps() {
    return {.engine = [this] { return &harness.engine(); },
            .window = [this]() -> QWindow* { return harness.window(); },
            .folder = dir.path()};
  }

  test::TempDir dir;
  test::QmlHarness harness;
};

TEST_F(SaveCopyDialogTest, OpensInSaveModeProposingTheNameAndCancelAnswersNone) {
  QuickSaveCopyDialog dialog(deps());
  test::Started<std::optional<QString>> asked(dialog.ask(QStringLiteral("BugReport_1.0.6_linux_0f8e2a.zip")));
  ASSERT_TRUE(
      test::waitUntil([&] { return dialog.openDialog() && dialog.openDialog()->property("visible").toBool(); }));
  QObject* open = dialog.openDialog();
  EXPECT_EQ(open->property("title").toString(), QString::fromUtf8("Save a copy\u2026"));
  EXPECT_EQ(open->property("selectedFile").toUrl(), QUrl::fromLocalFile(dir.file("BugReport_1.0.6_linux_0f8e2a.zip")));
  EXPECT_EQ(open->property("currentFolder").toUrl(), QUrl::fromLocalFile(dir.path()));
  EXPECT_EQ(open->property("acceptLabel").toString(), "Save");
  // The condition never holds, so the wait runs its full length.
  test::waitUntil([] { return false; }, 300);  // let the dialog's entrance settle
  EXPECT_FALSE(harness.saveScreenshot(QStringLiteral("bugreport-save-copy-dialog")).isEmpty());

  // Stands for the Cancel button: rejected() reaches dialogRejected, which finishes with none.
  ASSERT_TRUE(QMetaObject::invokeMethod(open, "reject"));
  ASSERT_TRUE(test::waitUntil([&] { return asked.done(); }));
  EXPECT_EQ(asked.result(), std::nullopt);
}

TEST_F(SaveCopyDialogTest, AcceptAnswersTheChosenPath) {
  QuickSaveCopyDialog dialog(deps());
  test::Started<std::optional<QString>> asked(dialog.ask(QStringLiteral("report.zip")));
  ASSERT_TRUE(test::waitUntil([&] { return dialog.openDialog() != nullptr; }));
  // Save with the proposed name, in the proposed folder.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog.openDialog(), "accept"));
  ASSERT_TRUE(test::waitUntil([&] { return asked.done(); }));
  // A missing answer becomes an empty string, so it shows up as a mismatch with the expected path.
  EXPECT_EQ(asked.result().value_or(QString()).toStdString(), dir.file("report.zip").toStdString());
}

// Both functions are set but return null, which ask treats like functions that are not set.
TEST(SaveCopyDialog, WithoutAWindowThereIsNoDialogAndNoAnswer) {
  QuickSaveCopyDialog dialog({.engine = [] { return static_cast<QQmlEngine*>(nullptr); },
                              .window = [] { return static_cast<QWindow*>(nullptr); }});
  test::VirtualTimerSource timers;
  EXPECT_EQ(test::runTaskVirtual(dialog.ask(QStringLiteral("a.zip")), timers), std::nullopt);
}

}  // namespace
}  // namespace lk
