/*
 * Converts sync pairs, baselines and throttle limits to JSON text and back. The encoders fill an
 * OrderedJson in the order the members should be written. The decoders go through the small
 * helpers at the top, which throw JsonFormatError, so a bad record ends the whole read instead of
 * giving a half-filled one. Pairs are read member by member to keep their order, while a baseline
 * is a hash and is read from a QJsonObject.
 */
#include "features/sync/sync_models.h"

#include <QJsonValue>

#include <algorithm>
#include <array>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"

namespace lk::sync_json {

namespace {

// One table serves both directions, so what stateName() writes, stateNamed() can read. A new state
// needs a row here and a larger array size; without the row it would be written as "idle" and its
// real value lost.
constexpr std::array<std::pair<SyncPairState, const char*>, 5> kStates{{
    {SyncPairState::idle, "idle"},
    {SyncPairState::syncing, "syncing"},
    {SyncPairState::paused, "paused"},
    {SyncPairState::conflict, "conflict"},
    {SyncPairState::error, "error"},
}};

// Throws when text() finds no value, so callers need no check of their own. An empty string is not
// refused here.
QString requiredText(const QJsonObject& object, const QString& key) {
  std::optional<QString> value = json_read::text(object, key);
  if (!value) throw JsonFormatError(QStringLiteral("missing text \"%1\"").arg(key));
  return *value;
}

CardTime parseTime(const QString& text, const QString& key) {
  std::optional<CardTime> time = CardTime::tryParseKeepingZone(text);
  if (!time) throw JsonFormatError(QStringLiteral("\"%1\" is not a date-time").arg(key));
  return *time;
}

// Optional covers the presence and not the format: no value gives none, but a text that is no
// date-time still throws in parseTime().
std::optional<CardTime> optionalTime(const QJsonObject& object, const QString& key) {
  std::optional<QString> text = json_read::text(object, key);
  if (!text) return std::nullopt;
  return parseTime(*text, key);
}

// The result has 64 bits because file sizes pass through here: 3 GiB is 3221225472 bytes, more
// than a 32-bit int holds.
qint64 requiredInteger(const QJsonObject& object, const QString& key) {
  std::optional<qint64> value = json_read::truncatedInteger(object, key);
  if (!value) throw JsonFormatError(QStringLiteral("missing number \"%1\"").arg(key));
  return *value;
}

// The key is written even when there is no value, so each record has the same set of keys.
OrderedJson textOrNull(const std::optional<QString>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

// Valid JSON may also be an array or a bare number, and toObject() would turn that into an empty
// object. The check makes it an error instead.
QJsonObject objectOf(const QByteArray& text) {
  const QJsonValue value = json_read::parse(text);
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("not an object"));
  return value.toObject();
}

}  // namespace

QString stateName(SyncPairState state) {
  for (const auto& [member, name] : kStates)
    if (member == state) return QString::fromLatin1(name);
  // Reached just for a value that has no row in kStates.
  return QStringLiteral("idle");
}

std::optional<SyncPairState> stateNamed(const QString& name) {
  for (const auto& [member, text] : kStates)
    if (name == QLatin1String(text)) return member;
  return std::nullopt;
}

SyncPair pairFromJson(const QJsonObject& object) {
  SyncPair pair;
  pair.id = requiredText(object, QStringLiteral("id"));
  pair.nasDeviceId = requiredText(object, QStringLiteral("nasDeviceId"));
  pair.syncFolderId = requiredText(object, QStringLiteral("syncFolderId"));
  pair.nasFolderId = requiredText(object, QStringLiteral("nasFolderId"));
  pair.localRoot = requiredText(object, QStringLiteral("localRoot"));
  const QString state = requiredText(object, QStringLiteral("state"));
  std::optional<SyncPairState> member = stateNamed(state);
  // A guess such as idle could restart a pair that was paused, so an unknown name is refused.
  // Through decodePairs() this fails the whole list.
  if (!member) throw JsonFormatError(QStringLiteral("unknown state \"%1\"").arg(state));
  pair.state = *member;
  pair.lastPassAt = optionalTime(object, QStringLiteral("lastPassAt"));
  pair.error = json_read::text(object, QStringLiteral("error"));
  pair.note = json_read::text(object, QStringLiteral("note"));
  // From here on a missing member gets a default (0, false or an empty text), so a record without
  // these still loads, unlike one without an id or a root.
  pair.conflictCount = json_read::truncatedInteger(object, QStringLiteral("conflictCount")).value_or(0);
  pair.terminal = json_read::flag(object, QStringLiteral("terminal")).value_or(false);
  pair.lastRestoreEpoch = json_read::text(object, QStringLiteral("lastRestoreEpoch")).value_or(QString());
  return pair;
}

QByteArray encodePairs(const QList<SyncPair>& pairs) {
  OrderedJson members = OrderedJson::object();
  for (const SyncPair& pair : pairs) {
    OrderedJson one = OrderedJson::object();
    one.insert(QStringLiteral("id"), pair.id);
    one.insert(QStringLiteral("nasDeviceId"), pair.nasDeviceId);
    one.insert(QStringLiteral("syncFolderId"), pair.syncFolderId);
    one.insert(QStringLiteral("nasFolderId"), pair.nasFolderId);
    one.insert(QStringLiteral("localRoot"), pair.localRoot);
    one.insert(QStringLiteral("state"), stateName(pair.state));
    one.insert(QStringLiteral("lastPassAt"), pair.lastPassAt ? OrderedJson(pair.lastPassAt->toText()) : OrderedJson());
    one.insert(QStringLiteral("error"), textOrNull(pair.error));
    one.insert(QStringLiteral("note"), textOrNull(pair.note));
    one.insert(QStringLiteral("conflictCount"), pair.conflictCount);
    one.insert(QStringLiteral("terminal"), pair.terminal);
    one.insert(QStringLiteral("lastRestoreEpoch"), pair.lastRestoreEpoch);
    // The id is both the key and a member of the record. decodePairs() goes by the member.
    members.insert(pair.id, std::move(one));
  }
  OrderedJson root = OrderedJson::object();
  root.insert(QStringLiteral("pairs"), std::move(members));
  return root.toText();
}

QList<SyncPair> decodePairs(const QByteArray& text) {
  // A QJsonObject sorts its keys and would lose the order of the pairs, so the members are taken
  // as a list, each with its own piece of text to parse.
  const QList<json_read::OrderedMember> top = json_read::orderedMembers(text);
  const json_read::OrderedMember* pairsMember = nullptr;
  // The loop runs on after a match, so the last "pairs" member in the list is the one used.
  for (const json_read::OrderedMember& member : top)
    if (member.key == QLatin1String("pairs")) pairsMember = &member;
  QList<SyncPair> pairs;
  if (!pairsMember) return pairs;
  if (!pairsMember->isObject()) throw JsonFormatError(QStringLiteral("\"pairs\" is not an object"));
  for (const json_read::OrderedMember& member : json_read::orderedMembers(pairsMember->text)) {
    // The id comes from inside the record, not from its key. Records with the ids a, b, a give two
    // pairs: the second a in first place, then b.
    SyncPair pair = pairFromJson(objectOf(member.text));
    // A repeated id replaces the earlier pair in its place.
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](const SyncPair& p) { return p.id == pair.id; });
    if (same != pairs.end())
      *same = std::move(pair);
    else
      pairs.append(std::move(pair));
  }
  return pairs;
}

LocalIndexEntry entryFromJson(const QJsonObject& object) {
  LocalIndexEntry entry;
  entry.path = requiredText(object, QStringLiteral("path"));
  entry.version = requiredInteger(object, QStringLiteral("version"));
  entry.checksum = requiredText(object, QStringLiteral("checksum"));
  entry.size = requiredInteger(object, QStringLiteral("size"));
  entry.mtime = parseTime(requiredText(object, QStringLiteral("mtime")), QStringLiteral("mtime"));
  entry.deleted = json_read::flag(object, QStringLiteral("deleted")).value_or(false);
  entry.nasMtime = optionalTime(object, QStringLiteral("nasMtime"));
  return entry;
}

QByteArray encodeBaseline(const Baseline& baseline) {
  // A QHash has no fixed key order and may differ from run to run. Sorting gives equal baselines
  // the same text.
  QList<QString> paths = baseline.keys();
  std::sort(paths.begin(), paths.end());
  OrderedJson root = OrderedJson::object();
  for (const QString& path : paths) {
    const LocalIndexEntry& entry = baseline[path];
    OrderedJson one = OrderedJson::object();
    one.insert(QStringLiteral("path"), entry.path);
    one.insert(QStringLiteral("version"), entry.version);
    one.insert(QStringLiteral("checksum"), entry.checksum);
    one.insert(QStringLiteral("size"), entry.size);
    one.insert(QStringLiteral("mtime"), entry.mtime.toText());
    one.insert(QStringLiteral("deleted"), entry.deleted);
    one.insert(QStringLiteral("nasMtime"), entry.nasMtime ? OrderedJson(entry.nasMtime->toText()) : OrderedJson());
    root.insert(path, std::move(one));
  }
  return root.toText();
}

Baseline decodeBaseline(const QByteArray& text) {
  const QJsonObject root = objectOf(text);
  Baseline baseline;
  baseline.reserve(root.size());
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it.value().isObject()) throw JsonFormatError(QStringLiteral("entry \"%1\" is not an object").arg(it.key()));
    LocalIndexEntry entry = entryFromJson(it.value().toObject());
    // The entry is filed under its own path and not under the JSON key, which keeps the rule of
    // IndexMap; of two entries with one path, the later stays. The copy keeps the key from
    // referring into an entry that is being moved.
    const QString path = entry.path;
    baseline.insert(path, std::move(entry));
  }
  return baseline;
}

QString encodeThrottle(const SyncThrottle& throttle) {
  OrderedJson root = OrderedJson::object();
  root.insert(QStringLiteral("uploadKBps"), throttle.uploadKBps);
  root.insert(QStringLiteral("downloadKBps"), throttle.downloadKBps);
  return QString::fromUtf8(root.toText());
}

SyncThrottle decodeThrottle(const QString& text) {
  const QJsonObject root = objectOf(text.toUtf8());
  SyncThrottle throttle;
  // A missing key yields an undefined value and so 0, which lifts the limit and does not stop the
  // traffic.
  throttle.uploadKBps = json_read::asTruncatedInteger(root.value(QStringLiteral("uploadKBps"))).value_or(0);
  throttle.downloadKBps = json_read::asTruncatedInteger(root.value(QStringLiteral("downloadKBps"))).value_or(0);
  return throttle;
}

}  // namespace lk::sync_json
