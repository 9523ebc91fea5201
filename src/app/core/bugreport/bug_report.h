#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

#include "core/bugreport/breadcrumb.h"
#include "core/bugreport/log_entry.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// Text values by name in the order the names were first set (signals, remote ids):
// the order is what the registry and the sinks gave, and it is written that way.
class TextMap {
public:
  TextMap() = default;
  TextMap(std::initializer_list<std::pair<QString, QString>> entries);

  // Replaces the value of an existing name in place, else appends.
  void set(const QString& name, const QString& value);
  std::optional<QString> value(const QString& name) const;
  bool contains(const QString& name) const { return value(name).has_value(); }
  qsizetype size() const { return entries_.size(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  const QList<std::pair<QString, QString>>& entries() const { return entries_; }

  OrderedJson toJson() const;

  bool operator==(const TextMap&) const = default;

private:
  QList<std::pair<QString, QString>> entries_;
};

// Stored by name: "screenshot", "image".
enum class AttachmentKind { screenshot, image };

QString attachmentKindName(AttachmentKind kind);
std::optional<AttachmentKind> attachmentKindFromName(const QString& name);

// One attached picture. The name is masked by whoever makes the attachment.
struct Attachment {
  AttachmentKind kind = AttachmentKind::image;
  QString mime;
  QString name;
  QByteArray bytes;

  // "kind", "mime", "name"; no content.
  OrderedJson toMetaJson() const;

  bool operator==(const Attachment&) const = default;
};

// A stored report written by a newer version of the application.
class BugReportSchemaTooNewException : public std::runtime_error {
public:
  BugReportSchemaTooNewException(qint64 found, qint64 maxSupported);
  qint64 found() const { return found_; }
  qint64 maxSupported() const { return maxSupported_; }

private:
  qint64 found_;
  qint64 maxSupported_;
};

// One bug report, immutable. The creation time is held in UTC and the description is
// masked for secrets when the report is made; the contact stays as the user wrote it.
class BugReport {
public:
  static constexpr qint64 kSchemaVersion = 1;

  struct Fields {
    QString id;
    QDateTime createdAt;
    QString text;
    TextMap signalValues;  // "signals": Qt reserves the word
    QList<Breadcrumb> breadcrumbs;
    QList<LogEntry> currentLogs;
    QList<LogEntry> previousSessionLogs;
    QList<Attachment> attachments;
    TextMap remoteIds;
    std::optional<QString> reporterUid;
    std::optional<QString> contact;
  };

  explicit BugReport(Fields fields);

  const QString& id() const { return f_.id; }
  const QDateTime& createdAt() const { return f_.createdAt; }
  const QString& text() const { return f_.text; }
  const TextMap& signalValues() const { return f_.signalValues; }
  const QList<Breadcrumb>& breadcrumbs() const { return f_.breadcrumbs; }
  const QList<LogEntry>& currentLogs() const { return f_.currentLogs; }
  const QList<LogEntry>& previousSessionLogs() const { return f_.previousSessionLogs; }
  const QList<Attachment>& attachments() const { return f_.attachments; }
  const TextMap& remoteIds() const { return f_.remoteIds; }
  const std::optional<QString>& reporterUid() const { return f_.reporterUid; }
  const std::optional<QString>& contact() const { return f_.contact; }

  // A copy whose remote ids are these ones with the given entries added or replaced.
  BugReport copyWith(const TextMap& remoteIds) const;
  // The id without "-", cut to its first 6 characters.
  QString shortId() const;

  // What destinations receive: schema_version, id, created_at, text, reporter_uid,
  // contact, signals, breadcrumbs, remote_ids and the three counts, in that order.
  OrderedJson toEnvelopeJson() const;
  // {"current": [...], "previous_session": [...]}.
  OrderedJson toLogsJson() const;
  // The envelope's keys, then "logs" and "attachments" (metadata only).
  OrderedJson toStorageJson() const;

  // Reads the storage form (a JSON object text). The attachments come from the
  // caller; the stored attachment metadata and the counts are not read. Log and crumb
  // messages are masked again. Throws BugReportSchemaTooNewException for a
  // "schema_version" above 1, JsonFormatError or LogFormatError for anything else
  // that does not read.
  static BugReport fromStorageJson(const QByteArray& storageJson, QList<Attachment> attachments);

  bool operator==(const BugReport& other) const;

private:
  Fields f_;
};

// The crumbs as the envelope carries them: {"ts", "kind", "area", "message"} each.
OrderedJson breadcrumbListJson(const QList<Breadcrumb>& crumbs);

// A new report id: a random version-4 UUID in lower-case 8-4-4-4-12 form.
QString newReportId();

}  // namespace lk
