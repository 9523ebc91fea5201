/*
 * Checks the wording of the recovery screen by feeding hand-made recoveries to recoveryCopyFor().
 * A table covers the title, message and action kinds of each matched kind and of unknown ones,
 * while a second test covers the action labels and the fallback recovery. A change of wording in
 * the mapping therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <optional>

#include "features/discovery/recovery_copy.h"

namespace lk {
namespace {

using K = RecoveryActionKind;

// Both versions default to none, so a row names them only where they matter. The message is read
// as UTF-8, the kind as Latin-1.
NasRecovery recovery(const char* kind, const char* message, std::optional<qint64> db = std::nullopt,
                     std::optional<qint64> binary = std::nullopt) {
  NasRecovery r;
  r.kind = QString::fromLatin1(kind);
  r.message = QString::fromUtf8(message);
  r.dbVersion = db;
  r.binaryVersion = binary;
  return r;
}

// Drops the labels but keeps order and count, so comparing two lists fails on a swapped, extra or
// lacking action.
QList<K> kinds(const RecoveryCopy& copy) {
  QList<K> out;
  for (const RecoveryAction& each : copy.actions) out.append(each.kind);
  return out;
}

TEST(RecoveryCopy, EachKindHasItsTitleMessageAndActions) {
  struct Case {
    NasRecovery recovery;
    const char* title;
    const char* message;
    QList<K> actions;
  };
  // The three "schema_too_new" rows show that the version sentence needs both numbers: 12 with 11
  // adds it, while 12 alone or 11 alone leaves the message as it came. "disk_on_fire" stands for a
  // kind without a branch, once with an empty message and once with its own.
  const QList<Case> cases = {
      {recovery("migration_dirty", "Index half built."),
       "Your NAS needs a quick repair",
       "Index half built. Your files are safe; only the index is affected.",
       {K::retry, K::restoreBackup}},
      // Appended even to nothing: the text starts with its blank.
      {recovery("migration_dirty", ""),
       "Your NAS needs a quick repair",
       " Your files are safe; only the index is affected.",
       {K::retry, K::restoreBackup}},
      {recovery("db_busy", "Locked by a backup."), "Your NAS is busy", "Locked by a backup.", {K::retry}},
      {recovery("schema_too_new", "Newer database.", 12, 11),
       "Update Larkspen on this device",
       "Newer database. Database version 12, this app reads up to 11.",
       {K::checkUpdates}},
      {recovery("schema_too_new", "Newer database.", 12, std::nullopt),
       "Update Larkspen on this device",
       "Newer database.",
       {K::checkUpdates}},
      {recovery("schema_too_new", "Newer database.", std::nullopt, 11),
       "Update Larkspen on this device",
       "Newer database.",
       {K::checkUpdates}},
      {recovery("schema_ambiguous", "Two versions."),
       "Larkspen isn't sure what happened",
       "Two versions.",
       {K::checkUpdates, K::restoreBackup}},
      {recovery("schema_too_old", "Very old."),
       "This database is too old for this version",
       "Very old.",
       {K::restoreBackup}},
      {recovery("db_unreachable", "Disk gone."), "Larkspen cannot open its database", "Disk gone.", {K::retry}},
      // No fallback text for a listed kind, only for an unknown one.
      {recovery("db_unreachable", ""), "Larkspen cannot open its database", "", {K::retry}},
      {recovery("disk_on_fire", ""),
       "Larkspen needs attention",
       "Something is wrong and this app does not recognize the cause. Try again, or contact support if this "
       "continues.",
       {K::retry}},
      {recovery("disk_on_fire", "Smoke."), "Larkspen needs attention", "Smoke.", {K::retry}},
      // Kinds are matched exactly.
      {recovery("DB_BUSY", "x"), "Larkspen needs attention", "x", {K::retry}},
  };
  for (const Case& c : cases) {
    const RecoveryCopy copy = recoveryCopyFor(c.recovery);
    // Names the row in a failure; the message is included because several rows share a kind.
    const std::string what = c.recovery.kind.toStdString() + " / " + c.recovery.message.toStdString();
    EXPECT_EQ(copy.title, QString::fromUtf8(c.title)) << what;
    EXPECT_EQ(copy.message, QString::fromUtf8(c.message)) << what;
    EXPECT_EQ(kinds(copy), c.actions) << what;
    // The icon must merely be present, so exchanging one icon name for another does not break the
    // table.
    EXPECT_FALSE(copy.icon.isEmpty()) << what;
  }
}

TEST(RecoveryCopy, ActionsCarryTheirLabelsAndTheFallbackIsTheUnreachableDatabase) {
  const RecoveryCopy ambiguous = recoveryCopyFor(recovery("schema_ambiguous", ""));
  // Asserted rather than expected: the indexing below would run past the end of a shorter list.
  ASSERT_EQ(ambiguous.actions.size(), 2);
  EXPECT_EQ(ambiguous.actions[0].label, QStringLiteral("Check for updates"));
  EXPECT_EQ(ambiguous.actions[1].label, QStringLiteral("Restore from backup"));
  // The temporary copy lives until the end of the full expression, so reading a label out of it
  // here is valid.
  EXPECT_EQ(recoveryCopyFor(recovery("db_busy", "")).actions[0].label, QStringLiteral("Try again"));

  // Run through recoveryCopyFor() as well, which proves that the fallback's kind is a matched one
  // and that its message reaches the screen unchanged.
  const NasRecovery fallback = fallbackRecovery();
  EXPECT_EQ(fallback.kind, QStringLiteral("db_unreachable"));
  EXPECT_EQ(recoveryCopyFor(fallback).message, QStringLiteral("Larkspen could not open its database."));
  EXPECT_EQ(recoveryCopyFor(fallback).title, QStringLiteral("Larkspen cannot open its database"));
}

}  // namespace
}  // namespace lk
