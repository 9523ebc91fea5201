/*
 * Pins the sheets' wording with fixed inputs, many of them at the edges: no snapshot, zero files,
 * one file against several, and durations around a full minute. The functions under test take
 * their input as arguments, so the tests need no event loop and no engine.
 */
#include <gtest/gtest.h>

#include "core/theme/sheets/unsaved_data_texts.h"

namespace lk {
namespace {

using namespace std::chrono_literals;
using T = UnsavedDataTexts;

// The defaults leave zero counts and no estimate, for tests that look at the phase alone.
SaveFirstSnapshot snap(SaveFirstPhase phase, UploadProgressCounter p = {}, std::optional<UploadEtaRange> eta = {}) {
  return {phase, p, eta};
}

TEST(UnsavedDataTextsTest, PreflightWarningCountsAndSizes) {
  // 1536 bytes are 1.5 × 1024, so this also fixes that a KB counts 1024 bytes.
  EXPECT_EQ(
      T::preflightWarning({1, 1536}),
      QStringLiteral("1 file (1.5 KB) on this device have changes that haven't been saved to your Larkspen yet."));
  EXPECT_TRUE(T::preflightWarning({3, 10}).startsWith(QStringLiteral("3 files (10 B) ")));
  EXPECT_TRUE(T::preflightWarning({0, 0}).startsWith(QStringLiteral("0 files (0 B) ")));
}

TEST(UnsavedDataTextsTest, SavingBannerFollowsThePhase) {
  EXPECT_EQ(T::savingBanner(std::nullopt).text, QStringLiteral("Saving your changes…"));
  EXPECT_EQ(T::savingBanner(std::nullopt).tone, AppStatusTone::info);
  EXPECT_EQ(T::savingBanner(snap(SaveFirstPhase::waitingConnection)).text, QStringLiteral("Waiting for connection…"));
  EXPECT_EQ(T::savingBanner(snap(SaveFirstPhase::waitingConnection)).tone, AppStatusTone::warning);
  EXPECT_EQ(T::savingBanner(snap(SaveFirstPhase::retrying)).text, QStringLiteral("Retrying…"));
  EXPECT_EQ(T::savingBanner(snap(SaveFirstPhase::retrying)).tone, AppStatusTone::info);
  EXPECT_EQ(T::savingBanner(snap(SaveFirstPhase::draining)).text, QStringLiteral("Saving your changes…"));
}

TEST(UnsavedDataTextsTest, ProgressAndCounts) {
  EXPECT_EQ(T::savingCounts(std::nullopt), QStringLiteral("Starting…"));
  EXPECT_EQ(T::savingProgress(std::nullopt), 0);
  // 4 files, 8000 bytes in total, 1 file done, 1536 bytes left: progress is 1 / 4 by files, and
  // the byte total shows in neither value.
  const auto s = snap(SaveFirstPhase::draining, {4, 8000, 1, 1536});
  EXPECT_EQ(T::savingCounts(s), QStringLiteral("1 of 4 files, 1.5 KB left"));
  EXPECT_DOUBLE_EQ(T::savingProgress(s), 0.25);
  // Without the check for zero files this would be 0.0 / 0, which is not a number.
  EXPECT_EQ(T::savingProgress(snap(SaveFirstPhase::draining, {0, 0, 0, 0})), 0);
}

TEST(UnsavedDataTextsTest, RemainingTime) {
  struct Case {
    std::optional<UploadEtaRange> eta;
    const char* text;
  };
  // The cases cover both roundings: 59,900 ms is cut to 59 s and stays under a minute, 61 s is
  // raised to 2 minutes, and 180,900 ms is cut to 180 s and so stays at 3. Bounds that round to
  // the same minute collapse to one number, as 30 s and 60 s do at 1.
  const Case cases[] = {
      {std::nullopt, "estimating…"},
      {UploadEtaRange{10s, 59900ms}, "less than a minute left"},
      {UploadEtaRange{40s, 85s}, "about 1–2 minutes left"},
      {UploadEtaRange{30s, 60s}, "about 1 minute left"},
      {UploadEtaRange{150s, 170s}, "about 3 minutes left"},
      {UploadEtaRange{0s, 61s}, "about 0–2 minutes left"},
      {UploadEtaRange{120500ms, 180900ms}, "about 2–3 minutes left"},
  };
  // fromUtf8 because the expected texts hold "…" and "–"; the streamed text names the case that
  // failed.
  for (const Case& c : cases) EXPECT_EQ(T::remainingTime(c.eta), QString::fromUtf8(c.text)) << c.text;
}

TEST(UnsavedDataTextsTest, ViewOrder) {
  using V = T::PreflightView;
  // Used with a failure and without an engine too, to show that both checks win over the phase.
  const auto conflict = snap(SaveFirstPhase::blockedByConflict);
  EXPECT_EQ(T::preflightView(true, true, conflict), V::error);
  EXPECT_EQ(T::preflightView(false, false, conflict), V::warning);
  EXPECT_EQ(T::preflightView(false, true, snap(SaveFirstPhase::giveUp)), V::giveUp);
  EXPECT_EQ(T::preflightView(false, true, conflict), V::conflict);
  EXPECT_EQ(T::preflightView(false, true, std::nullopt), V::saving);
  EXPECT_EQ(T::preflightView(false, true, snap(SaveFirstPhase::retrying)), V::saving);
  EXPECT_EQ(T::preflightView(false, true, snap(SaveFirstPhase::waitingConnection)), V::saving);
}

TEST(UnsavedDataTextsTest, SignOutTextsWriteTheCountAsADigit) {
  EXPECT_EQ(T::logoutPendingCaption(1),
            QStringLiteral("1 file haven't been saved to your Larkspen yet — we'll ask what to do with them."));
  EXPECT_TRUE(T::logoutPendingCaption(3).startsWith(QStringLiteral("3 files haven't")));
  EXPECT_EQ(T::pendingSyncTitle(1), QStringLiteral("1 file aren't saved to your Larkspen yet"));
  EXPECT_EQ(T::pendingSyncTitle(2), QStringLiteral("2 files aren't saved to your Larkspen yet"));
  EXPECT_EQ(T::pendingSyncLastLine(1, true),
            QStringLiteral("These 1 unsaved file stays on this phone; everything already saved is deleted now."));
  EXPECT_EQ(T::pendingSyncLastLine(4, true),
            QStringLiteral("These 4 unsaved files stay on this phone; everything already saved is deleted now."));
  EXPECT_EQ(T::pendingSyncLastLine(4, false), QStringLiteral("Leave them on this phone."));
  // A fixed UTC moment, so the relative labels don't depend on when or where the test runs.
  const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);
  // 90 minutes are cut down to whole hours, giving 1h and not 2h.
  EXPECT_EQ(T::editedLabel(now.addSecs(-90 * 60), now), QStringLiteral("edited 1h ago"));
  EXPECT_EQ(T::editedLabel(now.addSecs(-30), now), QStringLiteral("edited just now"));
}

}  // namespace
}  // namespace lk
