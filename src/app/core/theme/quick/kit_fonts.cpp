/*
 * Registers the icon fonts held in the resources and maps an icon name to a font family and a
 * ligature text. The suffix of the name picks the family, and the same suffix is cut off to leave
 * the text that the font turns into a glyph. The check of a name loads the fonts first, then
 * shapes that text and looks at the glyphs.
 */
#include "core/theme/quick/kit_fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>

#include "core/bugreport/log_entry.h"

namespace lk {

namespace {
const QString kRoundSuffix = QStringLiteral("_rounded");
const QString kOutlinedSuffix = QStringLiteral("_outlined");
}  // namespace

void ensureKitFontsLoaded() {
  // Set before the loading, so a font that failed is logged once and not tried again.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  const QDir dir(QStringLiteral(":/larkspen/fonts"));
  const QStringList files = dir.entryList({QStringLiteral("*.woff2"), QStringLiteral("*.ttf")}, QDir::Files);
  for (const QString& file : files) {
    if (QFontDatabase::addApplicationFont(dir.filePath(file)) < 0) {
      bugReportLog(QStringLiteral("theme"), QStringLiteral("warn"), QStringLiteral("font not loaded: ") + file);
    }
  }
  if (!QFontDatabase::families().contains(QStringLiteral("Lato"))) {
    bugReportLog(QStringLiteral("theme"), QStringLiteral("warn"),
                 QStringLiteral("Lato missing; using the default font"));
  }
}

QString materialIconFamily(const QString& name) {
  if (name.endsWith(kRoundSuffix)) return QStringLiteral("Material Icons Round");
  if (name.endsWith(kOutlinedSuffix)) return QStringLiteral("Material Icons Outlined");
  return QStringLiteral("Material Icons");
}

QString materialIconLigature(const QString& name) {
  // "folder_rounded" has 14 characters and loses the last 8, which leaves "folder".
  if (name.endsWith(kRoundSuffix)) return name.chopped(kRoundSuffix.size());
  if (name.endsWith(kOutlinedSuffix)) return name.chopped(kOutlinedSuffix.size());
  return name;
}

bool materialIconResolves(const QString& name) {
  ensureKitFontsLoaded();
  const QString family = materialIconFamily(name);
  if (!QFontDatabase::families().contains(family)) return false;
  QFont font(family);
  font.setPixelSize(24);
  QTextLayout layout(materialIconLigature(name), font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  // Another family here means that Qt fell back to a different font for the text.
  if (runs.size() != 1 || runs.first().rawFont().familyName() != family) return false;
  const QList<quint32> glyphs = runs.first().glyphIndexes();
  // Text without a ligature comes out as several glyphs, and index 0 is the font's missing glyph.
  return glyphs.size() == 1 && glyphs.first() != 0;
}

}  // namespace lk
