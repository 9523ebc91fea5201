#include "features/media/map/tile_cache.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

QImage tileImage(int side = 16) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

TEST(TileCache, DropsTheLeastRecentlyUsedWhenOverTheBound) {
  const qint64 one = tileImage().sizeInBytes();
  TileCache cache(3 * one);
  cache.insert({1, 0, 0}, tileImage());
  cache.insert({1, 1, 0}, tileImage());
  cache.insert({1, 0, 1}, tileImage());
  ASSERT_NE(cache.find({1, 0, 0}), nullptr);  // now the most recent
  cache.insert({1, 1, 1}, tileImage());
  EXPECT_TRUE(cache.contains({1, 0, 0}));
  EXPECT_FALSE(cache.contains({1, 1, 0}));
  EXPECT_TRUE(cache.contains({1, 0, 1}));
  EXPECT_TRUE(cache.contains({1, 1, 1}));
  EXPECT_EQ(cache.bytes(), 3 * one);
  EXPECT_EQ(cache.count(), 3);
}

TEST(TileCache, BoundIsInBytesNotEntries) {
  const qint64 small = tileImage(16).sizeInBytes();
  TileCache cache(small * 4 + 1);
  cache.insert({2, 0, 0}, tileImage(16));
  cache.insert({2, 1, 0}, tileImage(16));
  cache.insert({2, 2, 0}, tileImage(32));  // four small ones' worth: both small go
  EXPECT_EQ(cache.count(), 1);
  EXPECT_TRUE(cache.contains({2, 2, 0}));
  // Replacing an entry counts its bytes once.
  cache.insert({2, 2, 0}, tileImage(16));
  EXPECT_EQ(cache.bytes(), small);
  // Larger than the bound: not kept, nothing else lost.
  cache.insert({2, 3, 0}, tileImage(64));
  EXPECT_FALSE(cache.contains({2, 3, 0}));
  EXPECT_TRUE(cache.contains({2, 2, 0}));
}

}  // namespace
}  // namespace lk
