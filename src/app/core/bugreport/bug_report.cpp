/*
 * Holds a bug report and converts it to and from JSON. The envelope is the common core: the
 * storage form is the envelope with logs and attachment metadata added, and fromStorageJson reads
 * that form back. The constructor normalizes the creation time and masks the description, so fresh
 * and reloaded reports obey the same rules. TextMap carries the signals and remote ids through
 * both directions without losing their order.
 */
#include "core/bugreport/bug_report.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>

#include "core/bugreport/log_json.h"
#include "core/bugreport/redaction.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"
#include "core/utils/secure_random.h"

namespace lk {

namespace {

// An absent value keeps its key in the output, so the envelope has the same set of keys for every
// report.
OrderedJson textOrNull(const std::optional<QString>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

OrderedJson logEntryJson(const LogEntry& entry) {
  return OrderedJson::object()
      .insert(QStringLiteral("ts"), formatLogTimestamp(entry.ts()))
      .insert(QStringLiteral("level"), entry.level())
      .insert(QStringLiteral("component"), entry.component())
      .insert(QStringLiteral("message"), entry.message());
}

// Same keys and order as Breadcrumb::toJson, but as a value that can be nested.
// Breadcrumb::fromJson reads this form back, so a renamed key has to change there too.
OrderedJson breadcrumbJson(const Breadcrumb& crumb) {
  return OrderedJson::object()
      .insert(QStringLiteral("ts"), formatLogTimestamp(crumb.ts()))
      .insert(QStringLiteral("kind"), breadcrumbKindName(crumb.kind()))
      .insert(QStringLiteral("area"), crumb.area())
      .insert(QStringLiteral("message"), crumb.message());
}

OrderedJson logListJson(const QList<LogEntry>& entries) {
  OrderedJson out = OrderedJson::array();
  for (const LogEntry& entry : entries) out.append(logEntryJson(entry));
  return out;
}

// Being noreturn, it lets the readers below use a value right after the check that calls this.
[[noreturn]] void unreadable(const QString& what) { throw JsonFormatError(QStringLiteral("bug report: ") + what); }

QString requiredReportText(const QJsonObject& json, const QString& key) {
  const auto value = json_read::asText(json.value(key));
  if (!value) unreadable(QStringLiteral("needs \"%1\" as text").arg(key));
  return *value;
}

QJsonArray requiredArray(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (!value.isArray()) unreadable(QStringLiteral("needs \"%1\" as a list").arg(key));
  return value.toArray();
}

// One bad entry fails the whole list, and with it the report; nothing is skipped silently.
QList<LogEntry> readLogList(const QJsonObject& logs, const QString& key) {
  QList<LogEntry> out;
  for (const QJsonValue& element : requiredArray(logs, key)) {
    if (!element.isObject()) unreadable(QStringLiteral("\"%1\" holds a log entry that is not an object").arg(key));
    out.append(LogEntry::fromJson(element.toObject()));
  }
  return out;
}

// An object of text values, in the order the text lists them.
TextMap readTextMap(const QByteArray& objectText, const QString& key) {
  // A missing member reaches this point as empty bytes and is rejected here like a value of
  // another type, which is what makes "signals" mandatory.
  if (!objectText.startsWith('{')) unreadable(QStringLiteral("needs \"%1\" as an object").arg(key));
  TextMap out;
  for (const json_read::OrderedMember& member : json_read::orderedMembers(objectText)) {
    const auto value = json_read::asText(json_read::parse(member.text));
    if (!value) unreadable(QStringLiteral("\"%1\" holds a value that is not text").arg(key));
    out.set(member.key, *value);
  }
  return out;
}

// Returns the raw JSON text, so a member that is present but null gives "null" while a missing one
// gives nullopt.
std::optional<QByteArray> memberText(const QList<json_read::OrderedMember>& members, const QString& key) {
  for (const json_read::OrderedMember& member : members)
    if (member.key == key) return member.text;
  return std::nullopt;
}

}  // namespace

TextMap::TextMap(std::initializer_list<std::pair<QString, QString>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

// Setting "a" to 3 in {a: 1, b: 2} gives {a: 3, b: 2}. The position matters beyond output, because
// equality compares the lists: the same entries in another order are not equal.
void TextMap::set(const QString& name, const QString& value) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  entries_.append({name, value});
}

std::optional<QString> TextMap::value(const QString& name) const {
  for (const auto& entry : entries_)
    if (entry.first == name) return entry.second;
  return std::nullopt;
}

OrderedJson TextMap::toJson() const {
  OrderedJson out = OrderedJson::object();
  for (const auto& [name, value] : entries_) out.insert(name, value);
  return out;
}

QString attachmentKindName(AttachmentKind kind) {
  return kind == AttachmentKind::screenshot ? QStringLiteral("screenshot") : QStringLiteral("image");
}

std::optional<AttachmentKind> attachmentKindFromName(const QString& name) {
  if (name == QLatin1String("screenshot")) return AttachmentKind::screenshot;
  if (name == QLatin1String("image")) return AttachmentKind::image;
  return std::nullopt;
}

OrderedJson Attachment::toMetaJson() const {
  return OrderedJson::object()
      .insert(QStringLiteral("kind"), attachmentKindName(kind))
      .insert(QStringLiteral("mime"), mime)
      .insert(QStringLiteral("name"), name);
}

BugReportSchemaTooNewException::BugReportSchemaTooNewException(qint64 found, qint64 maxSupported)
    : std::runtime_error("BugReport schema_version " + std::to_string(found) +
                         " is newer than the max supported version " + std::to_string(maxSupported)),
      found_(found),
      maxSupported_(maxSupported) {}

// fromStorageJson ends here as well, so a stored description is masked again on loading and a
// timestamp with an offset is converted to UTC.
BugReport::BugReport(Fields fields) : f_(std::move(fields)) {
  f_.createdAt = f_.createdAt.toUTC();
  f_.text = redactSecrets(f_.text);
}

// Merges into a plain copy, whose time and text were normalized when this report was made. With
// {a: 1} held and {a: 2, b: 3} given, the copy has {a: 2, b: 3}. Entries can be added or replaced
// this way, but not removed.
BugReport BugReport::copyWith(const TextMap& remoteIds) const {
  BugReport copy = *this;
  for (const auto& [sink, remoteId] : remoteIds.entries()) copy.f_.remoteIds.set(sink, remoteId);
  return copy;
}

// Works on a copy because remove() changes the string in place. An id shorter than six characters
// comes back whole.
QString BugReport::shortId() const { return QString(f_.id).remove(u'-').left(6); }

// The logs and pictures themselves are not in the envelope; the three counts at the end tell the
// receiver how many there are.
OrderedJson BugReport::toEnvelopeJson() const {
  OrderedJson crumbs = breadcrumbListJson(f_.breadcrumbs);
  return OrderedJson::object()
      .insert(QStringLiteral("schema_version"), kSchemaVersion)
      .insert(QStringLiteral("id"), f_.id)
      .insert(QStringLiteral("created_at"), formatLogTimestamp(f_.createdAt))
      .insert(QStringLiteral("text"), f_.text)
      .insert(QStringLiteral("reporter_uid"), textOrNull(f_.reporterUid))
      .insert(QStringLiteral("contact"), textOrNull(f_.contact))
      .insert(QStringLiteral("signals"), f_.signalValues.toJson())
      .insert(QStringLiteral("breadcrumbs"), std::move(crumbs))
      .insert(QStringLiteral("remote_ids"), f_.remoteIds.toJson())
      .insert(QStringLiteral("attachment_count"), static_cast<qint64>(f_.attachments.size()))
      .insert(QStringLiteral("log_count"), static_cast<qint64>(f_.currentLogs.size()))
      .insert(QStringLiteral("previous_session_log_count"), static_cast<qint64>(f_.previousSessionLogs.size()));
}

OrderedJson BugReport::toLogsJson() const {
  return OrderedJson::object()
      .insert(QStringLiteral("current"), logListJson(f_.currentLogs))
      .insert(QStringLiteral("previous_session"), logListJson(f_.previousSessionLogs));
}

// Only attachment metadata is written. The picture bytes have to be kept elsewhere and handed to
// fromStorageJson by the caller.
OrderedJson BugReport::toStorageJson() const {
  OrderedJson attachments = OrderedJson::array();
  for (const Attachment& attachment : f_.attachments) attachments.append(attachment.toMetaJson());
  return toEnvelopeJson()
      .insert(QStringLiteral("logs"), toLogsJson())
      .insert(QStringLiteral("attachments"), std::move(attachments));
}

BugReport BugReport::fromStorageJson(const QByteArray& storageJson, QList<Attachment> attachments) {
  // Qt's object for the plain members, the order-keeping reader for the two maps.
  const QList<json_read::OrderedMember> members = json_read::orderedMembers(storageJson);
  const QJsonValue parsed = json_read::parse(storageJson);
  if (!parsed.isObject()) unreadable(QStringLiteral("is not an object"));
  const QJsonObject json = parsed.toObject();

  // Checked before the other members are read, so a report with version 2 and a changed layout is
  // reported as too new rather than as malformed. When no version can be read, 1 is assumed.
  const qint64 version = json_read::integer(json, QStringLiteral("schema_version")).value_or(1);
  if (version > kSchemaVersion) throw BugReportSchemaTooNewException(version, kSchemaVersion);

  const QJsonValue logsValue = json.value(QStringLiteral("logs"));
  if (!logsValue.isObject()) unreadable(QStringLiteral("needs \"logs\" as an object"));
  const QJsonObject logs = logsValue.toObject();
  Fields fields;
  fields.currentLogs = readLogList(logs, QStringLiteral("current"));
  fields.previousSessionLogs = readLogList(logs, QStringLiteral("previous_session"));

  fields.id = requiredReportText(json, QStringLiteral("id"));
  const std::optional<QDateTime> createdAt = parseLogTimestamp(requiredReportText(json, QStringLiteral("created_at")));
  if (!createdAt) unreadable(QStringLiteral("has an unreadable \"created_at\""));
  fields.createdAt = *createdAt;
  fields.text = requiredReportText(json, QStringLiteral("text"));

  // Taken from the raw member text because QJsonObject sorts its keys: signals stored as "z", "a"
  // would come back as "a", "z" and be written in that order from then on.
  fields.signalValues =
      readTextMap(memberText(members, QStringLiteral("signals")).value_or(QByteArray()), QStringLiteral("signals"));

  for (const QJsonValue& element : requiredArray(json, QStringLiteral("breadcrumbs"))) {
    if (!element.isObject()) unreadable(QStringLiteral("\"breadcrumbs\" holds a crumb that is not an object"));
    fields.breadcrumbs.append(Breadcrumb::fromJson(element.toObject()));
  }

  // Unlike "signals", this member may be missing or null, and both leave the map empty. Any other
  // value that is not an object is still an error.
  const std::optional<QByteArray> remoteIds = memberText(members, QStringLiteral("remote_ids"));
  if (remoteIds && *remoteIds != "null") fields.remoteIds = readTextMap(*remoteIds, QStringLiteral("remote_ids"));

  fields.reporterUid = json_read::text(json, QStringLiteral("reporter_uid"));
  fields.contact = json_read::text(json, QStringLiteral("contact"));
  fields.attachments = std::move(attachments);
  return BugReport(std::move(fields));
}

// Compares all the members of Fields by hand, so a new field must be added here or reports that
// differ only in it will count as equal.
bool BugReport::operator==(const BugReport& other) const {
  const Fields& a = f_;
  const Fields& b = other.f_;
  return a.id == b.id && a.createdAt == b.createdAt && a.text == b.text && a.signalValues == b.signalValues &&
         a.breadcrumbs == b.breadcrumbs && a.currentLogs == b.currentLogs &&
         a.previousSessionLogs == b.previousSessionLogs && a.attachments == b.attachments &&
         a.remoteIds == b.remoteIds && a.reporterUid == b.reporterUid && a.contact == b.contact;
}

OrderedJson breadcrumbListJson(const QList<Breadcrumb>& crumbs) {
  OrderedJson out = OrderedJson::array();
  for (const Breadcrumb& crumb : crumbs) out.append(breadcrumbJson(crumb));
  return out;
}

// Starts from 16 random bytes and overwrites the bits that a UUID fixes. Byte 6 gets 4 as its high
// half (0xFF becomes 0x4F), and byte 8 gets 10 as its top two bits (0xFF becomes 0xBF, 0x00
// becomes 0x80). The casts to quint8 avoid sign extension where char is signed.
QString newReportId() {
  QByteArray bytes = secureRandomBytes(16);
  bytes[6] = static_cast<char>((static_cast<quint8>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<quint8>(bytes[8]) & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(bytes.toHex());
  // Cuts the 32 hex digits at 8, 12, 16 and 20. Digit 12 comes from byte 6, so the third group
  // starts with "4"; digit 16 comes from byte 8, so the fourth starts with 8, 9, a or b.
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20, 12);
}

}  // namespace lk
