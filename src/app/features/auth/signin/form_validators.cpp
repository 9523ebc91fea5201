/*
 * Turns the raw text of a form field into an error message, or into none when it is acceptable.
 * Email, name and one-time code are trimmed first with the white-space set defined here, while a
 * password is measured as typed. The two patterns are anchored, so the whole trimmed text has to
 * match and not just a part of it.
 */
#include "features/auth/signin/form_validators.h"

#include <QRegularExpression>

namespace lk {
namespace {

// The class of form white space, for patterns.
#define LK_FORM_SPACE \
  "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

// Compiled on the first call and reused. The classes exclude @, so exactly one can occur, and the
// part after it needs a dot with text on both sides.
const QRegularExpression& emailPattern() {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("[^@" LK_FORM_SPACE "]+@[^@" LK_FORM_SPACE "]+\\.[^@" LK_FORM_SPACE "]+")));
  return pattern;
}

const QRegularExpression& codePattern() {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
  return pattern;
}

#undef LK_FORM_SPACE

// U+0085 is added here and not in isFormSpace(), which has to list the same characters as
// LK_FORM_SPACE.
bool isTrimmed(QChar c) { return isFormSpace(c) || c.unicode() == 0x85; }

}  // namespace

bool isFormSpace(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trimFormStart(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && isTrimmed(text.at(start))) ++start;
  return text.mid(start);
}

QString trimForm(const QString& text) {
  // For text of white space only, end reaches 0 and the result is empty.
  qsizetype end = text.size();
  while (end > 0 && isTrimmed(text.at(end - 1))) --end;
  return trimFormStart(text.left(end));
}

std::optional<QString> validateEmail(const std::optional<QString>& value) {
  // A missing value becomes empty text and so gets the same message as a blank one.
  const QString email = trimForm(value.value_or(QString()));
  if (email.isEmpty()) return QStringLiteral("Email is required");
  if (!emailPattern().match(email).hasMatch()) return QStringLiteral("Enter a valid email");
  return std::nullopt;
}

std::optional<QString> validatePassword(const std::optional<QString>& value) {
  // size() counts UTF-16 code units, spaces included.
  if (!value || value->size() < 6) return QStringLiteral("Password must be at least 6 characters");
  return std::nullopt;
}

std::optional<QString> validateName(const std::optional<QString>& value) {
  if (!value || trimForm(*value).isEmpty()) return QStringLiteral("Required");
  return std::nullopt;
}

std::optional<QString> validateOtp(const QString& value) {
  if (!codePattern().match(trimForm(value)).hasMatch()) return QStringLiteral("Enter the 6-digit code");
  return std::nullopt;
}

}  // namespace lk
