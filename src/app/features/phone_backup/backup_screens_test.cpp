/*
 * Checks the plain functions behind the backup screens without any UI: the bytes a set of sources
 * needs, the route made from a pattern and an id, and a draft carried through a QVariant. The byte
 * sums are table-driven: each PlanCase gives sources, settings and the measures known so far, and
 * one test body compares the plan's need, its failed sources and its count of unknown sizes with
 * what the case expects.
 */
#include "features/phone_backup/backup_screens.h"

#include <gtest/gtest.h>

#include <QHash>

#include <cctype>

#include <string>
#include <vector>

namespace lk {
namespace {

BackupSource album(const char* id, const char* name = "Album") {
  return BackupSource{BackupSourceKind::album, QString::fromLatin1(id), QString::fromLatin1(name), 0, 0};
}

BackupSource folder(qint64 planned) {
  return BackupSource{BackupSourceKind::folder, QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, planned};
}

// A finished measure that did not fail; unmeasured adds to the plan's unknown-size count and not
// to its bytes.
MeasureLook measured(qint64 photo, qint64 video, qint64 raw, qint64 unmeasured = 0) {
  return MeasureLook{AlbumMeasure{1, photo, video, raw, unmeasured}, false};
}

struct PlanCase {
  std::string name;
  QList<BackupSource> sources;
  PhoneBackupSettings settings;
  QHash<QString, MeasureLook> looks;  // missing: still measuring
  std::optional<qint64> needed;
  QStringList failed;
  qint64 unknown = 0;
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, NeedsWhatTheOptionsAndMeasuresSay) {
  const PlanCase& c = GetParam();
  // QHash::value gives a default MeasureLook for an absent id, which is how a case says that an
  // album has no measure and no failure yet.
  const DestinationPlan plan =
      destinationPlan(c.sources, c.settings, [&c](const QString& id) { return c.looks.value(id); });
  EXPECT_EQ(plan.needed, c.needed);
  QStringList failed;
  for (const BackupSource& source : plan.failedSources) failed.append(source.sourceId);
  EXPECT_EQ(failed, c.failed);
  EXPECT_EQ(plan.unknownSizeCount, c.unknown);
}

// The second flag takes in videos and the third raw files; the cases that clear one of them show
// it in their sums.
const PhoneBackupSettings kAll{true, true, true};

// With all on, a gives 10 + 20 + 30 = 60 and b gives 1 + 2 + 3 = 6, so 66 are needed. Without
// videos a gives 10 + 30 = 40, without raw 10 + 20 = 30. A folder's planned 3000 and an album's 5
// make 3005.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTest,
    ::testing::Values(
        PlanCase{"everything",
                 {album("a"), album("b")},
                 kAll,
                 {{"a", measured(10, 20, 30, 1)}, {"b", measured(1, 2, 3)}},
                 66,
                 {},
                 1},
        PlanCase{"no videos", {album("a")}, {true, false, true}, {{"a", measured(10, 20, 30)}}, 40, {}, 0},
        PlanCase{"no raw", {album("a")}, {true, true, false}, {{"a", measured(10, 20, 30)}}, 30, {}, 0},
        PlanCase{
            "folder adds its planned bytes", {folder(3000), album("a")}, kAll, {{"a", measured(5, 0, 0)}}, 3005, {}, 0},
        // The first album without a measure makes the need unknown; the unknown-size count
        // still grows after it.
        PlanCase{"measuring then measured",
                 {album("a"), album("b")},
                 kAll,
                 {{"b", measured(5, 0, 0, 2)}},
                 std::nullopt,
                 {},
                 2},
        PlanCase{"failed listed in draft order",
                 {album("a"), album("b"), album("c")},
                 kAll,
                 {{"a", MeasureLook{std::nullopt, true}}, {"c", MeasureLook{std::nullopt, true}}},
                 std::nullopt,
                 {"a", "c"},
                 0},
        PlanCase{"folder after an unknown adds nothing", {album("a"), folder(3000)}, kAll, {}, std::nullopt, {}, 0}),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      // GoogleTest takes only letters, digits and underscores here, and the names must stay unique
      // after the change: "no videos" becomes "no_videos".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(PhoneBackupRoute, ReplacesTheFirstIdWithOneEncodedSegment) {
  struct Case {
    const char* pattern;
    const char* id;
    const char* expected;
  };
  // A slash, question mark or hash in an id must be percent-encoded, or it would split the path or
  // end it. The last case keeps its second :id as it stands.
  const std::vector<Case> cases{
      {"/backups/:id", "pb-1", "/backups/pb-1"},
      {"/backups/:id/review", "pb-1", "/backups/pb-1/review"},
      {"/backups/:id/left-out", "a/b?c#d", "/backups/a%2Fb%3Fc%23d/left-out"},
      {"/backups/:id/:id", "x", "/backups/x/:id"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phoneBackupRoute(QString::fromLatin1(c.pattern), QString::fromLatin1(c.id)),
              QString::fromLatin1(c.expected))
        << c.pattern << " " << c.id;
}

TEST(BackupDraftExtra, OnlyADraftIsOne) {
  BackupDraft draft;
  draft.sources = {folder(3000)};
  // The round trip must give back an equal draft. The null variant, the map with a "sources" key
  // and the plain string below must each give none, so a likely-looking key is not enough.
  EXPECT_EQ(backupDraftFromExtra(backupDraftExtra(draft)), draft);
  EXPECT_FALSE(backupDraftFromExtra(QVariant()));
  EXPECT_FALSE(backupDraftFromExtra(QVariant(QVariantMap{{QStringLiteral("sources"), QVariantList{}}})));
  EXPECT_FALSE(backupDraftFromExtra(QVariant(QStringLiteral("draft"))));
}

}  // namespace
}  // namespace lk
