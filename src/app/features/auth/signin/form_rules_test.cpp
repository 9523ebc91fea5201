/*
 * Runs tables of inputs through the sign-in validators, the phone helpers and the phone field
 * formatter, and compares the results with exact expected values. The loops use EXPECT rather than
 * ASSERT, so one failing row prints its name and the remaining rows still run. The validator and
 * phone tables feed plain values to free functions, while the formatter test drives one object
 * that reads the country code through a callback, so its closing steps depend on their order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "features/auth/signin/form_validators.h"
#include "features/auth/signin/phone_number_rules.h"

namespace lk {
namespace {

// Serves both columns of the validator table: as an argument it is a missing value, as an
// expectation it means that no error is shown.
std::optional<QString> none() { return std::nullopt; }
// No length is passed, so the literal must end in a null character, and an embedded one would cut
// the text short.
std::optional<QString> text(const char16_t* s) { return QString::fromUtf16(s); }

TEST(FormRules, Validators) {
  struct Case {
    const char* name;
    // Filled while the array is being built, so all the validators have run before the first
    // comparison is made.
    std::optional<QString> got;
    std::optional<QString> want;
  };
  const std::optional<QString> emailRequired = QStringLiteral("Email is required");
  const std::optional<QString> emailInvalid = QStringLiteral("Enter a valid email");
  const std::optional<QString> passwordShort = QStringLiteral("Password must be at least 6 characters");
  const std::optional<QString> required = QStringLiteral("Required");
  const std::optional<QString> code = QStringLiteral("Enter the 6-digit code");
  const Case cases[] = {
      {"email none", validateEmail(none()), emailRequired},
      {"email spaces", validateEmail(text(u"  ")), emailRequired},
      {"email no-break spaces only", validateEmail(text(u"\u00A0\u3000")), emailRequired},
      {"email ok", validateEmail(text(u"ada@example.com")), none()},
      {"email trimmed", validateEmail(text(u" ada@example.com\u2003")), none()},
      {"email space inside", validateEmail(text(u"ada lovelace@example.com")), emailInvalid},
      {"email U+00A0 inside", validateEmail(text(u"ada\u00A0@example.com")), emailInvalid},
      {"email U+2028 inside", validateEmail(text(u"ada@exam\u2028ple.com")), emailInvalid},
      {"email no dot after @", validateEmail(text(u"ada.l@example")), emailInvalid},
      {"email second @", validateEmail(text(u"ada@l@example.com")), emailInvalid},
      {"email dot at end", validateEmail(text(u"ada@example.")), emailInvalid},
      {"email newline at end", validateEmail(text(u"ada@example.com\nx")), emailInvalid},
      {"password none", validatePassword(none()), passwordShort},
      {"password five", validatePassword(text(u"abcde")), passwordShort},
      {"password six", validatePassword(text(u"abcdef")), none()},
      {"password spaces count", validatePassword(text(u"      ")), none()},
      {"name none", validateName(none()), required},
      {"name blank", validateName(text(u" \u00A0 ")), required},
      {"name ok", validateName(text(u" Ada ")), none()},
      {"otp six", validateOtp(QStringLiteral("123456")), none()},
      {"otp surrounded by spaces", validateOtp(QStringLiteral(" 123456 ")), none()},
      {"otp five", validateOtp(QStringLiteral("12345")), code},
      {"otp seven", validateOtp(QStringLiteral("1234567")), code},
      {"otp non-ASCII digits", validateOtp(QString::fromUtf16(u"\u0661\u0662\u0663\u0664\u0665\u0666")), code},
      {"otp trailing newline", validateOtp(QStringLiteral("123456\n7")), code},
  };
  // Comparing optionals checks the message as well as its presence, so an error with the wrong
  // text fails too.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FormRules, PhoneNumbers) {
  struct Case {
    const char* name;
    const char16_t* countryCode;
    const char16_t* national;
    // None means that the pair does not make a usable number.
    std::optional<QString> e164;
  };
  // For +91 a leading zero or a repeated 91 is dropped, so "919876543210" does not become
  // +91919876543210. The total length decides elsewhere: +44 with 1234 has six digits and passes,
  // with 123 it has five and fails, and +1 with fifteen digits would have sixteen, over the E.164
  // maximum of fifteen. Separators are removed, but a letter, such as the O in "202555O123",
  // refuses the whole number.
  const Case cases[] = {
      {"+91 ten digits", u"+91", u"9876543210", QStringLiteral("+919876543210")},
      {"+91 leading zero", u"+91", u"09876543210", QStringLiteral("+919876543210")},
      {"+91 nine digits", u"+91", u"987654321", std::nullopt},
      {"+91 with 91 in front", u"+91", u"919876543210", QStringLiteral("+919876543210")},
      {"+91 with +91 in front", u"+91", u"+919876543210", QStringLiteral("+919876543210")},
      {"+1 eleven digits from 1", u"+1", u"14155552671", QStringLiteral("+14155552671")},
      {"+1 ten digits from 2", u"+1", u"2025550123", QStringLiteral("+12025550123")},
      {"+1 fifteen digits", u"+1", u"202555012345678", std::nullopt},
      {"+44 four digits", u"+44", u"1234", QStringLiteral("+441234")},
      {"+44 three digits", u"+44", u"123", std::nullopt},
      {"four-digit code", u"+1234", u"2025550123", std::nullopt},
      {"code with letters", u"+9a", u"2025550123", std::nullopt},
      {"code without +", u"44", u"2079460000", QStringLiteral("+442079460000")},
      {"empty code", u"", u"2025550123", std::nullopt},
      {"separators everywhere", u"( +1 )", u"(202) 555-01.23", QStringLiteral("+12025550123")},
      {"non-ASCII digits", u"+1", u"\u0662\u0660\u0662\u0665\u0665\u0665\u0660\u0661\u0662\u0663", std::nullopt},
      {"letters in the number", u"+1", u"202555O123", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(composePhoneE164(QString::fromUtf16(c.countryCode), QString::fromUtf16(c.national)), c.e164) << c.name;

  struct Limit {
    const char16_t* countryCode;
    int digits;
  };
  // The limit is what the code leaves of fifteen digits: +44 leaves 13 and +971 leaves 12. +91 is
  // the exception with a fixed ten, also when written " +9-1 ", and an empty code gets 14.
  const Limit limits[] = {{u"+91", 10}, {u"+1", 14}, {u"+44", 13}, {u"+971", 12}, {u"", 14}, {u" +9-1 ", 10}};
  for (const Limit& l : limits)
    EXPECT_EQ(phoneNationalMaxDigits(QString::fromUtf16(l.countryCode)), l.digits)
        << QString::fromUtf16(l.countryCode).toStdString();

  struct Clamp {
    const char* name;
    const char16_t* countryCode;
    const char16_t* national;
    const char16_t* clamped;
  };
  // The prefix has to go before the cut: "919876543210" gives 9876543210, where cutting first
  // would give 9198765432. The last row is a number that fits the 14 digits of +1 and loses its
  // tail under +91.
  const Clamp clamps[] = {
      {"within the limit", u"+91", u"9876543210", u"9876543210"},
      {"code in front dropped", u"+91", u"919876543210", u"9876543210"},
      {"zero in front dropped", u"+91", u"09876543210", u"9876543210"},
      {"tail cut", u"+91", u"98765432101234", u"9876543210"},
      {"+1 to +91 keeps the first ten", u"+91", u"23456789012345", u"2345678901"},
  };
  for (const Clamp& c : clamps)
    EXPECT_EQ(clampPhoneNational(QString::fromUtf16(c.countryCode), QString::fromUtf16(c.national)),
              QString::fromUtf16(c.clamped))
        << c.name;
}

TEST(FormRules, PhoneNationalFormatterKeepsTypingWithinTheLimit) {
  QString countryCode = QStringLiteral("+91");
  // The lambda captures by reference, so the formatter sees later changes of countryCode, which
  // must outlive it and is therefore declared first.
  PhoneNationalFormatter formatter([&] { return countryCode; });
  // Builds a value with a collapsed selection. Without a position the caret goes to the end; the
  // default is negative because 0 is a real position, used by the row that types a zero in front.
  auto caret = [](const char16_t* s, int at = -1) {
    const QString t = QString::fromUtf16(s);
    const int pos = at < 0 ? static_cast<int>(t.size()) : at;
    return TextEditingValue{t, pos, pos};
  };
  struct Case {
    const char* name;
    TextEditingValue before;
    TextEditingValue after;
    // What the field should hold after the formatter has ruled on the edit from before to after.
    TextEditingValue shown;
  };
  // Typing and pasting are treated differently. An eleventh typed digit is refused and the old
  // text stays, while a paste is cut to the first ten. A typed prefix may remain for the moment,
  // so 91 plus ten digits can reach twelve characters. Pasting over the selected "12345" counts as
  // a paste although it ends in eleven digits. A foreign number keeps its + and code, cut to
  // fifteen digits in total.
  const Case cases[] = {
      {"a digit typed", caret(u"98765"), caret(u"987654"), caret(u"987654")},
      {"an eleventh digit refused", caret(u"9876543210"), caret(u"98765432101"), caret(u"9876543210")},
      {"a zero typed in front", caret(u"9876543210", 0), caret(u"09876543210", 1), caret(u"09876543210", 1)},
      {"91 in front then ten digits", caret(u"919876543"), caret(u"9198765432"), caret(u"9198765432")},
      {"typed past the code's ten", caret(u"91987654321"), caret(u"919876543210"), caret(u"919876543210")},
      {"paste of 91 and thirteen digits", caret(u""), caret(u"919876543210987"), caret(u"9876543210")},
      {"paste over a selection", TextEditingValue{QStringLiteral("12345"), 0, 5}, caret(u"98765432101"),
       caret(u"9876543210")},
      {"separators removed, caret at end", caret(u"98"), caret(u"98-7", 3), caret(u"987")},
      {"foreign code pasted kept whole", caret(u""), caret(u" +44 20 7946 0000"), caret(u"+442079460000")},
      {"foreign code cut to fifteen", caret(u""), caret(u"+4412345678901234567"), caret(u"+441234567890123")},
      {"own code pasted with +", caret(u""), caret(u"+91 98765 43210"), caret(u"9876543210")},
  };
  for (const Case& c : cases) {
    const TextEditingValue shown = formatter.formatEditUpdate(c.before, c.after);
    EXPECT_EQ(shown.text, c.shown.text) << c.name;
    EXPECT_EQ(shown.selectionStart, c.shown.selectionStart) << c.name;
  }

  // A field that reports only its new text remembers what it showed.
  formatter.reset(caret(u"9876543210"));
  // apply() gets no previous value, so the refusal here rests on the ten digits given to reset().
  EXPECT_EQ(formatter.apply(caret(u"98765432101")).text, "9876543210");
  // The same eleven digits now pass, because +1 allows 14; this shows that the code is read on
  // each edit and not stored at construction.
  countryCode = QStringLiteral("+1");
  EXPECT_EQ(formatter.apply(caret(u"98765432101")).text, "98765432101");
}

}  // namespace
}  // namespace lk
