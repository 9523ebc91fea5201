#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace lk {

// A point in time of the account card, to the microsecond: the card's times are
// written with six fractional digits when they have microseconds, and QDateTime
// holds milliseconds only. The default value is the epoch.
struct CardTime {
  qint64 micros = 0;  // since the Unix epoch

  CardTime() = default;
  // Implicit, so that "now" from a TimerSource is a card time; an invalid time is
  // the epoch.
  CardTime(const QDateTime& time);  // NOLINT(google-explicit-constructor)
  static CardTime fromMicros(qint64 micros);

  // The instant in UTC, to the millisecond (the microseconds are dropped).
  QDateTime toDateTime() const;
  // ISO 8601 in UTC: "2026-03-01T09:30:05.123Z", or "...05.123456Z" when the time
  // has microseconds.
  QString toText() const;
  // A date alone, a date and time with "T" or a space, optional seconds and
  // fraction, then "Z", a numeric offset or nothing (local time). None otherwise.
  static std::optional<CardTime> tryParse(const QString& text);
  // The same, with the epoch for text that does not parse.
  static CardTime parse(const QString& text) { return tryParse(text).value_or(CardTime()); }

  auto operator<=>(const CardTime&) const = default;
};

}  // namespace lk
