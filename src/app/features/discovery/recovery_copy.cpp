/*
 * Maps a recovery's kind string to the icon, title, message and ordered actions of the recovery
 * screen, and flattens the result into a QVariantMap. The kinds are tried one after another by
 * exact match and the first hit returns, so a kind with no branch of its own reaches the generic
 * copy at the end. Labels and the action names in the map come from two separate switches, so a
 * new RecoveryActionKind needs an entry in both.
 */
#include "features/discovery/recovery_copy.h"

#include <QVariantList>

namespace lk {

namespace {

RecoveryAction action(RecoveryActionKind kind) {
  switch (kind) {
    case RecoveryActionKind::retry:
      return {kind, QStringLiteral("Try again")};
    case RecoveryActionKind::checkUpdates:
      return {kind, QStringLiteral("Check for updates")};
    case RecoveryActionKind::restoreBackup:
      return {kind, QStringLiteral("Restore from backup")};
  }
  // Reached only by a value outside the enumerators; the action then keeps its kind but has an
  // empty label.
  return {kind, QString()};
}

// These strings are the "kind" values that readers of the map compare against, so they must stay
// as they are even if an enumerator is renamed.
QString kindName(RecoveryActionKind kind) {
  switch (kind) {
    case RecoveryActionKind::retry:
      return QStringLiteral("retry");
    case RecoveryActionKind::checkUpdates:
      return QStringLiteral("checkUpdates");
    case RecoveryActionKind::restoreBackup:
      return QStringLiteral("restoreBackup");
  }
  return QString();
}

}  // namespace

RecoveryCopy recoveryCopyFor(const NasRecovery& recovery) {
  using K = RecoveryActionKind;
  const QString& kind = recovery.kind;
  const QString& message = recovery.message;
  if (kind == QLatin1String("migration_dirty")) {
    // Appended even to an empty message, blank and all.
    return {QStringLiteral("build_circle_outlined"),
            QStringLiteral("Your NAS needs a quick repair"),
            message + QStringLiteral(" Your files are safe; only the index is affected."),
            {action(K::retry), action(K::restoreBackup)}};
  }
  if (kind == QLatin1String("db_busy")) {
    return {QStringLiteral("hourglass_empty"), QStringLiteral("Your NAS is busy"), message, {action(K::retry)}};
  }
  if (kind == QLatin1String("schema_too_new")) {
    QString shown = message;
    // The sentence needs both numbers, so a lone one is ignored. The test is for presence, not for
    // value: a version of 0 would still be printed.
    if (recovery.dbVersion && recovery.binaryVersion) {
      shown += QStringLiteral(" Database version ") + QString::number(*recovery.dbVersion) +
               QStringLiteral(", this app reads up to ") + QString::number(*recovery.binaryVersion) +
               QStringLiteral(".");
    }
    return {QStringLiteral("system_update"),
            QStringLiteral("Update Larkspen on this device"),
            shown,
            {action(K::checkUpdates)}};
  }
  if (kind == QLatin1String("schema_ambiguous")) {
    return {QStringLiteral("help"),
            QStringLiteral("Larkspen isn't sure what happened"),
            message,
            {action(K::checkUpdates), action(K::restoreBackup)}};
  }
  if (kind == QLatin1String("schema_too_old")) {
    return {QStringLiteral("storage"),
            QStringLiteral("This database is too old for this version"),
            message,
            {action(K::restoreBackup)}};
  }
  if (kind == QLatin1String("db_unreachable")) {
    return {
        QStringLiteral("cloud_off"), QStringLiteral("Larkspen cannot open its database"), message, {action(K::retry)}};
  }
  const QString shown = message.isEmpty() ? QStringLiteral(
                                                "Something is wrong and this app does not recognize the cause. Try "
                                                "again, or contact support if this continues.")
                                          : message;
  return {QStringLiteral("error"), QStringLiteral("Larkspen needs attention"), shown, {action(K::retry)}};
}

// Takes a kind that recoveryCopyFor() matches, so the fallback gets that branch's title and its
// single retry. The versions are not set here.
NasRecovery fallbackRecovery() {
  NasRecovery recovery;
  recovery.kind = QStringLiteral("db_unreachable");
  recovery.message = QStringLiteral("Larkspen could not open its database.");
  return recovery;
}

QVariantMap RecoveryCopy::toVariantMap() const {
  QVariantList list;
  for (const RecoveryAction& each : actions) {
    // Appending in the order of the list keeps the order in which the actions are offered.
    list.append(QVariantMap{{QStringLiteral("kind"), kindName(each.kind)}, {QStringLiteral("label"), each.label}});
  }
  return {{QStringLiteral("icon"), icon},
          {QStringLiteral("title"), title},
          {QStringLiteral("message"), message},
          {QStringLiteral("actions"), list}};
}

}  // namespace lk
