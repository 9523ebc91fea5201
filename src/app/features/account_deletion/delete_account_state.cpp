/*
 * Turns the deletion preview and the pool listings into display lines, and decides when the
 * deletion may go ahead. The decision rests on needsChoice(): a NAS that listed at least one item
 * holds canDelete() back until `choices` has its key, and choicesToSend() applies the same test.
 * No method changes a state in place; copyWith() hands back a changed copy.
 */
#include "features/account_deletion/delete_account_state.h"

#include <algorithm>

namespace lk {

qint64 PoolFiles::moreCount() const {
  if (!truncated) return 0;
  qint64 listed = 0;
  // A folder stands for the files inside it and is not counted itself: two files and a folder of
  // 10 make 12, which leaves 8 of 20.
  for (const PoolFileItem& item : items) listed += item.isDir ? item.fileCount : 1;
  // The upper bound is raised to at least 0 because std::clamp needs low <= high, which a negative
  // totalFiles would break. A folder of 50 out of 20 gives -30, clamped to 0.
  return std::clamp<qint64>(totalFiles - listed, 0, std::max<qint64>(totalFiles, 0));
}

bool PoolFiles::anyEncrypted() const {
  return std::any_of(items.begin(), items.end(), [](const PoolFileItem& item) { return item.encrypted; });
}

QString poolChoiceName(PoolChoice choice) {
  return choice == PoolChoice::delete_ ? QStringLiteral("delete") : QStringLiteral("keep");
}

std::optional<PoolChoice> poolChoiceFromName(const QString& name) {
  if (name == QLatin1String("keep")) return PoolChoice::keep;
  if (name == QLatin1String("delete")) return PoolChoice::delete_;
  return std::nullopt;
}

QString deletionLine(const DeletionPreviewEntry& entry) {
  const QString& nas = entry.nasName;
  switch (entry.outcome) {
    case DeletionOutcome::removed:
      return QStringLiteral("You'll be removed from ") + nas + QStringLiteral(". Your files there stay.");
    case DeletionOutcome::promoteThenRemove:
      // A missing and an empty successor name are treated alike.
      return (entry.successorName && !entry.successorName->isEmpty() ? *entry.successorName
                                                                     : QStringLiteral("Another member")) +
             QStringLiteral(" becomes Admin of ") + nas + QStringLiteral(", then you're removed. Files stay.");
    case DeletionOutcome::unclaim:
      return nas + QStringLiteral(" goes back to unclaimed. Normal files on its drives stay.");
  }
  // A value that matches no case gives an empty line.
  return QString();
}

QStringList poolLines(const PoolFiles& files) {
  QStringList lines;
  for (const PoolFileItem& item : files.items) {
    // Tested before isDir, so an encrypted folder shows neither its path nor its file count.
    if (item.encrypted)
      lines << QStringLiteral("Encrypted item");
    else if (item.isDir)
      // Joined, not arg()-formatted: a path may itself hold "%1".
      lines << item.path + QStringLiteral(" (") + QString::number(item.fileCount) +
                   (item.fileCount == 1 ? QStringLiteral(" file)") : QStringLiteral(" files)"));
    else
      lines << item.path;
  }
  const QString more = poolMoreLine(files);
  if (!more.isEmpty()) lines << more;
  return lines;
}

QString poolMoreLine(const PoolFiles& files) {
  const qint64 more = files.moreCount();
  if (!files.truncated || more <= 0) return QString();
  return QStringLiteral("and ") + QString::number(more) + QStringLiteral(" more");
}

std::optional<PoolFiles> DeleteAccountState::poolFilesOf(const QString& registryKey) const {
  for (const PoolListing& listing : poolFiles)
    if (listing.registryKey == registryKey) return listing.files;
  return std::nullopt;
}

bool DeleteAccountState::needsChoice(const QString& registryKey) const {
  const std::optional<PoolFiles> files = poolFilesOf(registryKey);
  return files && !files->isEmpty();
}

bool DeleteAccountState::anyNeedsChoice() const {
  return std::any_of(poolFiles.begin(), poolFiles.end(),
                     [this](const PoolListing& listing) { return needsChoice(listing.registryKey); });
}

bool DeleteAccountState::canDelete() const {
  return std::all_of(poolFiles.begin(), poolFiles.end(), [this](const PoolListing& listing) {
    return !needsChoice(listing.registryKey) || choices.contains(listing.registryKey);
  });
}

QMap<QString, PoolChoice> DeleteAccountState::choicesToSend() const {
  QMap<QString, PoolChoice> sent;
  // Walks the listings and not `choices`: a choice for a NAS that needs none goes out as keep, and
  // one for a key without a listing is left out.
  for (const PoolListing& listing : poolFiles)
    sent.insert(listing.registryKey, needsChoice(listing.registryKey)
                                         ? choices.value(listing.registryKey, PoolChoice::keep)
                                         : PoolChoice::keep);
  return sent;
}

DeleteAccountState DeleteAccountState::copyWith(Change change) const {
  DeleteAccountState next = *this;
  if (change.choices) next.choices = std::move(*change.choices);
  if (change.deleting) next.deleting = *change.deleting;
  // An unset `error` in a Change means "leave it as it is", so clearing needs its own flag, which
  // wins when both are given.
  if (change.clearError)
    next.error.reset();
  else if (change.error)
    next.error = std::move(change.error);
  return next;
}

}  // namespace lk
