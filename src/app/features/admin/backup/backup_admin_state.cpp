/*
 * Builds the next backup state from a set of changes and turns a state into the maps and lists
 * that QML reads. The QML getters compute their result from the fields on each call, so there is
 * no cache to keep in step. Folder maps go out in two parts, the folders by drive id and a
 * separate id list, because QVariantMap sorts its keys.
 */
#include "features/admin/backup/backup_admin_state.h"

#include <QLocale>

namespace lk {

namespace {

// The order is lost here: "zeta" then "alpha" comes out with "alpha" first. driveIds keeps the
// original order.
QVariantMap pathsForQml(const BackupPathMap& map) {
  QVariantMap out;
  for (const auto& [id, folders] : map) out.insert(id, folders);
  return out;
}

QStringList driveIds(const BackupPathMap& map) {
  QStringList out;
  for (const auto& [id, folders] : map) out.append(id);
  return out;
}

}  // namespace

BackupAdminState BackupAdminState::copyWith(const BackupAdminChanges& changes) const {
  BackupAdminState next = *this;
  // These tests ask whether a value was given, not what it is: isLoading given as false still
  // replaces the field.
  if (changes.config) next.config = *changes.config;
  if (changes.runs) next.runs = *changes.runs;
  if (changes.stagedRestore) next.stagedRestore = *changes.stagedRestore;
  if (changes.isLoading) next.isLoading = *changes.isLoading;
  if (changes.nasId) next.nasId = *changes.nasId;
  next.error = changes.error;
  return next;
}

// The day depends on the machine's time zone: 23:30 UTC on Mar 5 shows as "Mar 6, 2025" at UTC+2.
QString backupDateText(const QDateTime& time) {
  return QLocale::c().toString(time.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QVariantMap BackupAdminState::configForQml() const {
  const BackupS3Config& c = config;
  return {
      {QStringLiteral("configured"), c.configured},
      {QStringLiteral("endpoint"), c.endpoint},
      {QStringLiteral("bucket"), c.bucket},
      {QStringLiteral("region"), c.region},
      {QStringLiteral("useSsl"), c.useSsl},
      {QStringLiteral("passphraseSet"), c.dumpPassphraseSetAt.has_value()},
      {QStringLiteral("passphraseSetOn"), c.dumpPassphraseSetAt ? backupDateText(*c.dumpPassphraseSetAt) : QString()},
      {QStringLiteral("paths"), pathsForQml(c.paths)},
      {QStringLiteral("pathDrives"), driveIds(c.paths)},
      {QStringLiteral("defaultPaths"), pathsForQml(c.defaultPaths)},
      {QStringLiteral("defaultPathDrives"), driveIds(c.defaultPaths)},
      {QStringLiteral("needsFullDiskAccess"), c.needsFullDiskAccess}};
}

// Keeps the order of runs. A run without an error and one with an empty error text look the same
// to QML.
QVariantList BackupAdminState::runsForQml() const {
  QVariantList out;
  for (const AdminBackupRun& run : runs)
    out.append(QVariantMap{{QStringLiteral("id"), run.id},
                           {QStringLiteral("target"), run.target},
                           {QStringLiteral("kind"), run.kind},
                           {QStringLiteral("generation"), run.generation},
                           {QStringLiteral("status"), run.status},
                           {QStringLiteral("filesCopied"), run.filesCopied},
                           {QStringLiteral("filesSkipped"), run.filesSkipped},
                           {QStringLiteral("error"), run.error.value_or(QString())}});
  return out;
}

QVariantMap BackupAdminState::stagedRestoreForQml() const {
  return {{QStringLiteral("staged"), stagedRestore.staged}, {QStringLiteral("generation"), stagedRestore.generation}};
}

}  // namespace lk
