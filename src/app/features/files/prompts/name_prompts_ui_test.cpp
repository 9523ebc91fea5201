/*
 * Drives the NamePrompts dialogs through a small QML page and checks what each one hands to its
 * callback. PromptFixture calls a function of the page, which opens a dialog and keeps it in
 * modal; the dialog's result goes through record() into answers. Tests then type, press keys or
 * click, and compare the whole list, so a missing, extra or misplaced result shows up. Screenshots
 * of the dialogs are saved for modes 1 and 2.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include "support/test_support.h"
#include "ui/kit_test_support.h"

// Refers to the plugin so that a statically linked test still contains the module imported by the
// page.
Q_IMPORT_QML_PLUGIN(lk_file_prompts_qmlPlugin)

namespace lk {
namespace {

// `answers` records each dialog's result ("<none>" for no result).
const QByteArray kPage = R"(
import Larkspen.Files.Prompts
Item {
    id: page
    property var answers: []
    property var modal: null
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    NamePrompts { id: prompts }
    function record(r) { page.answers = page.answers.concat([r === undefined ? "<none>" : r]) }
    function newFolder() { modal = prompts.showNewFolderDialog(page, "New folder", record) }
    function rename(name) { modal = prompts.showRenameDialog(page, name, record) }
    function kind() { modal = prompts.showFolderKindSheet(page, record) }
}
)";

// Each fixture has its own page, so answers starts empty in every test and then grows over all
// dialogs opened in it.
struct PromptFixture {
  test::KitHarness h;
  QQuickItem* page = nullptr;

  explicit PromptFixture(int mode = 1) : h(mode) { page = qobject_cast<QQuickItem*>(h.loadKit(kPage, 900, 640)); }
  QObject* modal() const { return page->property("modal").value<QObject*>(); }
  bool isOpen() const { return modal() && modal()->property("visible").toBool(); }
  QStringList answers() const { return page->property("answers").toStringList(); }
  // A null name means that the page function takes no argument; an empty but non-null string would
  // still be passed on. QML functions receive their arguments as QVariant, hence the wrapping.
  void open(const char* method, const QString& name = {}) {
    if (name.isNull())
      QMetaObject::invokeMethod(page, method);
    else
      QMetaObject::invokeMethod(page, method, Q_ARG(QVariant, name));
    test::drainEvents();
    // Waits for "opened" rather than just "visible", so typing and clicking start only when the
    // dialog reports that it is open.
    ASSERT_TRUE(test::waitUntil([&] { return modal() && modal()->property("opened").toBool(); }, 2000));
    h.frame();
  }
  QQuickItem* item(const char* name) const {
    return qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(name)));
  }
  // Sets the text property instead of sending keys, so it replaces what the field held and does
  // not need the focus.
  void type(const char* fieldKey, const QString& text) {
    QQuickItem* field = item(fieldKey);
    ASSERT_NE(field, nullptr);
    field->setProperty("text", text);
    h.frame();
  }
  // Clicks the middle of the button and then waits for the dialog to close, so it only suits
  // buttons that end the dialog.
  void tap(const char* name) {
    QQuickItem* button = item(name);
    ASSERT_NE(button, nullptr);
    h.click(h.at(button, button->width() / 2, button->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen(); }, 2000));
    // Lets pending events run so that the result is in answers before the test reads it.
    test::drainEvents();
  }
};

TEST(NamePrompts, CreateGivesTheTrimmedNameAndEnterGivesNothing) {
  PromptFixture f;
  ASSERT_NE(f.page, nullptr) << f.h.lastError().toStdString();
  f.open("newFolder");
  EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("New folder"));
  f.type("new-folder-field", QStringLiteral("  Holiday photos  "));
  // The field has the focus, so Enter reaches it (and must not submit).
  auto* input = f.item("new-folder-field")->property("field").value<QQuickItem*>();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->hasActiveFocus());
  f.h.key(Qt::Key_Return);
  test::drainEvents();
  // Enter must leave the dialog open and record nothing; only the click on the button gives a
  // result.
  EXPECT_TRUE(f.isOpen());
  EXPECT_TRUE(f.answers().isEmpty());
  f.tap("new-folder-create");
  EXPECT_EQ(f.answers(), QStringList{QStringLiteral("Holiday photos")});
}

TEST(NamePrompts, CancelAndEscapeGiveNoResultAndBlankGivesEmpty) {
  PromptFixture f;
  f.open("newFolder");
  f.tap("name-prompt-cancel");
  f.open("newFolder");
  f.h.key(Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return !f.isOpen(); }, 2000));
  test::drainEvents();
  f.open("newFolder");
  f.type("new-folder-field", QStringLiteral("   "));
  f.tap("new-folder-create");
  // In order: the cancel button, Escape, then the blank name.
  EXPECT_EQ(f.answers(), (QStringList{QStringLiteral("<none>"), QStringLiteral("<none>"), QString()}));
}

TEST(NamePrompts, RenameStartsWithTheNameAndSavesItTrimmed) {
  PromptFixture f;
  f.open("rename", QStringLiteral("Budget.xlsx"));
  EXPECT_EQ(f.modal()->property("title").toString(), QStringLiteral("Rename"));
  EXPECT_EQ(f.item("rename-field")->property("text").toString(), QStringLiteral("Budget.xlsx"));
  // Saved untouched, the dialog still returns the old name; an unchanged name is not turned into
  // "no result".
  f.tap("rename-save");
  f.open("rename", QStringLiteral("Budget.xlsx"));
  f.type("rename-field", QStringLiteral(" Budget 2025.xlsx "));
  f.tap("rename-save");
  EXPECT_EQ(f.answers(), (QStringList{QStringLiteral("Budget.xlsx"), QStringLiteral("Budget 2025.xlsx")}));
}

TEST(NamePrompts, Screenshots) {
  for (int mode : {1, 2}) {
    PromptFixture f(mode);
    const QString suffix = mode == 1 ? QStringLiteral("_light") : QStringLiteral("_dark");
    f.open("newFolder");
    f.type("new-folder-field", QStringLiteral("Holiday photos"));
    EXPECT_FALSE(f.h.saveScreenshot(QStringLiteral("new_folder_dialog") + suffix).isEmpty());
    // Closes this dialog before the next one opens, because the page's modal property holds one
    // dialog at a time.
    f.tap("name-prompt-cancel");
    f.open("rename", QStringLiteral("Budget.xlsx"));
    EXPECT_FALSE(f.h.saveScreenshot(QStringLiteral("rename_dialog") + suffix).isEmpty());
    f.tap("name-prompt-cancel");
    f.open("kind");
    EXPECT_FALSE(f.h.saveScreenshot(QStringLiteral("folder_kind_sheet") + suffix).isEmpty());
  }
}

}  // namespace
}  // namespace lk
