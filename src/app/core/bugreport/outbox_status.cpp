/*
 * Keeps a report's status as ordered pairs of key and raw JSON text, so that rewriting one entry
 * leaves the rest byte for byte as it was. Parsing splits the top-level object and its "sinks"
 * object into two lists; an entry becomes a typed value when it is asked for, so a damaged one
 * does not stop the others from being read. Setters replace raw text in a list, and toJson joins
 * the two lists again. Between those steps the "sinks" text in members_ may be stale and serves to
 * mark its position.
 */
#include "core/bugreport/outbox_status.h"

#include <QJsonObject>

#include "core/bugreport/log_json.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

const QString kSinks = QStringLiteral("sinks");

// A known key keeps its position and a new one goes to the end. The text is stored unchecked, so
// it must already be valid JSON.
void setIn(QList<json_read::OrderedMember>& members, const QString& key, const QByteArray& text) {
  for (json_read::OrderedMember& member : members) {
    if (member.key == key) {
      member.text = text;
      return;
    }
  }
  members.append({key, text});
}

std::optional<QByteArray> findIn(const QList<json_read::OrderedMember>& members, const QString& key) {
  for (const json_read::OrderedMember& member : members)
    if (member.key == key) return member.text;
  return std::nullopt;
}

// Absence is passed on as none, while text that is present but unparsable throws: a damaged time
// must not be taken for "no time set".
std::optional<QDateTime> optionalTime(const QJsonObject& json, const QString& key) {
  const std::optional<QString> text = json_read::text(json, key);
  if (!text) return std::nullopt;
  const std::optional<QDateTime> time = parseLogTimestamp(*text);
  if (!time) throw JsonFormatError(QStringLiteral("\"%1\" is not a readable time").arg(key));
  return time;
}

QJsonObject objectOf(const QByteArray& text, const char* what) {
  const QJsonValue value = json_read::parse(text);
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
  return value.toObject();
}

}  // namespace

OrderedJson SinkEntry::toJson() const {
  return OrderedJson::object()
      .insert(QStringLiteral("status"), sinkStatusName(status))
      .insert(QStringLiteral("message"), message ? OrderedJson(*message) : OrderedJson())
      .insert(QStringLiteral("remote_id"), remoteId ? OrderedJson(*remoteId) : OrderedJson())
      .insert(QStringLiteral("attempts"), attempts)
      .insert(QStringLiteral("next_at"), nextAt ? OrderedJson(formatLogTimestamp(*nextAt)) : OrderedJson());
}

SinkEntry SinkEntry::fromJson(const QByteArray& objectText) {
  const QJsonObject json = objectOf(objectText, "a sink entry");
  SinkEntry entry;
  const std::optional<SinkStatus> status =
      sinkStatusFromName(json_read::asText(json.value(QStringLiteral("status"))).value_or(QString()));
  if (!status) throw JsonFormatError(QStringLiteral("sink entry: \"status\" is not a known status"));
  entry.status = *status;
  entry.message = json_read::text(json, QStringLiteral("message"));
  entry.remoteId = json_read::text(json, QStringLiteral("remote_id"));
  // A missing count reads as 0, so back-off for such an entry starts from its beginning.
  entry.attempts = json_read::integer(json, QStringLiteral("attempts")).value_or(0);
  if (entry.attempts < 0) throw JsonFormatError(QStringLiteral("sink entry: \"attempts\" is negative"));
  entry.nextAt = optionalTime(json, QStringLiteral("next_at"));
  return entry;
}

OutboxStatus OutboxStatus::parse(const QByteArray& text) {
  OutboxStatus status;
  status.members_ = json_read::orderedMembers(text);
  const std::optional<QByteArray> sinks = findIn(status.members_, kSinks);
  // The first byte tells an object from other JSON values, so a missing key and {"sinks":[]} both
  // end here.
  if (!sinks || !sinks->startsWith('{')) throw JsonFormatError(QStringLiteral("status: \"sinks\" is not an object"));
  status.sinks_ = json_read::orderedMembers(*sinks);
  return status;
}

OutboxStatus OutboxStatus::fresh(const QDateTime& enqueuedAt) {
  OutboxStatus status;
  // The "{}" is a placeholder that puts "sinks" ahead of "enqueued_at" in the output; the entries
  // themselves live in sinks_.
  status.members_ = {{kSinks, QByteArrayLiteral("{}")},
                     {QStringLiteral("enqueued_at"), OrderedJson(formatLogTimestamp(enqueuedAt)).toText()}};
  return status;
}

std::optional<QDateTime> OutboxStatus::enqueuedAt() const {
  const std::optional<QByteArray> text = findIn(members_, QStringLiteral("enqueued_at"));
  // This compares raw JSON, so it matches the literal null; a string "null" still has its quotes
  // here and fails below as a time.
  if (!text || *text == "null") return std::nullopt;
  const std::optional<QString> value = json_read::asText(json_read::parse(*text));
  const std::optional<QDateTime> time = value ? parseLogTimestamp(*value) : std::nullopt;
  if (!time) throw JsonFormatError(QStringLiteral("status: \"enqueued_at\" is not a readable time"));
  return time;
}

QStringList OutboxStatus::sinkIds() const {
  QStringList out;
  for (const json_read::OrderedMember& member : sinks_) out << member.key;
  return out;
}

std::optional<SinkEntry> OutboxStatus::entry(const QString& sinkId) const {
  const std::optional<QByteArray> text = findIn(sinks_, sinkId);
  if (!text) return std::nullopt;
  return SinkEntry::fromJson(*text);
}

// More lenient than entry(): {"status":"lost","remote_id":"n-1"} still gives n-1, where the strict
// reading throws over the status.
std::optional<QString> OutboxStatus::remoteIdOf(const QString& sinkId) const {
  const std::optional<QByteArray> text = findIn(sinks_, sinkId);
  if (!text) return std::nullopt;
  const std::optional<QJsonObject> json = json_read::parseObject(*text);
  if (!json) return std::nullopt;
  return json_read::asText(json->value(QStringLiteral("remote_id")));
}

void OutboxStatus::setEntry(const QString& sinkId, const SinkEntry& entry) {
  setIn(sinks_, sinkId, entry.toJson().toText());
}

void OutboxStatus::setMember(const QString& key, const QByteArray& jsonText) {
  // "sinks" has to go to sinks_, because toJson overwrites whatever members_ holds under that key.
  if (key == kSinks) {
    sinks_ = json_read::orderedMembers(jsonText);
    return;
  }
  setIn(members_, key, jsonText);
}

std::optional<QByteArray> OutboxStatus::member(const QString& key) const {
  if (key == kSinks) return orderedObjectText(sinks_);
  return findIn(members_, key);
}

QByteArray OutboxStatus::toJson() const {
  // Works on a copy, so the const object keeps its placeholder while the current entries go into
  // the output.
  QList<json_read::OrderedMember> members = members_;
  setIn(members, kSinks, orderedObjectText(sinks_));
  return orderedObjectText(members);
}

QByteArray orderedObjectText(const QList<json_read::OrderedMember>& members) {
  QByteArray out("{");
  for (const json_read::OrderedMember& member : members) {
    // A size above 1 means a member already follows the brace, so {a: 1, b: 2} gets one comma and
    // an empty list gives {}.
    if (out.size() > 1) out += ',';
    // The key is escaped as a JSON string, while the member text is copied in verbatim.
    OrderedJson(member.key).appendTo(out);
    out += ':';
    out += member.text;
  }
  out += '}';
  return out;
}

}  // namespace lk
