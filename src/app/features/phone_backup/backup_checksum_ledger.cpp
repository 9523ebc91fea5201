/*
 * Answers from a map in memory and mirrors that map to one JSON file. Reads and changes first wait
 * for a single shared load; a change then goes into the map, is counted, and starts a write of the
 * whole map once enough have gathered. Writes and the deletion in clear() take turns through
 * writing_ and writeDone_. The generation number ties a finished write to the map it was taken
 * from.
 */
#include "features/phone_backup/backup_checksum_ledger.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>

#include <algorithm>

#include "core/nas_plane/card_time.h"
#include "core/utils/bounded_read.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace {

QString timeText(const QDateTime& time) {
  const CardTime held = time.timeSpec() == Qt::LocalTime ? CardTime::local(time) : CardTime(time);
  return held.toText();
}

// Decimal digits only: a sign, a space or a fraction is no size.
std::optional<qint64> sizeOf(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  for (const QChar c : text)
    if (c < u'0' || c > u'9') return std::nullopt;
  // Digits alone can still be too large: "9223372036854775808" is one above the largest qint64 and
  // gives none.
  bool ok = false;
  const qint64 size = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return size;
}

bool writeFile(const QString& folder, const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(folder)) return false;
  // In place, not through a temporary file: a torn ledger reads as empty, and its
  // entries are computed again.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as a failure, which makes the caller keep its changes as pending.
  if (file.write(bytes) != bytes.size()) return false;
  return file.flush();
}

}  // namespace

QCoro::Task<std::optional<qint64>> sizeOr(BackupChecksumLedger& ledger, QString base, BackupPartKind kind,
                                          QDateTime time, PartSizeCompute compute) {
  const std::optional<qint64> stored = co_await ledger.getSize(base, kind, time);
  // Tests whether there is a size, not its value, so a stored size of 0 is not computed again.
  if (stored) co_return stored;
  const std::optional<qint64> computed = co_await compute();
  if (!computed) co_return std::nullopt;
  co_await ledger.putSize(base, kind, time, *computed);
  co_return computed;
}

namespace ledger_file {

QString key(const QString& base, BackupPartKind kind, const QDateTime& time) {
  return base + u':' + backupPartKindName(kind) + u':' + timeText(time);
}

// The prefix lets a part's size and checksum share one map without one replacing the other.
QString sizeKey(const QString& base, BackupPartKind kind, const QDateTime& time) {
  return QStringLiteral("size:") + key(base, kind, time);
}

std::optional<Entries> parse(const QByteArray& text) {
  QList<json_read::OrderedMember> members;
  try {
    members = json_read::orderedMembers(text);
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
  Entries entries;
  QHash<QString, qsizetype> index;
  for (const json_read::OrderedMember& member : members) {
    // The member's text is still raw JSON here, so a number, null or nested object is turned away
    // by its first character. One such member makes the whole file unusable.
    if (!member.text.startsWith('"')) return std::nullopt;
    std::optional<QString> value;
    try {
      value = json_read::asText(json_read::parse(member.text));
    } catch (const JsonFormatError&) {
      return std::nullopt;
    }
    if (!value) return std::nullopt;
    auto at = index.constFind(member.key);
    if (at != index.cend()) {
      // For {"a":"1","b":"2","a":"3"} the result is a=3, then b=2.
      entries[*at].second = std::move(*value);
      continue;
    }
    // The size before the append is the position the new entry will get, so these two steps must
    // keep their order.
    index.insert(member.key, entries.size());
    entries.append({member.key, std::move(*value)});
  }
  return entries;
}

QByteArray encode(const Entries& entries) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, value] : entries) object.insert(key, OrderedJson(value));
  return object.toText();
}

}  // namespace ledger_file

std::optional<QString> FileBackupChecksumLedger::Map::value(const QString& key) const {
  // The index holds each key's position in entries. Entries are never removed one by one, so a
  // stored position stays right.
  auto at = index.constFind(key);
  if (at == index.cend()) return std::nullopt;
  return entries.at(*at).second;
}

// A known key keeps its place and only gets a new value, so the file's order does not change when
// a checksum is replaced.
void FileBackupChecksumLedger::Map::set(const QString& key, QString value) {
  auto at = index.constFind(key);
  if (at != index.cend()) {
    entries[*at].second = std::move(value);
    return;
  }
  index.insert(key, entries.size());
  entries.append({key, std::move(value)});
}

FileBackupChecksumLedger::FileBackupChecksumLedger(std::function<QString()> folder) : folder_(std::move(folder)) {}

FileBackupChecksumLedger::~FileBackupChecksumLedger() {
  // Our own coroutines waiting for the load or a write unwind now, not never.
  for (const std::shared_ptr<Pending<>>& waited : {loading_, writeDone_}) {
    // Empty when no load or write was ever started, done when the last one has ended; neither has
    // anyone left to wake.
    if (!waited || waited->done()) continue;
    waited->fail(std::make_exception_ptr(OwnerGone{}));
    waited->resumeNow();
  }
}

QString FileBackupChecksumLedger::filePath() const { return QDir(folder_()).filePath(QString::fromLatin1(kFileName)); }

QCoro::Task<std::optional<QString>> FileBackupChecksumLedger::get(QString base, BackupPartKind kind, QDateTime time) {
  co_await ensureLoaded();
  // After the wait the map exists: a load fills it even when the file cannot be read, and clear()
  // makes an empty one.
  co_return map_->value(ledger_file::key(base, kind, time));
}

QCoro::Task<void> FileBackupChecksumLedger::put(QString base, BackupPartKind kind, QDateTime time, QString checksum) {
  co_await change(ledger_file::key(base, kind, time), std::move(checksum));
}

QCoro::Task<std::optional<qint64>> FileBackupChecksumLedger::getSize(QString base, BackupPartKind kind,
                                                                     QDateTime time) {
  co_await ensureLoaded();
  const std::optional<QString> text = map_->value(ledger_file::sizeKey(base, kind, time));
  if (!text) co_return std::nullopt;
  co_return sizeOf(*text);
}

QCoro::Task<void> FileBackupChecksumLedger::putSize(QString base, BackupPartKind kind, QDateTime time, qint64 size) {
  co_await change(ledger_file::sizeKey(base, kind, time), QString::number(size));
}

// With a limit of 1, a flush without pending changes leaves the disk alone.
QCoro::Task<void> FileBackupChecksumLedger::flush() { co_await writePending(1); }

QCoro::Task<void> FileBackupChecksumLedger::clear() {
  // An empty map, not an absent one: later calls then find it loaded and do not read the file that
  // is about to be deleted.
  map_ = Map();
  pending_ = 0;
  // Raised before the wait. Suppose a write of 25 changes is running and 3 new ones follow this
  // clear: without the new number, the end of that write would lower the count from 3 to 0.
  ++generation_;
  co_await writesSettled();
  // The deletion is one of the disk steps: a write asked for after it goes after it.
  writing_ = true;
  auto done = Pending<>::create();
  writeDone_ = done;
  const QString path = filePath();
  QCoro::Task<bool> removal = offThread([path] { return QFile::remove(path); });
  co_await scope_(std::move(removal));  // a failed deletion is ignored
  // Lowered before the waiters are woken, or they would find the flag still up and wait again.
  writing_ = false;
  done->set();
}

QCoro::Task<void> FileBackupChecksumLedger::ensureLoaded() {
  if (map_) co_return;
  // The first caller starts the load and the others wait for the same Pending, so several lookups
  // at once read the file once.
  if (!loading_) {
    loading_ = Pending<>::create();
    scope_.start(loadFile(loading_));
  }
  std::shared_ptr<Pending<>> loading = loading_;
  co_await scope_(*loading);
}

QCoro::Task<void> FileBackupChecksumLedger::loadFile(std::shared_ptr<Pending<>> done) {
  // Taken before the work moves to the other thread; the worker uses only its copy and no member
  // of the ledger.
  const QString path = filePath();
  QCoro::Task<Map> reading = offThread([path] {
    Map map;
    QFile file(path);
    // A missing, unopenable or oversized file gives an empty map, just like one that does not
    // parse.
    if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return map;
    // Bounded once more, because the file may have grown since its size was asked.
    const std::optional<QByteArray> text = readAtMost(file, kMaxFileBytes);
    if (!text) return map;
    std::optional<ledger_file::Entries> entries = ledger_file::parse(*text);
    if (!entries) return map;
    map.entries = std::move(*entries);
    map.index.reserve(map.entries.size());
    for (qsizetype i = 0; i < map.entries.size(); ++i) map.index.insert(map.entries.at(i).first, i);
    return map;
  });
  Map loaded = co_await scope_(std::move(reading));
  // A clear meanwhile made the map already; the file it deleted is not read back.
  if (!map_) map_ = std::move(loaded);
  done->set();
}

QCoro::Task<void> FileBackupChecksumLedger::change(QString key, QString value) {
  co_await ensureLoaded();
  map_->set(key, std::move(value));
  ++pending_;
  // Changes 1 to 24 return without touching the disk, and the 25th waits for the write.
  if (pending_ >= kWriteEvery) co_await writePending(kWriteEvery);
}

QCoro::Task<void> FileBackupChecksumLedger::writesSettled() {
  // Checked again after each wait, because another waiter may have woken first and begun the next
  // write.
  while (writing_) {
    std::shared_ptr<Pending<>> done = writeDone_;
    co_await scope_(*done);
  }
}

QCoro::Task<void> FileBackupChecksumLedger::writePending(qint64 atLeast) {
  co_await writesSettled();
  // A write that ran meanwhile may have taken these changes along.
  if (!map_ || pending_ < atLeast) co_return;
  // Nothing is awaited between the check above and this flag, so a second caller cannot start a
  // write of its own in between.
  writing_ = true;
  auto done = Pending<>::create();
  writeDone_ = done;
  // Remembers how many changes this write carries. If 25 are covered and 2 more arrive while it
  // runs, 27 - 25 leaves 2 pending.
  const qint64 covered = pending_;
  const quint64 generation = generation_;
  // The worker encodes a copy, so the map may go on changing during the write.
  const ledger_file::Entries entries = map_->entries;
  const QString folder = folder_();
  const QString path = filePath();
  QCoro::Task<bool> writing =
      offThread([folder, path, entries] { return writeFile(folder, path, ledger_file::encode(entries)); });
  const bool written = co_await scope_(std::move(writing));
  writing_ = false;
  // A failure keeps the count, so the next change writes again; changes made while
  // the file was written stay counted.
  if (written && generation == generation_) pending_ = std::max<qint64>(0, pending_ - covered);
  // Set after a failed write too, so those waiting for their turn go on.
  done->set();
}

}  // namespace lk
