#pragma once

#include <QDateTime>
#include <QString>

namespace lk {

// Which side of a version conflict is newer.
enum class Winner { local, nas };

// "report.docx" at 2026-03-05 14:07:09 UTC, copy 2: "report.larkspen-2026-03-05T140709Z (copy 2).docx".
// The time is written in UTC; copy 0 has no " (copy n)".
QString conflictCopyName(const QString& name, const QDateTime& time, int copyNumber);
QString conflictName(const QString& name, const QDateTime& time);

// local when the local time is strictly later; equal times go to the NAS.
Winner pickWinner(const QDateTime& localModified, const QDateTime& nasModified);

}  // namespace lk
