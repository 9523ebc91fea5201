/*
 * Turns EXIF data into labelled text rows and into a map for QML. The flag for having metadata is
 * worked out apart from the rows, so the two can differ: dimensions alone give one row but a false
 * flag.
 */
#include "features/media/exif_rows.h"

#include <QDateTime>
#include <QVariantList>

namespace lk {

namespace {

// An absent text and an empty one count the same, so neither makes a row.
bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Five decimals with a point, whatever the system locale writes.
QString coordinate(double value) { return QString::number(value, 'f', 5); }

}  // namespace

bool exifHasMetadata(const ExifInfo& exif) {
  return exif.capturedAt || (exif.gpsLat && exif.gpsLon) || hasText(exif.camera) || hasText(exif.lens) ||
         hasText(exif.aperture) || exif.iso;
}

QString exifCapturedText(const CardTime& time) {
  // Rounds down, also before 1970, where plain division would round towards zero. For -1 µs this
  // gives -1 ms and a rest of 999, so the rest stays within 0 to 999.
  const qint64 millis = time.micros >= 0 ? time.micros / 1000 : (time.micros - 999) / 1000;
  const int micros = static_cast<int>(time.micros - millis * 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
  QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  // Padded to three digits, so 7 µs after .000 reads .000007.
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

QList<ExifRow> exifRows(const ExifInfo& exif) {
  QList<ExifRow> rows;
  if (exif.capturedAt) rows.append({QStringLiteral("Captured"), exifCapturedText(*exif.capturedAt)});
  if (hasText(exif.camera)) rows.append({QStringLiteral("Camera"), *exif.camera});
  if (hasText(exif.lens)) rows.append({QStringLiteral("Lens"), *exif.lens});
  if (hasText(exif.aperture)) rows.append({QStringLiteral("Aperture"), *exif.aperture});
  if (exif.iso) rows.append({QStringLiteral("ISO"), QString::number(*exif.iso)});
  if (exif.width && exif.height)
    rows.append({QStringLiteral("Dimensions"),
                 QString::number(*exif.width) + QStringLiteral(" x ") + QString::number(*exif.height)});
  // One coordinate without the other makes no row.
  if (exif.gpsLat && exif.gpsLon)
    rows.append({QStringLiteral("GPS"), coordinate(*exif.gpsLat) + QStringLiteral(", ") + coordinate(*exif.gpsLon)});
  return rows;
}

QVariantMap exifForQml(const ExifInfo& exif) {
  QVariantList rows;
  for (const ExifRow& row : exifRows(exif))
    rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
  return {{QStringLiteral("hasMetadata"), exifHasMetadata(exif)}, {QStringLiteral("rows"), rows}};
}

}  // namespace lk
