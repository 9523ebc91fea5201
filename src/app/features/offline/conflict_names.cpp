#include "features/offline/conflict_names.h"

#include <QTimeZone>

namespace lk {

QString conflictCopyName(const QString& name, const QDateTime& time, int copyNumber) {
  const QDateTime utc = time.toTimeZone(QTimeZone::utc());
  QString suffix = QStringLiteral(".larkspen-") + utc.toString(QStringLiteral("yyyy-MM-ddTHHmmss")) + QLatin1Char('Z');
  if (copyNumber > 0) suffix += QStringLiteral(" (copy %1)").arg(copyNumber);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot in the first place counts, but an extension that is the whole name does not.
  if (dot > 0 && dot < name.size()) return name.left(dot) + suffix + name.mid(dot);
  return name + suffix;
}

QString conflictName(const QString& name, const QDateTime& time) { return conflictCopyName(name, time, 0); }

Winner pickWinner(const QDateTime& localModified, const QDateTime& nasModified) {
  return localModified > nasModified ? Winner::local : Winner::nas;
}

}  // namespace lk
