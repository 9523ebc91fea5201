#pragma once

#include <QMetaType>
#include <QVariant>

#include <optional>

#include "features/phone_backup/backup_records.h"

Q_DECLARE_METATYPE(lk::BackupDraft)

namespace lk {

// The draft a route carries as its extra; none for any other extra (a map with the
// same keys is not one).
inline std::optional<BackupDraft> backupDraftFromExtra(const QVariant& extra) {
  if (extra.metaType() != QMetaType::fromType<BackupDraft>()) return std::nullopt;
  return extra.value<BackupDraft>();
}
inline QVariant backupDraftExtra(const BackupDraft& draft) { return QVariant::fromValue(draft); }

}  // namespace lk
