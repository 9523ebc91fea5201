#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace lk {

// Phone numbers entered as a country code plus a national number. Separators
// (white space, hyphen, parentheses, full stop) are ignored; digits are ASCII.

// National digits a country code allows: 10 for 91, else 15 less the code's length
// (an empty code counting as one).
int phoneNationalMaxDigits(const QString& countryCode);
// "+" code national in E.164 form, or none when either part is not acceptable.
std::optional<QString> composePhoneE164(const QString& countryCode, const QString& national);
// The national number cut to the code's limit: a leading copy of the code goes first,
// then a leading zero, then the tail.
QString clampPhoneNational(const QString& countryCode, const QString& national);

// A text field's value: its text and selection (start == end: the caret).
struct TextEditingValue {
  QString text;
  int selectionStart = 0;
  int selectionEnd = 0;

  static TextEditingValue caretAtEnd(QString text) {
    const int end = static_cast<int>(text.size());
    return {std::move(text), end, end};
  }
  bool operator==(const TextEditingValue&) const = default;
};

// Keeps typing and pasting in the national-number field within the country code's
// limit. Needs the value before the edit as well as after it.
class PhoneNationalFormatter {
public:
  explicit PhoneNationalFormatter(std::function<QString()> countryCode) : countryCode_(std::move(countryCode)) {}

  TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const;

  // For a field that reports only its new value after an edit (QML): formats it
  // against the value shown last, which it then remembers.
  TextEditingValue apply(const TextEditingValue& newValue);
  void reset(TextEditingValue shown = {}) { shown_ = std::move(shown); }
  const TextEditingValue& shown() const { return shown_; }

private:
  std::function<QString()> countryCode_;
  TextEditingValue shown_;
};

}  // namespace lk
