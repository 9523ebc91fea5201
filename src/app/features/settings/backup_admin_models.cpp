/*
 * Turns the backup administration's JSON answers into plain structs. Absent simple values fall
 * back to defaults, while a configuration or folder map of the wrong shape throws JsonFormatError.
 * The configuration is read from raw text because its folder maps keep the order of their drives,
 * which QJsonObject loses by sorting its keys; the other types take an object already parsed.
 */
#include "features/settings/backup_admin_models.h"

#include <QJsonArray>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"
#include "features/settings/settings_models.h"

namespace lk {

namespace {

// For members where a missing text and an empty one mean the same to the reader of the struct.
QString textOr(const QJsonObject& json, const char* key) {
  return json_read::text(json, QLatin1String(key)).value_or(QString());
}

// A folder map member's text: null gives no drives; each drive's list may be null
// (no folders) or a list of texts.
BackupPathMap pathMap(const QByteArray& text, const char* key) {
  BackupPathMap out;
  // Parsed here only to check the kind of value; the drives themselves are read from the same
  // bytes below, in their written order.
  const QJsonValue whole = json_read::parse(text);
  if (whole.isNull()) return out;
  if (!whole.isObject()) throw JsonFormatError(QStringLiteral("%1 is not an object").arg(QLatin1String(key)));
  for (const json_read::OrderedMember& drive : json_read::orderedMembers(text)) {
    const QJsonValue list = json_read::parse(drive.text);
    QStringList folders;
    // A drive with null still gets an entry with an empty list, so it stays distinct from a drive
    // the map does not name.
    if (!list.isNull()) {
      if (!list.isArray()) throw JsonFormatError(QStringLiteral("a drive of %1 is not a list").arg(QLatin1String(key)));
      for (const QJsonValue& folder : list.toArray()) {
        const std::optional<QString> path = json_read::asText(folder);
        if (!path) throw JsonFormatError(QStringLiteral("a folder of %1 is not text").arg(QLatin1String(key)));
        folders.append(*path);
      }
    }
    // A key named twice keeps its last list, as the plain reader would.
    bool replaced = false;
    // The drive keeps its first place and takes the later list: a:[x], b:[], a:[y] gives a:[y],
    // b:[].
    for (auto& [id, kept] : out) {
      if (id == drive.key) {
        kept = folders;
        replaced = true;
      }
    }
    if (!replaced) out.append({drive.key, folders});
  }
  return out;
}

}  // namespace

BackupS3Config BackupS3Config::fromJsonText(const QByteArray& text) {
  const QJsonValue whole = json_read::parse(text);
  if (!whole.isObject()) throw JsonFormatError(QStringLiteral("the backup configuration is not an object"));
  const QJsonObject json = whole.toObject();
  BackupS3Config config;
  config.configured = json_read::flag(json, QStringLiteral("configured")).value_or(false);
  config.endpoint = textOr(json, "endpoint");
  config.bucket = textOr(json, "bucket");
  config.region = textOr(json, "region");
  config.useSsl = json_read::flag(json, QStringLiteral("use_ssl")).value_or(false);
  config.dumpPassphraseSetAt = settings_json::dateTime(json, QStringLiteral("dump_passphrase_set_at"));
  config.needsFullDiskAccess = json_read::flag(json, QStringLiteral("needs_full_disk_access")).value_or(false);
  // The maps need the raw bytes of their members, so the text is walked a second time. A map that
  // is absent stays empty.
  for (const json_read::OrderedMember& member : json_read::orderedMembers(text)) {
    if (member.key == QLatin1String("paths")) config.paths = pathMap(member.text, "paths");
    if (member.key == QLatin1String("default_paths")) config.defaultPaths = pathMap(member.text, "default_paths");
  }
  return config;
}

// Null means the map does not name the drive; an empty list means it is named without folders. The
// pointer leads into the map, so it is valid only while that map lives unchanged.
const QStringList* backupPathsOf(const BackupPathMap& map, const QString& driveId) {
  for (const auto& [id, folders] : map)
    if (id == driveId) return &folders;
  return nullptr;
}

AdminBackupRun AdminBackupRun::fromJson(const QJsonObject& json) {
  AdminBackupRun run;
  run.id = textOr(json, "id");
  run.target = textOr(json, "target");
  run.kind = textOr(json, "kind");
  run.generation = textOr(json, "generation");
  // A run without a status counts as still running.
  run.status = json_read::text(json, QStringLiteral("status")).value_or(QStringLiteral("running"));
  run.filesCopied = json_read::truncatedInteger(json, QStringLiteral("files_copied")).value_or(0);
  run.filesSkipped = json_read::truncatedInteger(json, QStringLiteral("files_skipped")).value_or(0);
  // Stays optional, so no error can be told from an empty message.
  run.error = json_read::text(json, QStringLiteral("error"));
  return run;
}

StagedRestoreStatus StagedRestoreStatus::fromJson(const QJsonObject& json) {
  StagedRestoreStatus status;
  status.staged = json_read::flag(json, QStringLiteral("staged")).value_or(false);
  status.generation = textOr(json, "generation");
  status.stagedAt = settings_json::dateTime(json, QStringLiteral("staged_at"));
  return status;
}

BackupRestoreStaged BackupRestoreStaged::fromJson(const QJsonObject& json) {
  // Designated initialisers must follow the order in which the struct declares its members.
  return {.generation = textOr(json, "generation"),
          .warning = textOr(json, "warning"),
          .nextStep = textOr(json, "next_step")};
}

}  // namespace lk
