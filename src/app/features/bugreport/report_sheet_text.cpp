/*
 * Measures and cuts text by its UTF-8 size and words the messages the report sheet shows. The
 * functions keep no state, so the same input gives the same text. Sizes are in bytes while QString
 * counts UTF-16 units, and the cutting code tracks the two separately.
 */
#include "features/bugreport/report_sheet_text.h"

#include "core/bugreport/redaction.h"

namespace lk::report_sheet {

namespace {

// UTF-8 length of one code point as QString::toUtf8 writes it: a lone surrogate
// goes out as "?".
int utf8Length(char32_t codePoint) {
  // Surrogates have to be caught here: they lie below 0x10000 and would otherwise be counted as
  // three bytes.
  if (codePoint < 0x80 || QChar::isSurrogate(codePoint)) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

}  // namespace

// Masking comes before measuring, so the count can be higher or lower than the typed length.
int textBytes(const QString& description) { return int(redactSecrets(description).toUtf8().size()); }

QString overLimitWarning(int bytes) {
  // Exactly kMaxTextBytes still passes; one byte more gives "Over by 1 bytes".
  if (bytes <= kMaxTextBytes) return {};
  return QStringLiteral("Over by %1 bytes -- shorten before sending.").arg(bytes - kMaxTextBytes);
}

QString cutToUtf8Bytes(const QString& text, int limit) {
  if (text.toUtf8().size() <= limit) return text;
  qsizetype total = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text.at(i);
    qsizetype units = 1;
    char32_t codePoint = c.unicode();
    // A pair is joined into one code point and advances two units, so the cut cannot fall between
    // its halves.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
      units = 2;
    }
    const int bytes = utf8Length(codePoint);
    // Stops at the first code point that does not fit. Skipping it and taking a shorter one
    // further on would leave a gap in the text.
    if (total + bytes > limit) break;
    total += bytes;
    i += units;
  }
  return text.left(i);
}

QString contactCounter(const QString& contact) {
  return QStringLiteral("%1/%2 bytes").arg(contact.toUtf8().size()).arg(kMaxContactBytes);
}

QString detailsSummary(bool screenshotIncluded, qsizetype breadcrumbs, qsizetype logLines) {
  const QString what = screenshotIncluded ? QStringLiteral("the screenshot and images") : QStringLiteral("the images");
  const QString crumbWord = breadcrumbs == 1 ? QStringLiteral(" breadcrumb") : QStringLiteral(" breadcrumbs");
  const QString lineWord = logLines == 1 ? QStringLiteral(" log line") : QStringLiteral(" log lines");
  return QStringLiteral("Your description, ") + what + QStringLiteral(" above, ") + QString::number(breadcrumbs) +
         crumbWord + QStringLiteral(" (screens and requests), ") + QString::number(logLines) + lineWord +
         QStringLiteral(", and these details:");
}

QString droppedLine(const QString& name) { return name + QStringLiteral(" was too large to include."); }

// The leading space lets the notice follow a finished sentence directly, and an empty list adds
// nothing at all.
QString dropNotice(const QStringList& dropped) {
  if (dropped.isEmpty()) return {};
  const QString verb = dropped.size() == 1 ? QStringLiteral("was") : QStringLiteral("were");
  return QStringLiteral(" ") + dropped.join(QStringLiteral(", ")) + QStringLiteral(" ") + verb +
         QStringLiteral(" too large to include.");
}

QString describeFirstText() { return QStringLiteral("Please describe what went wrong."); }

QString descriptionTooLongText() {
  // 32768 / 1024 gives the 32 in "max 32KB", so the text follows the constant.
  return QStringLiteral("That description is too long to send (max %1KB). Please shorten it and try again.")
      .arg(kMaxTextBytes / 1024);
}

QString saveFailedText() {
  return QStringLiteral("Could not save the report on this device. Check available storage and try again.");
}

QString shareFailedText() { return QStringLiteral("Could not open the share sheet on this device."); }

QString savedText() { return QStringLiteral("Saved. It will be sent when a connection is available."); }

}  // namespace lk::report_sheet
