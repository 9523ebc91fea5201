/*
 * Checks the sign-in page's two layouts, the OTP input and a few code widgets by loading small QML
 * snippets and reading properties back. The layout tests move the page across its 1024 limit and
 * look at which parts stay visible. The OTP tests send key and mouse events to the window, and the
 * snippet collects the emitted texts in arrays on its root, which OtpFixture hands to the test as
 * lists. Typing works without a click because the input takes the focus by itself.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// Gives null when nothing has that name or the object is not a visual item.
QQuickItem* item(KitHarness& h, const char* name) {
  return qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(name)));
}

// Sizes the root item as well as the window, so that the layout gets the exact width whether or
// not the root follows its window. root has to be a QQuickItem.
void resize(KitHarness& h, QObject* root, int width, int height) {
  h.window()->resize(width, height);
  qobject_cast<QQuickItem*>(root)->setSize(QSizeF(width, height));
  h.frame();
}

// Puts a named item into each slot it fills, so that a test can tell which slots a layout shows
// and which it hides.
const char* kSignIn = R"(
AuthScaffold {
    heroTitle: "Your files, at home"
    heroBody: "Kept on your own NAS."
    subtitle: "Sign in to access your personal cloud."
    features: [{ icon: "lock_rounded", label: "Encrypted" }, { icon: "sync_rounded", label: "Synced" },
               { icon: "photo_rounded", label: "Backed up" }]
    claimPanel: Rectangle { objectName: "claim"; height: 60; color: Theme.colors.surface }
    header: AppText { objectName: "header"; text: "Welcome back" }
    child: Column {
        objectName: "form"
        AppTextField { objectName: "email"; width: parent.width; label: "E-mail" }
    }
}
)";

// Checks both sides of the limit: 1024 is already wide, 1023 is narrow. Claim panel and form
// appear in both layouts; the hero texts and the header only in the wide one, the subtitle line
// and small icon only in the narrow one.
TEST(Kit3SignInTest, WideFrom1024AndNarrowBelowWithTheSameForm) {
  KitHarness h;
  QObject* root = h.loadKit(kSignIn, 1024, 720);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  EXPECT_TRUE(root->property("wide").toBool());
  EXPECT_TRUE(item(h, "auth-brand-panel")->isVisible());
  EXPECT_EQ(item(h, "auth-form-column")->width(), 480);
  EXPECT_EQ(item(h, "auth-headline")->property("text").toString(), QStringLiteral("Your files, at home"));
  EXPECT_TRUE(item(h, "auth-hero-body")->isVisible());
  EXPECT_TRUE(item(h, "auth-features")->isVisible());
  EXPECT_TRUE(item(h, "claim")->isVisible());
  EXPECT_TRUE(item(h, "header")->isVisible());
  EXPECT_TRUE(item(h, "form")->isVisible());
  EXPECT_FALSE(item(h, "auth-subtitle")->isVisible());
  EXPECT_TRUE(item(h, "auth-footer")->property("text").toString().endsWith(QStringLiteral(" Larkspen")));

  // Something typed survives the switch of layout.
  QQuickItem* email = item(h, "email")->findChild<QQuickItem*>(QStringLiteral("textInput"));
  ASSERT_TRUE(email);
  // The same pointer is read after the resize, so the form has to move between the layouts as it
  // is; building it anew would lose the text and leave the pointer dangling.
  email->setProperty("text", QStringLiteral("ada@example.com"));

  resize(h, root, 1023, 720);
  EXPECT_FALSE(root->property("wide").toBool());
  EXPECT_FALSE(item(h, "auth-brand-panel")->isVisible());
  EXPECT_FALSE(item(h, "auth-headline")->isVisible());
  EXPECT_FALSE(item(h, "auth-features")->isVisible());
  EXPECT_FALSE(item(h, "header")->isVisible());
  EXPECT_TRUE(item(h, "auth-narrow-icon")->isVisible());
  EXPECT_TRUE(item(h, "auth-subtitle")->isVisible());
  EXPECT_TRUE(item(h, "claim")->isVisible());
  EXPECT_TRUE(item(h, "form")->isVisible());
  EXPECT_LE(item(h, "form")->width(), 400);
  EXPECT_EQ(email->property("text").toString(), QStringLiteral("ada@example.com"));
  h.saveScreenshot(QStringLiteral("kit3-auth-1023"));
  // Going back matters too: the form must return to the wide layout, not just leave it.
  resize(h, root, 1024, 720);
  EXPECT_TRUE(item(h, "form")->isVisible());
  h.saveScreenshot(QStringLiteral("kit3-auth-1024"));
}

// The headline is heroTitle if given, else the subtitle, else the built-in sentence. heroBody
// without a heroTitle stays hidden, even though it has text.
TEST(Kit3SignInTest, HeadlineFallsBackAndTheBodyNeedsATitle) {
  KitHarness h;
  QObject* root = h.loadKit("AuthScaffold { heroBody: \"Orphan\"; child: Item { height: 10 } }", 1200, 700);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  h.frame();
  EXPECT_EQ(item(h, "auth-headline")->property("text").toString(),
            QStringLiteral("Your personal cloud, self-hosted on your own hardware."));
  EXPECT_FALSE(item(h, "auth-hero-body")->isVisible());
  // Set after loading, so this also shows that the headline follows later changes.
  root->setProperty("subtitle", QStringLiteral("One line"));
  EXPECT_EQ(item(h, "auth-headline")->property("text").toString(), QStringLiteral("One line"));
}

// Each handler adds its text to an array on the root, so a test sees how many signals came and in
// what order. The second field only gives the focus somewhere else to go.
const char* kOtp = R"(
Item {
    property var changes: []
    property var submits: []
    OtpBoxesInput {
        objectName: "otp"
        x: 10; y: 10; width: 400
        onChanged: text => parent.changes = parent.changes.concat([text])
        onSubmitted: text => parent.submits = parent.submits.concat([text])
    }
    AppTextField { objectName: "other"; x: 10; y: 120; width: 200 }
}
)";

// GoogleTest's ASSERT_ macros cannot be used in a constructor, so each test checks root itself
// before it goes on.
struct OtpFixture {
  KitHarness h;
  QObject* root = nullptr;
  QQuickItem* otp = nullptr;
  QQuickItem* field = nullptr;
  OtpFixture() {
    root = h.loadKit(kOtp, 500, 300);
    otp = item(h, "otp");
    field = item(h, "otpField");
  }
  QStringList changes() const { return root->property("changes").toStringList(); }
  QStringList submits() const { return root->property("submits").toStringList(); }
  // Reads the six boxes from left to right. "?" marks a missing box, which an empty string would
  // confuse with an unfilled one.
  QStringList boxes() {
    QStringList out;
    for (int i = 0; i < 6; ++i) {
      QQuickItem* b = item(h, ("otpBox-" + std::to_string(i)).c_str());
      out.append(b ? b->property("digit").toString() : QStringLiteral("?"));
    }
    return out;
  }
  int active() const { return otp->property("activeBox").toInt(); }
  // Sends real key events to the window, so they reach whatever has the focus and pass through the
  // input's own filtering.
  void type(const char* keys) {
    for (const char* k = keys; *k; ++k) QTest::keyClick(h.window(), *k);
    drainEvents();
  }
};

TEST(Kit3OtpTest, PasteKeepsTheFirstSixDigitsAndFillsEveryBox) {
  OtpFixture f;
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  ASSERT_TRUE(f.field);
  EXPECT_TRUE(f.field->hasActiveFocus());  // autofocus
  EXPECT_EQ(f.active(), 0);
  // Separators are dropped before the cut to six: 12-34 56 78 becomes 12345678, then 123456.
  // Cutting first would leave only 1234.
  QGuiApplication::clipboard()->setText(QStringLiteral("12-34 56 78"));
  QTest::keyClick(f.h.window(), Qt::Key_V, Qt::ControlModifier);
  drainEvents();
  EXPECT_EQ(f.otp->property("text").toString(), QStringLiteral("123456"));
  EXPECT_EQ(f.boxes(), (QStringList{"1", "2", "3", "4", "5", "6"}));
  // With six digits there is no next box to fill, so none is active, although the field may still
  // have the focus.
  EXPECT_EQ(f.active(), -1);
  // The paste counts as one change, not one for each digit.
  EXPECT_EQ(f.changes(), QStringList{QStringLiteral("123456")});
  EXPECT_TRUE(f.submits().isEmpty());  // it never submits by itself
}

TEST(Kit3OtpTest, LettersDoNothingAndEnterSubmitsWhatIsThere) {
  OtpFixture f;
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  f.type("a");
  EXPECT_EQ(f.otp->property("text").toString(), QString());
  EXPECT_TRUE(f.changes().isEmpty());
  // Five keys, of which x and - are ignored: three digits and three changes. The next box to fill
  // is then number 3, counted from 0.
  f.type("1x2-3");
  EXPECT_EQ(f.otp->property("text").toString(), QStringLiteral("123"));
  EXPECT_EQ(f.active(), 3);
  // Enter submits an incomplete code as it stands; the length is left to whoever receives it.
  QTest::keyClick(f.h.window(), Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(f.submits(), QStringList{QStringLiteral("123")});
  EXPECT_EQ(f.changes(), (QStringList{"1", "12", "123"}));
}

TEST(Kit3OtpTest, NoActiveBoxWithoutFocusOrWhenDisabled) {
  OtpFixture f;
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  f.type("12");
  EXPECT_EQ(f.active(), 2);
  QQuickItem* caret = nullptr;
  // Several carets may exist, so the one on show is found by its visibility.
  for (QQuickItem* c : findItems(f.otp, QStringLiteral("otpCaret"))) {
    if (c->isVisible()) caret = c;
  }
  EXPECT_TRUE(caret);
  QQuickItem* other = item(f.h, "other");
  f.h.click(f.h.at(other, 20, 20));
  EXPECT_FALSE(f.field->hasActiveFocus());
  EXPECT_EQ(f.active(), -1);
  for (QQuickItem* c : findItems(f.otp, QStringLiteral("otpCaret"))) EXPECT_FALSE(c->isVisible());
  // A click on the boxes reaches the hidden field.
  f.h.click(f.h.at(f.otp, 100, 27));
  EXPECT_TRUE(f.field->hasActiveFocus());
  // The two digits outlived the loss of focus, so the active box is again the third.
  EXPECT_EQ(f.active(), 2);
  // Disabling must clear the active box as well, though four digits are still missing.
  f.otp->setProperty("enabled", false);
  drainEvents();
  EXPECT_EQ(f.active(), -1);
}

TEST(Kit3OtpTest, ContextMenuPastes) {
  OtpFixture f;
  ASSERT_TRUE(f.root) << f.h.lastError().toStdString();
  QGuiApplication::clipboard()->setText(QStringLiteral("987 654"));
  QTest::mouseClick(f.h.window(), Qt::RightButton, Qt::NoModifier, f.h.at(f.otp, 60, 27).toPoint());
  drainEvents();
  QObject* paste = f.h.findObject(QStringLiteral("otpPaste"));
  ASSERT_TRUE(paste);
  // The menu may open with a delay, so the entry counts only once it is visible.
  ASSERT_TRUE(waitUntil([&] { return paste->property("visible").toBool(); }, 2000));
  // Fires the entry's signal directly, which keeps the test free of where the menu pops up.
  QMetaObject::invokeMethod(paste, "triggered");
  drainEvents();
  EXPECT_EQ(f.otp->property("text").toString(), QStringLiteral("987654"));
}

// An empty QR text must take up no room at all, while a filled one is checked down to its pixels.
TEST(Kit3CodesTest, QrViewAndClaimCode) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    QrCodeView { objectName: "empty"; text: "" }
    QrCodeView { objectName: "qr"; text: "abcdefghijklmn"; size: 200 }
    ClaimPinText { code: "48 29 13" }
    GoogleLogo { objectName: "g" }
    HumanCheck { objectName: "human" }
})",
                        400, 600))
      << h.lastError().toStdString();
  h.frame();
  QQuickItem* empty = item(h, "empty");
  EXPECT_EQ(empty->width(), 0);
  EXPECT_EQ(empty->height(), 0);
  QQuickItem* qr = item(h, "qr");
  EXPECT_EQ(qr->width(), 200);
  EXPECT_EQ(qr->property("modules").toInt(), 21);
  EXPECT_EQ(qr->property("modulePixels").toInt(), 8);
  // The drawing: white margin, then the finder pattern's dark corner module.
  const QImage shot = h.window()->grabWindow();
  const QPointF origin = qr->mapToScene(QPointF(0, 0));
  // 21 modules of 8 pixels take 168 of the 200, which leaves 16 on each side. (8, 8) is therefore
  // in the margin, and (17, 17) in the first module, which runs from 16 to 24.
  EXPECT_EQ(shot.pixelColor((origin + QPointF(8, 8)).toPoint()), QColor(255, 255, 255));
  EXPECT_EQ(shot.pixelColor((origin + QPointF(17, 17)).toPoint()), QColor(0, 0, 0));
  EXPECT_EQ(item(h, "claim-pin")->property("text").toString(), QStringLiteral("48 29 13"));
  EXPECT_EQ(item(h, "g")->width(), 24);
  EXPECT_EQ(item(h, "human")->width(), 0);
}

}  // namespace
}  // namespace lk::test
