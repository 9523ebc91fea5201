// The NAS's backup replies: the configuration text (its folder maps in the NAS's
// order), a run and the staged-restore status. A text either reads or refuses with
// JsonFormatError; the configuration's folder maps hold exactly the drives the plain
// reader sees, each once, with the same folders.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <cstdlib>

#include "features/settings/backup_admin_models.h"
#include "support/json_input.h"

namespace {

void checkMap(const lk::BackupPathMap& map, const QJsonValue& plain) {
  const QJsonObject object = plain.toObject();
  QSet<QString> seen;
  for (const auto& [id, folders] : map) {
    if (seen.contains(id) || !object.contains(id)) std::abort();
    seen.insert(id);
    const QJsonArray list = object.value(id).toArray();
    if (list.size() != folders.size()) std::abort();
    for (qsizetype i = 0; i < folders.size(); ++i)
      if (list.at(i).toString() != folders.at(i)) std::abort();
  }
  if (seen.size() != object.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  lk::fuzz::tryRead([&] {
    const lk::BackupS3Config config = lk::BackupS3Config::fromJsonText(text);
    const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
    if (!json || !json->isObject()) std::abort();  // only an object reads
    checkMap(config.paths, json->toObject().value(QLatin1String("paths")));
    checkMap(config.defaultPaths, json->toObject().value(QLatin1String("default_paths")));
  });
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  lk::fuzz::tryRead([&] {
    const lk::AdminBackupRun run = lk::AdminBackupRun::fromJson(json->toObject());
    if (run.filesCopied < 0 && json->toObject().value(QLatin1String("files_copied")).toDouble() >= 0) std::abort();
  });
  lk::fuzz::tryRead([&] { (void)lk::StagedRestoreStatus::fromJson(json->toObject()); });
  lk::fuzz::tryRead([&] { (void)lk::BackupRestoreStaged::fromJson(json->toObject()); });
  return 0;
}
