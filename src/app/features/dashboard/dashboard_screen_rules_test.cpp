// The home screen's rules: the date label in fixed English under a German locale,
// the header chip, the vitals section's case and the band's texts.

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <limits>

#include "features/dashboard/dashboard_screen_rules.h"

namespace lk {
namespace {

// A German system: the names and numbers must not follow it.
class GermanLocale : public ::testing::Test {
protected:
  // saved_ must be read before setDefault, because a default-constructed QLocale copies whatever
  // default is set at that moment. Taken afterwards, it would hold German, and TearDown would
  // leave German in place for the tests that follow.
  void SetUp() override {
    qputenv("LANG", "de_DE.UTF-8");
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // may be missing: QLocale's default is what counts
  }
  // Puts back the process-wide defaults that SetUp changed, since other tests in the same binary
  // would otherwise format under German rules.
  void TearDown() override {
    QLocale::setDefault(saved_);
    std::setlocale(LC_ALL, "C");
  }
  QLocale saved_;
};

using DashboardDateLabelTest = GermanLocale;

// The table pins English names, a day without a leading zero ("Sunday, Jan 3") and an empty text
// for a null date. Under the German default, a label that followed the locale would carry
// "Donnerstag" instead of "Thursday".
TEST_F(DashboardDateLabelTest, WeekdayAndMonthAreFixedEnglish) {
  // Proves that the fixture took effect: without a German default the rows below would pass even
  // for a label that follows the locale.
  ASSERT_EQ(QLocale().language(), QLocale::German);
  const struct {
    QDate date;
    const char* label;
  } cases[] = {
      {QDate(2026, 12, 17), "Thursday, Dec 17"}, {QDate(2026, 12, 14), "Monday, Dec 14"},
      {QDate(2027, 1, 3), "Sunday, Jan 3"},      {QDate(2027, 1, 1), "Friday, Jan 1"},
      {QDate(2026, 5, 6), "Wednesday, May 6"},   {QDate(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dashboardDateLabel(c.date), c.label) << c.date.toString().toStdString();
}

// The rows fix the order of the tests: not probed, then online, then app-only, then offline. A NAS
// that is both online and app-only therefore reads "Online", and app-only matters just for one
// that is probed and not online.
TEST(DashboardHeaderChipTest, ProbedOnlineAndAppOnlyPickTheChip) {
  const struct {
    bool probed, online, appOnly;
    const char* label;
    AppStatusTone tone;
  } cases[] = {
      {false, false, false, "Checking...", AppStatusTone::neutral},
      {false, true, true, "Checking...", AppStatusTone::neutral},  // not probed wins
      {true, true, false, "Online", AppStatusTone::success},
      {true, true, true, "Online", AppStatusTone::success},
      {true, false, true, "App only", AppStatusTone::neutral},
      {true, false, false, "Offline", AppStatusTone::danger},
  };
  for (const auto& c : cases) {
    NasSummary nas;
    nas.probed = c.probed;
    nas.online = c.online;
    nas.appOnly = c.appOnly;
    EXPECT_EQ(dashboardHeaderChip(nas), (HeaderChip{QString::fromLatin1(c.label), c.tone})) << c.label;
  }
}

// Builds a summary that counts as probed, so its online value is a known one. The name repeats the
// id, as no test here looks at it.
NasSummary row(const char* id, bool online, bool attention = false, bool appOnly = false) {
  NasSummary nas;
  nas.id = QString::fromLatin1(id);
  nas.name = nas.id;
  nas.online = online;
  nas.probed = true;
  nas.needsAttention = attention;
  nas.appOnly = appOnly;
  return nas;
}

// Rows that satisfy two conditions pin the order: offline without details comes before attention,
// and loaded details turn attention into the band. The last row is offline and needs attention,
// yet expects the band because "zz" is not in the list. The case thus follows the strict selection
// and does not fall back to the first NAS as selectedNasOrFirst does.
TEST(DashboardVitalsCaseTest, FirstMatchingCaseWins) {
  const struct {
    const char* name;
    NasSummary nas;
    const char* selected;
    bool loaded;
    VitalsCase expected;
  } cases[] = {
      {"offline, never loaded", row("a", false), "a", false, VitalsCase::offlineNoData},
      {"offline and needs attention: offline first", row("a", false, true), "a", false, VitalsCase::offlineNoData},
      {"app-only", row("a", false, false, true), "a", false, VitalsCase::appOnly},
      {"online, needs attention, nothing loaded", row("a", true, true), "a", false, VitalsCase::attention},
      {"online, needs attention, loaded", row("a", true, true), "a", true, VitalsCase::band},
      {"offline with earlier details", row("a", false), "a", true, VitalsCase::stale},
      {"online, nothing loaded yet: the placeholder band", row("a", true), "a", false, VitalsCase::band},
      {"selected id matches no NAS: the placeholder band", row("a", false, true), "zz", false, VitalsCase::band},
  };
  for (const auto& c : cases) {
    DashboardState state;
    state.nasList = {c.nas};
    state.selectedNasId = QString::fromLatin1(c.selected);
    // The entry under the NAS's id is what makes it loaded, not its content: even placeholder
    // details move an offline NAS from offlineNoData to stale.
    if (c.loaded) state.details.insert(c.nas.id, NasDetails::placeholder());
    EXPECT_EQ(vitalsCaseOf(state), c.expected) << c.name;
  }
}

// Covers the three outcomes: an empty list gives none, a known id gives its own row even when that
// is not the first, and an id no longer in the list gives the first row.
TEST(DashboardSelectedNasTest, FallsBackToTheFirstSummary) {
  DashboardState state;
  EXPECT_FALSE(selectedNasOrFirst(state).has_value());
  state.nasList = {row("a", true), row("b", false)};
  state.selectedNasId = QStringLiteral("b");
  EXPECT_EQ(selectedNasOrFirst(state)->id, "b");
  state.selectedNasId = QStringLiteral("gone");
  EXPECT_EQ(selectedNasOrFirst(state)->id, "a");
}

using DashboardVitalsBandTest = GermanLocale;

// Each rate picks its own unit: 0.5 Mbps shows as 500 Kbps beside 12.3 Mbps, so the note names
// both units, while 2.0 and 3.26 share Mbps and name it once. The fixture also makes a decimal
// comma ("47,5") show up as a failure.
TEST_F(DashboardVitalsBandTest, TextsOfTheFourTiles) {
  // Converting a NaN to an integer is undefined in C++, so the percentage has to treat it
  // separately; the last row expects "0%".
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::optional<double> cpu;
    VitalStatus status;
    double memory, rx, tx;
    const char *cpuValue, *cpuStatus, *memoryPercent, *network, *note, *mobileLabel, *mobileValue;
  } cases[] = {
      {"rounded to one decimal", 47.46, VitalStatus::normal, 0.456, 12.34, 0.5, "47.5°C", "Normal", "46%",
       "↓ 12.3 · ↑ 500", "Mbps ↓ / Kbps ↑", "Net Mbps/Kbps", "↓12.3 ↑500"},
      {"unknown temperature", std::nullopt, VitalStatus::unavailable, 0.0, 0.0, 0.0, "—", "", "0%", "↓ 0 · ↑ 0", "bps",
       "Net bps", "↓0 ↑0"},
      {"hot and one shared unit", 81.0, VitalStatus::hot, 1.0, 2.0, 3.26, "81.0°C", "Hot", "100%", "↓ 2.0 · ↑ 3.3",
       "Mbps", "Net Mbps", "↓2.0 ↑3.3"},
      {"a memory fraction that is no number", 60.04, VitalStatus::warm, nan, 0.0, 0.0, "60.0°C", "Warm", "0%",
       "↓ 0 · ↑ 0", "bps", "Net bps", "↓0 ↑0"},
  };
  for (const auto& c : cases) {
    SystemVitals v;
    v.cpuTempC = c.cpu;
    v.cpuStatus = c.status;
    v.memoryFraction = c.memory;
    v.netRxMbps = c.rx;
    v.netTxMbps = c.tx;
    // A key absent from the map reads as an empty text, so a renamed key fails in the rows that
    // expect some text.
    const QVariantMap t = vitalsBandTexts(v);
    EXPECT_EQ(t.value("cpuValue").toString(), QString::fromUtf8(c.cpuValue)) << c.name;
    EXPECT_EQ(t.value("cpuStatus").toString(), c.cpuStatus) << c.name;
    EXPECT_EQ(t.value("memoryPercent").toString(), c.memoryPercent) << c.name;
    EXPECT_EQ(t.value("networkValue").toString(), QString::fromUtf8(c.network)) << c.name;
    EXPECT_EQ(t.value("networkNote").toString(), QString::fromUtf8(c.note)) << c.name;
    EXPECT_EQ(t.value("mobileNetLabel").toString(), c.mobileLabel) << c.name;
    EXPECT_EQ(t.value("mobileNetValue").toString(), QString::fromUtf8(c.mobileValue)) << c.name;
  }
}

}  // namespace
}  // namespace lk
