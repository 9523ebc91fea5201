/*
 * Turns the scan, the engine's snapshots and the sign-out counts into the sentences, the progress
 * value and the view choice that the sheets show. The functions keep no state, and a missing
 * snapshot or estimate is an ordinary input with its own result. Both bounds of a time range go
 * through the same rounding, so they can be compared as whole minutes.
 */
#include "core/theme/sheets/unsaved_data_texts.h"

#include <cmath>

#include "core/files/file_format.h"
#include "core/theme/components/relative_time.h"

namespace lk {

namespace {
QString files(int count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// Drops the fraction of a second: 59,900 ms counts as 59 s and so stays below a minute.
qint64 wholeSeconds(std::chrono::milliseconds d) { return d.count() / 1000; }
qint64 minutesUp(std::chrono::milliseconds d) {
  const qint64 s = wholeSeconds(d);
  // Rounds a started minute up: 60 s gives 119 / 60 = 1 and 61 s gives 120 / 60 = 2.
  return s <= 0 ? 0 : (s + 59) / 60;
}
}  // namespace

QString UnsavedDataTexts::preflightWarning(const DirtyPreflightResult& scan) {
  return QString::number(scan.count) + QLatin1Char(' ') + files(scan.count) + QStringLiteral(" (") +
         formatBytes(scan.totalBytes) +
         QStringLiteral(") on this device have changes that haven't been saved to your Larkspen yet.");
}

UnsavedDataTexts::Banner UnsavedDataTexts::savingBanner(const std::optional<SaveFirstSnapshot>& snapshot) {
  if (snapshot && snapshot->phase == SaveFirstPhase::waitingConnection)
    return {QStringLiteral("Waiting for connection…"), AppStatusTone::warning};
  if (snapshot && snapshot->phase == SaveFirstPhase::retrying)
    return {QStringLiteral("Retrying…"), AppStatusTone::info};
  // Also reached for giveUp and blockedByConflict, for which preflightView() picks other views
  // than the saving one.
  return {QStringLiteral("Saving your changes…"), AppStatusTone::info};
}

double UnsavedDataTexts::savingProgress(const std::optional<SaveFirstSnapshot>& snapshot) {
  if (!snapshot || snapshot->progress.filesTotal <= 0) return 0;
  // Measures files, not bytes, so the value moves when a file is done: 1 of 4 gives 0.25. The cast
  // comes first because integer division would give 0 there.
  return static_cast<double>(snapshot->progress.filesDone) / snapshot->progress.filesTotal;
}

QString UnsavedDataTexts::savingCounts(const std::optional<SaveFirstSnapshot>& snapshot) {
  if (!snapshot) return QStringLiteral("Starting…");
  const UploadProgressCounter& p = snapshot->progress;
  return QString::number(p.filesDone) + QStringLiteral(" of ") + QString::number(p.filesTotal) +
         QStringLiteral(" files, ") + formatBytes(p.bytesRemaining) + QStringLiteral(" left");
}

QString UnsavedDataTexts::remainingTime(const std::optional<UploadEtaRange>& eta) {
  if (!eta) return QStringLiteral("estimating…");
  // Tests the upper bound, so past this line high is at least 1 minute while low can still be 0.
  if (wholeSeconds(eta->high) < 60) return QStringLiteral("less than a minute left");
  const qint64 low = minutesUp(eta->low);
  const qint64 high = minutesUp(eta->high);
  // 150 s and 170 s both round up to 3, so one number is shown instead of "3–3".
  if (low == high) {
    return QStringLiteral("about ") + QString::number(high) +
           (high == 1 ? QStringLiteral(" minute left") : QStringLiteral(" minutes left"));
  }
  return QStringLiteral("about ") + QString::number(low) + QStringLiteral("–") + QString::number(high) +
         QStringLiteral(" minutes left");
}

UnsavedDataTexts::PreflightView UnsavedDataTexts::preflightView(bool failed, bool hasEngine,
                                                                const std::optional<SaveFirstSnapshot>& snapshot) {
  // Comes before the engine check: a factory that returned nothing leaves a failure without an
  // engine, which has to read as an error and not as the first warning.
  if (failed) return PreflightView::error;
  if (!hasEngine) return PreflightView::warning;
  if (snapshot && snapshot->phase == SaveFirstPhase::giveUp) return PreflightView::giveUp;
  if (snapshot && snapshot->phase == SaveFirstPhase::blockedByConflict) return PreflightView::conflict;
  return PreflightView::saving;
}

QString UnsavedDataTexts::logoutPendingCaption(int count) {
  return QString::number(count) + QLatin1Char(' ') + files(count) +
         QStringLiteral(" haven't been saved to your Larkspen yet — we'll ask what to do with them.");
}

QString UnsavedDataTexts::pendingSyncTitle(int count) {
  return QString::number(count) + QLatin1Char(' ') + files(count) +
         QStringLiteral(" aren't saved to your Larkspen yet");
}

QString UnsavedDataTexts::pendingSyncLastLine(int count, bool deleteAfterSync) {
  if (!deleteAfterSync) return QStringLiteral("Leave them on this phone.");
  return QStringLiteral("These ") + QString::number(count) + QStringLiteral(" unsaved ") +
         (count == 1 ? QStringLiteral("file stays") : QStringLiteral("files stay")) +
         QStringLiteral(" on this phone; everything already saved is deleted now.");
}

QString UnsavedDataTexts::editedLabel(const QDateTime& lastEdit, const QDateTime& now) {
  // The caller supplies now, so rows labelled with one value are measured from the same moment.
  return QStringLiteral("edited ") + relativeTime(lastEdit, now);
}

}  // namespace lk
