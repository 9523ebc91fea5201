/*
 * Pairs a list ordered by use with a hash of iterators into it, so lookup, promotion and removal
 * need no scan; bytes_ must change along with both.
 */
#include "features/media/map/tile_cache.h"

namespace lk {

const QImage* TileCache::find(const TileId& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Relinks the node without copying the image, so the iterator kept in index_ stays valid.
  order_.splice(order_.begin(), order_, it.value());
  return &order_.front().second;
}

void TileCache::insert(const TileId& key, QImage image) {
  if (const auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it.value()->second.sizeInBytes();
    order_.erase(it.value());
    index_.erase(it);
  }
  const qint64 size = image.sizeInBytes();
  // Any old entry is already gone here, so an oversized replacement leaves the key absent.
  if (size > maxBytes_) return;
  order_.emplace_front(key, std::move(image));
  index_.insert(key, order_.begin());
  bytes_ += size;
  evict();
}

void TileCache::evict() {
  while (bytes_ > maxBytes_ && !order_.empty()) {
    bytes_ -= order_.back().second.sizeInBytes();
    index_.remove(order_.back().first);
    order_.pop_back();
  }
}

}  // namespace lk
