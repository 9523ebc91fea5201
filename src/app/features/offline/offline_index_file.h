#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <stdexcept>

#include "features/offline/offline_models.h"

namespace lk {

// The index document did not read: not JSON, a wrong type, a missing required key,
// a time that is not ISO 8601, or a state that is not a member name.
class OfflineIndexFormatError : public std::runtime_error {
public:
  explicit OfflineIndexFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Records by key in insertion order; replacing a key keeps its place.
template <typename T>
class OrderedRecords {
public:
  const QList<T>& values() const { return values_; }
  qsizetype size() const { return values_.size(); }
  const T* find(const QString& key) const {
    const auto at = index_.constFind(key);
    return at == index_.cend() ? nullptr : &values_[*at];
  }
  void put(const QString& key, T value) {
    const auto at = index_.constFind(key);
    if (at != index_.cend()) {
      values_[*at] = std::move(value);
      return;
    }
    index_.insert(key, values_.size());
    values_.append(std::move(value));
  }
  bool remove(const QString& key) {
    const auto at = index_.constFind(key);
    if (at == index_.cend()) return false;
    const qsizetype position = *at;
    values_.removeAt(position);
    index_.erase(at);
    for (auto it = index_.begin(); it != index_.end(); ++it)
      if (*it > position) --*it;
    return true;
  }
  void clear() {
    values_.clear();
    index_.clear();
  }

private:
  QList<T> values_;
  QHash<QString, qsizetype> index_;
};

struct OfflineIndex {
  OrderedRecords<OfflinePin> pins;       // by targetId
  OrderedRecords<OfflineEntry> entries;  // by fileId
};

// The text of offline_index.json: {"pins": {...}, "entries": {...}}, every entry
// with its 19 keys in their fixed order and null for an empty optional value.
QByteArray encodeOfflineIndex(const OfflineIndex& index);
// Reads it back in document order; throws OfflineIndexFormatError.
OfflineIndex decodeOfflineIndex(const QByteArray& text);
// One row of "entries" read alone (its JSON object text); throws OfflineIndexFormatError.
OfflineEntry decodeOfflineEntry(const QByteArray& objectText);

}  // namespace lk
