#include "platform/photo_library/unavailable_photo_library.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

// No photo-library service on this desktop: access is restricted and nothing is there.
TEST(UnavailablePhotoLibrary, RefusesAccessAndHoldsNothing) {
  UnavailablePhotoLibrary library;
  EXPECT_EQ(test::runTask(library.requestAccess()), PhotoAccess::restricted);
  EXPECT_TRUE(test::runTask(library.albums(PhotoAlbumContent::imagesAndVideos)).isEmpty());
  EXPECT_EQ(test::runTask(library.assetCount("a", PhotoAlbumContent::images)), 0);
  EXPECT_EQ(test::runTask(library.asset("x")), std::nullopt);
  EXPECT_EQ(test::runTask(library.fullResolutionFile("x")), nullptr);
  EXPECT_EQ(test::runTask(library.subtypeFile("x")), nullptr);
}

}  // namespace
}  // namespace lk
