/*
 * Turns text and times into the log's JSON form and reads them back with checks.
 * OrderedJsonWriter::add() passes key and value through appendJsonString(), which does the
 * escaping. requiredTimestamp() builds on requiredText() and parseLogTimestamp(), so a missing and
 * a malformed time both end as LogFormatError.
 */
#include "core/bugreport/log_json.h"

#include <QJsonValue>

#include <stdexcept>
#include <string>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(QString& out, char16_t unit) {
  out += QStringLiteral("\\u");
  // Takes four bits at a time from the top: 0x001f gives 0, 0, 1, f, so there are four digits even
  // for small values.
  for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(kHex[(unit >> shift) & 0xF]);
}
}  // namespace

void appendJsonString(QString& out, QStringView value) {
  out += u'"';
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = value[i].unicode();
    switch (c) {
      case u'"':
        out += QStringLiteral("\\\"");
        // Goes on with the for loop, past the code after the switch.
        continue;
      case u'\\':
        out += QStringLiteral("\\\\");
        continue;
      case u'\b':
        out += QStringLiteral("\\b");
        continue;
      case u'\f':
        out += QStringLiteral("\\f");
        continue;
      case u'\n':
        out += QStringLiteral("\\n");
        continue;
      case u'\r':
        out += QStringLiteral("\\r");
        continue;
      case u'\t':
        out += QStringLiteral("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      appendUnicodeEscape(out, c);
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(value[i + 1].unicode())) {
      // A complete pair is copied as it is; ++i steps over its low half, which would otherwise be
      // taken for a lone surrogate.
      out += value[i];
      out += value[++i];
    } else if (QChar::isSurrogate(c)) {
      appendUnicodeEscape(out, c);
    } else {
      out += value[i];
    }
  }
  out += u'"';
}

OrderedJsonWriter& OrderedJsonWriter::add(QStringView key, QStringView value) {
  // text_ starts as "{", so only the first add() finds length 1 and writes no comma.
  if (text_.size() > 1) text_ += u',';
  appendJsonString(text_, key);
  text_ += u':';
  appendJsonString(text_, value);
  return *this;
}

QString formatLogTimestamp(const QDateTime& ts) {
  // QDateTime keeps milliseconds only, so the microsecond digits never apply.
  return ts.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

std::optional<QDateTime> parseLogTimestamp(const QString& text) {
  // Text without an offset is taken as local time.
  const QDateTime ts = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!ts.isValid()) return std::nullopt;
  return ts;
}

QString requiredText(const QJsonObject& json, const char* key, const char* what) {
  const auto text = json_read::asText(json.value(QLatin1String(key)));
  if (!text) throw LogFormatError(std::string(what) + " needs \"" + key + "\" as text");
  return *text;
}

QDateTime requiredTimestamp(const QJsonObject& json, const char* what) {
  const std::optional<QDateTime> ts = parseLogTimestamp(requiredText(json, "ts", what));
  if (!ts) throw LogFormatError(std::string(what) + " has an unreadable \"ts\"");
  return *ts;
}

}  // namespace lk
