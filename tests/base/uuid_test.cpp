/*
 * Checks that the accepted spellings of an identifier parse to the same value and print in lower
 * case, that near misses are refused, and that generated identifiers carry the version and variant
 * digits of a random UUID.
 */
#include <gtest/gtest.h>

#include "runtime/base/uuid.hpp"

namespace vesk {
namespace {

TEST(Uuid, ParsesEveryTextForm) {
  const char* expected = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* good[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : good) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->to_string(), expected);
    EXPECT_EQ(u->simple(), "67e5504410b1426f9247bb680e5fe0c8");
  }
  // Forms do not combine freely: the digits without hyphens read alone but not inside braces.
  const char* bad[] = {
      "",
      "not-a-uuid",
      "67e55044-10b1-426f-9247-bb680e5fe0c",  // one digit short
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8x",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, RandomIdsAreVersionFour) {
  Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.to_string()[14], '4');
  // The fourth group starts at index 19, after 8, 4 and 4 digits and three hyphens. Its top two
  // bits are fixed at 10, which leaves 8, 9, a or b.
  EXPECT_TRUE(std::string("89ab").find(a.to_string()[19]) != std::string::npos);
}

}  // namespace
}  // namespace vesk
