#include <gtest/gtest.h>
TEST(FrontPlaceholder, Builds) {}
