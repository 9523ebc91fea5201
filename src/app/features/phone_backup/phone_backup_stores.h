#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class SecureStorage;

// An item backed up earlier and since deleted on the NAS, kept until the user answers.
struct ReviewItem {
  QString itemKey;
  QString name;  // its file name on the NAS
  qint64 sizeBytes = 0;
  std::optional<QString> thumbnailAssetId;  // none for folder items
  bool operator==(const ReviewItem&) const = default;
};

namespace backup_store_values {

// A stored "phone_backup_local_ids": the ids of a JSON array of strings, in order;
// empty for anything else.
QStringList parseLocalIds(const QString& text);
QString encodeLocalIds(const QStringList& ids);
// A stored review list: every element an object with a text item_key and name, an
// integer size_bytes and a text or null thumbnail_asset_id; one element that is not
// makes the whole list empty.
QList<ReviewItem> parseReviewItems(const QString& text);
// Keys in the order item_key, name, size_bytes, thumbnail_asset_id (null when none).
QString encodeReviewItems(const QList<ReviewItem>& items);

}  // namespace backup_store_values

// The backups that run on this computer (the NAS lists every backup of the user).
// Every change reads the whole list and writes it back; a refused write reaches the
// caller.
class PhoneBackupLocalSet {
public:
  static constexpr const char* kKey = "phone_backup_local_ids";

  explicit PhoneBackupLocalSet(std::shared_ptr<SecureStorage> storage);

  // In the order they were added.
  QCoro::Task<QStringList> ids();
  // New ids go after the present ones, each once.
  QCoro::Task<void> add(QStringList added);
  // Writes the list also when the id was not in it.
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> clear();

private:
  std::shared_ptr<SecureStorage> storage_;
  TaskScope scope_;
};

// Per backup, the items its last run found deleted on the NAS.
class PhoneBackupRunStore {
public:
  static constexpr const char* kReviewPrefix = "phone_backup_review_";

  explicit PhoneBackupRunStore(std::shared_ptr<SecureStorage> storage);

  QCoro::Task<QList<ReviewItem>> pendingReview(QString backupId);
  // Replaces the stored list; an empty list is stored as "[]".
  QCoro::Task<void> savePendingReview(QString backupId, QList<ReviewItem> items);
  QCoro::Task<void> clearPendingReview(QString backupId);
  // Deletes every review list, one key after another; other keys stay.
  QCoro::Task<void> clearAll();

private:
  std::shared_ptr<SecureStorage> storage_;
  TaskScope scope_;
};

}  // namespace lk
