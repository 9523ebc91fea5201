/*
 * Turns the NAS's sync answers from JSON into typed values, derives conflicts and folder states
 * from them, and builds request bodies for changes and conflict choices. A body goes through
 * answerObject first, and the resulting object then goes to the reader for its kind of answer. For
 * an index, indexFromAnswer keeps entries as a list with a flag for a readable time; indexResultOf
 * turns that list into a path map, and conflictsOf pairs conflict copies with their originals.
 * Missing members mostly become defaults such as an empty string, 0 or false. Nothing is cached
 * between calls except the compiled conflict pattern.
 */
#include "features/sync/sync_api_models.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk::sync_api {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// The function-local static is compiled on first use and then shared; C++ makes that
// initialisation thread-safe, and matching through a const reference leaves the pattern unchanged.
const QRegularExpression& conflictInfix() {
  // Case-sensitive, not anchored; \d is ASCII only without the Unicode option.
  static const QRegularExpression pattern(QStringLiteral(R"(\.larkspen-\d{4}-\d{2}-\d{2}T\d{6}Z( \(copy \d+\))?)"));
  return pattern;
}

// The capitalised spelling, or the lower-case one when that is absent or null.
QJsonObject withSpelling(const QJsonObject& json, const char* capitalised, const char* lower) {
  QJsonValue value = json.value(key(capitalised));
  if (value.isUndefined() || value.isNull()) value = json.value(key(lower));
  QJsonObject one;
  one.insert(key(lower), value);
  return one;
}

// The member withSpelling would keep, looked up without building an object: the
// readers below take it directly when it has the expected type, and leave every
// other case (and its error) to the strict readers. An index holds 5 per file.
QJsonValue spelledValue(const QJsonObject& json, const char* capitalised, const char* lower) {
  // QLatin1String looks the member up without first allocating a QString, which key() would do on
  // each call.
  QJsonValue value = json.value(QLatin1String(capitalised));
  if (value.isUndefined() || value.isNull()) value = json.value(QLatin1String(lower));
  return value;
}
bool absent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// This reader and the two after it share one pattern: take the value directly if it fits, return
// nothing if both spellings are missing or null, and otherwise rebuild a one-member object so that
// the strict reader decides.
std::optional<QString> spelledText(const QJsonObject& json, const char* capitalised, const char* lower) {
  const QJsonValue value = spelledValue(json, capitalised, lower);
  if (value.isString()) return value.toString();
  if (absent(value)) return std::nullopt;
  return json_read::text(withSpelling(json, capitalised, lower), key(lower));
}
std::optional<qint64> spelledInteger(const QJsonObject& json, const char* capitalised, const char* lower) {
  const QJsonValue value = spelledValue(json, capitalised, lower);
  if (const std::optional<qint64> number = json_read::asTruncatedInteger(value)) return number;
  if (absent(value)) return std::nullopt;
  return json_read::truncatedInteger(withSpelling(json, capitalised, lower), key(lower));
}
std::optional<bool> spelledFlag(const QJsonObject& json, const char* capitalised, const char* lower) {
  const QJsonValue value = spelledValue(json, capitalised, lower);
  if (value.isBool()) return value.toBool();
  if (absent(value)) return std::nullopt;
  return json_read::flag(withSpelling(json, capitalised, lower), key(lower));
}

// CardTime::tryParseKeepingZone's answer, with the form NAS indexes carry
// ("2024-05-01T12:00:00Z", a fraction allowed) read without its pattern: an index
// holds a time per file. Every other text goes to it.
std::optional<CardTime> indexTime(const QString& text) {
  const qsizetype length = text.size();
  // Reads count ASCII digits into out and fails on anything else. The caller must have checked
  // that the range lies inside the text. The longest run read is four digits, so the int cannot
  // overflow.
  const auto digitsAt = [&text](qsizetype at, qsizetype count, int& out) {
    out = 0;
    for (qsizetype i = at; i < at + count; ++i) {
      const char16_t c = text[i].unicode();
      if (c < u'0' || c > u'9') return false;
      out = out * 10 + int(c - u'0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must stay first, because the fixed positions after it are indexed without a
  // check of their own. Length 20 is the form without a fraction; length 21 would be a dot with no
  // digit behind it, so it is left to the general parser.
  const bool simple = length >= 20 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':' &&
                      text[16] == u':' && text[length - 1] == u'Z' && (length == 20 || text[19] == u'.') &&
                      length != 21 && digitsAt(0, 4, year) && digitsAt(5, 2, month) && digitsAt(8, 2, day) &&
                      digitsAt(11, 2, hour) && digitsAt(14, 2, minute) && digitsAt(17, 2, second);
  if (!simple) return CardTime::tryParseKeepingZone(text);
  // Digits past the sixth are below a microsecond: cut off.
  qint64 subMicros = 0;
  int digits = 0;
  // Digits past the sixth are still checked, so a stray character anywhere in the fraction sends
  // the whole text to the general parser. For example ".1234567Z" gives 123456 here.
  for (qsizetype i = 20; i < length - 1; ++i) {
    int digit = 0;
    if (!digitsAt(i, 1, digit)) return CardTime::tryParseKeepingZone(text);
    if (digits < 6) {
      subMicros = subMicros * 10 + digit;
      ++digits;
    }
  }
  // Pads a short fraction to whole microseconds: ".5Z" leaves 5 with one digit read, and five more
  // rounds make it 500000.
  for (; digits < 6; ++digits) subMicros *= 10;
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  // The digit checks accept values such as month 13 or hour 25; this is where they are refused,
  // with no value as the result.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // Years 1 to 9999 in UTC: all within what the text form holds.
  constexpr qint64 kUnixEpochJulianDay = 2440588;
  // Whole days since 1970-01-01 plus the time of day. For "2024-05-01T12:00:00Z" the Julian day is
  // 2460432, so 19844 days and 43,200,000 ms give 1,714,564,800,000 ms. Before 1970 the day count
  // is negative and the fraction is still added forwards, which keeps the instant right.
  const qint64 ms = (date.toJulianDay() - kUnixEpochJulianDay) * 86'400'000 + qint64(time.msecsSinceStartOfDay());
  CardTime parsed = CardTime::fromMicros(ms * 1000 + subMicros);
  parsed.utc = true;
  return parsed;
}

// A missing text and one that cannot be parsed both give the fallback, so callers can't tell the
// two apart.
CardTime timeOr(const std::optional<QString>& text, const CardTime& fallback) {
  if (!text) return fallback;
  return CardTime::tryParseKeepingZone(*text).value_or(fallback);
}

}  // namespace

bool isConflictCopyName(const QString& name) { return conflictInfix().match(name).hasMatch(); }

// Cuts out the matched infix and joins what stands on either side:
// "notes.larkspen-2024-05-01T120000Z (copy 2).txt" becomes "notes.txt". A name with two infixes
// keeps the second one.
std::optional<QString> originalNameOf(const QString& name) {
  const QRegularExpressionMatch match = conflictInfix().match(name);
  if (!match.hasMatch()) return std::nullopt;
  return name.left(match.capturedStart()) + name.mid(match.capturedEnd());
}

QJsonObject answerObject(const QByteArray& body) {
  // A body of nothing but whitespace counts as empty and never reaches the parser.
  if (body.trimmed().isEmpty()) return {};
  const QJsonValue value = json_read::parse(body);
  if (value.isNull()) return {};
  if (!value.isObject()) throw JsonFormatError(QStringLiteral("the NAS answered without a JSON object"));
  return value.toObject();
}

SyncFolder folderFromJson(const QJsonObject& json) {
  SyncFolder folder;
  folder.id = json_read::text(json, key("id")).value_or(QString());
  folder.fileId = json_read::text(json, key("file_id")).value_or(QString());
  folder.enabled = json_read::flag(json, key("enabled")).value_or(false);
  // Read (so a wrong type is refused) but not kept.
  for (const char* other : {"device_id", "drive_id", "member_id", "created_at"})
    (void)json_read::text(json, key(other));
  return folder;
}

QList<SyncFolder> foldersFromAnswer(const QJsonObject& answer) {
  QList<SyncFolder> folders;
  for (const QJsonObject& one : json_read::objectList(answer, key("folders"))) folders.append(folderFromJson(one));
  return folders;
}

SyncStatus statusFromAnswer(const QJsonObject& answer, const CardTime& now) {
  SyncStatus status;
  // Without a "folder" member the reader gets an empty object, so the status carries a folder with
  // empty ids that is not enabled.
  status.folder = folderFromJson(json_read::object(answer, key("folder")).value_or(QJsonObject()));
  const std::optional<QJsonObject> run = json_read::object(answer, key("last_run"));
  if (!run) return status;
  SyncRun last;
  last.startedAt = timeOr(json_read::text(*run, key("started_at")), now);
  const std::optional<QString> finished = json_read::asText(run->value(key("finished_at")));
  // Unlike the start, an unreadable finish does not fall back to now: finishedAt stays unset.
  if (finished && !finished->isEmpty()) last.finishedAt = CardTime::tryParseKeepingZone(*finished);
  // A missing or unknown status text matches none of the branches below and leaves the SyncRun
  // default, ok. A new status from the NAS therefore reads as ok until it gets a branch here.
  const QString state = json_read::text(*run, key("status")).value_or(QString());
  if (state == QLatin1String("running"))
    last.status = SyncRunStatus::running;
  else if (state == QLatin1String("conflict"))
    last.status = SyncRunStatus::conflict;
  else if (state == QLatin1String("failed"))
    last.status = SyncRunStatus::failed;
  last.conflicts = json_read::truncatedInteger(*run, key("conflicts")).value_or(0);
  status.lastRun = last;
  return status;
}

// These two members are read in their capitalised spelling only, with no lower-case fallback as in
// the manifest and index readers.
SyncApplyResult applyResultFromAnswer(const QJsonObject& answer) {
  SyncApplyResult result;
  result.need = json_read::textList(answer, key("Need")).value_or(QStringList());
  result.applied = json_read::flag(answer, key("Applied")).value_or(false);
  return result;
}

QList<ChunkRef> manifestFromAnswer(const QJsonObject& answer) {
  QList<ChunkRef> chunks;
  for (const QJsonObject& record : json_read::objectList(answer, key("chunks"))) {
    ChunkRef chunk;
    chunk.hash = spelledText(record, "Hash", "hash").value_or(QString());
    chunk.offset = spelledInteger(record, "Offset", "offset").value_or(0);
    chunk.size = spelledInteger(record, "Size", "size").value_or(0);
    chunks.append(std::move(chunk));
  }
  return chunks;
}

// Members of "entries" are keyed by path, so the path comes from the key and not from the entry's
// own object. Without "entries" the result still carries the restore epoch.
IndexAnswer indexFromAnswer(const QJsonObject& answer) {
  IndexAnswer index;
  index.restoreEpoch = json_read::text(answer, key("restore_epoch")).value_or(QString());
  const std::optional<QJsonObject> entries = json_read::object(answer, key("entries"));
  if (!entries) return index;
  index.entries.reserve(entries->size());
  for (auto it = entries->constBegin(); it != entries->constEnd(); ++it) {
    // One malformed entry refuses the whole index, so callers never get a list that silently lacks
    // a file.
    if (!it.value().isObject())
      throw JsonFormatError(QStringLiteral("index entry \"%1\" is not an object").arg(it.key()));
    const QJsonObject json = it.value().toObject();
    IndexAnswerEntry one;
    one.entry.path = it.key();
    one.entry.version = spelledInteger(json, "Version", "version").value_or(0);
    one.entry.checksum = spelledText(json, "Checksum", "checksum").value_or(QString());
    one.entry.size = spelledInteger(json, "Size", "size").value_or(0);
    const std::optional<QString> mtime = spelledText(json, "Mtime", "mtime");
    // A missing time and an unreadable one end the same way, with hasMtime false; it is the flag,
    // not the stored epoch value, that tells conflictsOf to use now.
    const std::optional<CardTime> parsed = mtime ? indexTime(*mtime) : std::nullopt;
    one.hasMtime = parsed.has_value();
    one.entry.mtime = parsed.value_or(CardTime());
    one.entry.deleted = spelledFlag(json, "Deleted", "deleted").value_or(false);
    index.entries.append(std::move(one));
  }
  return index;
}

// The map drops hasMtime, so an entry without a readable time can't be told from one dated at the
// epoch. Use the IndexAnswer where that difference matters.
SyncIndexResult indexResultOf(const IndexAnswer& answer) {
  SyncIndexResult result;
  result.restoreEpoch = answer.restoreEpoch;
  result.entries.reserve(answer.entries.size());
  for (const IndexAnswerEntry& one : answer.entries) result.entries.insert(one.entry.path, one.entry);
  return result;
}

QList<SyncConflict> conflictsOf(const IndexAnswer& answer, const CardTime& now) {
  // The map holds pointers into answer.entries, which stay valid because that list is const and
  // outlives this call.
  QHash<QString, const IndexAnswerEntry*> byPath;
  byPath.reserve(answer.entries.size());
  for (const IndexAnswerEntry& one : answer.entries) byPath.insert(one.entry.path, &one);
  const auto timeOf = [&now](const IndexAnswerEntry& one) { return one.hasMtime ? one.entry.mtime : now; };
  QList<SyncConflict> conflicts;
  for (const IndexAnswerEntry& copy : answer.entries) {
    if (copy.entry.deleted) continue;
    // Only the file name is searched, so an infix in a directory name doesn't count. For
    // "docs/a.larkspen-2024-05-01T120000Z.txt" slash is 4, the name starts at 5, and the original
    // is "docs/" plus "a.txt". Without a slash the result is -1, so the name is the whole path and
    // the directory part is empty.
    const qsizetype slash = copy.entry.path.lastIndexOf(u'/');
    const std::optional<QString> original = originalNameOf(copy.entry.path.mid(slash + 1));
    if (!original) continue;
    const QString path = copy.entry.path.left(slash + 1) + *original;
    const IndexAnswerEntry* found = byPath.value(path);
    // A copy whose original is absent or deleted is no conflict. An original with several live
    // copies gives one conflict for each.
    if (!found || found->entry.deleted) continue;
    conflicts.append(SyncConflict{path, found->entry.checksum, found->entry.size, timeOf(*found), copy.entry.path,
                                  copy.entry.checksum, copy.entry.size, timeOf(copy)});
  }
  std::sort(conflicts.begin(), conflicts.end(), [](const SyncConflict& a, const SyncConflict& b) {
    // QString's operator< compares UTF-16 code units.
    if (a.path != b.path) return a.path < b.path;
    return a.copyPath < b.copyPath;
  });
  return conflicts;
}

QByteArray applyChangeBody(const SyncChange& change, const QList<ChunkRef>& chunks) {
  OrderedJson one = OrderedJson::object();
  one.insert(key("path"), change.path);
  one.insert(key("kind"), changeKindName(change.kind));
  // Converted to UTC first, so a time kept in another zone is sent as the same instant in UTC.
  one.insert(key("mtime"), change.mtime.toUtc().toText());
  OrderedJson manifest = OrderedJson::array();
  // A deletion sends an empty manifest array even if the caller passed chunks; the member itself
  // is always present.
  if (change.kind != ChangeKind::delete_) {
    for (const ChunkRef& chunk : chunks) {
      OrderedJson record = OrderedJson::object();
      record.insert(key("Hash"), chunk.hash);
      record.insert(key("Offset"), chunk.offset);
      record.insert(key("Size"), chunk.size);
      manifest.append(std::move(record));
    }
  }
  OrderedJson body = OrderedJson::object();
  body.insert(key("change"), std::move(one));
  body.insert(key("manifest"), std::move(manifest));
  return body.toText();
}

std::optional<QByteArray> resolveBody(const SyncConflict& conflict, SyncConflictResolution resolution,
                                      const std::optional<QString>& conflictCopyId) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("path"), conflict.path);
  switch (resolution) {
    case SyncConflictResolution::keepMine:
      body.insert(key("choice"), QStringLiteral("current"));
      // Sends the original's checksum as this index showed it, alongside the choice to keep the
      // current file.
      body.insert(key("expected_checksum"), conflict.checksum);
      return body.toText();
    case SyncConflictResolution::keepTheirs:
      body.insert(key("choice"), QStringLiteral("copy"));
      // The member is inserted with or without an id; lacking one, it gets a default-constructed
      // OrderedJson.
      body.insert(key("conflict_copy_id"), conflictCopyId ? OrderedJson(*conflictCopyId) : OrderedJson());
      return body.toText();
    case SyncConflictResolution::keepBoth:
      break;
  }
  return std::nullopt;
}

}  // namespace lk::sync_api

namespace lk {

// A folder that has never run and one whose last run was ok both show as idle. The switch has no
// default, so compilers can warn when a new SyncRunStatus is not handled.
SyncFolderState folderStateOf(const SyncStatus& status) {
  if (!status.lastRun) return SyncFolderState::idle;
  switch (status.lastRun->status) {
    case SyncRunStatus::running:
      return SyncFolderState::syncing;
    case SyncRunStatus::conflict:
      return SyncFolderState::conflict;
    case SyncRunStatus::failed:
      return SyncFolderState::failed;
    case SyncRunStatus::ok:
      break;
  }
  return SyncFolderState::idle;
}

}  // namespace lk
