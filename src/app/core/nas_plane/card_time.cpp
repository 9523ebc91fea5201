/*
 * Converts card times between text, QDateTime and a count of microseconds since the epoch. The
 * count alone is the instant; the utc flag only selects how toText writes it. Both parsers share
 * one grammar and one range check in tryParseKeepingZone, and tryParse then marks the result as
 * UTC.
 */
#include "core/nas_plane/card_time.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace lk {

namespace {

constexpr qint64 kMicrosPerMs = 1000;

// Rounds down where C++ division rounds toward zero. For -1 microsecond, -1 / 1000 is 0 and the
// correction makes it -1; toText then gets sub = -1 + 1000 = 999, so the remainder stays within 0
// to 999 before 1970 too.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

CardTime::CardTime(const QDateTime& time) : micros(time.isValid() ? time.toMSecsSinceEpoch() * kMicrosPerMs : 0) {}

CardTime CardTime::fromMicros(qint64 value) {
  CardTime time;
  time.micros = value;
  return time;
}

CardTime CardTime::local(const QDateTime& time) { return CardTime(time).toLocal(); }

CardTime CardTime::toLocal() const {
  CardTime copy = *this;
  copy.utc = false;
  return copy;
}

CardTime CardTime::toUtc() const {
  CardTime copy = *this;
  copy.utc = true;
  return copy;
}

QDateTime CardTime::toDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(floorDiv(micros, kMicrosPerMs), QTimeZone::utc());
}

QString CardTime::toText() const {
  const qint64 ms = floorDiv(micros, kMicrosPerMs);
  const qint64 sub = micros - ms * kMicrosPerMs;
  const QDateTime held =
      utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()) : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  QString text = held.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Padded to three digits behind the milliseconds: .123 with sub 45 becomes .123045.
  if (sub != 0) text += QStringLiteral("%1").arg(sub, 3, 10, QLatin1Char('0'));
  if (utc) text += QLatin1Char('Z');
  return text;
}

std::optional<CardTime> CardTime::tryParse(const QString& text) {
  std::optional<CardTime> time = tryParseKeepingZone(text);
  // Only the flag changes: text without a zone was already converted from local time to its
  // instant.
  if (time) time->utc = true;
  return time;
}

std::optional<CardTime> CardTime::tryParseKeepingZone(const QString& text) {
  // Groups 1 to 3 are the date, 4 to 7 the time and fraction, 8 the "Z", 9 to 11 the offset. The
  // zone sits inside the optional time part, so a date alone cannot carry one.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  // Groups that did not match read as 0, so a date alone means midnight.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  if (!time.isValid()) return std::nullopt;
  // Digits past the sixth are below a microsecond: cut off.
  const QString fraction = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
  // The padding makes the digits microseconds: "5" is 500000, and no fraction is 0.
  const qint64 subMicros = fraction.toLongLong();
  qint64 ms = 0;
  bool heldLocal = false;
  if (!m.captured(8).isEmpty()) {
    ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
  } else if (!m.captured(9).isEmpty()) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
    // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00Z, and 12:00-05:00 is 17:00Z.
    ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch() -
         sign * (static_cast<qint64>(hours) * 3600 + minutes * 60) * 1000;
  } else {
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    ms = local.toMSecsSinceEpoch();
    heldLocal = true;
  }
  // Only instants the text form can hold again (years 1 to 9999 in UTC): an offset
  // can carry a date at either end past them, and such a time would not read back.
  static const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
  static const qint64 last =
      QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()).toMSecsSinceEpoch();
  // 9999-12-31T23:00-02:00 would be 01:00Z in year 10000 and is refused. The range also keeps the
  // multiplication below far from overflowing 64 bits.
  if (ms < first || ms > last) return std::nullopt;
  CardTime parsed = fromMicros(ms * kMicrosPerMs + subMicros);
  parsed.utc = !heldLocal;
  return parsed;
}

}  // namespace lk
