/*
 * Derives initials from a name and chooses their text style by the avatar's radius.
 */
#include "core/theme/components/avatar_initials.h"

#include <QRegularExpression>
#include <QStringList>

namespace lk {

namespace {
// The first user-perceived character, so a surrogate pair is not cut in half.
QString firstChar(const QString& word) {
  if (word.size() >= 2 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate()) return word.left(2);
  return word.left(1);
}
}  // namespace

QString avatarInitials(const QString& name) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  const QStringList parts = name.trimmed().split(spaces, Qt::SkipEmptyParts);
  // Trimming and skipping empty parts leave no parts for a name made only of spaces.
  if (parts.isEmpty()) return QStringLiteral("?");
  if (parts.size() == 1) return firstChar(parts.first()).toUpper();
  // Middle words are passed over: "one two three" gives "OT".
  return (firstChar(parts.first()) + firstChar(parts.last())).toUpper();
}

InitialsStyle avatarInitialsStyle(double radius) {
  // Both bounds are inclusive: 20 gives labelLarge, 20.5 and 28 give titleLarge.
  if (radius <= 20) return InitialsStyle::labelLarge;
  if (radius <= 28) return InitialsStyle::titleLarge;
  return InitialsStyle::headlineMedium;
}

}  // namespace lk
