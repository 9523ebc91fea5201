/*
 * Turns the in-memory offline index into JSON text and back. Encoding walks the pins and entries
 * in their kept order and builds one object per record. Decoding splits the document and its two
 * maps into ordered members, then parses each record's text on its own into a typed record. Read
 * errors pass through fail() or strictly(), so callers see OfflineIndexFormatError, and one bad
 * record fails the whole decode. The key names in the writing and reading helpers must stay in
 * step.
 */
#include "features/offline/offline_index_file.h"

#include <QJsonObject>
#include <QJsonValue>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"
#include "features/offline/offline_strict_read.h"

namespace lk {

namespace {

QString key(const char* text) { return QString::fromLatin1(text); }

// An unset optional becomes a default OrderedJson, written as null, so its key stays in the
// object.
OrderedJson optionalText(const std::optional<QString>& value) { return value ? OrderedJson(*value) : OrderedJson(); }
OrderedJson optionalInteger(const std::optional<qint64>& value) { return value ? OrderedJson(*value) : OrderedJson(); }
OrderedJson optionalTime(const std::optional<CardTime>& value) {
  return value ? OrderedJson(value->toText()) : OrderedJson();
}

OrderedJson pinJson(const OfflinePin& pin) {
  OrderedJson json = OrderedJson::object();
  json.insert(key("targetId"), pin.targetId);
  json.insert(key("isFolder"), pin.isFolder);
  json.insert(key("driveId"), pin.driveId);
  json.insert(key("pinnedAt"), pin.pinnedAt.toText());
  return json;
}

// The insert order is the order in the file. entryFrom reads the same names back, so a field added
// here alone would be written but dropped at the next read. The two states go out as names, which
// keeps the numbering of their enums out of the file.
OrderedJson entryJson(const OfflineEntry& e) {
  OrderedJson json = OrderedJson::object();
  json.insert(key("fileId"), e.fileId);
  json.insert(key("name"), e.name);
  json.insert(key("parentId"), e.parentId);
  json.insert(key("driveId"), e.driveId);
  json.insert(key("sizeBytes"), e.sizeBytes);
  json.insert(key("checksum"), optionalText(e.checksum));
  json.insert(key("updatedAt"), e.updatedAt.toText());
  json.insert(key("state"), offlineEntryStateName(e.state));
  json.insert(key("cachedAt"), optionalTime(e.cachedAt));
  json.insert(key("lastAccessAt"), optionalTime(e.lastAccessAt));
  json.insert(key("localPath"), optionalText(e.localPath));
  json.insert(key("localState"), offlineLocalStateName(e.localState));
  json.insert(key("baseChecksum"), optionalText(e.baseChecksum));
  json.insert(key("baseMtimeMs"), optionalInteger(e.baseMtimeMs));
  json.insert(key("baseStampedAtMs"), optionalInteger(e.baseStampedAtMs));
  json.insert(key("baseSizeBytes"), optionalInteger(e.baseSizeBytes));
  json.insert(key("baseVersion"), optionalInteger(e.baseVersion));
  json.insert(key("uploadIdempotencyKey"), optionalText(e.uploadIdempotencyKey));
  json.insert(key("conflictCopyName"), optionalText(e.conflictCopyName));
  return json;
}

[[noreturn]] void fail(const QString& message) { throw OfflineIndexFormatError(message); }

// The strict readers name the key in their JsonFormatError; the index speaks its own.
template <typename F>
auto strictly(F read) {
  return readStrictly<OfflineIndexFormatError>(std::move(read));
}

// Turns a none from the reader into an error that names the key, such as "missing fileId". A text
// that is present but empty is not none and gets through.
QString requiredText(const QJsonObject& o, const char* name) {
  std::optional<QString> value = strictly([&] { return json_read::text(o, key(name)); });
  if (!value) fail(QStringLiteral("missing %1").arg(key(name)));
  return *value;
}

CardTime timeOf(const QString& text, const char* name) {
  std::optional<CardTime> time = CardTime::tryParseKeepingZone(text);
  if (!time) fail(QStringLiteral("%1 is not an ISO-8601 time").arg(key(name)));
  return *time;
}

// None from the reader stays none, but a text that is present must parse: a malformed cachedAt
// fails the record instead of reading as never cached.
std::optional<CardTime> optionalTimeOf(const QJsonObject& o, const char* name) {
  const std::optional<QString> text = strictly([&] { return json_read::text(o, key(name)); });
  if (!text) return std::nullopt;
  return timeOf(*text, name);
}

std::optional<QString> optionalTextOf(const QJsonObject& o, const char* name) {
  return strictly([&] { return json_read::text(o, key(name)); });
}

std::optional<qint64> optionalIntegerOf(const QJsonObject& o, const char* name) {
  return strictly([&] { return json_read::integer(o, key(name)); });
}

// The what text goes into the message, so a row holding an array reports "an entry is not an
// object".
QJsonObject objectOf(const QByteArray& text, const QString& what) {
  const QJsonValue value = strictly([&] { return json_read::parse(text); });
  if (!value.isObject()) fail(QStringLiteral("%1 is not an object").arg(what));
  return value.toObject();
}

OfflinePin pinFrom(const QJsonObject& o) {
  OfflinePin pin;
  pin.targetId = requiredText(o, "targetId");
  const std::optional<bool> folder = strictly([&] { return json_read::flag(o, key("isFolder")); });
  if (!folder) fail(QStringLiteral("missing isFolder"));
  pin.isFolder = *folder;
  pin.driveId = requiredText(o, "driveId");
  pin.pinnedAt = timeOf(requiredText(o, "pinnedAt"), "pinnedAt");
  return pin;
}

// Reads the keys in the order entryJson writes them and stops at the first bad one. Required keys
// go through requiredText or an explicit check; the optional ones stay unset when the reader finds
// none.
OfflineEntry entryFrom(const QJsonObject& o) {
  OfflineEntry e;
  e.fileId = requiredText(o, "fileId");
  e.name = requiredText(o, "name");
  e.parentId = requiredText(o, "parentId");
  e.driveId = requiredText(o, "driveId");
  const std::optional<qint64> size = optionalIntegerOf(o, "sizeBytes");
  if (!size) fail(QStringLiteral("missing sizeBytes"));
  e.sizeBytes = *size;
  e.checksum = optionalTextOf(o, "checksum");
  e.updatedAt = timeOf(requiredText(o, "updatedAt"), "updatedAt");
  const QString state = requiredText(o, "state");
  const std::optional<OfflineEntryState> entryState = offlineEntryStateFromName(state);
  if (!entryState) fail(QStringLiteral("unknown state %1").arg(state));
  e.state = *entryState;
  e.cachedAt = optionalTimeOf(o, "cachedAt");
  e.lastAccessAt = optionalTimeOf(o, "lastAccessAt");
  e.localPath = optionalTextOf(o, "localPath");
  // A record without localState is accepted and keeps the default of OfflineEntry. A name that is
  // present but unknown fails, so a state is not silently replaced by that default.
  if (const std::optional<QString> local = optionalTextOf(o, "localState")) {
    const std::optional<OfflineLocalState> localState = offlineLocalStateFromName(*local);
    if (!localState) fail(QStringLiteral("unknown localState %1").arg(*local));
    e.localState = *localState;
  }
  e.baseChecksum = optionalTextOf(o, "baseChecksum");
  e.baseMtimeMs = optionalIntegerOf(o, "baseMtimeMs");
  e.baseStampedAtMs = optionalIntegerOf(o, "baseStampedAtMs");
  e.baseSizeBytes = optionalIntegerOf(o, "baseSizeBytes");
  e.baseVersion = optionalIntegerOf(o, "baseVersion");
  e.uploadIdempotencyKey = optionalTextOf(o, "uploadIdempotencyKey");
  e.conflictCopyName = optionalTextOf(o, "conflictCopyName");
  return e;
}

// QJsonObject sorts its keys, which would lose the record order, so the maps are split here into
// members whose values are still raw text.
QList<json_read::OrderedMember> membersOf(const QByteArray& text) {
  return strictly([&] { return json_read::orderedMembers(text); });
}

}  // namespace

QByteArray encodeOfflineIndex(const OfflineIndex& index) {
  OrderedJson pins = OrderedJson::object();
  // The map key is taken from the record itself, so it agrees with the targetId inside the object.
  for (const OfflinePin& pin : index.pins.values()) pins.insert(pin.targetId, pinJson(pin));
  OrderedJson entries = OrderedJson::object();
  for (const OfflineEntry& entry : index.entries.values()) entries.insert(entry.fileId, entryJson(entry));
  OrderedJson document = OrderedJson::object();
  document.insert(key("pins"), std::move(pins));
  document.insert(key("entries"), std::move(entries));
  return document.toText();
}

// Lets a caller read rows one at a time without building an index; summarisePendingSyncIn counts
// edits this way.
OfflineEntry decodeOfflineEntry(const QByteArray& objectText) {
  return entryFrom(objectOf(objectText, QStringLiteral("an entry")));
}

// A document with neither map gives an empty index. The result is built locally, so a throw
// halfway through leaves the caller with no partial index.
OfflineIndex decodeOfflineIndex(const QByteArray& text) {
  OfflineIndex index;
  for (const json_read::OrderedMember& part : membersOf(text)) {
    const bool isPins = part.key == QLatin1String("pins");
    // Other top-level keys are skipped without looking at their values.
    if (!isPins && part.key != QLatin1String("entries")) continue;
    // A null map reads as an absent one.
    if (part.text == "null") continue;
    if (!part.isObject()) fail(QStringLiteral("%1 is not an object").arg(part.key));
    // A repeated top-level key replaces the earlier map, as an object reader would.
    if (isPins) {
      index.pins.clear();
      for (const json_read::OrderedMember& member : membersOf(part.text)) {
        // The member's own key is ignored and the record is filed under its targetId. Two members
        // with the same targetId end as one pin: the later value in the earlier one's place.
        OfflinePin pin = pinFrom(objectOf(member.text, QStringLiteral("a pin")));
        // Copied before the move: put() takes the key by reference, and a reference into the moved
        // pin could be emptied before the lookup.
        const QString id = pin.targetId;
        index.pins.put(id, std::move(pin));
      }
    } else {
      index.entries.clear();
      for (const json_read::OrderedMember& member : membersOf(part.text)) {
        OfflineEntry entry = entryFrom(objectOf(member.text, QStringLiteral("an entry")));
        // The same rule as for pins: the id is copied first, and fileId, not the member's key,
        // decides where the entry is filed.
        const QString id = entry.fileId;
        index.entries.put(id, std::move(entry));
      }
    }
  }
  return index;
}

}  // namespace lk
