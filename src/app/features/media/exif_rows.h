#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include "features/media/media_models.h"

namespace lk {

// Whether the EXIF sheet has anything to show: a capture time, both coordinates, a
// non-empty camera, lens or aperture, or an ISO value. Dimensions alone do not count.
bool exifHasMetadata(const ExifInfo& exif);

struct ExifRow {
  QString label;
  QString value;
  bool operator==(const ExifRow&) const = default;
};

// The sheet's rows in their order, each only when it has a value.
QList<ExifRow> exifRows(const ExifInfo& exif);

// "YYYY-MM-DD HH:MM:SS.mmm" in local time, three more digits when the microseconds
// are not zero.
QString exifCapturedText(const CardTime& time);

// For the sheet's body in QML: { hasMetadata, rows: [{ label, value }] }.
QVariantMap exifForQml(const ExifInfo& exif);

}  // namespace lk
