/*
 * Composes an E.164 number from a country code and a typed national number, and keeps the number
 * field within the code's digit limit during editing. The formatter reduces each edit to ASCII
 * digits, measures them against phoneNationalMaxDigits, then keeps, clamps or rejects the edit.
 * Composing shares that limit but does not clamp: an unacceptable part yields nothing.
 */
#include "features/auth/signin/phone_number_rules.h"

#include <QRegularExpression>

#include <cstdlib>

#include "features/auth/signin/form_validators.h"

namespace lk {
namespace {

bool isSeparator(QChar c) { return isFormSpace(c) || c == u'-' || c == u'(' || c == u')' || c == u'.'; }

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString withoutSeparators(const QString& text) {
  QString out;
  for (QChar c : text)
    if (!isSeparator(c)) out += c;
  return out;
}

QString digitsOf(const QString& text) {
  QString out;
  for (QChar c : text)
    if (isAsciiDigit(c)) out += c;
  return out;
}

QString withoutFirstPlus(QString text) {
  const qsizetype plus = text.indexOf(u'+');
  if (plus >= 0) text.remove(plus, 1);
  return text;
}

QString withoutLeadingZeros(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start) == u'0') ++start;
  return text.mid(start);
}

bool allDigits(const QString& text) {
  for (QChar c : text)
    if (!isAsciiDigit(c)) return false;
  return !text.isEmpty();
}

// The country code's own characters: separators and its first "+" removed.
QString countryCodeDigits(const QString& countryCode) { return withoutFirstPlus(withoutSeparators(countryCode)); }

}  // namespace

int phoneNationalMaxDigits(const QString& countryCode) {
  const QString digits = countryCodeDigits(countryCode);
  if (digits == QLatin1String("91")) return 10;
  // Code and number share 15 digits: "+44" leaves 13, and an empty code leaves 14.
  return 15 - static_cast<int>(digits.isEmpty() ? 1 : digits.size());
}

std::optional<QString> composePhoneE164(const QString& countryCode, const QString& national) {
  const QString code = withoutSeparators(countryCode);
  QString number = withoutSeparators(national);
  const QString digits = code.startsWith(u'+') ? code.mid(1) : code;
  if (digits.isEmpty() || digits.size() > 3 || !allDigits(digits)) return std::nullopt;
  // "+919876543210" loses its "+91" at any length. Without the plus, 91 may be the number's own
  // start, so it goes only when ten or more characters follow: "919876543210" is cut, "9198765432"
  // is kept.
  if (number.startsWith(u'+' + digits))
    number = number.mid(digits.size() + 1);
  else if (number.startsWith(digits) && number.size() >= digits.size() + 10)
    number = number.mid(digits.size());
  number = withoutLeadingZeros(number);
  const int least = digits == QLatin1String("91") ? 10 : 4;
  if (!allDigits(number) || number.size() < least || number.size() > phoneNationalMaxDigits(digits))
    return std::nullopt;
  return u'+' + digits + number;
}

QString clampPhoneNational(const QString& countryCode, const QString& national) {
  const int limit = phoneNationalMaxDigits(countryCode);
  const QString codeDigits = digitsOf(countryCode);
  QString number = national;
  // Each cut runs only while the number is still too long: for 91, "09876543210" loses its zero,
  // but a ten-digit number starting with 91 stays whole.
  if (number.size() > limit && !codeDigits.isEmpty() && number.startsWith(codeDigits))
    number = number.mid(codeDigits.size());
  if (number.size() > limit && number.startsWith(u'0')) number = number.mid(1);
  if (number.size() > limit) number.truncate(limit);
  return number;
}

TextEditingValue PhoneNationalFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                          const TextEditingValue& newValue) const {
  const QString countryCode = countryCode_ ? countryCode_() : QString();
  const QString codeDigits = digitsOf(countryCode);
  const int limit = phoneNationalMaxDigits(countryCode);
  const QString typed = digitsOf(newValue.text);

  // A number pasted with a foreign country code is kept whole for the user to correct.
  if (trimFormStart(newValue.text).startsWith(u'+') && !codeDigits.isEmpty() && !typed.startsWith(codeDigits))
    return TextEditingValue::caretAtEnd(u'+' + typed.left(15));

  if (typed.size() > limit) {
    const int selected = std::abs(oldValue.selectionEnd - oldValue.selectionStart);
    // New length = old length - selected + inserted, solved for inserted. Exactly 1 is taken as a
    // keystroke; a paste that leaves too many digits is clamped.
    const qsizetype inserted = newValue.text.size() + selected - oldValue.text.size();
    if (inserted != 1) return TextEditingValue::caretAtEnd(clampPhoneNational(countryCode, typed));
    // Typing may pass the limit while the surplus is leading zeros or the country code: with 91,
    // "91987654321" stays, as 9 digits follow the code. An eleventh digit after "9876543210" gives
    // back the old value.
    if (withoutLeadingZeros(typed).size() > limit) {
      const bool codeInFront = !codeDigits.isEmpty() && typed.startsWith(codeDigits) &&
                               withoutLeadingZeros(typed.mid(codeDigits.size())).size() <= limit;
      if (!codeInFront) return oldValue;
    }
  }
  // Returning the value as it came keeps the user's caret; once characters were dropped its
  // position may no longer fit, so it moves to the end.
  if (typed == newValue.text) return newValue;
  return TextEditingValue::caretAtEnd(typed);
}

TextEditingValue PhoneNationalFormatter::apply(const TextEditingValue& newValue) {
  // The formatted result is stored, not the raw input, so the next edit is compared with that.
  shown_ = formatEditUpdate(shown_, newValue);
  return shown_;
}

}  // namespace lk
