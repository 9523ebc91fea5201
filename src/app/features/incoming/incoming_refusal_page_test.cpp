/*
 * Shows the refusal dialog on a real QML page with the texts that the incoming helpers build. It
 * waits for the dialog to fade in, checks the body and the OK button, saves a screenshot and
 * closes the dialog with a click. The test runs once for each pairing of theme and window size.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include "features/incoming/incoming_handler.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

// Pulls in the statically linked QML plugin, which the import of Larkspen.Incoming below needs.
Q_IMPORT_QML_PLUGIN(lk_incoming_qmlPlugin)

namespace lk {
namespace {

struct Size {
  int width, height;
};

// The refusal dialog on a page, in both themes and at both window sizes.
class IncomingRefusalPageTest : public ::testing::TestWithParam<std::tuple<int, Size>> {
protected:
  IncomingRefusalPageTest() : harness(std::get<0>(GetParam())) {}
  test::KitHarness harness;
};

TEST_P(IncomingRefusalPageTest, ShowsTheTitleTheSentencesAndOneOk) {
  const Size size = std::get<1>(GetParam());
  // The dialog object is kept in a property of the page so that the test can fetch it from C++.
  QObject* root = harness.loadKit(R"(
import Larkspen.Incoming
Rectangle {
  id: page
  color: Theme.tokens.canvas
  property var refusal: IncomingRefusal { context: page }
})",
                                  size.width, size.height);
  ASSERT_TRUE(root) << harness.lastError().toStdString();
  harness.frame();
  // U+202E turns the text after it right to left, so this .exe would look like "reportexe.pdf".
  // displayNameOf leaves "reportfdp.exe".
  const QString name = QString::fromUtf8("report\u202Efdp.exe");
  const QStringList refused{incoming::displayNameOf(QStringLiteral("/home/ana/") + name)};
  // One refused and one too large add up to 2, so the title counts files and does not name the
  // refused one.
  const QString title = cannotShowTitle(refused, 0, 1);
  const QString body = cannotShowBody(incomingKindsLabel(registeredOpenTypesFor()), 1, 0, 1);
  QObject* refusal = root->property("refusal").value<QObject*>();
  ASSERT_TRUE(refusal);
  QVariant modal;
  // Untyped parameters and results of a QML function are QVariant, so the argument types given
  // here must be too.
  ASSERT_TRUE(QMetaObject::invokeMethod(refusal, "show", Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, title),
                                        Q_ARG(QVariant, body)));
  // Becomes null if closing destroys the dialog, which the last wait relies on.
  QPointer<QObject> popup = modal.value<QObject*>();
  ASSERT_TRUE(popup);
  // It fades in first.
  EXPECT_TRUE(test::waitUntil([&] {
    harness.frame();
    return popup->property("opacity").toReal() >= 1.0;
  }));
  QObject* text = harness.findObject(QStringLiteral("incoming-refusal-body"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->property("text").toString(), body);
  // Plain text shows any markup in the body as it is.
  EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_TRUE(harness.findObject(QStringLiteral("incoming-refusal-ok")));
  EXPECT_EQ(title, "Larkspen cannot open 2 files");

  const QString shot = QStringLiteral("incoming-refusal-%1x%2-%3")
                           .arg(size.width)
                           .arg(size.height)
                           .arg(std::get<0>(GetParam()) == 2 ? "dark" : "light");
  const QString path = harness.saveScreenshot(shot);
  EXPECT_FALSE(path.isEmpty());
  // Without this variable the copy is skipped and only the harness's own screenshot is kept.
  const QString dir = qEnvironmentVariable("LK_INCOMING_SHOTS");
  if (!dir.isEmpty() && !path.isEmpty()) {
    QDir().mkpath(dir);
    // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
    QFile::remove(dir + "/" + QFileInfo(path).fileName());
    QFile::copy(path, dir + "/" + QFileInfo(path).fileName());
  }

  auto* ok = qobject_cast<QQuickItem*>(harness.findObject(QStringLiteral("incoming-refusal-ok")));
  harness.click(harness.at(ok, ok->width() / 2, ok->height() / 2));
  EXPECT_TRUE(test::waitUntil([&] {
    harness.frame();
    // Closed means either destroyed or only hidden.
    return !popup || !popup->property("visible").toBool();
  }));
}

// Two themes by two sizes give four runs; theme 2 is the one saved as "dark".
INSTANTIATE_TEST_SUITE_P(ThemesAndSizes, IncomingRefusalPageTest,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Values(Size{1280, 800}, Size{900, 700})));

}  // namespace
}  // namespace lk
