/*
 * Keeps two kinds of list as JSON text in secure storage: the backup ids under one fixed key, and
 * one review list per backup under a prefix plus the backup's id. A read passes the stored text to
 * a strict parser, which gives an empty list for anything it cannot accept in full, so bad data
 * looks the same as no data. A write encodes the whole list and replaces the value. Storage errors
 * are not caught here and travel to whoever awaits the task.
 */
#include "features/phone_backup/phone_backup_stores.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace backup_store_values {

namespace {

// Folds two failures into one nullopt: "b,c" is not JSON and throws, while {"a":"b"} parses but is
// no array. The text "[]" does give an array, just an empty one.
std::optional<QJsonArray> arrayOf(const QString& text) {
  try {
    const QJsonValue value = json_read::parse(text.toUtf8());
    if (!value.isArray()) return std::nullopt;
    return value.toArray();
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

std::optional<ReviewItem> reviewItemOf(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  try {
    const std::optional<QString> key = json_read::text(object, QStringLiteral("item_key"));
    const std::optional<QString> name = json_read::text(object, QStringLiteral("name"));
    const std::optional<qint64> size = json_read::integer(object, QStringLiteral("size_bytes"));
    // A required field that is absent shows up as nullopt and is refused here; a field of the
    // wrong type arrives as a JsonFormatError. The thumbnail is left out of this check because
    // having none is valid, so its read must stay inside the try to refuse a number.
    if (!key || !name || !size) return std::nullopt;
    ReviewItem item{*key, *name, *size, json_read::text(object, QStringLiteral("thumbnail_asset_id"))};
    return item;
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

}  // namespace

QStringList parseLocalIds(const QString& text) {
  const std::optional<QJsonArray> array = arrayOf(text);
  if (!array) return {};
  QStringList ids;
  for (const QJsonValue& value : *array) {
    const std::optional<QString> id = json_read::asText(value);
    // Gives up the ids gathered so far too: ["a",2] yields an empty list, not ["a"].
    if (!id) return {};
    ids.append(*id);
  }
  return ids;
}

QString encodeLocalIds(const QStringList& ids) { return QString::fromUtf8(OrderedJson::stringList(ids).toText()); }

QList<ReviewItem> parseReviewItems(const QString& text) {
  const std::optional<QJsonArray> array = arrayOf(text);
  if (!array) return {};
  QList<ReviewItem> items;
  for (const QJsonValue& value : *array) {
    std::optional<ReviewItem> item = reviewItemOf(value);
    // All or nothing, as for the ids, so a caller never sees part of a review list.
    if (!item) return {};
    items.append(std::move(*item));
  }
  return items;
}

QString encodeReviewItems(const QList<ReviewItem>& items) {
  OrderedJson array = OrderedJson::array();
  for (const ReviewItem& item : items) {
    OrderedJson object = OrderedJson::object();
    object.insert(QStringLiteral("item_key"), OrderedJson(item.itemKey));
    object.insert(QStringLiteral("name"), OrderedJson(item.name));
    object.insert(QStringLiteral("size_bytes"), OrderedJson(item.sizeBytes));
    // The default OrderedJson is written as null, so the key is present in each object even
    // without a thumbnail.
    object.insert(QStringLiteral("thumbnail_asset_id"),
                  item.thumbnailAssetId ? OrderedJson(*item.thumbnailAssetId) : OrderedJson());
    array.append(std::move(object));
  }
  return QString::fromUtf8(array.toText());
}

}  // namespace backup_store_values

namespace {

// For "job-1" the key is "phone_backup_review_job-1". clearAll finds the lists by this same
// prefix, so both must change together.
QString reviewKey(const QString& backupId) {
  return QString::fromLatin1(PhoneBackupRunStore::kReviewPrefix) + backupId;
}

}  // namespace

PhoneBackupLocalSet::PhoneBackupLocalSet(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

QCoro::Task<QStringList> PhoneBackupLocalSet::ids() {
  const std::optional<QString> stored = co_await scope_(storage_->read(QString::fromLatin1(kKey)));
  if (!stored) co_return QStringList();
  co_return backup_store_values::parseLocalIds(*stored);
}

QCoro::Task<void> PhoneBackupLocalSet::add(QStringList added) {
  QStringList present = co_await ids();
  // The check runs against the growing list, so repeats within the added ids are dropped too:
  // ["b","c"] plus a, b, a gives ["b","c","a"]. If the stored text was unreadable, the list starts
  // empty and the write replaces that text.
  for (const QString& id : added)
    if (!present.contains(id)) present.append(id);
  const QString text = backup_store_values::encodeLocalIds(present);
  co_await scope_(storage_->write(QString::fromLatin1(kKey), text));
}

QCoro::Task<void> PhoneBackupLocalSet::remove(QString id) {
  QStringList present = co_await ids();
  present.removeAll(id);
  const QString text = backup_store_values::encodeLocalIds(present);
  co_await scope_(storage_->write(QString::fromLatin1(kKey), text));
}

// Deletes the key itself, whereas removing the last id leaves "[]" behind. Both read back as an
// empty list.
QCoro::Task<void> PhoneBackupLocalSet::clear() { co_await scope_(storage_->remove(QString::fromLatin1(kKey))); }

PhoneBackupRunStore::PhoneBackupRunStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

QCoro::Task<QList<ReviewItem>> PhoneBackupRunStore::pendingReview(QString backupId) {
  const std::optional<QString> stored = co_await scope_(storage_->read(reviewKey(backupId)));
  if (!stored) co_return QList<ReviewItem>();
  co_return backup_store_values::parseReviewItems(*stored);
}

QCoro::Task<void> PhoneBackupRunStore::savePendingReview(QString backupId, QList<ReviewItem> items) {
  const QString text = backup_store_values::encodeReviewItems(items);
  co_await scope_(storage_->write(reviewKey(backupId), text));
}

QCoro::Task<void> PhoneBackupRunStore::clearPendingReview(QString backupId) {
  co_await scope_(storage_->remove(reviewKey(backupId)));
}

QCoro::Task<void> PhoneBackupRunStore::clearAll() {
  // The map is a local copy of the entries, so deleting from storage inside the loop does not
  // disturb the iterators.
  const QMap<QString, QString> all = co_await scope_(storage_->readAll());
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    // The prefix ends in an underscore, so a key such as "phone_backup_reviews" is passed over.
    if (!it.key().startsWith(QLatin1String(kReviewPrefix))) continue;
    co_await scope_(storage_->remove(it.key()));
  }
}

}  // namespace lk
