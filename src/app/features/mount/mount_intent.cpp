/*
 * Turns the stored mount choice into JSON text and back, and keeps that text under one key of the
 * secure storage. Reading is lenient about content: unusable text becomes the default choice
 * instead of an error, so a damaged value cannot block the caller. Storage errors are not caught
 * and reach whoever awaits the task.
 */
#include "features/mount/mount_intent.h"

#include <QJsonArray>
#include <QJsonObject>

#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

QByteArray MountIntent::toJson() const {
  // QJsonObject would sort the keys and put "activeDeviceIds" first.
  OrderedJson json = OrderedJson::object();
  json.insert(QStringLiteral("mode"), toString(mode));
  json.insert(QStringLiteral("activeDeviceIds"), OrderedJson::stringList(activeDeviceIds));
  return json.toText();
}

MountIntent MountIntent::fromStored(const std::optional<QString>& text) {
  if (!text) return {};
  QJsonValue value;
  try {
    value = json_read::parse(text->toUtf8());
  } catch (const JsonFormatError&) {
    return {};
  }
  if (!value.isObject()) return {};
  const QJsonObject object = value.toObject();
  const QJsonValue ids = object.value(QStringLiteral("activeDeviceIds"));
  // A missing list is fine and reads as empty below, but an explicit null is not a list and
  // discards the mode too.
  if (!ids.isUndefined() && !ids.isArray()) return {};
  MountIntent intent;
  const std::optional<QString> mode = json_read::asText(object.value(QStringLiteral("mode")));
  intent.mode = mode ? mountModeFromString(*mode).value_or(MountMode::ask) : MountMode::ask;
  for (const QJsonValue& id : ids.toArray()) {
    // Entries that are not text are skipped one by one: `["a",3,"b"]` gives a and b.
    if (id.isString()) intent.activeDeviceIds.append(id.toString());
  }
  return intent;
}

QCoro::Task<MountIntent> SecureMountPreferenceStore::read() {
  const std::optional<QString> text = co_await scope_(storage_.read(kKey));
  co_return MountIntent::fromStored(text);
}

QCoro::Task<void> SecureMountPreferenceStore::write(MountIntent intent) {
  const QString text = QString::fromUtf8(intent.toJson());
  co_await scope_(storage_.write(kKey, text));
}

}  // namespace lk
