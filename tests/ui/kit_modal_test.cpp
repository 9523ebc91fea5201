/*
 * Drives the kit's modals, choice sheet and progress dialog with real key and mouse input, and
 * checks their form, size, scrolling and answers. For the modals and choice sheets, a QML page
 * opens them and keeps a list of what each one answered, and ModalFixture reads that list back.
 * The list belongs to the page, so answers from modals opened one after another in the same test
 * add up in order. The progress dialog is declared in its own small page instead, since it reports
 * a cancel request and leaves closing to its owner.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <string>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// A page with a guard and a function that opens the modal; `answers` records what
// each finished modal answered ("<none>" for a dismissal).
const char* kModalPage = R"(
Item {
    id: page
    property var answers: []
    property var modal: null
    DismissGuard { id: guard; objectName: "guard"; value: true }
    Component { id: body; AppText { text: "Body" } }
    // A body as high as the test sets `extra` above the room the modal leaves it.
    Component {
        id: roomBody
        Item { property var modal: null; property real extra: 0; implicitHeight: modal ? modal.bodyRoom + extra : 0 }
    }
    Component {
        id: okAction
        PrimaryButton { property var modal: null; objectName: "okAction"; label: "OK"; onTapped: modal.done("ok") }
    }
    function record(r) { page.answers = page.answers.concat([r === undefined ? "<none>" : r]) }
    function open(guarded, withActions) {
        const opts = { actions: withActions ? [okAction] : [] }
        if (guarded) opts.preventDismiss = guard
        modal = Modals.showAppModal(page, body, "Title", opts)
        modal.finished.connect(record)
    }
    function openSized(title, withActions) {
        modal = Modals.showAppModal(page, roomBody, title, { actions: withActions ? [okAction] : [] })
        modal.finished.connect(record)
    }
    function choose(options) {
        modal = Modals.showChoiceSheet(page, "Pick", options)
        modal.finished.connect(record)
    }
}
)";

// Loads kModalPage in a window of the given size and wraps its QML functions. The page pointer
// stays null when loading fails, so tests assert it before anything else. The page's modal
// property holds the latest modal, and opening another replaces it.
struct ModalFixture {
  KitHarness h;
  QQuickItem* page = nullptr;

  explicit ModalFixture(int width, int height = 700) {
    page = qobject_cast<QQuickItem*>(h.loadKit(kModalPage, width, height));
  }
  // Returns once the modal reports opened, or after 2 seconds without failing, so callers check
  // the state themselves. Waiting for opened keeps later clicks and keys from reaching a modal
  // that is still on its way in.
  void open(bool guarded, bool withActions = false) {
    QMetaObject::invokeMethod(page, "open", Q_ARG(QVariant, guarded), Q_ARG(QVariant, withActions));
    drainEvents();
    waitUntil([&] { return modal() && modal()->property("opened").toBool(); }, 2000);
  }
  QObject* modal() const { return page->property("modal").value<QObject*>(); }
  QStringList answers() const { return page->property("answers").toStringList(); }
  // A modal that is gone and one that is merely hidden both count as closed.
  bool isOpen() const {
    QObject* m = modal();
    return m && m->property("visible").toBool();
  }
  // Call after an action that should close the modal and before reading answers. A modal that
  // stays open only costs the 1 second wait, and the test's own expectation then reports it.
  void settle() {
    waitUntil([&] { return !isOpen(); }, 1000);
    drainEvents();
  }
};

TEST(KitModalTest, SwitchesFormAtExactly600) {
  // 599 and 600 sit on either side of the switch: 599 must give the sheet and 600 already the
  // dialog.
  for (int width : {600, 599, 1000}) {
    ModalFixture f(width);
    ASSERT_TRUE(f.page) << f.h.lastError().toStdString();
    f.open(false);
    ASSERT_TRUE(f.modal());
    EXPECT_EQ(f.modal()->property("dialogForm").toBool(), width >= 600) << width;
  }
}

// In a window of 1200 by 1000 the width cap of 560 applies, and 85 percent of the height is 850.
TEST(KitModalTest, DialogIsAtMost560WideAnd85PercentHigh) {
  ModalFixture f(1200, 1000);
  ASSERT_TRUE(f.page);
  f.open(false);
  QQuickItem* popupItem = f.modal()->property("contentItem").value<QQuickItem*>()->parentItem();
  ASSERT_TRUE(popupItem);
  EXPECT_EQ(f.modal()->property("width").toDouble(), 560);
  // A very tall body: the dialog stops at 850 and scrolls.
  f.modal()->setProperty("bodyProperties", QVariantMap{});
  QQuickItem* body = f.modal()->property("bodyItem").value<QQuickItem*>();
  ASSERT_TRUE(body);
  // 200 lines are far more than 850 px can show, so the height limit has to take effect and the
  // content has to become scrollable.
  body->setProperty("text", QString(QStringLiteral("line\n")).repeated(200));
  f.h.frame();
  EXPECT_LE(f.modal()->property("height").toDouble(), 850);
  QObject* scroll = f.h.findObject(QStringLiteral("modalScroll"));
  EXPECT_TRUE(scroll->property("interactive").toBool());
}

TEST(KitModalTest, PreventDismissBlocksEscapeAndOutsideClickUntilCleared) {
  // One width for the dialog form and one for the sheet.
  for (int width : {800, 480}) {
    ModalFixture f(width);
    ASSERT_TRUE(f.page);
    f.open(true);
    ASSERT_TRUE(f.isOpen());
    f.h.key(Qt::Key_Escape);
    f.h.click(QPointF(5, 5));
    EXPECT_TRUE(f.isOpen()) << width;
    EXPECT_TRUE(f.answers().isEmpty());

    // The guard changes while the modal is open, so this also shows that its value is not merely
    // read once at opening.
    f.h.findObject(QStringLiteral("guard"))->setProperty("value", false);
    drainEvents();
    // Dragging stays off in the sheet form while a guard is given.
    if (width < 600) {
      // Starting from true makes the check below fail when no drag handler is found, instead of
      // passing by default.
      bool dragEnabled = true;
      for (QObject* o : f.modal()->findChildren<QObject*>()) {
        if (QString::fromLatin1(o->metaObject()->className()).contains(QStringLiteral("DragHandler")))
          dragEnabled = o->property("enabled").toBool();
      }
      EXPECT_FALSE(dragEnabled);
    }
    f.h.key(Qt::Key_Escape);
    f.settle();
    EXPECT_FALSE(f.isOpen()) << width;
    EXPECT_EQ(f.answers(), QStringList{QStringLiteral("<none>")});
  }
}

TEST(KitModalTest, OutsideClickDismissesWithNothingAndActionsAnswer) {
  ModalFixture f(800);
  ASSERT_TRUE(f.page);
  f.open(false, true);
  f.h.click(QPointF(5, 5));
  f.settle();
  EXPECT_EQ(f.answers(), QStringList{QStringLiteral("<none>")});

  f.open(false, true);
  QQuickItem* ok = qobject_cast<QQuickItem*>(f.h.findObject(QStringLiteral("okAction")));
  ASSERT_TRUE(ok);
  f.h.click(f.h.at(ok, ok->width() / 2, ok->height() / 2));
  f.settle();
  EXPECT_EQ(f.answers(), (QStringList{QStringLiteral("<none>"), QStringLiteral("ok")}));
}

TEST(KitModalTest, EmptyActionsDrawNoRow) {
  ModalFixture f(800);
  ASSERT_TRUE(f.page);
  f.open(false, false);
  // The row item exists even without actions; it is its visibility that must be off.
  QQuickItem* row = qobject_cast<QQuickItem*>(f.h.findObject(QStringLiteral("modalActions")));
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isVisible());
}

// The body asks for exactly modal.bodyRoom, so the test fails if that figure ignores the space
// taken by a title or by actions. The four cases give each form one run with a title and one
// without, and one run with actions and one without.
TEST(KitModalTest, AnEmptyTitleDrawsNoRowAndABodyOfItsRoomFitsUnscrolled) {
  struct Case {
    int width;  // 500: the sheet, 1000: the dialog
    QString title;
    bool withActions;
  };
  for (const Case& c : {Case{500, QString(), false}, Case{500, QStringLiteral("Title"), true},
                        Case{1000, QString(), true}, Case{1000, QStringLiteral("Title"), false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.title.toStdString());
    ModalFixture f(c.width, 800);
    ASSERT_TRUE(f.page);
    QMetaObject::invokeMethod(f.page, "openSized", Q_ARG(QVariant, c.title), Q_ARG(QVariant, c.withActions));
    drainEvents();
    waitUntil([&] { return f.modal() && f.modal()->property("opened").toBool(); }, 2000);
    ASSERT_TRUE(f.modal());
    auto* title = qobject_cast<QQuickItem*>(f.h.findObject(QStringLiteral("modalTitle")));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->isVisible(), !c.title.isEmpty());
    QQuickItem* body = f.modal()->property("bodyItem").value<QQuickItem*>();
    QObject* scroll = f.h.findObject(QStringLiteral("modalScroll"));
    ASSERT_TRUE(body && scroll);
    // Lets the layout catch up before scrolling is read.
    f.h.frame();
    EXPECT_FALSE(scroll->property("interactive").toBool());
    // Without a title the body starts at the modal's own 24 px margin.
    if (c.title.isEmpty()) {
      EXPECT_NEAR(body->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), {0, 0}).y(), 24, 0.5);
    }
    // A little more and the modal scrolls.
    body->setProperty("extra", 2);
    f.h.frame();
    EXPECT_TRUE(scroll->property("interactive").toBool());
  }
}

// The tiles are found by the key given in their option. A click on a disabled tile must neither
// answer nor close the sheet, so Escape is what ends the first one. The second list leaves out
// enabled, and its options must still be selectable.
TEST(KitChoiceSheetTest, DisabledOptionsOnlyDismissAndEnabledAnswerTheirValue) {
  ModalFixture f(800);
  ASSERT_TRUE(f.page);
  QVariantList disabled{QVariantMap{{"value", "a"},
                                    {"icon", "folder"},
                                    {"title", "A"},
                                    {"subtitle", "first"},
                                    {"enabled", false},
                                    {"key", "choice-a"}}};
  QMetaObject::invokeMethod(f.page, "choose", Q_ARG(QVariant, disabled));
  ASSERT_TRUE(waitUntil([&] { return f.isOpen(); }, 2000));
  QQuickItem* tile = qobject_cast<QQuickItem*>(f.h.findObject(QStringLiteral("choice-a")));
  ASSERT_TRUE(tile);
  f.h.click(f.h.at(tile, tile->width() / 2, tile->height() / 2));
  EXPECT_TRUE(f.isOpen());
  f.h.key(Qt::Key_Escape);
  f.settle();
  EXPECT_EQ(f.answers(), QStringList{QStringLiteral("<none>")});

  QVariantList two{
      QVariantMap{{"value", "a"}, {"icon", "folder"}, {"title", "A"}, {"subtitle", "s"}, {"key", "choice-a"}},
      QVariantMap{{"value", "b"}, {"icon", "image"}, {"title", "B"}, {"subtitle", "s"}, {"key", "choice-b"}}};
  QMetaObject::invokeMethod(f.page, "choose", Q_ARG(QVariant, two));
  ASSERT_TRUE(waitUntil([&] { return f.isOpen(); }, 2000));
  QQuickItem* sheet = f.modal()->property("contentItem").value<QQuickItem*>();
  f.h.frame();
  // Searching inside the current sheet keeps a tile of the first sheet, which used the key
  // choice-a too, from being picked up.
  QQuickItem* b = findItem(sheet, QStringLiteral("choice-b"));
  QQuickItem* a = findItem(sheet, QStringLiteral("choice-a"));
  ASSERT_TRUE(a && b);
  // The gap runs from the bottom edge of the first tile to the top edge of the second.
  EXPECT_DOUBLE_EQ(b->mapToScene(QPointF()).y() - (a->mapToScene(QPointF()).y() + a->height()), 8);
  f.h.click(f.h.at(b, b->width() / 2, b->height() / 2));
  f.settle();
  // Index 1, because index 0 holds the dismissal of the first sheet. value() gives an empty string
  // when there is no such entry, so a missing answer fails here without an out-of-range access.
  EXPECT_EQ(f.answers().value(1), QStringLiteral("b"));
}

// With no progress set the dialog shows the spinner; setting a fraction such as 0.35 hides it and
// shows the bar at that value. Escape and outside clicks leave it open, and the cancel button only
// emits cancelRequested, counted here by the page.
TEST(KitProgressDialogTest, RefusesUserClosesAndSwapsSpinnerForBar) {
  KitHarness h;
  QObject* root = h.loadKit(R"(
Item {
    id: page
    property int cancels: 0
    AppProgressDialog { id: dlg; objectName: "dlg"; title: "Preparing"; message: "Downloading so it can open on this computer"
                        onCancelRequested: page.cancels++ }
})",
                            800, 600);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  QObject* dlg = h.findObject(QStringLiteral("dlg"));
  QMetaObject::invokeMethod(dlg, "open");
  ASSERT_TRUE(waitUntil([&] { return dlg->property("opened").toBool(); }, 2000));
  QQuickItem* spinner = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("progressSpinner")));
  QQuickItem* bar = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("progressBar")));
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(bar->isVisible());

  h.key(Qt::Key_Escape);
  h.click(QPointF(5, 5));
  EXPECT_TRUE(dlg->property("visible").toBool());

  dlg->setProperty("progress", 0.35);
  drainEvents();
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), 0.35);

  QQuickItem* cancel = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("progressCancel")));
  const QPointF c = h.at(cancel, cancel->width() / 2, cancel->height() / 2);
  h.click(c);
  EXPECT_EQ(root->property("cancels").toInt(), 1);
  EXPECT_TRUE(dlg->property("visible").toBool());  // only the owner closes it
}

}  // namespace
}  // namespace lk::test
