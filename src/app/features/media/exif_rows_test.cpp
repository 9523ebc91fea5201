/*
 * Checks the EXIF rows through a table of cases run under a fixed time zone, then the decimal
 * point under a German locale and the map made for QML. Time zone and locale belong to the whole
 * process, so each is changed only for the test that needs it.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cstdio>
#include <string>

#include "features/media/exif_rows.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// The text must parse, since the result is dereferenced without a check.
CardTime at(const char* text) { return *CardTime::tryParse(QString::fromLatin1(text)); }

// The rows are compared only when hasMetadata is true; in the other cases the empty list is just a
// filler. DimensionsAloneAreNoMetadata would in fact produce a "Dimensions" row.
struct ExifCase {
  const char* name;
  ExifInfo exif;
  bool hasMetadata;
  QList<ExifRow> rows;
};

class ExifRowsTest : public ::testing::TestWithParam<ExifCase> {};

// Under UTC+2, so that "Captured" shows the local time.
TEST_P(ExifRowsTest, ShowsTheRowsInOrderOnlyWithMetadata) {
  // The sign in these zone names is reversed: "Etc/GMT-2" lies two hours ahead of UTC, so
  // 12:07:09Z shows as 14:07:09.
  const test::ZoneGuard zone("Etc/GMT-2");
  EXPECT_EQ(exifHasMetadata(GetParam().exif), GetParam().hasMetadata);
  if (GetParam().hasMetadata) {
    EXPECT_EQ(exifRows(GetParam().exif), GetParam().rows);
  }
}

const QString kCaptured = QStringLiteral("Captured");

// The names become part of the test names, so they hold letters and digits only. The case at 22:30
// UTC on 31 December crosses into the next year at 00:30, and -122.419416 is rounded to
// -122.41942. The lens with markup must come through unchanged, as the rows carry plain text
// without escaping.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExifRowsTest,
    ::testing::Values(ExifCase{"DimensionsAloneAreNoMetadata", {.width = 4000, .height = 3000}, false, {}},
                      ExifCase{"OneCoordinateAloneIsNoMetadata", {.gpsLat = 48.1}, false, {}},
                      ExifCase{"EmptyTextsAreMissing",
                               {.camera = QString(), .lens = QString(), .aperture = QString(), .width = 1, .height = 1},
                               false,
                               {}},
                      ExifCase{"OneCoordinateWithACameraShowsTheCameraOnly",
                               {.gpsLat = 48.1, .camera = QStringLiteral("Pixel 8")},
                               true,
                               {{QStringLiteral("Camera"), QStringLiteral("Pixel 8")}}},
                      ExifCase{"AnExactSecondHasThreeDigits",
                               {.capturedAt = at("2024-03-05T12:07:09Z")},
                               true,
                               {{kCaptured, QStringLiteral("2024-03-05 14:07:09.000")}}},
                      ExifCase{"MicrosecondsWhenNotZero",
                               {.capturedAt = at("2024-03-05T12:07:09.000123Z")},
                               true,
                               {{kCaptured, QStringLiteral("2024-03-05 14:07:09.000123")}}},
                      ExifCase{"MillisecondsWithoutMicroseconds",
                               {.capturedAt = at("2024-12-31T22:30:00.250Z")},
                               true,
                               {{kCaptured, QStringLiteral("2025-01-01 00:30:00.250")}}},
                      ExifCase{"EveryRowInOrder",
                               {.capturedAt = at("2024-03-05T12:07:09Z"),
                                .gpsLat = 48.1,
                                .gpsLon = -122.419416,
                                .camera = QStringLiteral("Pixel 8"),
                                .lens = QStringLiteral("<b>wide</b>"),
                                .aperture = QStringLiteral("f/1.7"),
                                .iso = 100,
                                .width = 4000,
                                .height = 3000},
                               true,
                               {{kCaptured, QStringLiteral("2024-03-05 14:07:09.000")},
                                {QStringLiteral("Camera"), QStringLiteral("Pixel 8")},
                                {QStringLiteral("Lens"), QStringLiteral("<b>wide</b>")},
                                {QStringLiteral("Aperture"), QStringLiteral("f/1.7")},
                                {QStringLiteral("ISO"), QStringLiteral("100")},
                                {QStringLiteral("Dimensions"), QStringLiteral("4000 x 3000")},
                                {QStringLiteral("GPS"), QStringLiteral("48.10000, -122.41942")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A German system writes decimal commas; the coordinates keep their point.
TEST(ExifRowsLocale, CoordinatesKeepTheirPointUnderAGermanLocale) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/install-deps generates de_DE.UTF-8";
  const QLocale qtBefore;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The check proves something only when the locale really writes commas.
  char printed[32];
  // The C library and Qt keep separate locales, so each is checked for its comma before the rows
  // are built.
  std::snprintf(printed, sizeof printed, "%.5f", 48.1);
  EXPECT_STREQ(printed, "48,10000");
  EXPECT_EQ(QLocale().toString(48.1, 'f', 5), QStringLiteral("48,10000"));

  const QList<ExifRow> rows = exifRows({.gpsLat = 48.1, .gpsLon = 11.5});
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value, QStringLiteral("48.10000, 11.50000"));

  // Both are put back, as later tests in the process would otherwise write decimal commas.
  QLocale::setDefault(qtBefore);
  std::setlocale(LC_ALL, before.c_str());
}

TEST(ExifRowsQml, CarriesTheFlagAndTheRows) {
  const QVariantMap map = exifForQml({.iso = 200, .width = 10, .height = 20});
  EXPECT_TRUE(map.value(QStringLiteral("hasMetadata")).toBool());
  const QVariantList rows = map.value(QStringLiteral("rows")).toList();
  // ISO comes before the dimensions, so the size is the second row, at index 1.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1].toMap().value(QStringLiteral("value")).toString(), QStringLiteral("10 x 20"));
}

}  // namespace
}  // namespace lk
