#include <gtest/gtest.h>
TEST(ConnectionManager, Placeholder) {}
