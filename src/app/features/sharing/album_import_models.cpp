/*
 * Turns the JSON of album links and import jobs into structs, and error codes into sentences for
 * the user. The fromJson functions fill gaps with defaults, except that a job without an id and a
 * list without an items array throw JsonFormatError. Texts come from two tables, one for the codes
 * of failed requests and one for the reasons stored in failed jobs, both searched by lookUp. A
 * code with no row gets a general sentence, so a new code needs a row here only to get its own
 * wording.
 */
#include "features/sharing/album_import_models.h"

#include <QJsonValue>

#include <utility>

#include "core/utils/json/json_read.h"
#include "features/sharing/sharing_models.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// A count the reader does not find becomes 0, so the job's totals are plain numbers that need no
// check.
qint64 countOf(const QJsonObject& json, const char* name) {
  return json_read::truncatedInteger(json, key(name)).value_or(0);
}

struct Copy {
  const char* code;
  const char* text;
};

// These codes come from an AlbumImportException. They are not interchangeable with the reasons
// below: a dead link is "GONE_LINK" here but "LINK_GONE" there, and looking one up in the other
// table would give only the general sentence.
constexpr Copy kErrorCopy[] = {
    {"VALIDATION_INVALID_LINK", "That is not a Larkspen share link."},
    {"VALIDATION_ADDRESS_NOT_ALLOWED", "This link's address cannot be used."},
    {"VALIDATION_NOT_ALBUM", "This link is not an album."},
    {"VALIDATION_SHARE_PASSWORD_REQUIRED", "This album needs its password."},
    {"VALIDATION_SHARE_PASSWORD_WRONG", "That password is not right."},
    {"PERMISSION_NO_DOWNLOAD", "This link does not allow saving."},
    {"GONE_LINK", "The link no longer works."},
    {"NETWORK_SOURCE_UNREACHABLE", "The other Larkspen could not be reached. Try again in a moment."},
    {"NETWORK_BAD_RESPONSE", "The other Larkspen sent an answer this Larkspen could not read. Try again later."},
    {"CONFLICT_TOO_MANY_IMPORTS", "Two albums are already being saved. Wait for one to finish."},
    {"RATE_LIMIT_SHARE_LOCKED_OUT", "Too many wrong passwords. Try again later."},
    {"RATE_LIMIT_ALBUM_IMPORT", "Too many requests. Try again in a moment."},
    {"PERMISSION_DENIED", "You cannot save into that folder."},
    {"NOT_FOUND", "That album is no longer in the list."},
    {"NOT_FOUND_PARENT", "The destination folder is no longer available."},
    {"VALIDATION_ENCRYPTED_DESTINATION", "An encrypted folder cannot be used. Pick another folder."},
    {"CONFLICT_ALBUM_IMPORT_STATE", "That cannot be done right now. Refresh and try again."},
    {"UNSUPPORTED", "This Larkspen needs an update to save albums."},
};

constexpr Copy kFailureCopy[] = {
    {"LINK_GONE", "The link no longer works."},
    {"NO_DOWNLOAD", "This link does not allow saving."},
    {"TOO_MANY_FILES", "This album has more files than can be saved at once."},
    {"NO_SPACE", "Not enough free space on the chosen drive."},
    {"DEST_GONE", "The destination folder is no longer available."},
    {"SOURCE_UNREACHABLE", "The other Larkspen is not reachable. Try again when it is back."},
    {"ADDRESS_NOT_ALLOWED", "This link's address cannot be used."},
    {"TOO_DEEP", "This album has too many folder levels."},
    {"BAD_RESPONSE", "The other Larkspen sent an answer this Larkspen could not read. Try again later."},
};

// The table is taken by reference to array, so N is deduced and a new row needs no count to be
// updated. Codes must match whole and in case, so "NOT_FOUND" does not catch "NOT_FOUND_PARENT"
// and the order of rows does not matter.
template <size_t N>
std::optional<QString> lookUp(const Copy (&table)[N], const QString& code) {
  for (const Copy& row : table)
    if (code == QLatin1String(row.code)) return QString::fromUtf8(row.text);
  return std::nullopt;
}

struct StateName {
  const char* wire;
  AlbumImportState state;
};

// There is no row for failed: albumImportStateOf returns it for whatever is not listed, so
// "failed", an unknown word and an empty text end up the same.
constexpr StateName kStates[] = {
    {"scanning", AlbumImportState::scanning}, {"running", AlbumImportState::running},
    {"paused", AlbumImportState::paused},     {"needs_password", AlbumImportState::needsPassword},
    {"done", AlbumImportState::done},         {"cancelled", AlbumImportState::cancelled},
};

}  // namespace

AlbumLinkPreview AlbumLinkPreview::fromJson(const QJsonObject& json) {
  AlbumLinkPreview preview;
  // The name alone may stay absent, so a caller can tell a missing name from a given one. A
  // missing can_download counts as false, so saving is not offered unless the answer says so.
  preview.albumName = json_read::text(json, key("album_name"));
  preview.sourceHost = json_read::text(json, key("source_host")).value_or(QString());
  preview.requiresPassword = json_read::flag(json, key("requires_password")).value_or(false);
  preview.canDownload = json_read::flag(json, key("can_download")).value_or(false);
  return preview;
}

AlbumImportState albumImportStateOf(const QString& wire) {
  for (const StateName& row : kStates)
    if (wire == QLatin1String(row.wire)) return row.state;
  return AlbumImportState::failed;
}

AlbumImport AlbumImport::fromJson(const QJsonObject& json) {
  AlbumImport job;
  const std::optional<QString> id = json_read::text(json, key("id"));
  // The id is the only field a job cannot do without; the others fall back to empty, none, 0 or
  // failed.
  if (!id) throw JsonFormatError(QStringLiteral("an album import has no id"));
  job.id = *id;
  job.albumName = json_read::text(json, key("album_name")).value_or(QString());
  job.targetFolderId = json_read::text(json, key("target_folder_id"));
  job.targetFolderName = json_read::text(json, key("target_folder_name")).value_or(QString());
  // Not read strictly: a state this client does not know is a failed job, whatever it holds.
  job.state = albumImportStateOf(json.value(key("state")).toString());
  job.failureReason = json_read::text(json, key("failure_reason"));
  job.filesTotal = countOf(json, "files_total");
  job.filesDone = countOf(json, "files_done");
  job.filesFailed = countOf(json, "files_failed");
  job.filesRefused = countOf(json, "files_refused");
  job.filesUnverified = countOf(json, "files_unverified");
  json_read::text(json, key("source_host"));
  json_read::number(json, key("bytes_total"));
  json_read::number(json, key("bytes_done"));
  json_read::text(json, key("created_at"));
  json_read::text(json, key("finished_at"));
  return job;
}

// Both conditions matter: the state must be failed, and a reason must exist before it is
// dereferenced. A paused job that carries "SOURCE_UNREACHABLE" gives false, as does a failed one
// with "NO_SPACE".
bool AlbumImport::canTryAgain() const {
  return state == AlbumImportState::failed && failureReason &&
         (*failureReason == QLatin1String("SOURCE_UNREACHABLE") || *failureReason == QLatin1String("BAD_RESPONSE"));
}

QList<AlbumImport> albumImportsFromJson(const QJsonObject& json) {
  // A missing or mistyped list is an error here rather than an empty result, so it cannot pass for
  // having no imports.
  if (!json.value(key("items")).isArray()) throw JsonFormatError(QStringLiteral("items is not a list"));
  QList<AlbumImport> jobs;
  // The order of the rows is kept, and one row without an id throws and so fails the whole list.
  for (const QJsonObject& row : json_read::objectList(json, key("items"))) jobs.append(AlbumImport::fromJson(row));
  return jobs;
}

QString albumImportErrorCopy(const std::exception& error) {
  // Any other exception type carries no code and is reported as an unreachable server. An
  // AlbumImportException with an unlisted code gets the other general sentence instead.
  const auto* named = dynamic_cast<const AlbumImportException*>(&error);
  if (!named) return QStringLiteral("Your Larkspen could not be reached. Try again.");
  return lookUp(kErrorCopy, named->code()).value_or(QStringLiteral("Could not save this album. Try again."));
}

QString albumImportErrorCopy(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the object behind an exception_ptr is reached; catching it by reference
    // keeps its real type for the dynamic_cast in the other overload. A null pointer throws
    // nothing and falls through to the last line.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return albumImportErrorCopy(e);
  }
  return QStringLiteral("Your Larkspen could not be reached. Try again.");
}

QString albumImportFailureCopy(const std::optional<QString>& reason) {
  // An absent reason and an unlisted one lead to the same general sentence.
  const std::optional<QString> text = reason ? lookUp(kFailureCopy, *reason) : std::nullopt;
  return text.value_or(QStringLiteral("Saving this album failed."));
}

QString formatCount(qint64 n) {
  // The magnitude as unsigned, so that the smallest qint64 has one too.
  const quint64 magnitude = n < 0 ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
  const QString digits = QString::number(magnitude);
  QString out;
  // lead is the size of the short first group: 1234567 has 7 digits, so lead is 1 and commas go in
  // before digits 1 and 4, giving "1,234,567".
  const qsizetype lead = digits.size() % 3;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // With 123456 lead is 0, and without the i > 0 test the text would begin with a comma.
    if (i > 0 && (i - lead) % 3 == 0) out += u',';
    out += digits[i];
  }
  return n < 0 ? u'-' + out : out;
}

}  // namespace lk
