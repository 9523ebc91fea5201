#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include "core/nas_plane/card_time.h"
#include "features/media/media_models.h"

namespace lk {

class TimerSource;

// One day of a dated grid.
struct DateGroup {
  QString label;
  QList<MediaItem> items;
};

namespace media_days {

// The local calendar day of a time.
QDate dayOf(const CardTime& time);
// "Today", "Yesterday", else "7 March 2024" (English month names, whatever the locale).
QString labelFor(const QDate& day, const QDate& today, const QDate& yesterday);

}  // namespace media_days

// Runs of items of one local day, in the order given: a day in two runs makes two
// groups. Today is read from the clock once per call.
QList<DateGroup> groupGalleryByDate(const QList<MediaItem>& items, const TimerSource& clock);

}  // namespace lk
