/*
 * Reads and writes the JSON of the encryption calls and words their errors for the user. The
 * fromJson readers and decodeE2eeMeta take their fields through the e2ee_json helpers and throw
 * when a required one is amiss, so a caller never gets a half-filled value. e2eeErrorMessage works
 * at the other end, turning a caught exception into a sentence.
 */
#include "features/e2ee/e2ee_api_models.h"

#include <QStringDecoder>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/e2ee/e2ee_exceptions.h"
#include "features/e2ee/e2ee_models.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

RecoveryStatus RecoveryStatus::fromJson(const QJsonObject& json) {
  RecoveryStatus status;
  const std::optional<bool> enabled = json_read::flag(json, key("enabled"));
  // A missing "enabled" is an error, so it cannot pass for recovery being turned off.
  if (!enabled) throw JsonFormatError(QStringLiteral("\"enabled\" is missing"));
  status.enabled = *enabled;
  status.createdAt = e2ee_json::optionalTime(json, key("created_at"));
  status.lastUsedAt = e2ee_json::optionalTime(json, key("last_used_at"));
  return status;
}

RecoveryRelease RecoveryRelease::fromJson(const QJsonObject& json) {
  RecoveryRelease release;
  release.escrowId = e2ee_json::requiredBytes(json, key("escrow_id"));
  release.rkNas = e2ee_json::requiredBytes(json, key("rk_nas"));
  release.wrappedMasterKey = e2ee_json::requiredBytes(json, key("wrapped_master_key"));
  return release;
}

OrderedJson FolderKeyMeta::toJson() const {
  OrderedJson json = OrderedJson::object();
  // OrderedJson keeps the order of insertion, so these two lines fix the order in the text. The
  // key is encoded here; the sealed name is already text.
  json.insert(key("wrapped_folder_key"), e2ee_base64::encode(wrappedFolderKey));
  json.insert(key("sealed_name"), sealedName);
  return json;
}

E2eeMeta decodeE2eeMeta(const QByteArray& meta) {
  // Stateless makes a sequence cut off at the end an error, where a stateful decoder would wait
  // for more bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Checked only: the JSON reader takes the bytes as they are (a BOM is no JSON).
  [[maybe_unused]] const QString checked = decoder.decode(meta);
  // Valid only after the assignment above: decode() is lazy and does its work on conversion to
  // QString.
  if (decoder.hasError()) throw E2eeFormatException(QStringLiteral("encryption metadata is not valid UTF-8"));
  const QJsonValue value = json_read::parse(meta);
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("encryption metadata is not a JSON object"));
  const QJsonObject json = value.toObject();
  const QJsonValue folderKey = json.value(key("wrapped_folder_key"));
  const bool isFolder = !folderKey.isUndefined() && !folderKey.isNull();
  E2eeMeta decoded;
  // A folder key that is present but of the wrong type, such as 5, throws here and does not fall
  // back to the file key.
  decoded.wrappedKey = e2ee_json::requiredBytes(json, isFolder ? key("wrapped_folder_key") : key("wrapped_file_key"));
  decoded.sealedName = e2ee_json::requiredText(json, key("sealed_name"));
  return decoded;
}

QString e2eeErrorMessage(std::exception_ptr error) {
  const QString fallback = QStringLiteral("Something went wrong. Check your connection and try again.");
  // Rethrowing a null exception_ptr is undefined behaviour, so it is handled first.
  if (!error) return fallback;
  try {
    // Rethrown so that the catch clauses can sort it by type.
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // Codes are compared whole: "VALIDATION_BAD_FIELDS" does not match "VALIDATION_BAD_FIELD" and
    // gets the exception's own message below.
    const QString& code = e.code();
    if (code == QLatin1String("VALIDATION_MISSING_FIELD") || code == QLatin1String("VALIDATION_BAD_FIELD") ||
        code == QLatin1String("VALIDATION_BAD_JSON"))
      return QStringLiteral("That request was malformed. Please try again.");
    if (code == QLatin1String("PERMISSION_DENIED")) return QStringLiteral("You do not have permission to do that.");
    if (code == QLatin1String("AUTH_INVALID_TOKEN"))
      return QStringLiteral("Your session expired. Please sign in again.");
    if (code == QLatin1String("NOT_FOUND_E2EE_KEYS")) return QStringLiteral("Encryption has not been set up yet.");
    if (code == QLatin1String("NOT_FOUND_E2EE_RECOVERY"))
      return QStringLiteral("Phone recovery is not turned on for this NAS.");
    if (code == QLatin1String("AUTH_REAUTH_STALE"))
      return QStringLiteral("Your phone confirmation expired. Please confirm your phone again.");
    if (code == QLatin1String("RATE_LIMIT_E2EE_RECOVERY"))
      return QStringLiteral("Too many recovery attempts. Please wait a while and try again.");
    return e.message();
  } catch (...) {
    // Other exceptions, HttpFailure and JsonFormatError among them, get the general text, so their
    // technical details are not shown.
    return fallback;
  }
}

}  // namespace lk
