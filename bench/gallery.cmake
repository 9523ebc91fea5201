# The photo timeline paged in from the fake NAS with its day rows laid out page by
# page, against fetching and parsing the same pages alone.
lk_add_bench(gallery_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gallery_bench.cpp
  DEPS lk_feature_media_gallery lk_fakes lk_test_support)
