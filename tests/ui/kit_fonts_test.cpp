/*
 * Checks the kit's fonts from two sides: that icon names resolve to glyphs, and that digits and
 * text are set in the expected faces. The icon names come from scanning the QML sources at run
 * time, so a newly written name is tested without touching this code. Both tests load QML through
 * KitHarness first, because the theme loads the fonts.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QFontDatabase>
#include <QSet>

#include "core/theme/quick/kit_fonts.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk::test {
namespace {

// Every icon name written in QML under src/ ("icon: ..." or "glyph: ..." lines).
QSet<QString> iconNamesInSources() {
  QSet<QString> names;
  // The match runs to the end of the line or to a comma followed by another key. In { icon:
  // "folder", title: "x" } it stops before title, while both branches of a ternary stay in.
  const QRegularExpression line(QStringLiteral("\\b(?:icon|glyph)\\s*:(?:[^\\n,]|,(?!\\s*\\w+\\s*:))*"));
  const QRegularExpression literal(QStringLiteral("\"([a-z0-9_]+)\""));
  // For icon: m === "list" ? "view_list" : "apps" this removes === "list" and leaves the two real
  // names.
  const QRegularExpression compared(QStringLiteral("[!=]==?\\s*\"[^\"]*\"|\"[^\"]*\"\\s*[!=]==?"));
  QDirIterator it(qEnvironmentVariable("LARKSPEN_SOURCE_DIR") + QStringLiteral("/src"), {QStringLiteral("*.qml")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = line.globalMatch(text); m.hasNext();) {
      // A literal compared with is a state, not an icon name.
      QString l = m.next().captured(0);
      l.remove(compared);
      for (auto n = literal.globalMatch(l); n.hasNext();) names.insert(n.next().captured(1));
    }
  }
  return names;
}

TEST(KitFontsTest, EveryIconNameInTheSourcesResolvesToAGlyph) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit("Item {}"));  // the theme loads the fonts
  const QSet<QString> names = iconNamesInSources();
  // Without this floor, a wrong source directory would give an empty set and the loop below would
  // pass unchecked.
  ASSERT_GT(names.size(), 10);
  for (const QString& name : names) EXPECT_TRUE(materialIconResolves(name)) << name.toStdString();
  EXPECT_FALSE(materialIconResolves(QStringLiteral("no_such_icon_name")));
  EXPECT_EQ(materialIconFamily(QStringLiteral("folder_rounded")), QStringLiteral("Material Icons Round"));
  EXPECT_EQ(materialIconFamily(QStringLiteral("folder_outlined")), QStringLiteral("Material Icons Outlined"));
  EXPECT_EQ(materialIconLigature(QStringLiteral("folder_rounded")), QStringLiteral("folder"));
}

TEST(KitFontsTest, TabularDigitsAreEquallyWide) {
  KitHarness h;
  ASSERT_TRUE(h.loadKit(R"(
Column {
    TabularText { objectName: "ones"; text: "1111"; textStyle: Theme.text.displaySmall }
    TabularText { objectName: "eights"; text: "8888"; textStyle: Theme.text.displaySmall }
    TabularText { objectName: "mixed"; text: "1,284"; textStyle: Theme.text.displaySmall }
    AppText { objectName: "lato"; text: "Lato"; textStyle: Theme.text.bodyMedium }
})"));
  auto width = [&](const char* n) {
    return qobject_cast<QQuickItem*>(h.findObject(QString::fromLatin1(n)))->implicitWidth();
  };
  // Two texts without a width would also compare equal.
  EXPECT_GT(width("ones"), 0);
  EXPECT_DOUBLE_EQ(width("ones"), width("eights"));
  QQuickItem* lato = qobject_cast<QQuickItem*>(h.findObject(QStringLiteral("lato")));
  EXPECT_EQ(lato->property("font").value<QFont>().family(), QStringLiteral("Lato"));
  // QFont::family() returns the requested name even when the font is absent, so the database is
  // asked too.
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Lato")));
}

}  // namespace
}  // namespace lk::test
