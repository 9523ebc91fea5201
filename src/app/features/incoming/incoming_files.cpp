/*
 * Turns what the host hands over into a queue of distinct addresses with two counts beside it.
 * receiveIncoming sorts a loosely typed argument into plain strings, parsed maps and unreadable
 * entries, and passes the result on as one batch. IncomingFiles stores the counts, appends the new
 * addresses and emits pendingChanged; a listener then reads the list and collects the counts with
 * takeBatch. The name helpers work on the last path piece alone.
 */
#include "features/incoming/incoming_files.h"

#include <QSet>

#include "core/utils/detached.h"
#include "features/open/open_target.h"

namespace lk {

namespace incoming {

namespace {

// Directional marks, embeddings, overrides and isolates: they are invisible but can reorder the
// text around them, so a name could show a false extension.
bool isBidiControl(char16_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool isControl(char16_t c) { return c <= 0x1F || c == 0x7F; }

}  // namespace

QString baseOf(const QString& text) {
  // lastIndexOf gives -1 for a missing separator, so the larger index is the last separator of
  // either kind: in "C:\x\y.png" that is 4, which leaves "y.png".
  const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  return cut < 0 ? text : text.mid(cut + 1);
}

QString displayNameOf(const QString& text) {
  QString out;
  for (const QChar c : baseOf(text))
    if (!isBidiControl(c.unicode()) && !isControl(c.unicode())) out += c;
  return out;
}

QString extOf(const QString& text) {
  const QString base = baseOf(text);
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? base.mid(dot + 1).toLower() : QString();
}

std::optional<QString> mimeOf(const QString& text) {
  const QString ext = extOf(text);
  // The comparison is exact and extOf has lowered the case, so a row can match only if its
  // extension is in lower case.
  for (const OpenTypeRow& row : builtInOpenTypes())
    if (row.extension == ext) return row.type.mime;
  return std::nullopt;
}

bool hasControlCharacter(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); });
}

}  // namespace incoming

namespace {

// Only a real integer counts; text, reals and booleans do not.
bool isInteger(const QVariant& value) {
  // The stored type decides, because toLongLong() would also convert the text "3", 2.7 or true.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

int positiveCount(const QVariant& value) {
  if (!isInteger(value)) return 0;
  const qlonglong n = value.toLongLong();
  // Limited before the narrowing to int: -3 gives 0, 2 stays 2 and 5000000 becomes 1000000.
  return n >= 1 ? static_cast<int>(std::min<qlonglong>(n, 1'000'000)) : 0;
}

bool isList(const QVariant& value) {
  return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isMap(const QVariant& value) {
  return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

}  // namespace

std::optional<IncomingItem> IncomingItem::parse(const QVariant& entry) {
  if (!isMap(entry)) return std::nullopt;
  const QVariantMap map = entry.toMap();
  const QVariant path = map.value(QStringLiteral("path"));
  // A missing key yields an invalid QVariant, so an absent path and one of another type both end
  // here. An empty string passes and is dropped later, as it is not an absolute path.
  if (path.typeId() != QMetaType::QString) return std::nullopt;
  IncomingItem item;
  item.path = path.toString();
  const QVariant name = map.value(QStringLiteral("name"));
  if (name.typeId() == QMetaType::QString) item.displayName = incoming::displayNameOf(name.toString());
  const QVariant size = map.value(QStringLiteral("size"));
  if (isInteger(size)) item.size = size.toLongLong();
  const QVariant mime = map.value(QStringLiteral("mime"));
  if (mime.typeId() == QMetaType::QString) item.mime = mime.toString().toLower();
  return item;
}

void IncomingFiles::addBatch(const QStringList& addresses, int unreadable, int tooLarge) {
  // The counts go in before add(), since add() emits pendingChanged and a directly connected
  // listener may take them during that call.
  counts_.tooLarge += tooLarge;
  counts_.unreadable += unreadable;
  if (add(addresses)) return;
  if (unreadable == 0 && tooLarge == 0) return;
  pending_ = QStringList(pending_);  // an equal copy: the listeners report the counts
  emit pendingChanged();
}

bool IncomingFiles::add(const QStringList& addresses) {
  QStringList next = pending_;
  // Starting from the pending list lets one set catch repeats within the batch and addresses
  // queued earlier: with a pending, the batch b, a, c, b leaves a, b, c.
  QSet<QString> seen(pending_.cbegin(), pending_.cend());
  for (const QString& address : addresses) {
    if (seen.contains(address)) continue;
    seen.insert(address);
    next.append(address);
  }
  if (next.size() == pending_.size()) return false;
  pending_ = std::move(next);
  emit pendingChanged();
  return true;
}

// Reads and resets in one step, so that one report of a count does not reach two runs.
IncomingFiles::Counts IncomingFiles::takeBatch() { return std::exchange(counts_, Counts{}); }

void IncomingFiles::clear() {
  if (pending_.isEmpty()) return;
  pending_.clear();
  emit pendingChanged();
}

void receiveIncoming(const QVariant& argument, IncomingFiles& files, const IncomingRelease& release) {
  QVariantList entries;
  int failed = 0;
  int tooLarge = 0;
  if (isList(argument)) {
    entries = argument.toList();
  } else if (isMap(argument)) {
    const QVariantMap map = argument.toMap();
    const QVariant filesValue = map.value(QStringLiteral("files"));
    // A null "files" counts as absent and falls back to "paths". A "files" of a wrong type does
    // not fall back: it leaves the entries empty.
    const bool hasFiles = map.contains(QStringLiteral("files")) && !filesValue.isNull();
    const QVariant list = hasFiles ? filesValue : map.value(QStringLiteral("paths"));
    if (isList(list)) entries = list.toList();
    tooLarge = positiveCount(map.value(QStringLiteral("tooLarge")));
    failed = positiveCount(map.value(QStringLiteral("failed")));
  }
  QStringList addresses;
  int unreadable = 0;
  for (const QVariant& entry : entries) {
    if (entry.typeId() == QMetaType::QString) {
      addresses.append(entry.toString());
      continue;
    }
    if (const std::optional<IncomingItem> item = IncomingItem::parse(entry)) {
      addresses.append(item->address());
      continue;
    }
    ++unreadable;
    const QVariant uri = isMap(entry) ? entry.toMap().value(QStringLiteral("uri")) : QVariant();
    // The entry will not be opened, so the host can have its access back now. An empty release
    // function is allowed and skips this.
    if (uri.typeId() == QMetaType::QString && release) runDetached(release(uri.toString()));
  }
  // What the host failed to read and what was rejected here become one count: "failed" 2 with one
  // map without a path gives 3.
  files.addBatch(addresses, failed + unreadable, tooLarge);
}

}  // namespace lk
