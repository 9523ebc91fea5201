#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/theme/app_status_tone.h"
#include "core/theme/sheets/save_first_orchestrator.h"

namespace lk {

// The texts of the unsaved-data sheets, exactly as the user reads them.
class UnsavedDataTexts {
public:
  // Destructive preflight sheet.
  static QString preflightWarning(const DirtyPreflightResult& scan);
  struct Banner {
    QString text;
    AppStatusTone tone = AppStatusTone::info;
  };
  // The saving view's banner; none before the first snapshot reads "Saving your changes…".
  static Banner savingBanner(const std::optional<SaveFirstSnapshot>& snapshot);
  static double savingProgress(const std::optional<SaveFirstSnapshot>& snapshot);
  static QString savingCounts(const std::optional<SaveFirstSnapshot>& snapshot);
  static QString remainingTime(const std::optional<UploadEtaRange>& eta);

  // Which view the preflight body shows, in this order of checks.
  enum class PreflightView { error, warning, giveUp, conflict, saving };
  static PreflightView preflightView(bool failed, bool hasEngine, const std::optional<SaveFirstSnapshot>& snapshot);

  // Sign-out sheets: "1 file haven't been saved ..." and friends; the count is
  // always written as a digit.
  static QString logoutPendingCaption(int count);
  static QString pendingSyncTitle(int count);
  static QString pendingSyncLastLine(int count, bool deleteAfterSync);
  static QString editedLabel(const QDateTime& lastEdit, const QDateTime& now);
};

}  // namespace lk
