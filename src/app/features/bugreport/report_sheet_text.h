#pragma once

#include <QString>
#include <QStringList>

namespace lk::report_sheet {

// What the sheet lets through; the controller's build holds the same description
// and image limits.
inline constexpr int kMaxTextBytes = 32768;
inline constexpr int kMaxContactBytes = 256;
inline constexpr int kMaxImages = 4;
inline constexpr qint64 kMaxAttachmentBytes = 716'800;

// The description's size as it would be sent: UTF-8 bytes of the untrimmed text
// after masking.
int textBytes(const QString& description);

// "Over by N bytes -- shorten before sending." past kMaxTextBytes, else empty.
QString overLimitWarning(int textBytes);

// The text's leading code points whose UTF-8 form fits `limit` bytes; a surrogate
// pair counts as one code point and is kept or dropped whole. A text that fits
// comes back unchanged.
QString cutToUtf8Bytes(const QString& text, int limit);

// "12/256 bytes".
QString contactCounter(const QString& contact);

// The first line of "What we'll send", with singular forms for 1.
QString detailsSummary(bool screenshotIncluded, qsizetype breadcrumbs, qsizetype logLines);

// "<name> was too large to include."
QString droppedLine(const QString& name);

// "" when nothing was dropped; else " a.png, b.png were too large to include."
QString dropNotice(const QStringList& dropped);

// The fixed texts of the sheet.
QString describeFirstText();
QString descriptionTooLongText();
QString saveFailedText();
QString shareFailedText();
QString savedText();

}  // namespace lk::report_sheet
