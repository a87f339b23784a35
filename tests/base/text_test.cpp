#include <gtest/gtest.h>

#include "runtime/base/text.hpp"

namespace vesk::text {
namespace {

TEST(Text, LowerCasingIsFull) {
  EXPECT_EQ(to_lower("  VADADE:  Turn"), "  vadade:  turn");
  EXPECT_EQ(to_lower("İ"), "i̇");        // U+0130 becomes two scalars
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
}

TEST(Text, TrimsWhiteSpaceProperty) {
  EXPECT_EQ(trim("\u00a0\u2003 a b \t\n\u3000"), "a b");
  EXPECT_EQ(trim("\u200b a"), "\u200b a");  // zero width space is not White_Space
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(words(" one  two\u00a0three "), (std::vector<std::string_view>{"one", "two", "three"}));
}

TEST(Text, AsciiWhiteSpaceIsTheProperty) {
  // Below U+0080 the answer is not ICU's lookup: it must still be the property.
  for (char32_t c = 0; c < 0x80; ++c) {
    const bool expected = c == U' ' || (c >= U'\t' && c <= U'\r');
    EXPECT_EQ(is_white_space(c), expected) << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(is_white_space(0x1c));  // information separators are not White_Space
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0xa0));
}

TEST(Text, CountsAndSlicesCharacters) {
  EXPECT_EQ(char_count("héllo"), 5u);
  EXPECT_EQ(char_slice("héllo wörld", 1, 4), "éll");
  EXPECT_EQ(char_slice("abc", 2, 10), "c");
  EXPECT_EQ(char_slice("abc", 5, 2), "");
  EXPECT_EQ(byte_offset("é😀x", 2), 6u);
}

TEST(Text, DebugForm) {
  EXPECT_EQ(debug_quote("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  EXPECT_EQ(debug_quote("\x7f\u00a0é"), R"("\u{7f}\u{a0}é")");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("file:/x")), R"(Some("file:/x"))");
}

TEST(Text, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_FALSE(is_alphabetic(U'3'));
  EXPECT_TRUE(is_alphanumeric(U'٣'));  // Arabic-Indic digit
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_TRUE(is_valid_utf8("é\xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace vesk::text
