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
  // Whether the time is held as UTC or as the computer's local time: it decides
  // only the text form. The card's own times are always UTC.
  bool utc = true;

  CardTime() = default;
  // Implicit, so that "now" from a TimerSource is a card time; an invalid time is
  // the epoch.
  CardTime(const QDateTime& time);  // NOLINT(google-explicit-constructor)
  static CardTime fromMicros(qint64 micros);
  // The same instant, held as local time or as UTC.
  static CardTime local(const QDateTime& time);
  CardTime toLocal() const;
  CardTime toUtc() const;

  // The instant in UTC, to the millisecond (the microseconds are dropped).
  QDateTime toDateTime() const;
  // ISO 8601 as held: "2026-03-01T09:30:05.123Z", or "...05.123456Z" when the time
  // has microseconds; a local time is its wall-clock time without a zone.
  QString toText() const;
  // A date alone, a date and time with "T" or a space, optional seconds and
  // fraction, then "Z", a numeric offset or nothing (local time). None otherwise.
  static std::optional<CardTime> tryParse(const QString& text);
  // The same, with the epoch for text that does not parse.
  static CardTime parse(const QString& text) { return tryParse(text).value_or(CardTime()); }
  // The same grammar, keeping the zone: text without one is held as local time,
  // text with "Z" or an offset as UTC.
  static std::optional<CardTime> tryParseKeepingZone(const QString& text);

  // Ordered and equal as instants; `isIdenticalTo` also wants the same zone flag.
  std::strong_ordering operator<=>(const CardTime& other) const { return micros <=> other.micros; }
  bool operator==(const CardTime& other) const { return micros == other.micros; }
  bool isIdenticalTo(const CardTime& other) const { return micros == other.micros && utc == other.utc; }
};

}  // namespace lk
