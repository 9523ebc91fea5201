#pragma once

#include <QHash>
#include <QImage>

#include <list>
#include <utility>

#include "features/media/map/map_projection.h"

namespace lk {

// Decoded tiles kept in memory, least recently used dropped first once their bytes pass
// the bound.
class TileCache {
public:
  explicit TileCache(qint64 maxBytes) : maxBytes_(maxBytes) {}

  // The tile, now the most recent; null when absent.
  const QImage* find(const TileId& key);
  bool contains(const TileId& key) const { return index_.contains(key); }
  // An image larger than the whole bound is not kept.
  void insert(const TileId& key, QImage image);

  qint64 bytes() const { return bytes_; }
  int count() const { return int(index_.size()); }

private:
  using Entry = std::pair<TileId, QImage>;
  void evict();

  qint64 maxBytes_;
  qint64 bytes_ = 0;
  std::list<Entry> order_;  // most recent first
  QHash<TileId, std::list<Entry>::iterator> index_;
};

}  // namespace lk
