#pragma once

#include <QString>

namespace lk {

// Registers Lato's fallback check and the Material icon fonts built into the
// module's resources. Safe to call more than once; needs a QGuiApplication.
void ensureKitFontsLoaded();

// "folder" -> "Material Icons", "folder_rounded" -> "Material Icons Round",
// "folder_outlined" -> "Material Icons Outlined".
QString materialIconFamily(const QString& name);
// The ligature text without the family suffix.
QString materialIconLigature(const QString& name);
// Whether the name shapes to exactly one glyph of its family.
bool materialIconResolves(const QString& name);

}  // namespace lk
