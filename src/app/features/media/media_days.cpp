/*
 * Splits a media list into dated groups and words their headings. groupGalleryByDate() reads today
 * from the clock, then walks the items once and opens a group whenever the local day changes.
 * dayOf() and labelFor() supply the day and the heading.
 */
#include "features/media/media_days.h"

#include <array>

#include "core/utils/timer_source.h"

namespace lk {

namespace media_days {

QDate dayOf(const CardTime& time) { return time.toDateTime().toLocalTime().date(); }

QString labelFor(const QDate& day, const QDate& today, const QDate& yesterday) {
  static const std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
  if (day == today) return QStringLiteral("Today");
  if (day == yesterday) return QStringLiteral("Yesterday");
  // Must precede the month lookup: an invalid date has month 0, and at() would throw for the index
  // below zero.
  if (!day.isValid()) return QString();
  return QString::number(day.day()) + u' ' + QString::fromLatin1(kMonths.at(day.month() - 1)) + u' ' +
         QString::number(day.year());
}

}  // namespace media_days

QList<DateGroup> groupGalleryByDate(const QList<MediaItem>& items, const TimerSource& clock) {
  QList<DateGroup> groups;
  if (items.isEmpty()) return groups;
  const QDate today = clock.now().toLocalTime().date();
  const QDate yesterday = today.addDays(-1);
  QDate open;
  for (const MediaItem& item : items) {
    const QDate day = media_days::dayOf(item.effectiveDate);
    // An invalid first day equals the still unset open, so without the isEmpty() test last() would
    // be called on an empty list.
    if (groups.isEmpty() || day != open) {
      groups.append({media_days::labelFor(day, today, yesterday), {}});
      open = day;
    }
    groups.last().items.append(item);
  }
  return groups;
}

}  // namespace lk
