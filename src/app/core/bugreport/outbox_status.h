#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/bugreport/report_sink.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"

namespace lk {

// One sink's delivery state of one report.
struct SinkEntry {
  SinkStatus status = SinkStatus::retryable;
  std::optional<QString> message;
  std::optional<QString> remoteId;
  qint64 attempts = 0;
  std::optional<QDateTime> nextAt;  // retryable: not tried again before it

  // "status", "message", "remote_id", "attempts", "next_at", in that order.
  OrderedJson toJson() const;
  // Strict: "status" one of the three names, "message" and "remote_id" optional
  // text, "attempts" an optional integer of at least 0, "next_at" optional ISO-8601
  // text. Throws JsonFormatError otherwise.
  static SinkEntry fromJson(const QByteArray& objectText);

  bool operator==(const SinkEntry&) const = default;
};

// A report's "status.json": {"sinks": {id: entry}, "enqueued_at": time, ...}. Keys it
// does not know, and the entries of sinks no longer configured, stay as they were and
// where they were when it is written back.
class OutboxStatus {
public:
  // An object whose "sinks" is an object; throws JsonFormatError otherwise. The
  // entries themselves are read when asked for.
  static OutboxStatus parse(const QByteArray& text);
  // {"sinks": {}, "enqueued_at": enqueuedAt}.
  static OutboxStatus fresh(const QDateTime& enqueuedAt);

  // "enqueued_at": none when absent or null; JsonFormatError when not a readable time.
  std::optional<QDateTime> enqueuedAt() const;
  QStringList sinkIds() const;
  // The sink's entry read strictly (SinkEntry::fromJson); none without an entry.
  std::optional<SinkEntry> entry(const QString& sinkId) const;
  // The entry's "remote_id" when it is an object holding one as text.
  std::optional<QString> remoteIdOf(const QString& sinkId) const;

  void setEntry(const QString& sinkId, const SinkEntry& entry);
  // Sets a top-level key to a JSON text, in place or at the end.
  void setMember(const QString& key, const QByteArray& jsonText);
  std::optional<QByteArray> member(const QString& key) const;

  // Compact JSON, keys in the order read (new ones at the end).
  QByteArray toJson() const;

private:
  QList<json_read::OrderedMember> members_;
  QList<json_read::OrderedMember> sinks_;
};

// Compact JSON of an object whose members are given as key and JSON text.
QByteArray orderedObjectText(const QList<json_read::OrderedMember>& members);

}  // namespace lk
