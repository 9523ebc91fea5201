#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"
#include "core/tray/sync_pairs.h"

namespace lk {

// One file of a local index, of a NAS index or of a baseline.
struct LocalIndexEntry {
  QString path;        // relative to the pair's root, "/" between segments, no leading "/"
  qint64 version = 0;  // the NAS's version number; 0 when unknown
  QString checksum;    // lower-case hex SHA-256; empty when unknown
  qint64 size = 0;
  CardTime mtime;
  bool deleted = false;              // the NAS reports the path as deleted
  std::optional<CardTime> nasMtime;  // a pulled entry: the NAS's time of that version

  bool operator==(const LocalIndexEntry&) const = default;
};

// Relative path to its entry (keyed by the entry's path).
using IndexMap = QHash<QString, LocalIndexEntry>;
// The state of every file when both sides last agreed.
using Baseline = IndexMap;

// The two bandwidth limits of folder sync: 0 is unlimited, n is n × 1024 bytes/s.
struct SyncThrottle {
  qint64 uploadKBps = 0;
  qint64 downloadKBps = 0;
  bool operator==(const SyncThrottle&) const = default;
};

namespace sync_json {

// The member name of a state, and back (none for a name that is no member).
QString stateName(SyncPairState state);
std::optional<SyncPairState> stateNamed(const QString& name);

// sync_pairs.json: {"pairs": {id: pair, ...}} in the pairs' order. Reading is strict
// (JsonFormatError for anything the format does not allow); no "pairs" key is no pairs.
QByteArray encodePairs(const QList<SyncPair>& pairs);
QList<SyncPair> decodePairs(const QByteArray& text);
SyncPair pairFromJson(const QJsonObject& object);

// A baseline file: {path: entry, ...}, written in path order. Strict as above.
QByteArray encodeBaseline(const Baseline& baseline);
Baseline decodeBaseline(const QByteArray& text);
LocalIndexEntry entryFromJson(const QJsonObject& object);

// The sync_throttle value; a missing or non-numeric member reads 0. Text that is not
// a JSON object throws JsonFormatError.
QString encodeThrottle(const SyncThrottle& throttle);
SyncThrottle decodeThrottle(const QString& text);

}  // namespace sync_json

}  // namespace lk
