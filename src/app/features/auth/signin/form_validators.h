#pragma once

#include <QString>

#include <optional>

namespace lk {

// The checks the forms share. Each returns the error text to show, or none when the
// value is acceptable. White space here is Unicode white space, digits are ASCII.
std::optional<QString> validateEmail(const std::optional<QString>& value);
std::optional<QString> validatePassword(const std::optional<QString>& value);
std::optional<QString> validateName(const std::optional<QString>& value);
std::optional<QString> validateOtp(const QString& value);

// The white space of the forms' patterns (\s): tab, line feed, vertical tab, form
// feed, carriage return, space, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF. QRegularExpression's \s is ASCII-only (and its
// Unicode option widens \d too), so the classes are spelled out.
bool isFormSpace(QChar c);
// Without leading and trailing form white space (U+0085 trimmed too).
QString trimForm(const QString& text);
QString trimFormStart(const QString& text);

}  // namespace lk
